// SPDX-License-Identifier: MIT
// Network ports driven from the window, with Debian's ser2net in front of a
// pseudo-terminal as the far end.
#include "CleanStart.h"
#include "PortRig.h"
#include "Ser2Net.h"
#include "TestPrompts.h"
#include "port/LineMenu.h"
#include "receive/ReceivePath.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QHostAddress>
#include <QMenu>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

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

// The line menu's break entry, as a right click on the lamp's label shows it;
// pressed (its letter) where press is set.
struct MenuEntry {
    QString text;
    bool enabled = false;
};
std::optional<MenuEntry> BreakEntry(TForm1 &form, bool press) {
    const QPoint at(3, 3);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, form.Label1->mapToGlobal(at));
    QApplication::sendEvent(form.Label1, &click);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    if (!menu) return std::nullopt;
    std::optional<MenuEntry> entry;
    for (QAction *a : menu->actions())
        if (a->text().startsWith(QStringLiteral("发送Break"))) entry = MenuEntry{a->text(), a->isEnabled()};
    if (press) QTest::keyClick(menu, Qt::Key_K);
    else menu->close();
    return entry;
}

}  // namespace

class NetPortTest : public QObject {
    Q_OBJECT
private slots:
    void init() { CleanStart(); }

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



    // ser2net answers the end of a break with its start: the break was
    // done, and no box says otherwise. A raw port says it cannot send one.
    void breakAnswered_data() {
        QTest::addColumn<bool>("rfc2217");
        QTest::newRow("rfc2217://") << true;
        QTest::newRow("tcp:// raw") << false;
    }
    void breakAnswered() {
        QFETCH(bool, rfc2217);
        PtyLine line;
        Ser2Net server(line.path);
        qputenv("SEROVIK_COM1", (rfc2217 ? server.Rfc2217Url() : server.RawUrl()).toLatin1());
        TestPrompts prompts;
        auto form = Start();
        QTRY_VERIFY(PortIsOpen(*form));
        Through(*form, line);
        const std::optional<MenuEntry> entry = BreakEntry(*form, rfc2217);
        QVERIFY(entry);
        if (!rfc2217) {
            QVERIFY(!entry->enabled);
            QVERIFY2(entry->text.contains(QStringLiteral("只传数据")), qPrintable(entry->text));
            return;
        }
        QTRY_VERIFY(!form->MSComm1->BreakOn());
        // What ser2net sends after the break's answers comes after them.
        Through(*form, line);
        Heard heard(*form);
        line.Send("after");
        QTRY_COMPARE(heard.bytes, QByteArray("after"));
        QCOMPARE(prompts.Messages(), QStringList{});
        QVERIFY(!LampTip(*form).contains(QStringLiteral("Break")));
    }

    // A server whose queue is full never answers: the connection is given
    // up after 5 s, with the box, while the window goes on.
    void connectTimesOut() {
        const int full = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        QVERIFY(::bind(full, reinterpret_cast<sockaddr *>(&a), len) == 0 && ::listen(full, 0) == 0);
        QVERIFY(::getsockname(full, reinterpret_cast<sockaddr *>(&a), &len) == 0);
        // The queue's one place taken, by a connection nobody accepts.
        QTcpSocket first;
        first.connectToHost(QHostAddress::LocalHost, ntohs(a.sin_port));
        QVERIFY(first.waitForConnected(2000));
        qputenv("SEROVIK_COM1", QStringLiteral("tcp://127.0.0.1:%1").arg(ntohs(a.sin_port)).toLatin1());
        TestPrompts prompts;
        auto form = Start();
        QVERIFY(OpenWaits(*form));
        QVERIFY(LampTip(*form).contains(QStringLiteral("正在连接")));
        QTRY_COMPARE_WITH_TIMEOUT(prompts.Messages(), QStringList{kMissing}, 10000);
        QVERIFY2(prompts.boxes[0].detail.contains(QLatin1String("timed out")), qPrintable(prompts.boxes[0].detail));
        ExpectClosed(*form);
        ::close(full);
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




};

QTEST_MAIN(NetPortTest)
#include "tst_net_port.moc"
