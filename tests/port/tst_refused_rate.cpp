// SPDX-License-Identifier: MIT
// A driver that refuses a baud rate. A pseudo-terminal takes every rate, so
// this test stands in for a driver that does not: it answers the custom-rate
// request (TCSETS2) for one rate with EINVAL, as a USB adapter's driver does
// for a rate its chip cannot make.
#include "LineProbe.h"
#include "OptionsSandbox.h"
#include "PortRig.h"
#include "TestPrompts.h"
#include "app/Options.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>

#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>

namespace {
speed_t refusedRate = 0;
}

// Stands in for the C library's ioctl in this test program only.
extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    using Ioctl = int (*)(int, unsigned long, ...);
    static const auto real = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    if (request == _IOW('T', 0x2B, Termios2) && refusedRate != 0 &&  // TCSETS2
        static_cast<const Termios2 *>(arg)->c_ospeed == refusedRate) {
        errno = EINVAL;
        return -1;
    }
    return real(fd, request, arg);
}

class RefusedRateTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        ResetTerminalState();
        IsolatePorts();
        refusedRate = 0;
    }
    void cleanup() { refusedRate = 0; }

    // One box; U_Bond and the state go back to the rate the line runs at, and
    // the next change is taken without another box.
    void refusedCustomRate() {
        OptionsSandbox options;
        PtyLine line;
        line.Attach(1);
        TestPrompts prompts;
        auto form = Start();
        Choose(form->U_Bond, QStringLiteral("115200"));
        refusedRate = 250000;
        ActivePrompts().input = [](const InputRequest &) { return std::optional<QString>(QStringLiteral("250000")); };
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(2, 2), form->Label2->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(form->Label2, &click);
        QMenu *menu = nullptr;
        QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
        QTest::keyClick(menu, Qt::Key_B);
        QCOMPARE(prompts.Messages(), QStringList{kBadSettings});
        QCOMPARE(OutputRate(line.master), speed_t(115200));
        QCOMPARE(form->U_Bond->currentText(), QStringLiteral("115200"));
        QCOMPARE(Terminal.Baud_Text, QByteArray("115200"));
        QCOMPARE(form->MSComm1->Settings(), QByteArray("115200,N,8,1"));
        QCOMPARE(form->Opts().CustomRates(), QList<qint32>{});
        ExpectOpen(*form, line);

        prompts.Reset();
        Choose(form->U_Stop, QStringLiteral("2"));
        QCOMPARE(prompts.boxes.size(), 0);
        QCOMPARE(OutputRate(line.master), speed_t(115200));
        QVERIFY(line.TwoStopBits());
    }

    // A start-up rate the driver refuses: the usual box, and the list shows
    // the rate the line opened at.
    void refusedStartUpRate() {
        OptionsSandbox options;
        PtyLine line;
        line.Attach(1);
        refusedRate = 74880;
        Terminal.Baud_Text = "74880";  // as --baud 74880 sets it
        TestPrompts prompts;
        auto form = Start();
        QCOMPARE(prompts.Messages(), QStringList{kBadSettings});
        QCOMPARE(line.Speed(), speed_t(B9600));
        QCOMPARE(form->U_Bond->currentText(), QStringLiteral("9600"));
        QCOMPARE(form->U_Bond->currentIndex(), 6);
        QCOMPARE(Terminal.Baud_Text, QByteArray("9600"));
        ExpectOpen(*form, line);
    }
};

QTEST_MAIN(RefusedRateTest)
#include "tst_refused_rate.moc"
