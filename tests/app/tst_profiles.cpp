// SPDX-License-Identifier: MIT
// Profiles: the port column's 配置 entries save the window's whole set-up
// under a name and put a saved one back; a profile given at the start is in
// force before the port first opens.
#include "CleanStart.h"
#include "FormProbe.h"
#include "OptionsSandbox.h"
#include "PtyLine.h"
#include "TestPrompts.h"
#include "base/Options.h"
#include "app/ProfileMenu.h"
#include "app/ProfileStore.h"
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
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Null when no popup is open, and also when the popup on top is not a menu, such as the list of a
// combo box.
QMenu *PopupMenu() { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); }

// sendEvent delivers the event before it returns, so ProfilesMenu can look for the open menu
// straight afterwards.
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
    // The submenu is returned with its parent menu still open, so each caller has to close that
    // through PopupMenu().
    for (QAction *a : menu->actions())
        if (a->text() == QStringLiteral("配置(&P)")) return a->menu();
    return nullptr;
}

// The texts are copied before the menu closes. Separators are skipped, so the first item is the
// save entry and the names follow. An empty list means that the submenu was not found.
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
    // The menu is closed first, as a real click would do, so no popup is in the way when the entry
    // opens a dialog. The action is used after that, so closing must not destroy the menu.
    PopupMenu()->close();
    entry->trigger();
}

// "保存为配置(&S)..." with the name typed in its dialog.
void SaveAs(TForm1 &form, const QString &name) {
    // The answer has to be in place before the entry is triggered, because the dialog asks during
    // that call. The name is captured by value since the function stays installed after this
    // helper returns.
    ActivePrompts().input = [name](const InputRequest &) { return std::optional<QString>(name); };
    ChooseEntry(form, QStringLiteral("保存为配置(&S)..."));
}

// Goes through the open list and the Return key because Qt emits a combo box's activated signal
// only for a user's choice, not when the index is set from code.
void Choose(QComboBox *list, const QString &text) {
    const int i = list->findText(text);
    QVERIFY2(i >= 0, qPrintable(text));
    list->showPopup();
    QAbstractItemView *view = list->view();
    // The popup may take a moment to appear, and a key sent before that could miss it.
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
    QCOMPARE(Parts(form).Opts().PortMapping(p.port), p.mapping);
}

const QStringList kFixedEntries{"保存为配置(&S)...", "重命名(&R)...", "删除(&D)", "导出(&E)...", "导入(&I)..."};

// The saved profiles as a fresh store finds them on disk.
QList<Profile> SavedProfiles(Options &options) {
    QList<Profile> out;
    const ProfileStore store(options);
    for (const QString &name : store.Names()) out.append(*store.Find(name));
    return out;
}

QByteArray ReadAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The entries of the 配置 submenu that are checked, and whether the in-use ones are enabled.
QStringList CheckedEntries(TForm1 &form) {
    QStringList out;
    if (QMenu *profiles = ProfilesMenu(form))
        for (QAction *a : profiles->actions())
            if (a->isChecked()) out << a->text();
    if (QMenu *menu = PopupMenu()) menu->close();
    return out;
}

bool EntryEnabled(TForm1 &form, const QString &text) {
    bool enabled = false;
    if (QMenu *profiles = ProfilesMenu(form))
        for (QAction *a : profiles->actions())
            if (a->text() == text) enabled = a->isEnabled();
    if (QMenu *menu = PopupMenu()) menu->close();
    return enabled;
}

}  // namespace

class ProfilesTest : public QObject {
    Q_OBJECT
private slots:
    void init() { CleanStart(); }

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
        Parts(*form).Opts().SetPortMapping(3, QStringLiteral("tcp://127.0.0.1:9"));  // SEROVIK_COM3 stands ahead of it
        Profile lab;
        lab.name = QStringLiteral("lab & rack");
        lab.mapping = QStringLiteral("tcp://127.0.0.1:9");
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
        QCOMPARE(SavedProfiles(Parts(*form).Opts()), (QList<Profile>{lab, plain}));
        QCOMPARE(ProfileEntries(*form), kFixedEntries + QStringList({"lab && rack", "plain"}));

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
        QCOMPARE(ProfileEntries(again), kFixedEntries + QStringList({"lab && rack", "plain"}));
    }

    // What a name typed into the save dialog does to the saved list. Save i
    // is made at rate 1000 + i, so a profile saved over shows which save it holds.
    void savingNames_data() {
        QTest::addColumn<QStringList>("typed");  // one save each; "<cancel>" cancels the dialog
        QTest::addColumn<QStringList>("saved");  // name:rate, in name order
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("replace");  // the answer to "replace it?"
        QTest::addColumn<int>("asked");
        const QString bad = QStringLiteral("输入错误|配置名称不正确!");
        QTest::newRow("cancelled") << QStringList{"<cancel>"} << QStringList{} << QStringList{} << false << 0;
        QTest::newRow("blank name refused")
            << QStringList{"   "} << QStringList{} << QStringList{"输入错误|配置名称不能为空!"} << false << 0;
        QTest::newRow("in name order") << QStringList{"c", "a", "b"} << QStringList{"a:1001", "b:1002", "c:1000"}
                                       << QStringList{} << false << 0;
        QTest::newRow("same name saved over")
            << QStringList{"a", "b", "a"} << QStringList{"a:1002", "b:1001"} << QStringList{} << true << 1;
        QTest::newRow("same name kept when the user says no")
            << QStringList{"a", "b", "a"} << QStringList{"a:1000", "b:1001"} << QStringList{} << false << 1;
        QTest::newRow("names differ in case")
            << QStringList{"Lab", "lab"} << QStringList{"Lab:1000", "lab:1001"} << QStringList{} << false << 0;
        QTest::newRow("Chinese and & are fine")
            << QStringList{"实验室 & 机架 2"} << QStringList{"实验室 & 机架 2:1000"} << QStringList{} << false << 0;
        // A name is a file name: none of these may write outside the folder or
        // make a file Windows cannot open.
        QTest::newRow("unsafe names refused")
            << QStringList{"../escape", "a/b", "a\\b", "..", ".hidden", "CON", "nul.txt", "com1", "LPT9",
                           "tab\tname", "bell\x07", "what?", "dot.", QString(201, u'x')}
            << QStringList{} << QStringList(14, bad) << false << 0;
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
        for (int i = 0; i < typed.size(); ++i) {
            const QString name = typed[i];
            Terminal.Baud_Text = QByteArray::number(1000 + i);
            ActivePrompts().input = [name](const InputRequest &) {
                return name == "<cancel>" ? std::nullopt : std::optional<QString>(name);
            };
            Parts(form).Profiles().SaveClick();
        }
        QStringList names;
        for (const Profile &p : SavedProfiles(Parts(form).Opts())) names << p.name + ':' + QString::fromLatin1(p.baud);
        QCOMPARE(names, saved);
        QCOMPARE(prompts.Messages(), boxes);
        QCOMPARE(prompts.questions.size(), asked);
        // Nothing beside the folder, nothing in it but the profiles.
        QStringList beside = QDir(sandbox.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        beside.removeAll(QStringLiteral("Serovik"));
        QCOMPARE(beside, QStringList{});
        const QStringList files =
            QDir(sandbox.dir.filePath("Serovik/profiles")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QCOMPARE(files.size(), saved.size());
    }

    // Renamed, exported, deleted and imported again through the menu: the
    // profile in use is the one they act on, checked in the menu and named in
    // the port's tooltip; what comes back in is what went out.
    void renameDeleteExportImport() {
        OptionsSandbox sandbox;
        QTemporaryDir out;
        TestPrompts prompts;
        prompts.answer = true;
        TForm1 form;
        const QString folder = sandbox.dir.filePath("Serovik/profiles");
        for (const QString &entry : {QStringLiteral("重命名(&R)..."), QStringLiteral("删除(&D)"), QStringLiteral("导出(&E)...")})
            QVERIFY2(!EntryEnabled(form, entry), qPrintable(entry));
        Terminal.Baud_Text = "57600";
        SaveAs(form, QStringLiteral("bench"));
        SaveAs(form, QStringLiteral("other"));
        ChooseEntry(form, QStringLiteral("bench"));
        QCOMPARE(CheckedEntries(form), QStringList{"bench"});
        QCOMPARE(form.U_Port->toolTip(), QStringLiteral("配置: bench"));
        const QByteArray saved = ReadAll(folder + "/bench.ini");
        QVERIFY(saved.contains("baud=57600\n"));

        ActivePrompts().input = [](const InputRequest &) { return std::optional<QString>("rack 2"); };
        ChooseEntry(form, QStringLiteral("重命名(&R)..."));
        QVERIFY(!QFile::exists(folder + "/bench.ini"));
        QCOMPARE(ReadAll(folder + "/rack 2.ini"), saved);
        QCOMPARE(CheckedEntries(form), QStringList{"rack 2"});
        QCOMPARE(form.U_Port->toolTip(), QStringLiteral("配置: rack 2"));

        // A name that would leave the folder is refused.
        prompts.Reset();
        ActivePrompts().input = [](const InputRequest &) { return std::optional<QString>("../rack"); };
        ChooseEntry(form, QStringLiteral("重命名(&R)..."));
        QCOMPARE(prompts.Messages(), QStringList{"输入错误|配置名称不正确!"});
        QVERIFY(QFile::exists(folder + "/rack 2.ini"));

        const QString exported = out.filePath("rack 2.ini");
        ActivePrompts().saveFile = [&](const FileRequest &r) {
            return r.proposedName == "rack 2.ini" ? std::optional<QString>(exported) : std::nullopt;
        };
        ChooseEntry(form, QStringLiteral("导出(&E)..."));
        QCOMPARE(ReadAll(exported), saved);

        prompts.questions.clear();
        ChooseEntry(form, QStringLiteral("删除(&D)"));
        QCOMPARE(prompts.questions, QStringList{"删除配置|要删除配置 \"rack 2\" 吗?"});
        QVERIFY(!QFile::exists(folder + "/rack 2.ini"));
        QCOMPARE(ProfileEntries(form), kFixedEntries + QStringList({"other"}));
        QCOMPARE(CheckedEntries(form), QStringList{});
        QCOMPARE(form.U_Port->toolTip(), QString());
        QVERIFY(!EntryEnabled(form, QStringLiteral("删除(&D)")));

        ActivePrompts().openFile = [&](const FileRequest &) { return std::optional<QString>(exported); };
        ChooseEntry(form, QStringLiteral("导入(&I)..."));
        QCOMPARE(ReadAll(folder + "/rack 2.ini"), saved);
        QCOMPARE(ProfileEntries(form), kFixedEntries + QStringList({"other", "rack 2"}));
        // Imported over one of the same name only when the user agrees.
        prompts.answer = false;
        prompts.questions.clear();
        WriteAll(exported, "baud=300\n");
        ChooseEntry(form, QStringLiteral("导入(&I)..."));
        QCOMPARE(prompts.questions, QStringList{"导入配置|配置 \"rack 2\" 已存在, 要替换它吗?"});
        QCOMPARE(ReadAll(folder + "/rack 2.ini"), saved);
    }

    // A file written by hand, in any case and with comments, reads back; a
    // bad value or an unknown key costs that field only.
    void handEditedFileReadBack() {
        OptionsSandbox sandbox;
        Options options;
        WriteAll(sandbox.dir.filePath("Serovik/profiles/board.ini"),
                 "# the rack's second board\n"
                 "; an older comment\n"
                 "PORT = com7\r\n"
                 "mapping=udp://127.0.0.1:5000?local=5001\n"
                 "baud=115200\n"
                 "parity=Even\n"
                 "data-bits=9\n"
                 "stop-bits=2\n"
                 "flow=RTSCTS\n"
                 "dtr=off\n"
                 "rts=yes\n"
                 "display=hex\n"
                 "encoding=UTF-8\n"
                 "frame-gap-ms=20000\n"
                 "line-ending=crlf\n"
                 "checksum=crc16-modbus\n"
                 "colour=blue\n"
                 "no equals sign here\n");
        Profile want;
        want.name = QStringLiteral("board");
        want.port = 7;
        want.mapping = QStringLiteral("udp://127.0.0.1:5000?local=5001");
        want.baud = "115200";
        want.parity = "EVEN";
        want.stopBits = "2";
        want.flow = Options::Flow::RtsCts;
        want.dtr = false;
        want.rts = true;
        want.show = SHOW_HEX;
        want.encoding = Options::Encoding::Utf8;
        want.ending = Options::LineEnding::CrLf;
        want.checksum = Options::Checksum::Crc16Modbus;
        QCOMPARE(SavedProfiles(options), QList<Profile>{want});
        // And what the store writes reads back the same.
        Profile unnamed = want;
        unnamed.name.clear();
        QCOMPARE(ParseProfileText(ProfileText(want)), unnamed);
    }

    // The array in the options file is moved to files once: a profile deleted
    // afterwards does not come back, and other options stay.
    void oldArrayMovedOnce() {
        OptionsSandbox sandbox;
        WriteAll(sandbox.File(), "[ports]\nmapping\\COM4=/dev/ttyUSB4\n"
                                 "[profiles]\nsize=3\n"
                                 "1\\name=rack/2\n1\\port=2\n1\\baud=230400\n1\\encoding=1\n"
                                 "1\\mapping\\COM2=rfc2217://127.0.0.1:7000\n1\\mapping\\COM5=loop\n"
                                 "2\\name=bench\n2\\parity=EVEN\n"
                                 "3\\name=bench\n3\\parity=ODD\n");
        Options options;
        QCOMPARE(ProfileStore(options).Names(), QStringList({"bench", "rack_2"}));
        const QList<Profile> moved = SavedProfiles(options);
        QCOMPARE(moved[0].parity, QByteArray("EVEN"));  // the newer of the two
        QCOMPARE(moved[1].port, uint8_t(2));
        QCOMPARE(moved[1].baud, QByteArray("230400"));
        QCOMPARE(moved[1].encoding, Options::Encoding::Utf8);
        QCOMPARE(moved[1].mapping, QStringLiteral("rfc2217://127.0.0.1:7000"));
        QVERIFY(ReadAll(sandbox.dir.filePath("Serovik/profiles/rack_2.ini")).contains("encoding=utf-8\n"));
        QVERIFY(!options.HasOldProfiles());
        QSettings file(sandbox.File(), QSettings::IniFormat);
        QCOMPARE(file.childGroups(), QStringList{"ports"});
        QCOMPARE(options.PortMapping(4), QStringLiteral("/dev/ttyUSB4"));

        QVERIFY(QFile::remove(sandbox.dir.filePath("Serovik/profiles/bench.ini")));
        Options again;
        QCOMPARE(ProfileStore(again).Names(), QStringList{"rack_2"});
    }

    // A profile holds the mapping of the port it opens: a mapping of another
    // port made after it was saved stays when it is applied.
    void profileKeepsOtherMappings() {
        OptionsSandbox sandbox;
        PtyLine line;
        line.Attach(1);
        TestPrompts prompts;
        TForm1 form;
        Parts(form).Opts().SetPortMapping(1, QStringLiteral("/dev/serial/by-id/usb-board"));
        SaveAs(form, QStringLiteral("board"));
        Parts(form).Opts().SetPortMapping(1, QStringLiteral("/dev/ttyUSB1"));
        Parts(form).Opts().SetPortMapping(4, QStringLiteral("tcp://127.0.0.1:4000"));
        ChooseEntry(form, QStringLiteral("board"));
        QCOMPARE(Parts(form).Opts().PortMapping(1), QStringLiteral("/dev/serial/by-id/usb-board"));
        QCOMPARE(Parts(form).Opts().PortMapping(4), QStringLiteral("tcp://127.0.0.1:4000"));
        QVERIFY(line.Held());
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
        p.mapping = QStringLiteral("/dev/serial/by-id/usb-board");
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
        QCOMPARE(form.U_Port->toolTip(), QStringLiteral("配置: board"));
    }
};

// These tests show real widgets, so they need the full QApplication that this macro creates.
QTEST_MAIN(ProfilesTest)
#include "tst_profiles.moc"
