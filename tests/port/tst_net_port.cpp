// SPDX-License-Identifier: MIT
// Network ports driven from the window, with Debian's ser2net in front of a
// pseudo-terminal as the far end, or the test's own sockets.
#include "PortRig.h"
#include "Ser2Net.h"
#include "TestPrompts.h"
#include "port/LineMenu.h"
#include "port/Telnet.h"
#include "receive/ReceivePath.h"
#include "transmit/RawFileSend.h"
#include "transmit/SendMenu.h"

#include <QFile>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray EveryByte() {
    QByteArray all;
    for (int round = 0; round < 4; ++round)
        for (int b = 0; b < 256; ++b) all.append(char(b));
    return all;
}

// What the window takes off the port, exactly.
struct Heard {
    QByteArray bytes;
    explicit Heard(TForm1 &form) {
        form.Receive().Listen([this](const QByteArray &b, TakenAt) { bytes += b; });
    }
};

// Whether the kernel keeps even parity on a pseudo-terminal (some refuse it, some drop it).
bool PtyKeepsParity(const PtyLine &line) {
    const int fd = ::open(line.path.constData(), O_RDWR | O_NOCTTY);
    if (fd < 0) return false;
    termios t{};
    ::tcgetattr(fd, &t);
    t.c_cflag |= PARENB;
    const bool kept = ::tcsetattr(fd, TCSANOW, &t) == 0 && ::tcgetattr(fd, &t) == 0 && (t.c_cflag & PARENB);
    t.c_cflag &= ~PARENB;
    ::tcsetattr(fd, TCSANOW, &t);
    ::close(fd);
    return kept;
}

// Bytes go through to the far end: ser2net holds the line for this
// connection (it also opened it for the probes that saw it listen).
// ser2net may still be opening the line and drop what comes first: asked again until it is there.
void Through(TForm1 &form, PtyLine &line) {
    QByteArray far;
    for (int i = 0; i < 100 && !far.contains("sync"); ++i) {
        ProgramWrites(form, "sync");
        far += line.Received(50);
    }
    QVERIFY(far.endsWith("sync"));
}

QString LampTip(TForm1 &form) { return form.findChild<LineMenu *>()->LampTipText(); }

}  // namespace

class NetPortTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        ResetTerminalState();
        IsolatePorts();
    }

    // Both of ser2net's accepters pass every byte value both ways; the
    // Telnet one escapes 0xFF, and TX counts the payload.
    void bytesBothWaysExact_data() {
        QTest::addColumn<bool>("rfc2217");
        QTest::newRow("tcp:// raw") << false;
        QTest::newRow("rfc2217://") << true;
    }
    void bytesBothWaysExact() {
        QFETCH(bool, rfc2217);
        PtyLine line;
        Ser2Net server(line.path);
        qputenv("SEROVIK_COM1", (rfc2217 ? server.Rfc2217Url() : server.RawUrl()).toLatin1());
        TestPrompts prompts;
        auto form = Start();
        QTRY_VERIFY(PortIsOpen(*form));
        // Raw bytes carry no line settings: the lists say so.
        for (QComboBox *list : {form->U_Bond, form->U_Check, form->U_Data, form->U_Stop})
            QCOMPARE(list->toolTip().contains(QStringLiteral("只传数据")), !rfc2217);
        Through(*form, line);
        Heard heard(*form);
        const QByteArray all = EveryByte();
        line.Send(all);
        QTRY_COMPARE(heard.bytes.size(), all.size());
        QCOMPARE(heard.bytes, all);
        ProgramWrites(*form, all);
        QByteArray far;
        QTRY_VERIFY((far += line.Received(50)).size() >= all.size());
        QCOMPARE(far, all);
        QCOMPARE(prompts.Messages(), QStringList{});
    }

    // The port column's settings reach the far UART through RFC 2217.
    void lineSettingsReachTheFarEnd() {
        PtyLine line;
        Ser2Net server(line.path);
        qputenv("SEROVIK_COM1", server.Rfc2217Url().toLatin1());
        TestPrompts prompts;
        auto form = Start();
        QTRY_VERIFY(PortIsOpen(*form));
        Choose(form->U_Bond, QStringLiteral("115200"));
        QTRY_COMPARE(line.Speed(), speed_t(B115200));
        Choose(form->U_Stop, QStringLiteral("2"));
        QTRY_VERIFY(line.TwoStopBits());
        QVERIFY(PortIsOpen(*form));
        // ser2net never answers DTR or RTS on a pseudo-terminal: said, and the port goes on.
        QTRY_VERIFY_WITH_TIMEOUT(LampTip(*form).contains(QStringLiteral("未应答 DTR")), 10000);
        QVERIFY2(prompts.boxes.isEmpty(), qPrintable(prompts.boxes.value(0).detail));
        // The connection stays: no reconnect for a setting.
        Heard heard(*form);
        line.Send("after");
        QTRY_COMPARE(heard.bytes, QByteArray("after"));
    }

    // A server that answers a setting with another value refused it: one
    // box with the reason; the port goes on.
    void refusedSetting() {
        QTcpServer fake;
        QVERIFY(fake.listen(QHostAddress::LocalHost, 0));
        qputenv("SEROVIK_COM1", QStringLiteral("rfc2217://127.0.0.1:%1").arg(fake.serverPort()).toLatin1());
        TestPrompts prompts;
        auto form = Start();
        QTRY_VERIFY(fake.hasPendingConnections());
        QTcpSocket *peer = fake.nextPendingConnection();
        telnet::Decoder decoder;
        // Every setting answered as asked, but the rate: always 9600.
        QObject::connect(peer, &QTcpSocket::readyRead, peer, [&] {
            QByteArray data;
            QList<telnet::Command> said;
            decoder.Feed(peer->readAll(), data, said);
            for (const telnet::Command &c : said) {
                if (c.verb != telnet::kSb || c.data.isEmpty()) continue;
                const QByteArray value = c.data[0] == 1 ? telnet::Bytes({0, 0, 0x25, 0x80}) : c.data.mid(1);
                peer->write(telnet::ComPort(quint8(c.data[0]) + 100, value));
            }
        });
        QTRY_VERIFY(PortIsOpen(*form));
        Choose(form->U_Bond, QStringLiteral("115200"));
        QTRY_COMPARE(prompts.Messages(), QStringList{kBadSettings});
        QVERIFY2(prompts.boxes[0].detail.contains(QLatin1String("115200")), qPrintable(prompts.boxes[0].detail));
        Choose(form->U_Stop, QStringLiteral("2"));
        ProgramWrites(*form, "still");
        QTRY_VERIFY(peer->bytesAvailable() >= 0 && PortIsOpen(*form));
        QCOMPARE(prompts.Messages(), QStringList{kBadSettings});
        QVERIFY(!LampTip(*form).contains(QStringLiteral("未应答")));
    }

    void parityReachesTheFarEnd() {
        PtyLine line;
        if (!PtyKeepsParity(line)) QSKIP("this kernel's pseudo-terminals refuse or drop parity");
        Ser2Net server(line.path);
        qputenv("SEROVIK_COM1", server.Rfc2217Url().toLatin1());
        TestPrompts prompts;
        auto form = Start();
        QTRY_VERIFY(PortIsOpen(*form));
        Choose(form->U_Check, QStringLiteral("EVEN"));
        QTRY_COMPARE(line.Line().c_cflag & (PARENB | PARODD), tcflag_t(PARENB));
    }

    // A server that cannot be reached: the usual box, its reason in the
    // detail, and the window never waits for it.
    void unreachable() {
        const quint16 port = FreeLoopbackPort();
        qputenv("SEROVIK_COM1", QStringLiteral("tcp://127.0.0.1:%1").arg(port).toLatin1());
        TestPrompts prompts;
        auto form = Start();
        QTRY_COMPARE(prompts.Messages(), QStringList{kMissing});
        QVERIFY2(prompts.boxes[0].detail.contains(QLatin1String("connection refused")),
                 qPrintable(prompts.boxes[0].detail));
        ExpectClosed(*form);
    }

    // A URL that does not parse is named at the open, with the wrong part.
    void badUrl() {
        qputenv("SEROVIK_COM1", "tcp://127.0.0.1:99999");
        TestPrompts prompts;
        auto form = Start();
        QCOMPARE(prompts.Messages(), QStringList{kMissing});
        QVERIFY2(prompts.boxes[0].detail.contains(QLatin1String("99999")), qPrintable(prompts.boxes[0].detail));
    }

    // The server goes away: one box; it comes back and so does the port.
    void dropIsALossAndComesBack() {
        PtyLine line;
        Ser2Net server(line.path);
        qputenv("SEROVIK_COM1", server.RawUrl().toLatin1());
        TestPrompts prompts;
        auto form = Start();
        QTRY_VERIFY(PortIsOpen(*form));
        server.Stop();
        QTRY_COMPARE(prompts.Messages(), QStringList{kMissing});
        ExpectClosed(*form);
        server.Start();
        QTRY_VERIFY_WITH_TIMEOUT(PortIsOpen(*form), 10000);
        QCOMPARE(prompts.Messages(), QStringList{kMissing});
        Through(*form, line);
        Heard heard(*form);
        line.Send("back");
        QTRY_COMPARE(heard.bytes, QByteArray("back"));
    }

    // The window listens; one client at a time, on loopback unless asked.
    void listensForOneClient() {
        const quint16 port = FreeLoopbackPort();
        qputenv("SEROVIK_COM1", QStringLiteral("tcp-listen://%1").arg(port).toLatin1());
        TestPrompts prompts;
        auto form = Start();
        QTRY_VERIFY(PortIsOpen(*form));
        QVERIFY(LampTip(*form).contains(QLatin1String("127.0.0.1")));
        QTcpSocket device;
        device.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(device.waitForConnected(5000));
        QTRY_VERIFY(LampTip(*form).contains(QStringLiteral("%1").arg(device.localPort())));
        QTcpSocket second;
        second.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(second.waitForConnected(5000));
        QTRY_COMPARE(second.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(second.readAll(), QByteArray());

        Heard heard(*form);
        const QByteArray all = EveryByte();
        device.write(all);
        QTRY_COMPARE(heard.bytes, all);
        ProgramWrites(*form, all);
        QByteArray got;
        QTRY_COMPARE((got += device.readAll()), all);
        QCOMPARE(prompts.Messages(), QStringList{});
    }

    // A raw file send hands the port pieces of a buffer it reuses: what the
    // socket holds must be its own copy, or later pieces overwrite earlier ones.
    void rawFileSendExact() {
        QTemporaryDir dir;
        QByteArray file;
        for (int i = 0; file.size() < 3 * RawFileSend::kQueued + 777; ++i) file += QByteArray::number(i) + char(i);
        const QString path = dir.filePath(QStringLiteral("image.bin"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(file) == file.size());
        f.close();
        const quint16 port = FreeLoopbackPort();
        qputenv("SEROVIK_COM1", QStringLiteral("tcp-listen://%1").arg(port).toLatin1());
        TestPrompts prompts;
        auto form = Start();
        QTRY_VERIFY(PortIsOpen(*form));
        QTcpSocket device;
        device.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(device.waitForConnected(5000));
        QTRY_VERIFY(LampTip(*form).contains(QString::number(device.localPort())));
        ActivePrompts().openFile = [path](const FileRequest &) { return std::optional<QString>(path); };
        form->SendOptions()->RawFileSendClick();
        QByteArray got;
        QTRY_VERIFY_WITH_TIMEOUT((got += device.readAll()).size() >= file.size(), 20000);
        QCOMPARE(got.size(), file.size());
        QVERIFY(got == file);
        QCOMPARE(prompts.Messages(), QStringList{});
    }

    void udpDatagrams() {
        QUdpSocket device;
        QVERIFY(device.bind(QHostAddress::LocalHost, 0));
        const quint16 local = FreeLoopbackPort();
        qputenv("SEROVIK_COM1",
                QStringLiteral("udp://127.0.0.1:%1?local=%2").arg(device.localPort()).arg(local).toLatin1());
        TestPrompts prompts;
        auto form = Start();
        QTRY_VERIFY(PortIsOpen(*form));
        Heard heard(*form);
        device.writeDatagram("one", QHostAddress::LocalHost, local);
        QTRY_COMPARE(heard.bytes, QByteArray("one"));
        ProgramWrites(*form, "two");
        QTRY_VERIFY(device.hasPendingDatagrams());
        QCOMPARE(device.receiveDatagram().data(), QByteArray("two"));
    }

    // Hostile servers: garbage negotiation, a subnegotiation that never
    // ends, a flood the window does not take: the port holds what a local one
    // holds at most, and goes on.
    void hostileServer() {
        QTcpServer hostile;
        QVERIFY(hostile.listen(QHostAddress::LocalHost, 0));
        qputenv("SEROVIK_COM1", QStringLiteral("rfc2217://127.0.0.1:%1").arg(hostile.serverPort()).toLatin1());
        TestPrompts prompts;
        auto form = Start();
        QTRY_VERIFY(hostile.hasPendingConnections());
        QTcpSocket *peer = hostile.nextPendingConnection();
        QTRY_VERIFY(PortIsOpen(*form));
        QByteArray garbage;
        for (int i = 0; i < 4096; ++i) garbage += telnet::Bytes({255, quint8(251 + i % 4), quint8(i)});
        garbage += telnet::Bytes({255, 250, 44, 107});
        garbage += QByteArray(1 << 20, 'x');  // never ended
        peer->write(garbage);
        peer->write(telnet::Bytes({255, 240}));
        const HeldPoll held(*form);
        const QByteArray flood(1 << 20, 'f');
        for (int i = 0; i < 12; ++i) peer->write(flood);
        QTRY_COMPARE(WaitingToBeTaken(*form), 4 * 1024 * 1024);
        QVERIFY(PortIsOpen(*form));
    }
};

QTEST_MAIN(NetPortTest)
#include "tst_net_port.moc"
