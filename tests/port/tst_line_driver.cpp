// SPDX-License-Identifier: MIT
// Drivers a pseudo-terminal does not stand for, made by answering the tty
// requests of this test program itself: one that refuses a custom rate
// (TCSETS2 fails with EINVAL, as a USB adapter's driver does for a rate its
// chip cannot make), one that takes a rate or a setting with success and
// keeps another (as adapters do with what their chip lacks), one without
// hardware flow control, and one with modem lines (TIOCMGET, TIOCMBIS,
// TIOCMBIC, which a pseudo-terminal refuses), whose lines the test reads and
// records.
#include "CleanStart.h"
#include "FormParts.h"
#include "LineProbe.h"
#include "OptionsSandbox.h"
#include "PortRig.h"
#include "TestPrompts.h"
#include "view/ByteView.h"
#include "base/Options.h"

#include <QApplication>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolTip>

#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>

namespace {

speed_t refusedRate = 0;
// A custom rate the driver takes as another one.
speed_t askedRate = 0, keptRate = 0;

// The modem lines of the fake driver, and every change asked of DTR or RTS.
struct ModemDriver {
    bool on = false;
    int lines = 0;          // TIOCM_* bits
    int refuse = 0;         // requests answered with EIO
    QList<QByteArray> set;  // "DTR+", "RTS-", …
} modem;

int Answer(unsigned long request, void *arg) {
    int &bits = *static_cast<int *>(arg);
    if (int(request) == modem.refuse) {
        errno = EIO;
        return -1;
    }
    if (request == TIOCMGET) {
        bits = modem.lines;
        return 0;
    }
    const bool raise = request == TIOCMBIS;
    if (request == TIOCMSET) modem.lines = bits;
    else modem.lines = raise ? modem.lines | bits : modem.lines & ~bits;
    if (bits & TIOCM_DTR) modem.set << (raise ? "DTR+" : request == TIOCMSET ? "DTR=" : "DTR-");
    if (bits & TIOCM_RTS) modem.set << (raise ? "RTS+" : request == TIOCMSET ? "RTS=" : "RTS-");
    return 0;
}

}  // namespace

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
    if (request == _IOW('T', 0x2B, Termios2) && askedRate != 0 &&
        static_cast<const Termios2 *>(arg)->c_ospeed == askedRate) {
        Termios2 kept = *static_cast<const Termios2 *>(arg);
        kept.c_ispeed = kept.c_ospeed = keptRate;
        return real(fd, request, &kept);
    }
    if (modem.on && (request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET))
        return Answer(request, arg);
    return real(fd, request, arg);
}

namespace {
bool refuseRtsCts = false;
tcflag_t keptOff = 0;  // c_cflag bits the driver takes with success and leaves off
}

// A driver without hardware flow control refuses CRTSCTS, or takes it and
// leaves it off, as it may any of keptOff.
extern "C" int tcsetattr(int fd, int when, const termios *t) {
    using Set = int (*)(int, int, const termios *);
    static const auto real = reinterpret_cast<Set>(dlsym(RTLD_NEXT, "tcsetattr"));
    if (refuseRtsCts && (t->c_cflag & CRTSCTS)) {
        errno = EINVAL;
        return -1;
    }
    termios kept = *t;
    kept.c_cflag &= ~keptOff;
    return real(fd, when, &kept);
}

namespace {

QMenu *OpenMenu(QWidget *w) {
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(2, 2), w->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(w, &click);
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

QStringList EntryTexts(QWidget *w) {
    QStringList out;
    QMenu *menu = OpenMenu(w);
    if (!menu) return out;
    for (QAction *a : menu->actions())
        if (!a->isSeparator()) out << a->text() + (a->isEnabled() ? QString() : QStringLiteral(" [off]"));
    menu->close();
    return out;
}

// Right-clicks w and presses the keys, each in the menu that is up by then.
void Press(QWidget *w, const QList<Qt::Key> &keys) {
    QMenu *menu = OpenMenu(w);
    for (const Qt::Key key : keys) {
        QTRY_VERIFY(menu);
        QTest::keyClick(menu, key);
        QMenu *before = menu;
        QTRY_VERIFY(!(menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) || menu != before);
    }
    QVERIFY(!menu);
}

// COM1 on a pseudo-terminal whose driver this test plays, with options of
// its own; the window starts once the driver is as the test wants it.
struct DriverRig {
    OptionsSandbox options;
    PtyLine line;
    TestPrompts prompts;
    std::unique_ptr<TForm1> form;
    DriverRig() { line.Attach(1); }
    TForm1 &Start() {
        form = ::Start();
        return *form;
    }
};

}  // namespace

class LineDriverTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        CleanStart();
        cleanup();
    }
    void cleanup() {
        refusedRate = askedRate = keptRate = 0;
        modem = {};
        refuseRtsCts = false;
        keptOff = 0;
    }

    // One box; U_Bond and the state go back to the rate the line runs at, and
    // the next change is taken without another box.
    void refusedCustomRate() {
        DriverRig rig;
        TForm1 &form = rig.Start();
        Choose(form.U_Bond, QStringLiteral("115200"));
        refusedRate = 250000;
        ActivePrompts().input = [](const InputRequest &) { return std::optional<QString>(QStringLiteral("250000")); };
        Press(form.Label2, {Qt::Key_B});
        QCOMPARE(rig.prompts.Messages(), QStringList{kBadSettings});
        QCOMPARE(OutputRate(rig.line.master), speed_t(115200));
        QCOMPARE(form.U_Bond->currentText(), QStringLiteral("115200"));
        QCOMPARE(Terminal.Baud_Text, QByteArray("115200"));
        QCOMPARE(LineSettings(form), QByteArray("115200,N,8,1"));
        QCOMPARE(Parts(form).Opts().CustomRates(5), QList<qint32>{});
        ExpectOpen(form, rig.line);

        rig.prompts.Reset();
        Choose(form.U_Stop, QStringLiteral("2"));
        QCOMPARE(rig.prompts.boxes.size(), 0);
        QCOMPARE(OutputRate(rig.line.master), speed_t(115200));
        QVERIFY(rig.line.TwoStopBits());
    }

    // A start-up rate the driver refuses: the usual box, and the list shows
    // the rate the line opened at.
    void refusedStartUpRate() {
        DriverRig rig;
        refusedRate = 74880;
        Terminal.Baud_Text = "74880";  // as --baud 74880 sets it
        TForm1 &form = rig.Start();
        QCOMPARE(rig.prompts.Messages(), QStringList{kBadSettings});
        QCOMPARE(rig.line.Speed(), speed_t(B9600));
        QCOMPARE(form.U_Bond->currentText(), QStringLiteral("9600"));
        QCOMPARE(form.U_Bond->currentIndex(), 6);
        QCOMPARE(Terminal.Baud_Text, QByteArray("9600"));
        ExpectOpen(form, rig.line);
    }

    // Taken with success and kept otherwise is refused all the same: one box
    // naming the setting, the lists back to what the line runs at, and the
    // next change taken.
    void settingKeptOtherwise_data() {
        QTest::addColumn<QString>("list");  // "rate": the custom rate dialog; "start": at the first open
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("shows");
        QTest::addColumn<QString>("words");
        QTest::newRow("even parity left off") << "U_Check" << "EVEN" << "NONE" << QStringLiteral("校验位 EVEN");
        QTest::newRow("two stop bits left at one") << "U_Stop" << "2" << "1" << QStringLiteral("停止位 2");
        QTest::newRow("two stop bits at the first open") << "start" << "2" << "1" << QStringLiteral("停止位 2");
        QTest::newRow("custom rate kept far from it") << "rate" << "250000" << "9600" << QStringLiteral("波特率 250000");
    }
    void settingKeptOtherwise() {
        QFETCH(QString, list);
        QFETCH(QString, item);
        QFETCH(QString, shows);
        QFETCH(QString, words);
        DriverRig rig;
        keptOff = PARENB | CSTOPB;
        askedRate = 250000;
        keptRate = 57600;
        if (list == "start") Terminal.StopBits_Text = item.toLatin1();
        TForm1 &form = rig.Start();
        QComboBox *shown = list == "U_Check" ? form.U_Check : list == "rate" ? form.U_Bond : form.U_Stop;
        if (list == "rate") {
            ActivePrompts().input = [&](const InputRequest &) { return std::optional<QString>(item); };
            Press(form.Label2, {Qt::Key_B});
        } else if (list != "start") {
            Choose(shown, item, shows);
        }
        QCOMPARE(rig.prompts.Messages(), QStringList{kBadSettings});
        QVERIFY2(rig.prompts.boxes[0].detail.contains(QStringLiteral("驱动未接受") + words),
                 qPrintable(rig.prompts.boxes[0].detail));
        QCOMPARE(shown->currentText(), shows);
        QCOMPARE(LineSettings(form), QByteArray("9600,N,8,1"));
        QCOMPARE(OutputRate(rig.line.master), speed_t(9600));
        QCOMPARE(Parts(form).Opts().CustomRates(10), QList<qint32>{});
        ExpectOpen(form, rig.line);

        rig.prompts.Reset();
        Choose(form.U_Bond, QStringLiteral("115200"));
        QCOMPARE(rig.prompts.boxes.size(), 0);
        QCOMPARE(LineSettings(form), QByteArray("115200,N,8,1"));
        QCOMPARE(OutputRate(rig.line.master), speed_t(115200));
    }

    // A custom rate the driver rounds to a nearby one is taken; the lamp's
    // tooltip says the rate the line runs at, as long as it does.
    void roundedRateTaken() {
        DriverRig rig;
        askedRate = 250000;
        keptRate = 249600;
        TForm1 &form = rig.Start();
        ActivePrompts().input = [](const InputRequest &) { return std::optional<QString>(QStringLiteral("250000")); };
        Press(form.Label2, {Qt::Key_B});
        QCOMPARE(rig.prompts.boxes.size(), 0);
        QCOMPARE(OutputRate(rig.line.master), speed_t(249600));
        QCOMPARE(form.U_Bond->currentText(), QStringLiteral("250000"));
        QCOMPARE(LineSettings(form), QByteArray("250000,N,8,1"));
        QCOMPARE(Parts(form).Opts().CustomRates(10), QList<qint32>{250000});
        const auto tip = [&] {
            QHelpEvent event(QEvent::ToolTip, QPoint(5, 5), form.U_Status->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(form.U_Status, &event);
            const QString text = QToolTip::text();
            QToolTip::hideText();
            return text;
        };
        QVERIFY2(tip().contains(QStringLiteral("实际波特率: 249600")), qPrintable(tip()));
        Choose(form.U_Stop, QStringLiteral("2"));  // still at the rounded rate
        QVERIFY2(tip().contains(QStringLiteral("实际波特率: 249600")), qPrintable(tip()));
        Choose(form.U_Bond, QStringLiteral("115200"));
        QVERIFY2(!tip().contains(QStringLiteral("实际波特率")), qPrintable(tip()));
        QCOMPARE(rig.prompts.boxes.size(), 0);
    }

    // DTR on and RTS off at the open; the menu's entries change them at once.
    void modemLinesFollowTheMenu() {
        DriverRig rig;
        modem.on = true;
        modem.lines = TIOCM_RTS;  // as the previous program left them
        TForm1 &form = rig.Start();
        QCOMPARE(modem.lines & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR);
        Press(form.U_OPEN, {Qt::Key_D});
        Press(form.U_OPEN, {Qt::Key_T});
        QCOMPARE(modem.lines & (TIOCM_DTR | TIOCM_RTS), TIOCM_RTS);
        QVERIFY(!Parts(form).Opts().Dtr());
        QVERIFY(Parts(form).Opts().Rts());
        QCOMPARE(rig.prompts.boxes.size(), 0);

        // Under RTS/CTS the driver has RTS; leaving it gives RTS back as chosen.
        Press(form.U_OPEN, {Qt::Key_F, Qt::Key_R});
        QVERIFY(EntryTexts(form.U_OPEN).contains(QStringLiteral("RTS(&T): 由 RTS/CTS 流控控制 [off]")));
        modem.lines &= ~TIOCM_RTS;
        Press(form.U_OPEN, {Qt::Key_F, Qt::Key_N});
        QVERIFY(modem.lines & TIOCM_RTS);
    }

    // The inputs as they are when the menu or the tooltip opens.
    void modemInputsShown() {
        DriverRig rig;
        modem.on = true;
        TForm1 &form = rig.Start();
        modem.lines = TIOCM_CTS | TIOCM_RI;
        const QStringList entries = EntryTexts(form.Label1);
        for (const char *shown : {"CTS: 有效 [off]", "DSR: 无效 [off]", "DCD: 无效 [off]", "RI: 有效 [off]"})
            QVERIFY2(entries.contains(QString::fromUtf8(shown)), qPrintable(entries.join(QLatin1Char('/'))));
        modem.lines = TIOCM_DSR | TIOCM_CD;
        QHelpEvent tip(QEvent::ToolTip, QPoint(5, 5), form.U_Status->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(form.U_Status, &tip);
        QTRY_COMPARE(QToolTip::text(), QStringLiteral("CTS: 0  DSR: 1  DCD: 1  RI: 0"));
        QToolTip::hideText();
    }

    // No request touches DTR or RTS while the settings change and the display
    // pauses; only "关闭串口" and the open after it do.
    void linesSteadyAcrossChanges() {
        DriverRig rig;
        modem.on = true;
        TForm1 &form = rig.Start();
        modem.set.clear();
        Choose(form.U_Bond, QStringLiteral("115200"));
        Choose(form.U_Check, QStringLiteral("EVEN"), QStringLiteral("NONE"));  // refused, with its box
        TypeInto(form.U_Stop, QStringLiteral("2"));
        TypeInto(form.U_Data, QString());  // erased: refused, with its box
        QTest::mouseClick(form.T_Stop, Qt::LeftButton);
        QTest::mouseClick(form.T_Stop, Qt::LeftButton);
        QCOMPARE(rig.prompts.boxes.size(), 2);
        QCOMPARE(modem.set, QList<QByteArray>{});
        QCOMPARE(modem.lines & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR);

        QTest::mouseClick(form.U_OPEN, Qt::LeftButton);
        QTest::mouseClick(form.U_OPEN, Qt::LeftButton);
        QCOMPARE(modem.set, (QList<QByteArray>{"DTR+", "RTS-"}));
    }

    // A driver that refuses a line: one box with its reason, the line as it was.
    void refusedModemLine() {
        DriverRig rig;
        modem.on = true;
        TForm1 &form = rig.Start();
        modem.refuse = TIOCMBIC;
        Press(form.Label4, {Qt::Key_D});
        QCOMPARE(rig.prompts.Errors().size(), 1);
        QVERIFY2(rig.prompts.Errors().constFirst().contains(QStringLiteral("Input/output error")),
                 qPrintable(rig.prompts.Errors().constFirst()));
        QVERIFY(modem.lines & TIOCM_DTR);
        QVERIFY(DtrOn(form));
        QVERIFY(Parts(form).Opts().Dtr());
        QVERIFY(EntryTexts(form.Label4).contains(QStringLiteral("DTR(&D)")));
    }

    // Refused from the menu, or taken and left off: one box with the reason,
    // the line and the option as they were. Refused at an open (a remembered
    // choice, another adapter): the usual box, and the port opens without it.
    void refusedFlowControl_data() {
        QTest::addColumn<bool>("leftOff");
        QTest::addColumn<QString>("why");
        QTest::newRow("refused") << false << QStringLiteral("Invalid argument");
        QTest::newRow("taken and left off") << true << QStringLiteral("驱动未接受流控 RTS/CTS");
    }
    void refusedFlowControl() {
        QFETCH(bool, leftOff);
        QFETCH(QString, why);
        DriverRig rig;
        refuseRtsCts = !leftOff;
        keptOff = leftOff ? CRTSCTS : 0;
        {
            TForm1 &form = rig.Start();
            Press(form.Label5, {Qt::Key_F, Qt::Key_R});
            QCOMPARE(rig.prompts.Errors().size(), 1);
            QVERIFY2(rig.prompts.Errors().constFirst().contains(why), qPrintable(rig.prompts.Errors().constFirst()));
            QCOMPARE(rig.line.Line().c_cflag & CRTSCTS, tcflag_t(0));
            QCOMPARE(FlowControl(form), int(TMSComm::comNone));
            QCOMPARE(Parts(form).Opts().FlowControl(), Options::Flow::None);
            Parts(form).Opts().SetFlowControl(Options::Flow::RtsCts);
        }
        rig.form.reset();
        rig.prompts.Reset();
        ResetTerminalState();
        TForm1 &form = rig.Start();
        QCOMPARE(rig.prompts.Messages(), QStringList{kBadSettings});
        QVERIFY2(rig.prompts.boxes[0].detail.contains(why), qPrintable(rig.prompts.boxes[0].detail));
        ExpectOpen(form, rig.line);
        QCOMPARE(LineSettings(form), QByteArray("9600,N,8,1"));
        QCOMPARE(rig.line.Line().c_cflag & CRTSCTS, tcflag_t(0));
        QCOMPARE(FlowControl(form), int(TMSComm::comNone));
    }
};

QTEST_MAIN(LineDriverTest)
#include "tst_line_driver.moc"
