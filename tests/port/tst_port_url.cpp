// SPDX-License-Identifier: MIT
#include "port/PortUrl.h"
#include "port/Telnet.h"

#include <QHash>
#include <QTest>

using telnet::Bytes;

class PortUrlTest : public QObject {
    Q_OBJECT
private slots:
    void parses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("local");
        using K = PortUrl::Kind;
        QTest::newRow("rfc2217 by name") << "rfc2217://rack3.lab:7001" << int(K::Rfc2217) << "rack3.lab" << 7001 << 0;
        QTest::newRow("tcp, scheme in capitals") << "TCP://10.0.0.5:23" << int(K::Tcp) << "10.0.0.5" << 23 << 0;
        QTest::newRow("tcp, IPv6 in brackets") << "tcp://[::1]:2000" << int(K::Tcp) << "::1" << 2000 << 0;
        QTest::newRow("listen: loopback when no address") << "tcp-listen://4000" << int(K::TcpListen) << "127.0.0.1"
                                                          << 4000 << 0;
        QTest::newRow("listen on an address asked for") << "tcp-listen://0.0.0.0:4000" << int(K::TcpListen)
                                                        << "0.0.0.0" << 4000 << 0;
        QTest::newRow("listen on localhost") << "tcp-listen://localhost:4000" << int(K::TcpListen) << "localhost"
                                             << 4000 << 0;
        QTest::newRow("udp with its local port") << "udp://127.0.0.1:5000?local=5001" << int(K::Udp) << "127.0.0.1"
                                                 << 5000 << 5001;
        QTest::newRow("port 65535, trailing slash") << "tcp://h:65535/" << int(K::Tcp) << "h" << 65535 << 0;
    }
    void parses() {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(int, local);
        QVERIFY(LooksLikePortUrl(text));
        QString error;
        const std::optional<PortUrl> url = ParsePortUrl(text, &error);
        QVERIFY2(url, qPrintable(error));
        QCOMPARE(int(url->kind), kind);
        QCOMPARE(url->host, host);
        QCOMPARE(int(url->port), port);
        QCOMPARE(int(url->localPort), local);
        // Its plain form reads back the same.
        QCOMPARE(ParsePortUrl(url->Text()), url);
    }

    // The message names the part that is wrong.
    void refuses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("named");
        QTest::newRow("unknown scheme") << "telnet://h:23" << "telnet";
        QTest::newRow("no port") << "tcp://board" << "board";
        QTest::newRow("port not a number") << "rfc2217://h:70x1" << "70x1";
        QTest::newRow("port out of range") << "tcp://h:65536" << "65536";
        QTest::newRow("port zero") << "tcp://h:0" << "\"0\"";
        QTest::newRow("port with a sign") << "tcp://h:+23" << "+23";
        QTest::newRow("no host") << "tcp://:23" << "主机";
        QTest::newRow("bare IPv6") << "tcp://::1:23" << "[ ]";
        QTest::newRow("unclosed bracket") << "tcp://[::1:23" << "]";
        QTest::newRow("query on tcp") << "tcp://h:1?local=2" << "udp://";
        QTest::newRow("unknown parameter") << "udp://h:1?port=2" << "port=2";
        QTest::newRow("bad local port") << "udp://h:1?local=99999" << "99999";
        QTest::newRow("listen port missing") << "tcp-listen://127.0.0.1:" << "端口号";
        QTest::newRow("listen on a name to look up") << "tcp-listen://board.lab:4000" << "board.lab";
    }
    void refuses() {
        QFETCH(QString, text);
        QFETCH(QString, named);
        QString error;
        QVERIFY(!ParsePortUrl(text, &error));
        QVERIFY2(error.contains(named), qPrintable(error));
    }

    void deviceNamesAreNoUrls() {
        for (const char *path : {"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_ab:cd-if00", "COM3", "loop", "ttyS0"})
            QVERIFY2(!LooksLikePortUrl(QString::fromLatin1(path)), path);
    }

    // Split anywhere, the stream gives the same bytes and the same commands.
    void telnetDecodes_data() {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("commands");
        using namespace telnet;
        QTest::newRow("escaped 0xFF") << Bytes({'a', kIac, kIac, 'b'}) << Bytes({'a', 0xFF, 'b'}) << 0;
        QTest::newRow("negotiation between data") << Bytes({'x', kIac, kWill, kSga, 'y'}) << QByteArray("xy") << 1;
        QTest::newRow("subnegotiation with escaped 0xFF")
            << Bytes({kIac, kSb, kComPort, 107, kIac, kIac, kIac, kSe, 'z'}) << QByteArray("z") << 1;
        QTest::newRow("NOP and GA carry nothing") << Bytes({kIac, 241, 'q', kIac, 249}) << QByteArray("q") << 0;
        QTest::newRow("IAC SB inside a subnegotiation ends the broken one")
            << Bytes({kIac, kSb, kComPort, 107, kIac, kIac, 0xF0, kIac, kSb, kComPort, 107, 0x10, kIac, kSe, 0x58})
            << QByteArray("X") << 1;
        QTest::newRow("negotiation inside a subnegotiation ends it")
            << Bytes({kIac, kSb, kComPort, 107, 0x30, kIac, kWill, kSga, 'w'}) << QByteArray("w") << 1;
        QTest::newRow("NOP inside a subnegotiation ends it")
            << Bytes({kIac, kSb, kComPort, 107, kIac, 241, 'n', kIac, kSe}) << QByteArray("n") << 0;
        QTest::newRow("every byte value, escaped") << Escape(Bytes({0, 1, 0x7F, 0x80, 0xFE, 0xFF, 0xFF}))
                                                   << Bytes({0, 1, 0x7F, 0x80, 0xFE, 0xFF, 0xFF}) << 0;
    }
    void telnetDecodes() {
        QFETCH(QByteArray, wire);
        QFETCH(QByteArray, data);
        QFETCH(int, commands);
        for (qsizetype cut = 0; cut <= wire.size(); ++cut) {
            telnet::Decoder d;
            QByteArray got;
            QList<telnet::Command> said;
            d.Feed(QByteArrayView(wire).first(cut), got, said);
            d.Feed(QByteArrayView(wire).sliced(cut), got, said);
            QCOMPARE(got, data);
            QCOMPARE(said.size(), commands);
        }
    }

    // A server that never ends a subnegotiation cannot make it grow; the
    // next one after its end is read as ever.
    void endlessSubnegotiationIsCut() {
        using namespace telnet;
        Decoder d;
        QByteArray data;
        QList<Command> said;
        d.Feed(Bytes({kIac, kSb, kComPort}), data, said);
        const QByteArray junk(1 << 20, 'j');
        for (int i = 0; i < 16; ++i) d.Feed(junk, data, said);
        d.Feed(Bytes({kIac, kSe, 'k'}), data, said);
        QCOMPARE(data, QByteArray("k"));
        QCOMPARE(said.size(), 1);
        QCOMPARE(said[0].data.size(), Decoder::kMaxSub);
    }

    // Against peers that answer every answer, negotiation ends: each of our
    // answers follows a change of the option's state, and there are few.
    void negotiationEnds_data() {
        using namespace telnet;
        QTest::addColumn<int>("peer");
        QTest::addColumn<QByteArray>("opening");  // what the peer sends first
        QTest::newRow("contrarian: every yes met with no, every no with yes") << 0 << QByteArray();
        QTest::newRow("switches an agreed option off after each yes") << 1 << QByteArray();
        QTest::newRow("insists on an option refused") << 0 << (Negotiate(kDo, 99) + Negotiate(kWill, 98));
    }
    void negotiationEnds() {
        using namespace telnet;
        QFETCH(int, peer);
        QFETCH(QByteArray, opening);
        const auto answer = [peer](quint8 verb, quint8 option) {
            if (peer == 0) {
                static const QHash<quint8, quint8> opposite{{kWill, kDont}, {kDo, kWont}, {kWont, kDo}, {kDont, kWill}};
                return Negotiate(opposite[verb], option);
            }
            if (verb == kWill) return Negotiate(kDo, option) + Negotiate(kDont, option);
            if (verb == kWont) return Negotiate(kDo, option);
            return QByteArray();
        };
        Negotiation ours({kComPort, kBinary, kSga});
        QByteArray toPeer = ours.Ask(kWill, kComPort) + ours.Ask(kWill, kBinary) + ours.Ask(kDo, kBinary);
        QByteArray toUs = opening;
        int rounds = 0;
        for (; rounds < 1000 && !(toPeer.isEmpty() && toUs.isEmpty()); ++rounds) {
            Decoder peerHears, weHear;
            QByteArray data;
            QList<Command> heard;
            peerHears.Feed(std::exchange(toPeer, {}), data, heard);
            for (const Command &c : std::as_const(heard)) toUs += answer(c.verb, c.option);
            heard.clear();
            weHear.Feed(std::exchange(toUs, {}), data, heard);
            for (const Command &c : std::as_const(heard)) toPeer += ours.Heard(c.verb, c.option);
            QCOMPARE(data, QByteArray());
        }
        QVERIFY2(rounds <= 2 * Negotiation::kMaxChanges + 4, qPrintable(QString::number(rounds)));
    }

    // A request is answered once per state: a repeated one is not answered again.
    void negotiationAnswersOnce() {
        using namespace telnet;
        Negotiation ours({kBinary});
        QCOMPARE(ours.Heard(kDo, kBinary), Negotiate(kWill, kBinary));
        QCOMPARE(ours.Heard(kDo, kBinary), QByteArray());
        QVERIFY(ours.Ours(kBinary));
        QCOMPARE(ours.Heard(kDo, 77), Negotiate(kWont, 77));
        QCOMPARE(ours.Heard(kDo, 77), QByteArray());
        QCOMPARE(ours.Heard(kDont, kBinary), Negotiate(kWont, kBinary));
        QCOMPARE(ours.Heard(kDont, kBinary), QByteArray());
        QCOMPARE(ours.Ask(kDo, kSga), Negotiate(kDo, kSga));
        QCOMPARE(ours.Heard(kWont, kSga), QByteArray());  // a refusal of our request needs no answer
        QVERIFY(!ours.Theirs(kSga));
    }

    void comPortCommandEscapesItsValue() {
        using namespace telnet;
        QCOMPARE(ComPort(1, Bytes({0, 0, 0xFF, 0xFF})),
                 Bytes({kIac, kSb, kComPort, 1, 0, 0, kIac, kIac, kIac, kIac, kIac, kSe}));
    }
};

QTEST_GUILESS_MAIN(PortUrlTest)
#include "tst_port_url.moc"
