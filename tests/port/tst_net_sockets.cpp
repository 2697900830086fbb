// SPDX-License-Identifier: MIT
// Network ports driven from the window, with the test's own sockets as the
// far end: servers that refuse, flood or speak garbage, clients of a
// tcp-listen port, UDP. No pseudo-terminal: these run on Windows too.
#include "CleanStart.h"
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

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>

#ifdef Q_OS_LINUX
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

QString LampTip(TForm1 &form) { return form.findChild<LineMenu *>()->LampTipText(); }

}  // namespace

class NetSocketsTest : public QObject {
    Q_OBJECT
private slots:
    void init() { CleanStart(); }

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

    // Another network port chosen: the old connection goes before the new
    // one carries anything, and the lamp names the new one.
    void switchingClosesTheOldConnection() {
        QTcpServer first, second;
        QVERIFY(first.listen(QHostAddress::LocalHost, 0) && second.listen(QHostAddress::LocalHost, 0));
        qputenv("SEROVIK_COM1", QStringLiteral("tcp://127.0.0.1:%1").arg(first.serverPort()).toLatin1());
        qputenv("SEROVIK_COM2", QStringLiteral("tcp://127.0.0.1:%1").arg(second.serverPort()).toLatin1());
        TestPrompts prompts;
        auto form = Start();
        QTRY_VERIFY(first.hasPendingConnections());
        QTcpSocket *old = first.nextPendingConnection();
        QTRY_VERIFY(PortIsOpen(*form));
        Choose(form->U_Port, QStringLiteral("COM2"));
        QTRY_VERIFY(second.hasPendingConnections());
        QTcpSocket *now = second.nextPendingConnection();
        QTRY_VERIFY(PortIsOpen(*form));
        QTRY_COMPARE(old->state(), QAbstractSocket::UnconnectedState);
        ProgramWrites(*form, "hello");
        QByteArray got;
        QTRY_COMPARE((got += now->readAll()), QByteArray("hello"));
        QCOMPARE(old->readAll(), QByteArray());
        QVERIFY2(LampTip(*form).contains(QString::number(second.serverPort())), qPrintable(LampTip(*form)));
        QCOMPARE(prompts.Messages(), QStringList{});
    }

    // A server that accepts and hangs up at once (ser2net without its
    // adapter) failed the open: one box, with what it said; then tries at
    // growing intervals, with nothing of its message on the display; once it
    // keeps the connection, the port opens and the box goes.
    void hangUpIsAFailedOpen_data() {
        QTest::addColumn<bool>("byHand");
        QTest::newRow("at start-up") << false;
        QTest::newRow("chosen by hand") << true;
    }
    void hangUpIsAFailedOpen() {
        QFETCH(bool, byHand);
        QTcpServer other, server;
        QVERIFY(other.listen(QHostAddress::LocalHost, 0) && server.listen(QHostAddress::LocalHost, 0));
        QList<qint64> tries;
        QElapsedTimer clock;
        clock.start();
        bool hangUp = true;
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
            while (QTcpSocket *peer = server.nextPendingConnection()) {
                tries.append(clock.elapsed());
                if (!hangUp) continue;
                peer->write("\r\nDevice open failure: No such file or directory\r\n");
                peer->disconnectFromHost();
            }
        });
        const QString url = QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort());
        qputenv("SEROVIK_COM1",
                (byHand ? QStringLiteral("tcp://127.0.0.1:%1").arg(other.serverPort()) : url).toLatin1());
        qputenv("SEROVIK_COM2", url.toLatin1());
        TestPrompts prompts;
        auto form = Start();
        Heard heard(*form);
        if (byHand) {
            QTRY_VERIFY(PortIsOpen(*form));
            Choose(form->U_Port, QStringLiteral("COM2"));
        }
        QTRY_COMPARE(prompts.Messages(), QStringList{kMissing});
        const QString detail = prompts.boxes[0].detail;
        QVERIFY2(detail.contains(QStringLiteral("对方关闭了连接")) && detail.contains(QLatin1String("Device open failure")),
                 qPrintable(detail));
        ExpectClosed(*form);
        QTRY_VERIFY_WITH_TIMEOUT(tries.size() >= 5, 10000);
        // 250 ms, then doubling, from one try to the next.
        for (qsizetype i = 2; i < tries.size(); ++i)
            QVERIFY2(tries[i] - tries[i - 1] >= 200 << (i - 2), qPrintable(QString::number(tries[i] - tries[i - 1])));
        QCOMPARE(prompts.Messages(), QStringList{kMissing});
        QCOMPARE(heard.bytes, QByteArray());
        hangUp = false;
        QTRY_VERIFY_WITH_TIMEOUT(PortIsOpen(*form), 10000);
        QVERIFY2(LampTip(*form).contains(url), qPrintable(LampTip(*form)));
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

    // A far end that stops reading: a cancel takes back what waits in the
    // program, and the count is what the connection took, byte for byte what
    // the far end then reads. A reset names the client's loss, with how far
    // the file came and how much of it the far end never acknowledged.
    void rawFileSendStopped_data() {
        QTest::addColumn<bool>("reset");
        QTest::newRow("cancelled") << false;
#ifdef Q_OS_LINUX
        QTest::newRow("connection reset") << true;
#endif
    }
    void rawFileSendStopped() {
        QFETCH(bool, reset);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big.bin"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        const QByteArray block(1 << 20, 'b');
        for (int i = 0; i < 48; ++i) QCOMPARE(f.write(block), block.size());
        f.close();
        const quint16 port = FreeLoopbackPort();
        qputenv("SEROVIK_COM1", QStringLiteral("tcp-listen://%1").arg(port).toLatin1());
        TestPrompts prompts;
        auto form = Start();
        QTRY_VERIFY(PortIsOpen(*form));
        QTcpSocket device;
        device.setReadBufferSize(64 * 1024);  // reads no more than this until the test takes it
        device.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(device.waitForConnected(5000));
        QTRY_VERIFY(LampTip(*form).contains(QString::number(device.localPort())));
        auto *send = form->findChild<RawFileSend *>();
        QVERIFY(send);
        QSignalSpy finished(send, &RawFileSend::finished);
        ActivePrompts().openFile = [path](const FileRequest &) { return std::optional<QString>(path); };
        Parts(*form).SendOptions()->RawFileSendClick();
        QVERIFY(send->Active());
        // The network holds what it holds, then the send waits for room.
        QString label;
        QTRY_VERIFY_WITH_TIMEOUT((label = send->Dialog()->labelText()).contains(QLatin1String(" MiB/s")) ||
                                     label.contains(QRegularExpression(QStringLiteral("已发送 [0-9,]{7,}"))),
                                 10000);
        if (!reset) {
            QTest::mouseClick(send->Dialog()->findChild<QPushButton *>(), Qt::LeftButton);
            QCOMPARE(finished.size(), 1);
            const qint64 sent = finished[0][0].toLongLong();
            QVERIFY(sent > 0 && sent < 48 << 20);
            device.setReadBufferSize(0);
            QByteArray got;
            QTRY_VERIFY_WITH_TIMEOUT((got += device.readAll()).size() >= sent, 10000);
            // Nothing beyond what was counted follows.
            ProgramWrites(*form, "end");
            QTRY_VERIFY((got += device.readAll()).endsWith("end"));
            QCOMPARE(got.size() - 3, sent);
            QCOMPARE(prompts.Messages(), QStringList{});
            return;
        }
#ifdef Q_OS_LINUX
        const linger now{1, 0};
        QVERIFY(::setsockopt(int(device.socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now) == 0);
        device.abort();
        QTRY_COMPARE_WITH_TIMEOUT(prompts.Errors().size(), 1, 10000);
        const QString said = prompts.Errors()[0];
        // Qt names a reset as a close.
        QVERIFY2(said.contains(QStringLiteral("已断开: 对方关闭了连接")) && said.contains(QStringLiteral("字节对方尚未确认")),
                 qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("连接未建立")), qPrintable(said));
#endif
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

    // "localhost" is loopback for a server and for UDP alike: the port opens,
    // talks over 127.0.0.1, and leaves the port free on every other address.
    void localhostIsLoopback_data() {
        QTest::addColumn<bool>("udp");
        QTest::newRow("tcp-listen://localhost") << false;
        QTest::newRow("udp://localhost") << true;
    }
    void localhostIsLoopback() {
        QFETCH(bool, udp);
        QUdpSocket device;
        QVERIFY(device.bind(QHostAddress::LocalHost, 0));
        const quint16 local = FreeLoopbackPort();
        qputenv("SEROVIK_COM1", (udp ? QStringLiteral("udp://localhost:%1?local=%2").arg(device.localPort()).arg(local)
                                     : QStringLiteral("tcp-listen://localhost:%1").arg(local))
                                    .toLatin1());
        TestPrompts prompts;
        auto form = Start();
        QTRY_VERIFY(PortIsOpen(*form));
        QTcpSocket client;
        if (!udp) {
            client.connectToHost(QHostAddress::LocalHost, local);
            QVERIFY(client.waitForConnected(5000));
        }
        Heard heard(*form);
        if (udp) device.writeDatagram("one", QHostAddress::LocalHost, local);
        else client.write("one");
        QTRY_COMPARE(heard.bytes, QByteArray("one"));
        ProgramWrites(*form, "two");
        QByteArray got;
        if (udp) QTRY_COMPARE((got += device.hasPendingDatagrams() ? device.receiveDatagram().data() : QByteArray()),
                              QByteArray("two"));
        else QTRY_COMPARE((got += client.readAll()), QByteArray("two"));
        QCOMPARE(prompts.Messages(), QStringList{});
#ifdef Q_OS_LINUX
        // Bound to 127.0.0.1, as the kernel lists it, not to every address.
        if (udp) {
            QFile table(QStringLiteral("/proc/net/udp"));
            QVERIFY(table.open(QIODevice::ReadOnly));
            const QByteArray bound = QStringLiteral("0100007F:%1").arg(local, 4, 16, QChar(u'0')).toUpper().toLatin1();
            QVERIFY2(table.readAll().contains(bound), bound.constData());
            return;
        }
        // Listening on every address, the port would be taken on 127.0.0.2 too.
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in other{};
        other.sin_family = AF_INET;
        other.sin_port = htons(local);
        other.sin_addr.s_addr = htonl(0x7F000002);
        const int bound = ::bind(probe, reinterpret_cast<sockaddr *>(&other), sizeof other);
        const int error = errno;
        ::close(probe);
        QVERIFY2(bound == 0, strerror(error));
#endif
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

    // A server that meets every yes with no and every no with yes: the
    // negotiation ends after a few rounds, and the port works.
    void contrarianServerNegotiationEnds() {
        QTcpServer contrarian;
        QVERIFY(contrarian.listen(QHostAddress::LocalHost, 0));
        qputenv("SEROVIK_COM1", QStringLiteral("rfc2217://127.0.0.1:%1").arg(contrarian.serverPort()).toLatin1());
        TestPrompts prompts;
        auto form = Start();
        QTRY_VERIFY(contrarian.hasPendingConnections());
        QTcpSocket *peer = contrarian.nextPendingConnection();
        telnet::Decoder decoder;
        QByteArray data;
        int heard = 0;
        QElapsedTimer sinceLast;
        sinceLast.start();
        QObject::connect(peer, &QTcpSocket::readyRead, peer, [&] {
            using namespace telnet;
            static const QHash<quint8, quint8> opposite{{kWill, kDont}, {kDo, kWont}, {kWont, kDo}, {kDont, kWill}};
            QList<Command> said;
            decoder.Feed(peer->readAll(), data, said);
            for (const Command &c : std::as_const(said)) {
                if (!opposite.contains(c.verb)) continue;
                ++heard;
                sinceLast.start();
                peer->write(Negotiate(opposite[c.verb], c.option));
            }
        });
        QTRY_VERIFY(PortIsOpen(*form));
        QTRY_VERIFY(heard > 0 && sinceLast.elapsed() > 300);
        QVERIFY2(heard < 50, qPrintable(QString::number(heard)));
        ProgramWrites(*form, "data");
        QTRY_VERIFY(data.endsWith("data"));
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
