// SPDX-License-Identifier: MIT
// Profiles: the port column's 配置 entries save the window's whole set-up
// under a name and put a saved one back; a profile given at the start is in
// force before the port first opens.
#include "FormProbe.h"
#include "OptionsSandbox.h"
#include "PtyLine.h"
#include "TestPrompts.h"
#include "base/Options.h"
#include "app/ProfileMenu.h"
#include "base/TerminalState.h"
#include "app/Unit1.h"
#include "port/LineMenu.h"
#include "port/PortList.h"
#include "receive/DisplayMenu.h"
#include "receive/EncodingMenu.h"
#include "receive/ReceivePath.h"
#include "text/TextCodec.h"
#include "transmit/SendMenu.h"
#include "view/ByteView.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QTest>

namespace {

QMenu *PopupMenu() { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); }

void RightClick(QWidget *w) {
    const QPoint at(3, 3);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &click);
}

// The 配置 submenu of the port column's menu, opened by a right click on a label.
QMenu *ProfilesMenu(TForm1 &form) {
    RightClick(form.Label1);
    QMenu *menu = PopupMenu();
    if (!menu) return nullptr;
    for (QAction *a : menu->actions())
        if (a->text() == QStringLiteral("配置(&P)")) return a->menu();
    return nullptr;
}

QStringList ProfileEntries(TForm1 &form) {
    QStringList out;
    QMenu *profiles = ProfilesMenu(form);
    if (profiles)
        for (QAction *a : profiles->actions())
            if (!a->isSeparator()) out << a->text();
    if (QMenu *menu = PopupMenu()) menu->close();
    return out;
}

// Chooses an entry of the 配置 submenu as a click on it does.
void ChooseEntry(TForm1 &form, const QString &text) {
    QMenu *profiles = ProfilesMenu(form);
    QVERIFY(profiles);
    QAction *entry = nullptr;
    for (QAction *a : profiles->actions())
        if (a->text() == text) entry = a;
    QVERIFY2(entry, qPrintable(text));
    PopupMenu()->close();
    entry->trigger();
}

// "保存为配置(&S)..." with the name typed in its dialog.
void SaveAs(TForm1 &form, const QString &name) {
    ActivePrompts().input = [name](const InputRequest &) { return std::optional<QString>(name); };
    ChooseEntry(form, QStringLiteral("保存为配置(&S)..."));
}

void Choose(QComboBox *list, const QString &text) {
    const int i = list->findText(text);
    QVERIFY2(i >= 0, qPrintable(text));
    list->showPopup();
    QAbstractItemView *view = list->view();
    QTRY_VERIFY(view->isVisible());
    view->setCurrentIndex(list->model()->index(i, 0));
    QTest::keyClick(view, Qt::Key_Return);
    QCOMPARE(list->currentText(), text);
}

// Every field a profile holds, as the window shows and runs it.
void VerifyInForce(TForm1 &form, const Profile &p) {
    QCOMPARE(form.U_Port->currentText(), QStringLiteral("COM%1").arg(p.port));
    QCOMPARE(form.U_Bond->currentText().toLatin1(), p.baud);
    QCOMPARE(form.U_Check->currentText().toLatin1(), p.parity);
    QCOMPARE(form.U_Data->currentText().toLatin1(), p.dataBits);
    QCOMPARE(form.U_Stop->currentText().toLatin1(), p.stopBits);
    QCOMPARE(LineSettings(form), p.baud + ',' + p.parity.left(1) + ',' + p.dataBits + ',' + p.stopBits);
    QVERIFY(PortIsOpen(form));
    const int flows[] = {TMSComm::comNone, TMSComm::comRTS, TMSComm::comXOnXoff};
    QCOMPARE(FlowControl(form), flows[int(p.flow)]);
    QCOMPARE(DtrOn(form), p.dtr);
    QCOMPARE(RtsOn(form), p.rts);
    QCOMPARE(Terminal.Show_Type, p.show);
    QCOMPARE(form.T_TypeSet->isChecked(), p.show != SHOW_RAW);
    QCOMPARE(form.T_Type_Hex->isEnabled(), p.show != SHOW_RAW);
    if (p.show != SHOW_RAW) QCOMPARE(form.T_Type_Dec->isChecked(), p.show == SHOW_DEC);
    QCOMPARE(form.T_AutoClear->isChecked(), p.autoClear);
    QCOMPARE(&form.DISPLAY->Codec(), p.encoding == Options::Encoding::Utf8 ? &Utf8Codec() : &GbkCodec());
    QCOMPARE(&form.Send_Box->Codec(), &form.DISPLAY->Codec());
    QCOMPARE(Parts(form).Receive().Formatter().Stamps(), p.stamps);
    QCOMPARE(Parts(form).Receive().Formatter().FrameGapMs(), p.frameGapMs);
    QCOMPARE(Parts(form).Sender()->Settings(), (SendSettings{p.hexSend, p.ending, p.checksum}));
    QCOMPARE(Parts(form).Opts().EnterSends(), p.enterSends);
    for (int n = 1; n <= 16; ++n) QCOMPARE(Parts(form).Opts().PortMapping(n), p.mapping.value(n));
}

}  // namespace

class ProfilesTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        ResetTerminalState();
        IsolatePorts();
    }

    // Saved through the menu, newest first; each puts back every field it
    // holds, on another port too; the next run still starts as it always has.
    void savedAndApplied() {
        OptionsSandbox sandbox;
        PtyLine line;
        line.Attach(1);
        qputenv("SEROVIK_COM3", "loop");  // takes parity and data bits a pseudo-terminal refuses
        TestPrompts prompts;
        auto form = std::make_unique<TForm1>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        Profile plain = form->CurrentProfile();
        plain.name = QStringLiteral("plain");
        SaveAs(*form, plain.name);

        Choose(form->U_Port, QStringLiteral("COM3"));
        Choose(form->U_Bond, QStringLiteral("115200"));
        Choose(form->U_Check, QStringLiteral("EVEN"));
        Choose(form->U_Data, QStringLiteral("7"));
        Choose(form->U_Stop, QStringLiteral("2"));
        Parts(*form).PortLineMenu()->SetLines(Options::Flow::XonXoff, false, true);
        // Near their boxes: the DEC button reaches past its panel's edge.
        QTest::mouseClick(form->T_TypeSet, Qt::LeftButton, {}, QPoint(6, 8));
        QTest::mouseClick(form->T_Type_Dec, Qt::LeftButton, {}, QPoint(6, 8));
        QTest::mouseClick(form->T_AutoClear, Qt::LeftButton, {}, QPoint(6, 8));
        Parts(*form).Opts().SetTextEncoding(Options::Encoding::Utf8);
        Parts(*form).Encodings().Apply();
        Parts(*form).DisplayEntries().StampsClick(true);
        Parts(*form).DisplayEntries().FrameGapClick(50);
        Parts(*form).SendOptions()->SetSendSettings({true, Options::LineEnding::CrLf, Options::Checksum::Crc16Modbus});
        Parts(*form).SendOptions()->EnterSendsClick(true);
        Parts(*form).Opts().SetPortMapping(5, QStringLiteral("tcp://127.0.0.1:9"));
        Profile lab;
        lab.name = QStringLiteral("lab & rack");
        lab.mapping = {{5, QStringLiteral("tcp://127.0.0.1:9")}};
        lab.port = 3;
        lab.baud = "115200";
        lab.parity = "EVEN";
        lab.dataBits = "7";
        lab.stopBits = "2";
        lab.flow = Options::Flow::XonXoff;
        lab.dtr = false;
        lab.rts = true;
        lab.show = SHOW_DEC;
        lab.autoClear = false;
        lab.encoding = Options::Encoding::Utf8;
        lab.stamps = true;
        lab.frameGapMs = 50;
        lab.hexSend = true;
        lab.ending = Options::LineEnding::CrLf;
        lab.checksum = Options::Checksum::Crc16Modbus;
        lab.enterSends = true;
        VerifyInForce(*form, lab);
        SaveAs(*form, QStringLiteral("  lab & rack "));
        QCOMPARE(Parts(*form).Opts().Profiles(), (QList<Profile>{lab, plain}));
        QCOMPARE(ProfileEntries(*form), (QStringList{"保存为配置(&S)...", "lab && rack", "plain"}));

        ChooseEntry(*form, QStringLiteral("plain"));
        VerifyInForce(*form, plain);
        QVERIFY(line.Held());
        QCOMPARE(line.Speed(), speed_t(B9600));
        ChooseEntry(*form, QStringLiteral("lab && rack"));
        VerifyInForce(*form, lab);
        QCOMPARE(prompts.boxes.size(), 0);

        // The line itself is never remembered: a new run starts at COM1, 9600,N,8,1.
        form.reset();
        ResetTerminalState();
        TForm1 again;
        QCOMPARE(again.U_Port->currentText(), QStringLiteral("COM1"));
        QCOMPARE(LineSettings(again), QByteArray("9600,N,8,1"));
        QCOMPARE(Terminal.Show_Type, uint8_t(SHOW_RAW));
        QVERIFY(again.T_AutoClear->isChecked());
        QCOMPARE(ProfileEntries(again), (QStringList{"保存为配置(&S)...", "lab && rack", "plain"}));
    }

    // What a name typed into the save dialog does to the saved list.
    void savingNames_data() {
        QTest::addColumn<QStringList>("typed");  // one save each; "<cancel>" cancels the dialog
        QTest::addColumn<QStringList>("saved");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("replace");  // the answer to "replace it?"
        QTest::addColumn<int>("asked");
        QTest::newRow("cancelled") << QStringList{"<cancel>"} << QStringList{} << QStringList{} << false << 0;
        QTest::newRow("blank name refused")
            << QStringList{"   "} << QStringList{} << QStringList{"输入错误|配置名称不能为空!"} << false << 0;
        QTest::newRow("newest first") << QStringList{"a", "b", "c"} << QStringList{"c", "b", "a"} << QStringList{}
                                      << false << 0;
        QTest::newRow("same name saved over, first again")
            << QStringList{"a", "b", "a"} << QStringList{"a", "b"} << QStringList{} << true << 1;
        QTest::newRow("same name kept when the user says no")
            << QStringList{"a", "b", "a"} << QStringList{"b", "a"} << QStringList{} << false << 1;
        QTest::newRow("names differ in case")
            << QStringList{"Lab", "lab"} << QStringList{"lab", "Lab"} << QStringList{} << false << 0;
    }
    void savingNames() {
        QFETCH(QStringList, typed);
        QFETCH(QStringList, saved);
        QFETCH(QStringList, boxes);
        QFETCH(bool, replace);
        QFETCH(int, asked);
        OptionsSandbox sandbox;
        TestPrompts prompts;
        prompts.answer = replace;
        TForm1 form;
        prompts.Reset();
        for (const QString &name : typed) {
            ActivePrompts().input = [name](const InputRequest &) {
                return name == "<cancel>" ? std::nullopt : std::optional<QString>(name);
            };
            Parts(form).Profiles().SaveClick();
        }
        QStringList names;
        for (const Profile &p : Parts(form).Opts().Profiles()) names << p.name;
        QCOMPARE(names, saved);
        QCOMPARE(prompts.Messages(), boxes);
        QCOMPARE(prompts.questions.size(), asked);
    }

    // A profile at the start is in force from the first open on, over what
    // the start-up sets; --flow is for the run and is not remembered.
    void atStartUp_data() {
        QTest::addColumn<bool>("flowGiven");
        QTest::newRow("profile") << false;
        QTest::newRow("profile and --flow none") << true;
    }
    void atStartUp() {
        QFETCH(bool, flowGiven);
        OptionsSandbox sandbox;
        PtyLine line;
        line.Attach(2);
        TestPrompts prompts;
        Profile p;
        p.name = QStringLiteral("board");
        p.port = 2;
        p.baud = "57600";
        p.stopBits = "2";
        p.flow = Options::Flow::XonXoff;
        p.show = SHOW_HEX;
        p.autoClear = false;
        p.encoding = Options::Encoding::Utf8;
        p.frameGapMs = 20;
        p.mapping = {{7, QStringLiteral("/dev/serial/by-id/usb-board")}};
        // As the program entry puts it in the terminal state.
        Terminal.Port_Number = p.port;
        Terminal.Baud_Text = p.baud;
        Terminal.StopBits_Text = p.stopBits;
        FormStart start;
        start.profile = p;
        if (flowGiven) start.flow = Options::Flow::None;
        TForm1 form(nullptr, start);
        QCOMPARE(prompts.boxes.size(), 0);
        QVERIFY(line.Held());
        QCOMPARE(line.Speed(), speed_t(B57600));
        QVERIFY(line.TwoStopBits());
        QCOMPARE(bool(line.Line().c_iflag & IXON), !flowGiven);
        if (flowGiven) p.flow = Options::Flow::None;
        VerifyInForce(form, p);
        QCOMPARE(Parts(form).Opts().FlowControl(), Options::Flow::XonXoff);
    }
};

QTEST_MAIN(ProfilesTest)
#include "tst_profiles.moc"
