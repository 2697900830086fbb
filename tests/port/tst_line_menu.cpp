// SPDX-License-Identifier: MIT
// The port column's context menu, driven by its accelerators over a real line:
// custom rates, flow control, DTR and RTS, a break, the modem inputs, and the
// options it remembers.
#include "CleanStart.h"
#include "FormParts.h"
#include "LineProbe.h"
#include "MenuLetters.h"
#include "OptionsSandbox.h"
#include "PortRig.h"
#include "TestPrompts.h"
#include "view/ByteView.h"
#include "base/Options.h"
#include "app/ProfileStore.h"
#include "port/PortMapDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTimer>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QToolTip>

namespace {

struct Entry {
    QString text;
    bool enabled = false, checked = false;
};

QMenu *PopupMenu() { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); }

// A right click on w, as a user makes it.
void RightClick(QWidget *w) {
    const QPoint at(3, 3);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &click);
}

// Right-clicks w and presses the keys, each in the menu that is up by then.
void Press(QWidget *w, const QList<Qt::Key> &keys) {
    RightClick(w);
    QMenu *menu = nullptr;
    for (const Qt::Key key : keys) {
        QMenu *before = menu;
        QTRY_VERIFY((menu = PopupMenu()) && menu != before);
        QTest::keyClick(menu, key);
    }
    QTRY_VERIFY(!PopupMenu());
}

// The entries of w's menu (a submenu's under its title), and the menu closed again.
QList<Entry> Entries(QWidget *w, const QString &submenu = QString()) {
    RightClick(w);
    QList<Entry> out;
    QMenu *menu = PopupMenu();
    if (!menu) return out;
    QList<QAction *> actions = menu->actions();
    for (QAction *a : menu->actions())
        if (!submenu.isEmpty() && a->text() == submenu && a->menu()) actions = a->menu()->actions();
    for (QAction *a : actions)
        if (!a->isSeparator()) out.append({a->text(), a->isEnabled(), a->isChecked()});
    menu->close();
    return out;
}

Entry Find(const QList<Entry> &entries, const QString &prefix) {
    for (const Entry &e : entries)
        if (e.text.startsWith(prefix)) return e;
    return {};
}

}  // namespace

// Acts on the port mapping dialog once it is on screen (it runs modal).
void OnMapDialog(std::function<void(PortMapDialog &)> act) {
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        auto *d = qobject_cast<PortMapDialog *>(QApplication::activeModalWidget());
        if (!d) return;
        timer->stop();
        timer->deleteLater();
        act(*d);
    });
    timer->start(5);
}

// Types into COMn's target cell as a user does: F2, the text over the old, Tab.
void EditTarget(PortMapDialog &d, int n, const QString &text) {
    QTableWidget *t = d.Table();
    t->setCurrentCell(n - 1, PortMapDialog::TargetColumn);
    QTest::keyClick(t, Qt::Key_F2);
    // The editor of a cell edited before is only deleted later.
    QLineEdit *editor = nullptr;
    for (QLineEdit *e : t->viewport()->findChildren<QLineEdit *>())
        if (e->isVisible()) editor = e;
    QVERIFY(editor);
    editor->selectAll();
    if (text.isEmpty()) QTest::keyClick(editor, Qt::Key_Delete);
    else QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Tab);
    QCOMPARE(t->item(n - 1, PortMapDialog::TargetColumn)->text(), text);
}

QPushButton *OkButton(PortMapDialog &d) {
    return d.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
}

class LineMenuTest : public QObject {
    Q_OBJECT
private slots:
    void init() { CleanStart(); }

    // One key press chooses, wherever the menu is opened: no two entries of
    // the menu, or of its 流控 submenu, share a letter.
    void lettersUnique() {
        OptionsSandbox options;
        PtyLine line;
        line.Attach(1);
        TestPrompts prompts;
        auto form = Start();
        Parts(*form).Opts().SetCustomRates({74880});
        ProfileStore store(Parts(*form).Opts());
        Profile bench, rack;
        bench.name = QStringLiteral("bench");
        rack.name = QStringLiteral("rack");
        store.Save(bench);
        store.Save(rack);
        for (QWidget *w : std::initializer_list<QWidget *>{form->Panel1, form->Label1, form->U_Status, form->U_OPEN})
            for (const QString &submenu : {QString(), QStringLiteral("流控(&F)"), QStringLiteral("配置(&P)")}) {
                QStringList captions;
                for (const Entry &e : Entries(w, submenu)) captions << e.text;
                QVERIFY2(captions.size() > 2, qPrintable(submenu));
                QVERIFY2(SharedLetter(captions).isEmpty(), qPrintable(SharedLetter(captions)));
            }
    }

    void newRatesReachTheLine_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<uint>("speed");
        QTest::newRow("230400") << "230400" << uint(B230400);
        QTest::newRow("460800") << "460800" << uint(B460800);
        QTest::newRow("921600") << "921600" << uint(B921600);
        QTest::newRow("1000000") << "1000000" << uint(B1000000);
        QTest::newRow("1500000") << "1500000" << uint(B1500000);
        QTest::newRow("2000000") << "2000000" << uint(B2000000);
        QTest::newRow("3000000") << "3000000" << uint(B3000000);
    }
    void newRatesReachTheLine() {
        QFETCH(QString, item);
        QFETCH(uint, speed);
        OptionsSandbox options;
        PtyLine line;
        line.Attach(1);
        TestPrompts prompts;
        auto form = Start();
        QCOMPARE(form->U_Bond->findText(QStringLiteral("9600")), 6);
        Choose(form->U_Bond, item);
        QCOMPARE(prompts.boxes.size(), 0);
        QCOMPARE(line.Speed(), speed_t(speed));
        QCOMPARE(Terminal.Baud_Text, item.toLatin1());
        ExpectOpen(*form, line);
    }

    // The dialog takes a positive whole number; anything else is refused
    // with one box and changes nothing.
    void customRate_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<uint>("rate");  // 0: refused by the dialog
        QTest::newRow("boot ROM rate") << "74880" << 74880u;
        QTest::newRow("printer board rate, blanks around") << " 250000 " << 250000u;
        QTest::newRow("a rate some list has") << "115200" << 115200u;
        QTest::newRow("zero") << "0" << 0u;
        QTest::newRow("negative") << "-9600" << 0u;
        QTest::newRow("not a number") << "fast" << 0u;
        QTest::newRow("above 2^31-1") << "2147483648" << 0u;
        QTest::newRow("empty") << "" << 0u;
    }
    void customRate() {
        QFETCH(QString, typed);
        QFETCH(uint, rate);
        OptionsSandbox options;
        PtyLine line;
        line.Attach(1);
        TestPrompts prompts;
        auto form = Start();
        ActivePrompts().input = [&](const InputRequest &) { return std::optional<QString>(typed); };
        Press(form->Label2, {Qt::Key_B});
        if (rate == 0) {
            QCOMPARE(prompts.boxes.size(), 1);
            QCOMPARE(prompts.boxes[0].title, QStringLiteral("输入错误"));
            QCOMPARE(form->U_Bond->currentText(), QStringLiteral("9600"));
            QCOMPARE(Terminal.Baud_Text, QByteArray("9600"));
            QCOMPARE(OutputRate(line.master), speed_t(9600));
            QCOMPARE(Parts(*form).Opts().CustomRates(5), QList<qint32>{});
            return;
        }
        QCOMPARE(prompts.boxes.size(), 0);
        QCOMPARE(OutputRate(line.master), speed_t(rate));
        QCOMPARE(form->U_Bond->currentText(), QString::number(rate));
        QCOMPARE(LineSettings(*form), QByteArray::number(rate) + ",N,8,1");
        ExpectOpen(*form, line);
        QCOMPARE(Parts(*form).Opts().CustomRates(5), QList<qint32>{qint32(rate)});
        // The other lists still change the line at that rate.
        Choose(form->U_Stop, QStringLiteral("2"));
        QCOMPARE(OutputRate(line.master), speed_t(rate));
        QVERIFY(line.TwoStopBits());
    }

    void customRateCancelledChangesNothing() {
        OptionsSandbox options;
        PtyLine line;
        line.Attach(1);
        TestPrompts prompts;
        auto form = Start();
        ActivePrompts().input = [](const InputRequest &) { return std::optional<QString>(); };
        Press(form->U_OPEN, {Qt::Key_B});
        QCOMPARE(prompts.boxes.size(), 0);
        QCOMPARE(form->U_Bond->currentText(), QStringLiteral("9600"));
        QCOMPARE(line.Speed(), speed_t(B9600));
    }

    // Entered rates are offered again, newest first, by the next run too.
    void customRatesRemembered() {
        OptionsSandbox options;
        PtyLine line;
        line.Attach(1);
        TestPrompts prompts;
        {
            auto form = Start();
            for (const char *typed : {"74880", "250000", "74880"}) {
                ActivePrompts().input = [&](const InputRequest &) { return std::optional<QString>(typed); };
                Press(form->Panel1, {Qt::Key_B});
            }
        }
        ResetTerminalState();
        auto form = Start();
        QCOMPARE(line.Speed(), speed_t(B9600));  // the rate itself is not kept
        const QList<Entry> entries = Entries(form->Panel1);
        QCOMPARE(entries.at(1).text, QStringLiteral("74880"));
        QCOMPARE(entries.at(2).text, QStringLiteral("250000"));
        RightClick(form->Panel1);
        QMenu *menu = PopupMenu();
        QVERIFY(menu);
        menu->setActiveAction(menu->actions().at(2));
        QTest::keyClick(menu, Qt::Key_Return);
        QCOMPARE(OutputRate(line.master), speed_t(250000));
        QCOMPARE(form->U_Bond->currentText(), QStringLiteral("250000"));
        QCOMPARE(prompts.boxes.size(), 0);
    }

    void flowControl_data() {
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<bool>("rtsCts");
        QTest::addColumn<bool>("xonXoff");
        QTest::newRow("RTS/CTS") << Qt::Key_R << true << false;
        QTest::newRow("XON/XOFF") << Qt::Key_X << false << true;
        QTest::newRow("none") << Qt::Key_N << false << false;
    }
    // Applied at once, remembered, and applied at the next run's open.
    void flowControl() {
        QFETCH(Qt::Key, key);
        QFETCH(bool, rtsCts);
        QFETCH(bool, xonXoff);
        OptionsSandbox options;
        PtyLine line;
        line.Attach(1);
        TestPrompts prompts;
        const auto expect = [&] {
            const termios t = line.Line();
            QCOMPARE(bool(t.c_cflag & CRTSCTS), rtsCts);
            QCOMPARE(t.c_iflag & (IXON | IXOFF), xonXoff ? tcflag_t(IXON | IXOFF) : tcflag_t(0));
        };
        {
            auto form = Start();
            QVERIFY(Find(Entries(form->Label3, QStringLiteral("流控(&F)")), QStringLiteral("无(&N)")).checked);
            if (key == Qt::Key_N) Press(form->Label3, {Qt::Key_F, Qt::Key_X});
            Press(form->Label3, {Qt::Key_F, key});
            expect();
            QCOMPARE(prompts.boxes.size(), 0);
            // Under RTS/CTS the driver has RTS.
            QCOMPARE(Find(Entries(form->Label3), QStringLiteral("RTS(&T)")).text.contains(QStringLiteral("RTS/CTS")),
                     rtsCts);
            // Kept across a settings change.
            Choose(form->U_Bond, QStringLiteral("115200"));
            expect();
        }
        ResetTerminalState();
        termios plain = line.Line();
        plain.c_cflag &= ~CRTSCTS;
        plain.c_iflag &= ~(IXON | IXOFF);
        ::tcsetattr(line.master, TCSANOW, &plain);
        auto form = Start();
        expect();
        const QList<Entry> flows = Entries(form->Label3, QStringLiteral("流控(&F)"));
        QVERIFY(Find(flows, key == Qt::Key_R   ? QStringLiteral("RTS/CTS")
                            : key == Qt::Key_X ? QStringLiteral("XON")
                                               : QStringLiteral("无"))
                    .checked);
    }

    // With flow control off, XON and XOFF are bytes like any other.
    void xonXoffBytesReachTheDisplay() {
        OptionsSandbox options;
        PtyLine line;
        line.Attach(1);
        termios t = line.Line();
        t.c_iflag |= IXON | IXOFF;
        ::tcsetattr(line.master, TCSANOW, &t);
        TestPrompts prompts;
        auto form = Start();
        line.Send(
            "a\x11"
            "b\x13"
            "c");
        QTRY_COMPARE(QByteArray::fromStdString(form->DISPLAY->Model().Bytes()), QByteArray("a\x11"
                                                                                           "b\x13"
                                                                                           "c"));
    }

    // Neither a pseudo-terminal nor the built-in loopback has modem lines: no
    // box, and the entries say why.
    void noModemLines_data() {
        QTest::addColumn<bool>("loop");
        QTest::addColumn<QString>("why");
        QTest::newRow("pseudo-terminal") << false << QStringLiteral("Inappropriate ioctl for device");
        QTest::newRow("built-in loopback") << true << QStringLiteral("内置回环设备没有调制解调器信号线");
    }
    void noModemLines() {
        QFETCH(bool, loop);
        QFETCH(QString, why);
        OptionsSandbox options;
        PtyLine line;
        line.Attach(1);
        if (loop) qputenv("SEROVIK_COM1", "loop");
        TestPrompts prompts;
        auto form = Start();
        QVERIFY(PortIsOpen(*form));
        for (QWidget *column : {static_cast<QWidget *>(form->U_Status), static_cast<QWidget *>(form->Label3)}) {
            const QList<Entry> entries = Entries(column);
            for (const char *name : {"DTR(&D)", "RTS(&T)"}) {
                const Entry e = Find(entries, QLatin1String(name));
                QVERIFY2(!e.enabled, qPrintable(e.text));
                QVERIFY2(e.text.contains(why), qPrintable(e.text));
            }
            QVERIFY(Find(entries, QStringLiteral("输入信号")).text.contains(why));
            QVERIFY(Find(entries, QStringLiteral("发送Break(&K)")).enabled);
        }
        QCOMPARE(prompts.boxes.size(), 0);

        // The lamp's tooltip says the same, read when it shows.
        const QPoint at(5, 5);
        QHelpEvent tip(QEvent::ToolTip, at, form->U_Status->mapToGlobal(at));
        QApplication::sendEvent(form->U_Status, &tip);
        QTRY_VERIFY(QToolTip::isVisible());
        QVERIFY2(QToolTip::text().contains(why), qPrintable(QToolTip::text()));
        QToolTip::hideText();

        // A break and the lines chosen while open reach no device that is not there.
        Press(form->Label1, {Qt::Key_K});
        QTRY_VERIFY(!BreakLasts(*form));
        SetModemLines(*form, false, true);
        QCOMPARE(prompts.boxes.size(), 0);
    }

    // While closed the entries set what the next open applies, and are remembered.
    void modemLinesChosenWhileClosed() {
        OptionsSandbox options;
        PtyLine line;
        line.Attach(1);
        TestPrompts prompts;
        {
            auto form = Start();
            QTest::mouseClick(form->U_OPEN, Qt::LeftButton);
            QList<Entry> entries = Entries(form->U_OPEN);
            QVERIFY(Find(entries, QStringLiteral("DTR(&D)")).checked);
            QVERIFY(!Find(entries, QStringLiteral("RTS(&T)")).checked);
            QVERIFY(!Find(entries, QStringLiteral("发送Break")).enabled);
            Press(form->U_OPEN, {Qt::Key_D});
            Press(form->U_OPEN, {Qt::Key_T});
            QVERIFY(!DtrOn(*form));
            QVERIFY(RtsOn(*form));
            QCOMPARE(prompts.boxes.size(), 0);
        }
        auto form = Start();
        QVERIFY(!DtrOn(*form));
        QVERIFY(RtsOn(*form));
        QVERIFY(!Parts(*form).Opts().Dtr());
        QVERIFY(Parts(*form).Opts().Rts());
    }

    // About 250 ms of break, and the window goes on meanwhile.
    // A mapping that does not parse is refused with the wrong part named,
    // the dialog stays open, and nothing is remembered.
    void portMappingRefused_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("named");
        QTest::newRow("port number out of range") << "tcp://127.0.0.1:99999" << "99999";
        QTest::newRow("unknown scheme") << "ssh://127.0.0.1:22" << "ssh";
    }
    void portMappingRefused() {
        QFETCH(QString, typed);
        QFETCH(QString, named);
        OptionsSandbox options;
        qunsetenv("SEROVIK_COM2");
        qunsetenv("SEROVIK_COM4");
        TestPrompts prompts;
        auto form = Start();
        prompts.Reset();
        bool stayedOpen = false;
        OnMapDialog([&](PortMapDialog &d) {
            EditTarget(d, 4, QStringLiteral("/dev/ttyUSB4"));
            EditTarget(d, 2, typed);
            OkButton(d)->click();
            stayedOpen = d.isVisible();
            QCOMPARE(d.Table()->currentRow(), 1);
            d.reject();
        });
        Press(form->Label2, {Qt::Key_M});
        QVERIFY(stayedOpen);
        QCOMPARE(prompts.Messages(), QStringList{QStringLiteral("输入错误|端口映射不正确!")});
        QVERIFY2(prompts.boxes[0].detail.contains(named), qPrintable(prompts.boxes[0].detail));
        QVERIFY2(prompts.boxes[0].detail.startsWith("COM2"), qPrintable(prompts.boxes[0].detail));
        QCOMPARE(Parts(*form).Opts().PortMapping(2), QString());
        QCOMPARE(Parts(*form).Opts().PortMapping(4), QString());
    }

    // The sixteen ports, what each stands for and where from; the row of
    // the port in use chosen; the command line and the variables cannot be
    // edited there, as they stand ahead of a mapping.
    void portMappingTable() {
        OptionsSandbox options;
        PtyLine com1;
        com1.Attach(1);
        qputenv("SEROVIK_COM3", "loop");
        qunsetenv("SEROVIK_COM5");
        qunsetenv("SEROVIK_COM6");
        SetCommandLinePorts({QString::fromLocal8Bit(com1.path)});
        const auto restore = qScopeGuard([] { SetCommandLinePorts({}); });
        TestPrompts prompts;
        auto form = Start();
        Parts(*form).Opts().SetPortMapping(5, QStringLiteral("tcp://127.0.0.1:2000"));
        Terminal.Port_Number = 5;
        QStringList rows;
        QList<bool> editable;
        int current = -1;
        OnMapDialog([&](PortMapDialog &d) {
            QTableWidget *t = d.Table();
            for (int r = 0; r < t->rowCount(); ++r) {
                rows << QStringList{t->item(r, 0)->text(), t->item(r, 1)->text(), t->item(r, 2)->text()}.join('|');
                editable << bool(t->item(r, 1)->flags() & Qt::ItemIsEditable);
            }
            current = t->currentRow();
            d.reject();
        });
        Press(form->Label2, {Qt::Key_M});
        Terminal.Port_Number = 1;
        QCOMPARE(rows.size(), 16);
        QCOMPARE(rows[0], "COM1|" + QString::fromLocal8Bit(com1.path) + "|命令行");
        QCOMPARE(rows[2], QStringLiteral("COM3|loop|SEROVIK_COM3"));
        QCOMPARE(rows[4], QStringLiteral("COM5|tcp://127.0.0.1:2000|端口映射"));
        QVERIFY2(rows[5] == QStringLiteral("COM6||没有对应的设备") || rows[5].contains("|系统: "), qPrintable(rows[5]));
        QCOMPARE(editable.mid(0, 5), (QList<bool>{false, false, false, false, true}));
        QCOMPARE(current, 4);
        QCOMPARE(prompts.boxes.size(), 0);
    }

    // COM2 mapped to a device in the table: remembered, shown in U_Port's
    // hover text, opened when chosen; a cell emptied forgets it; a row left
    // as it was writes nothing.
    void portMappingOpens() {
        OptionsSandbox options;
        qunsetenv("SEROVIK_COM2");
        PtyLine com1, mapped;
        com1.Attach(1);
        TestPrompts prompts;
        auto form = Start();
        OnMapDialog([&](PortMapDialog &d) {
            EditTarget(d, 2, QString::fromLocal8Bit(mapped.path));
            OkButton(d)->click();
        });
        Press(form->Label2, {Qt::Key_M});
        QCOMPARE(prompts.Messages(), QStringList{});
        QSettings file(options.File(), QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("ports/mapping/COM2")).toString(), QString::fromLocal8Bit(mapped.path));
        QCOMPARE(file.allKeys().filter(QStringLiteral("ports/mapping/")).size(), 1);
        static_cast<QComboBox *>(form->U_Port)->showPopup();
        QVERIFY(form->U_Port->itemData(1, Qt::ToolTipRole).toString().contains(QString::fromLocal8Bit(mapped.path)));
        form->U_Port->hidePopup();
        Choose(form->U_Port, QStringLiteral("COM2"));
        QTRY_VERIFY(mapped.Held());

        Choose(form->U_Port, QStringLiteral("COM1"));
        QString shown;
        OnMapDialog([&](PortMapDialog &d) {
            shown = d.Table()->item(1, PortMapDialog::TargetColumn)->text();
            EditTarget(d, 2, QString());
            OkButton(d)->click();
        });
        Press(form->Label2, {Qt::Key_M});
        QCOMPARE(shown, QString::fromLocal8Bit(mapped.path));
        QCOMPARE(Parts(*form).Opts().PortMapping(2), QString());
        static_cast<QComboBox *>(form->U_Port)->showPopup();
        QCOMPARE(form->U_Port->itemData(1, Qt::ToolTipRole).toString(), QStringLiteral("没有对应的设备"));
        form->U_Port->hidePopup();
    }

    void breakWithoutBlocking() {
        OptionsSandbox options;
        PtyLine line;
        line.Attach(1);
        TestPrompts prompts;
        auto form = Start();
        QElapsedTimer held;
        held.start();
        Press(form->Label1, {Qt::Key_K});
        QVERIFY(BreakLasts(*form));  // the entry returned before the break ended
        QVERIFY(!Find(Entries(form->Label1), QStringLiteral("发送Break")).enabled);
        line.Send("x");  // received while the break lasts
        QTRY_COMPARE(QByteArray::fromStdString(form->DISPLAY->Model().Bytes()), QByteArray("x"));
        QTRY_VERIFY(!BreakLasts(*form));
        QVERIFY(held.elapsed() >= 240);
        QCOMPARE(prompts.boxes.size(), 0);
    }
};

QTEST_MAIN(LineMenuTest)
#include "tst_line_menu.moc"
