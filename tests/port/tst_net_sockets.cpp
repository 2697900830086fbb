// SPDX-License-Identifier: MIT
// Network ports driven from the window, with the test's own sockets as the
// far end: servers that refuse, flood or speak garbage, clients of a
// tcp-listen port, UDP. No pseudo-terminal: these run on Windows too.
#include "FormParts.h"
#include "FormSteps.h"
#include "PtyLine.h"
#include "Ser2Net.h"
#include "TestPrompts.h"
#include "automation/ReplyRules.h"
#include "port/LineMenu.h"
#include "port/Telnet.h"
#include "receive/ReceivePath.h"
#include "transmit/RawFileSend.h"
#include "text/TextCodec.h"
#include "transmit/SendMenu.h"
#include "view/ByteView.h"
#include "view/DisplayModel.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>

namespace {

QString LampTip(TForm1 &form) { return form.findChild<LineMenu *>()->LampTipText(); }

}  // namespace

class NetSocketsTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        ResetTerminalState();
        IsolatePorts();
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
        Parts(*form).SendOptions()->RawFileSendClick();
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

    // With frames on, each datagram is one HEX frame: two that come at once
    // are two lines, and one larger than a take is never cut by the gap
    // between the takes. With frames off, they run on as any bytes do.
    void udpDatagramFrames_data() {
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<int>("clockStepMs");  // how far the clock moves between takes
        QTest::newRow("two at once") << QList<int>{3, 5} << 50 << 0;
        QTest::newRow("larger than a take") << QList<int>{1000, 65000} << 10 << 100;
        QTest::newRow("two at once, frames off") << QList<int>{3, 5} << 0 << 0;
        QTest::newRow("larger than a take, frames off") << QList<int>{1000, 65000} << 0 << 100;
    }
    void udpDatagramFrames() {
        QFETCH(QList<int>, sizes);
        QFETCH(int, gapMs);
        QFETCH(int, clockStepMs);
        QUdpSocket device;
        QVERIFY(device.bind(QHostAddress::LocalHost, 0));
        const quint16 local = FreeLoopbackPort();
        qputenv("SEROVIK_COM1",
                QStringLiteral("udp://127.0.0.1:%1?local=%2").arg(device.localPort()).arg(local).toLatin1());
        TestPrompts prompts;
        auto form = Start();
        QTRY_VERIFY(PortIsOpen(*form));
        Terminal.Show_Type = SHOW_HEX;
        ReceivePath &receive = Parts(*form).Receive();
        receive.Formatter().SetFrameGapMs(gapMs);
        receive.Formatter().SetNoticeRows(1 << 20);
        receive.SetAutoClear([] { return false; });
        qint64 nowMs = 0;
        receive.SetClock([&] { return TakenAt{(nowMs += clockStepMs) * 1'000'000, nowMs}; });
        QByteArray shown, all;
        {
            // Every datagram waits in the port before the first take.
            const HeldPoll held(*form);
            for (int i = 0; i < sizes.size(); ++i) {
                const QByteArray datagram(sizes[i], char(0x10 + i));
                QCOMPARE(device.writeDatagram(datagram, QHostAddress::LocalHost, local), qint64(datagram.size()));
                if (i > 0 && gapMs > 0) shown += "\r\n";
                for (const char b : datagram) {
                    char hex[4];
                    ReceiveFormatter::FormatHex(uint8_t(b), hex);
                    shown.append(hex, 4);
                }
                all += datagram;
            }
            QTRY_COMPARE(WaitingToBeTaken(*form), int(all.size()));
        }
        receive.Schedule();
        QTRY_COMPARE(WaitingToBeTaken(*form), 0);
        const QByteArray got = QByteArray::fromStdString(form->DISPLAY->Model().Bytes());
        QCOMPARE(got.count("\r\n"), shown.count("\r\n"));
        QVERIFY(got == shown);
    }

    // Automatic replies see each datagram as a frame of its own, however
    // close together they come.
    void udpDatagramReplies() {
        QUdpSocket device;
        QVERIFY(device.bind(QHostAddress::LocalHost, 0));
        const quint16 local = FreeLoopbackPort();
        qputenv("SEROVIK_COM1",
                QStringLiteral("udp://127.0.0.1:%1?local=%2").arg(device.localPort()).arg(local).toLatin1());
        TestPrompts prompts;
        ReplyRules rules;
        auto form = Start();
        QTRY_VERIFY(PortIsOpen(*form));
        Terminal.Show_Type = SHOW_HEX;
        Parts(*form).Receive().Formatter().SetFrameGapMs(50);
        std::vector<AutoReplyRule> one(1);
        one[0].pattern = Pattern::Compile({PatternText::Kind::Regex, QStringLiteral("^AB$")}, GbkCodec());
        one[0].reply = [](const QStringList &) { return std::optional<QByteArray>("+"); };
        rules.SetRules(std::move(one));
        rules.frameGapMs = [&form] { return Parts(*form).Receive().Formatter().FrameGapMs(); };
        rules.send = [&form](const QByteArray &bytes) { form->MSComm1->SetOutput(bytes); };
        Parts(*form).Receive().Listen([&rules](const QByteArray &bytes, TakenAt at) { rules.Feed(bytes, at); });
        {
            const HeldPoll held(*form);
            device.writeDatagram("AB", QHostAddress::LocalHost, local);
            device.writeDatagram("AB", QHostAddress::LocalHost, local);
            QTRY_COMPARE(WaitingToBeTaken(*form), 4);
        }
        Parts(*form).Receive().Schedule();
        QByteArray replies;
        QTRY_COMPARE((replies += device.hasPendingDatagrams() ? device.receiveDatagram().data() : QByteArray()),
                     QByteArray("++"));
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

QTEST_MAIN(NetSocketsTest)
#include "tst_net_sockets.moc"
