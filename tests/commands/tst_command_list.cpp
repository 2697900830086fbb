// SPDX-License-Identifier: MIT
// The command list as a user keeps it: its file, its window, its sends at
// the far end of a line, its keys from either window.
#include "ContextMenuSteps.h"
#include "SendMenuRig.h"
#include "FormParts.h"
#include "commands/CommandBook.h"
#include "commands/CommandDialogs.h"
#include "commands/CommandWindow.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>

namespace {

// A list of two groups and a rule, as another run or another user wrote it,
// with keys this program does not know.
const QByteArray kTwoGroups = R"({
  "version": 1, "writtenBy": "someone",
  "groups": [
    { "name": "WiFi", "repeat": 3, "runOnOpen": true, "colour": "red",
      "entries": [
        { "name": "AT", "content": "AT", "format": "text", "ending": "crlf", "checksum": "none", "key": "F5",
          "delayMs": 10, "wait": { "kind": "text", "pattern": "OK", "timeoutMs": 500, "onTimeout": "continue" },
          "note": "kept" },
        { "name": "poll", "content": "01 03 00 00 00 0A", "format": "hex", "checksum": "crc16modbus" },
        { "name": "join", "content": "AT+CWJAP", "ending": "crlf" } ] },
    { "name": "Other", "entries": [ { "name": "n", "content": "256", "format": "dec", "key": "Ctrl+2" } ] } ],
  "rules": [
    { "enabled": true, "kind": "hex", "pattern": "01 03 ?? ??",
      "reply": { "content": "01 03 02 00 2A", "format": "hex", "ending": "none", "checksum": "crc16modbus" },
      "delayMs": 5, "once": true } ]
})";

// The same list, its sequence left for the user to run: what a key or a row
// sends is all that goes out.
const QByteArray kTwoGroupsNoRun = QByteArray(kTwoGroups).replace(R"("runOnOpen": true)", R"("runOnOpen": false)");

// The one file the form reads and saves. A test that wants a list there must put it before it
// builds its ReceiveRig.
QString ListFile(const OptionsSandbox &options) { return options.dir.filePath(QStringLiteral("Serovik/commands.json")); }

// Stops the whole run if the bytes do not all arrive, since a test on a partial list would prove
// nothing. WriteOnly truncates, so no old content remains behind a shorter one.
void Put(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) qFatal("cannot write %s", qPrintable(path));
}

// A file that is missing or cannot be opened gives an empty array, the same as an empty file.
QByteArray Contents(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Text that is not a JSON object gives an empty object, and lookups in it give empty strings, zero
// or false instead of failing.
QJsonObject FileObject(const QString &path) { return QJsonDocument::fromJson(Contents(path)).object(); }

// Reads column 0 from top to bottom, so the result also proves the order of the rows.
QStringList Names(QTreeWidget *table) {
    QStringList names;
    for (int i = 0; i < table->topLevelItemCount(); ++i) names << table->topLevelItem(i)->text(0);
    return names;
}

// Reads the file and not the window, so comparing it right after an action proves that the action
// was saved. A group that is not there gives an empty list.
QStringList FileNames(const QString &path, int group) {
    QStringList names;
    const QJsonArray entries = FileObject(path)[QStringLiteral("groups")][group][QStringLiteral("entries")].toArray();
    for (const QJsonValue &e : entries) names << e[QStringLiteral("name")].toString();
    return names;
}

// Clicks the send button drawn in row of the table.
void ClickSend(QTreeWidget *table, int row) {
    // Column 5 is painted and has no widget of its own, so the click goes to the viewport at the
    // centre of the cell, in the coordinates visualRect gives.
    const QRect r = table->visualRect(table->model()->index(row, 5));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, r.center());
}

// A click in the name column makes the row current, which the keys and the buttons of the window
// then act on; it sends nothing.
void Select(QTreeWidget *table, int row) {
    const QRect r = table->visualRect(table->model()->index(row, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, r.center());
}

// The window, opened from the send box's menu as a user opens it.
CommandWindow *OpenList(TForm1 &form) {
    if (!PressInMenu(form.Send_Box, QStringLiteral("O"))) qFatal("命令列表(&O) chose nothing");
    CommandWindow *w = Parts(form).CommandsWindow();
    // Clicks on rows are aimed by their place on screen, so the window must be up before any test
    // uses it.
    if (!QTest::qWaitForWindowExposed(w)) qFatal("the list never showed");
    return w;
}

// Fills the open entry dialog as a user types, then presses OK.
void FillEntry(CommandWindow *w, const QString &name, const QString &content, int format = 0, int ending = 0,
               int checksum = 0, const QString &key = QString()) {
    EntryDialog *d = nullptr;
    // Dialogs used earlier can still be children of the window, only hidden, so the visible one is
    // looked for.
    for (EntryDialog *open : w->findChildren<EntryDialog *>())
        if (open->isVisible()) d = open;
    if (!d) qFatal("no entry dialog");
    // Cleared first, so that what is typed becomes the whole value.
    d->name->clear();
    Type(d->name, name);
    d->payload.content->clear();
    Type(d->payload.content, content);
    // The tests pass these as indexes. Format: 0 text, 1 hex, 2 decimal. Ending: 0 none, 1 CR, 2
    // LF, 3 CR LF. Checksum: 0 none, 1 SUM8, 2 XOR8, 3 CRC-16/MODBUS. Reordering a combo box
    // breaks the tests that rely on them.
    d->payload.format->setCurrentIndex(format);
    d->payload.ending->setCurrentIndex(ending);
    d->payload.checksum->setCurrentIndex(checksum);
    // findData gives -1 for a key that is not offered; the first item is chosen then, instead of
    // none.
    d->key->setCurrentIndex(std::max(0, d->key->findData(key)));
    // The dialog may refuse and stay open, as it does for a key already taken; callers that expect
    // that look for it afterwards.
    d->accept();
}

}  // namespace

class CommandListTest : public QObject {
    Q_OBJECT
    std::optional<SendStart> start_;
private slots:
    // Qt Test calls this before each test and each data row, so every one starts from a new
    // SendStart with its own options folder.
    void init() { start_.emplace(); }
    // Runs after a failed test too, so nothing of it reaches the next one.
    void cleanup() { start_.reset(); }

    // Written as the user adds, read back by the next run, unknown keys kept.
    void fileIsWrittenAndReadBack() {
        const QString file = ListFile(start_->options);
        Put(file, kTwoGroups);
        {
            // The block is the first run: its form is gone before the file is examined and before
            // the second run loads it.
            ReceiveRig rig;
            CommandWindow *w = OpenList(*rig.form);
            QCOMPARE(w->groups->count(), 2);
            QCOMPARE(w->groups->tabText(0), QStringLiteral("WiFi"));
            QCOMPARE(Names(w->Table(0)), (QStringList{"AT", "poll", "join"}));
            QCOMPARE(w->repeat->value(), 3);
            QVERIFY(w->runOnOpen->isChecked());
            QVERIFY(w->problem->isHidden());
            QCOMPARE(w->Rules()->topLevelItemCount(), 1);

            // Row 2 is the last one, so the new entry lands at index 3, where both the file and
            // the next run are checked.
            Select(w->Table(0), 2);
            QTest::mouseClick(w->addEntry, Qt::LeftButton);
            FillEntry(w, QStringLiteral("温度"), QStringLiteral("T?"), 0, 3, 1, QStringLiteral("F7"));
            QCOMPARE(Names(w->Table(0)), (QStringList{"AT", "poll", "join", "温度"}));
        }
        const QJsonObject top = FileObject(file);
        // Unknown keys are checked at three depths: writtenBy at the top, colour in a group and
        // note in an entry. A save that wrote only the fields it knows would drop them.
        QCOMPARE(top[QStringLiteral("writtenBy")].toString(), QStringLiteral("someone"));
        const QJsonObject wifi = top[QStringLiteral("groups")][0].toObject();
        QCOMPARE(wifi[QStringLiteral("colour")].toString(), QStringLiteral("red"));
        QCOMPARE(wifi[QStringLiteral("entries")][0][QStringLiteral("note")].toString(), QStringLiteral("kept"));
        QCOMPARE(wifi[QStringLiteral("entries")][0][QStringLiteral("wait")][QStringLiteral("onTimeout")].toString(),
                 QStringLiteral("continue"));
        const QJsonObject added = wifi[QStringLiteral("entries")][3].toObject();
        QCOMPARE(added[QStringLiteral("name")].toString(), QStringLiteral("温度"));
        QCOMPARE(added[QStringLiteral("ending")].toString(), QStringLiteral("crlf"));
        QCOMPARE(added[QStringLiteral("checksum")].toString(), QStringLiteral("sum8"));
        QCOMPARE(added[QStringLiteral("key")].toString(), QStringLiteral("F7"));
        // An entry made without a wait has no such key at all.
        QVERIFY(!added.contains(QStringLiteral("wait")));
        QCOMPARE(top[QStringLiteral("rules")][0][QStringLiteral("reply")][QStringLiteral("checksum")].toString(),
                 QStringLiteral("crc16modbus"));

        // The next run reads what this one wrote.
        ReceiveRig again;
        CommandWindow *w = OpenList(*again.form);
        QCOMPARE(Names(w->Table(0)), (QStringList{"AT", "poll", "join", "温度"}));
        // Column 2 names the checksum before the ending, the order in which they are applied to
        // the content.
        QCOMPARE(w->Table(0)->topLevelItem(3)->text(2), QStringLiteral("SUM8 · CRLF"));
    }

    void unusableFileIsNeverWrittenOver_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("why");  // what the message names
        QTest::newRow("cut short") << kTwoGroups.left(200) << "";
        QTest::newRow("not an object") << QByteArray("[1, 2]") << "内容不是一个 JSON 对象";
        QTest::newRow("not JSON at all") << QByteArray("\xFF\xFE garbage", 11) << "";
        // The reason names the path to the bad field, with indexes counted from 0.
        QTest::newRow("content a number")
            << QByteArray(R"({"groups": [{"name": "g", "entries": [{"name": "x", "content": 7}]}]})")
            << "groups[0].entries[0].content 应为文本";
        // The first group is usable, yet the file is refused as a whole: no group may show,
        // because a later save would lose the rest.
        QTest::newRow("a group a number") << QByteArray(R"({"groups": [{"name": "g", "entries": []}, 42]})")
                                          << "groups[1] 应为对象";
        QTest::newRow("a rule's reply a string")
            << QByteArray(R"({"rules": [{"kind": "text", "pattern": "GO", "reply": "OK"}]})") << "rules[0].reply 应为对象";
        // Valid JSON, so only its size can refuse it: the padding alone is 16,777,216 bytes and
        // the text around it takes the file over the limit.
        QTest::newRow("over 16 MB")
            << QByteArray(R"({"groups": [], "pad": ")") + QByteArray(16 * 1024 * 1024, 'x') + QByteArray(R"("})")
            << "文件大于 16 MB";
    }
    void unusableFileIsNeverWrittenOver() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, why);
        const QString file = ListFile(start_->options);
        Put(file, bytes);
        ReceiveRig rig;
        CommandWindow *w = OpenList(*rig.form);
        QVERIFY(w->problem->isVisible());
        QVERIFY(w->problem->text().contains(QStringLiteral("commands.json")));
        QVERIFY2(w->problem->text().contains(why), qPrintable(w->problem->text()));
        QCOMPARE(w->groups->count(), 0);
        // Opening the window must not touch the file; only a change may.
        QCOMPARE(Contents(file), bytes);

        // The first change moves the file aside whole, then saves the new list.
        QTest::mouseClick(w->addEntry, Qt::LeftButton);
        FillEntry(w, QStringLiteral("AT"), QStringLiteral("AT"));
        const QStringList aside = QDir(QFileInfo(file).absolutePath())
                                      .entryList({QStringLiteral("commands.json.bad-*")}, QDir::Files);
        // The name set aside ends in a varying part, hence the wildcard. Its bytes must be the
        // original ones, so that the user can still repair the file.
        QCOMPARE(aside.size(), 1);
        QCOMPARE(Contents(QFileInfo(file).absolutePath() + QLatin1Char('/') + aside[0]), bytes);
        // The list had no group, so adding the entry also made the group that holds it.
        QCOMPARE(FileNames(file, 0), QStringList{"AT"});
        QVERIFY(w->problem->text().contains(aside[0]));
        // The trouble is told in the window's own line, not in a box.
        QVERIFY(rig.prompts.boxes.isEmpty());
    }

    // Import adds the file's groups and rules after what is there.
    void importAppends() {
        const QString file = ListFile(start_->options);
        Put(file, R"({"groups": [{"name": "Mine", "entries": [{"name": "x", "content": "x"}]}]})");
        QTemporaryDir dir;
        const QString other = WriteFile(dir, QStringLiteral("other.json"), kTwoGroups);
        ReceiveRig rig;
        CommandWindow *w = OpenList(*rig.form);
        // Answers the file dialog with this path, so no real dialog opens and waits.
        ActivePrompts().openFile = [other](const FileRequest &) { return std::optional<QString>(other); };
        QTest::mouseClick(w->importList, Qt::LeftButton);
        // One group was there and two come in. The first of the new ones, index 1, becomes the
        // current tab.
        QCOMPARE(w->groups->count(), 3);
        QCOMPARE(w->groups->tabText(0), QStringLiteral("Mine"));
        QCOMPARE(w->CurrentGroup(), 1);
        QCOMPARE(FileNames(file, 0), QStringList{"x"});
        QCOMPARE(FileNames(file, 1), (QStringList{"AT", "poll", "join"}));
        QCOMPARE(FileObject(file)[QStringLiteral("rules")].toArray().size(), 1);

        // An import that cannot be read says so and adds nothing.
        const QString bad = WriteFile(dir, QStringLiteral("bad.json"), "{");
        // A lone brace is not a whole JSON text, so reading fails before anything is added.
        ActivePrompts().openFile = [bad](const FileRequest &) { return std::optional<QString>(bad); };
        QTest::mouseClick(w->importList, Qt::LeftButton);
        QCOMPARE(rig.prompts.Errors().size(), 1);
        QCOMPARE(w->groups->count(), 3);

        // Exported, it is the same list.
        const QString out = dir.filePath(QStringLiteral("out.json"));
        ActivePrompts().saveFile = [out](const FileRequest &) { return std::optional<QString>(out); };
        QTest::mouseClick(w->exportList, Qt::LeftButton);
        // Compared byte for byte: an export has the same form as the saved file and can take its
        // place.
        QCOMPARE(Contents(out), Contents(file));
    }

    // The same file imported twice: its keys are taken and its rule is there.
    // The second copy comes without its keys and adds no rule, and one box
    // says which keys and how many rules.
    void importKeepsOneKeyOneEntry() {
        const QString file = ListFile(start_->options);
        Put(file, R"({"groups": []})");
        QTemporaryDir dir;
        const QString other = WriteFile(dir, QStringLiteral("other.json"), kTwoGroupsNoRun);
        ReceiveRig rig;
        CommandWindow *w = OpenList(*rig.form);
        ActivePrompts().openFile = [other](const FileRequest &) { return std::optional<QString>(other); };
        QTest::mouseClick(w->importList, Qt::LeftButton);
        // The first import meets no taken key and no equal rule, so it must say nothing.
        QVERIFY(rig.prompts.Messages().isEmpty());
        QTest::mouseClick(w->importList, Qt::LeftButton);
        // The groups are added again even though they are equal; only the keys and the rule are
        // held back. Groups 0 and 1 are the first copy, 2 and 3 the second.
        QCOMPARE(w->groups->count(), 4);
        const QJsonArray groups = FileObject(file)[QStringLiteral("groups")].toArray();
        QCOMPARE(groups[0][QStringLiteral("entries")][0][QStringLiteral("key")].toString(), QStringLiteral("F5"));
        QCOMPARE(groups[2][QStringLiteral("entries")][0][QStringLiteral("key")].toString(), QString());
        QCOMPARE(groups[3][QStringLiteral("entries")][0][QStringLiteral("key")].toString(), QString());
        QCOMPARE(FileObject(file)[QStringLiteral("rules")].toArray().size(), 1);
        const QStringList said = rig.prompts.Messages();
        QCOMPARE(said.size(), 1);
        QVERIFY2(said[0].contains(QStringLiteral("F5 \"AT\"")) && said[0].contains(QStringLiteral("Ctrl+2 \"n\"")) &&
                     said[0].contains(QStringLiteral("跳过了 1 条")),
                 qPrintable(said[0]));
    }

    // The same text and options give the same bytes from the list as from the send box.
    void entrySendsWhatTheSendBoxSends_data() {
        // There is no column for the bytes expected: each row is sent both ways and the two
        // results are compared.
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("format");  // 0 text, 1 hex, 2 decimal
        QTest::addColumn<int>("ending");
        QTest::addColumn<int>("checksum");
        QTest::newRow("plain text") << QStringLiteral("AT") << 0 << 0 << 0;
        QTest::newRow("text, CR LF") << QStringLiteral("AT+GMR") << 0 << 3 << 0;
        QTest::newRow("text, SUM8, CR") << QStringLiteral("温度") << 0 << 1 << 1;
        QTest::newRow("two lines, LF") << QStringLiteral("a\nb") << 0 << 2 << 0;
        // The format is hex and the checksum index is 3, so the box has to append two CRC bytes,
        // and the entry the same two.
        QTest::newRow("hex, CRC-16/MODBUS") << QStringLiteral("01 03 00 00 00 0A") << 1 << 0 << 3;
        QTest::newRow("hex, XOR8, ending left out") << QStringLiteral("0x10,0x20") << 1 << 3 << 2;
        QTest::newRow("decimal") << QStringLiteral("65536") << 2 << 0 << 0;
    }
    void entrySendsWhatTheSendBoxSends() {
        QFETCH(QString, content);
        QFETCH(int, format);
        QFETCH(int, ending);
        QFETCH(int, checksum);
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        // The send box, its options chosen in its menu.
        if (format == 1) QVERIFY(PressInMenu(form.Send_Box, QStringLiteral("H")));
        // Decimal is switched by its own control on the form, not from the menu of the send box.
        if (format == 2) QTest::mouseClick(form.Dec_Send, Qt::LeftButton);
        // The index picks a letter from the string, and with the letter before it that makes the
        // path of menu keys: ending 3 gives LB, and checksum 3 in the next line gives SM.
        QVERIFY(PressInMenu(form.Send_Box, QStringLiteral("L") + QStringLiteral("NCFB")[ending]));
        QVERIFY(PressInMenu(form.Send_Box, QStringLiteral("S") + QStringLiteral("NAXM")[checksum]));
        TypeIntoBox(form, content);
        QTest::mouseClick(form.Send_Button, Qt::LeftButton);
        const QByteArray fromBox = rig.line.Received();
        // Two empty results would compare equal, so the first one must hold something.
        QVERIFY(!fromBox.isEmpty());
        // The box's options, changed now, do not reach the entry.
        if (format == 2) QTest::mouseClick(form.Dec_Send, Qt::LeftButton);
        QVERIFY(PressInMenu(form.Send_Box, QStringLiteral("H")));

        CommandWindow *w = OpenList(form);
        QTest::mouseClick(w->addEntry, Qt::LeftButton);
        FillEntry(w, QStringLiteral("e"), content, format, ending, checksum);
        ClickSend(w->Table(0), 0);
        QCOMPARE(rig.line.Received().toHex(' '), fromBox.toHex(' '));
        // Counts sends, not bytes: one from the box and one from the entry, whatever their length.
        QCOMPARE(Terminal.TX_Total, 2);
        QVERIFY(rig.prompts.boxes.isEmpty());
    }

    void refusedWithTheUsualBoxes_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QString>("box");
        // The closed port is reported as an error box; the three other rows are message boxes,
        // compared as title, bar, text.
        QTest::newRow("port closed") << QStringLiteral("AT") << 0 << true << QStringLiteral("串口未打开, 不能发送命令");
        QTest::newRow("not hex") << QStringLiteral("01 0G") << 1 << false
                                 << QStringLiteral("输入错误|请输入合法的十六进制数据!");
        QTest::newRow("not a number") << QStringLiteral("12a") << 2 << false << QStringLiteral("输入错误|请输入合法数字!");
        // 4294967296 is 2 to the power of 32, one more than 32 unsigned bits can hold.
        QTest::newRow("number too large") << QStringLiteral("4294967296") << 2 << false
                                          << QStringLiteral("输入错误|数值溢出!");
    }
    void refusedWithTheUsualBoxes() {
        QFETCH(QString, content);
        QFETCH(int, format);
        QFETCH(bool, closed);
        QFETCH(QString, box);
        ReceiveRig rig;
        CommandWindow *w = OpenList(*rig.form);
        QTest::mouseClick(w->addEntry, Qt::LeftButton);
        // The editor takes content that cannot be sent. The check comes with the send, so the
        // single box expected below is the send's own.
        FillEntry(w, QStringLiteral("e"), content, format);
        // The port is open at the start, so this click closes it.
        if (closed) QTest::mouseClick(rig.form->U_OPEN, Qt::LeftButton);
        ClickSend(w->Table(0), 0);
        QCOMPARE(closed ? rig.prompts.Errors() : rig.prompts.Messages(), QStringList{box});
        QCOMPARE(rig.line.Received(), QByteArray());
        // A refused send must leave the counter alone as well as the line.
        QCOMPARE(Terminal.TX_Total, 0);
    }

    // A key sends its entry from either window; the keys the send box and
    // the terminal use stay theirs.
    void keySendsFromEitherWindow() {
        // The variant without runOnOpen is needed: a sequence started with the port would mix its
        // own bytes into what the keys send.
        Put(ListFile(start_->options), kTwoGroupsNoRun);
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        // The list window has not been opened yet; the keys must work without it.
        QTest::keyClick(form.Send_Box, Qt::Key_F5);
        QCOMPARE(rig.line.Received(), QByteArray("AT\r\n"));
        QTest::keyClick(form.Send_Box, Qt::Key_2, Qt::ControlModifier);
        // 256 is 0x0100 and goes out low byte first, so 00 comes before 01.
        QCOMPARE(rig.line.Received().toHex(' '), QByteArray("00 01"));
        QCOMPARE(BoxBytes(form), QByteArray());  // nothing typed into the box

        CommandWindow *w = OpenList(form);
        // The same key in the list window must send once, not once for each window.
        QTest::keyClick(w->Table(0), Qt::Key_F5);
        QCOMPARE(rig.line.Received(), QByteArray("AT\r\n"));

        // The terminal sends F5 to the far end as the terminal key it is.
        QVERIFY(OpenMenuAt(form.DISPLAY, {QStringLiteral("终端模式(&M)")}).found);
        form.DISPLAY->setFocus();
        // In terminal mode F5 gives its escape sequence and nothing of the entry bound to it; AT
        // must not come out beside it.
        QTest::keyClick(form.DISPLAY, Qt::Key_F5);
        QCOMPARE(rig.line.Received(), QByteArray("\x1b[15~"));
    }

    void rowSendsOnDoubleClickAndEnter() {
        Put(ListFile(start_->options), kTwoGroupsNoRun);
        ReceiveRig rig;
        CommandWindow *w = OpenList(*rig.form);
        QTreeWidget *t = w->Table(0);
        const QPoint poll = t->visualRect(t->model()->index(1, 0)).center();
        // As a real double click comes: press, release, double click, release.
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, poll);
        QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, poll);
        QTest::mouseRelease(t->viewport(), Qt::LeftButton, {}, poll);
        // The six bytes of the entry and then its CRC, low byte first. They must come exactly
        // once: a row that also sent on the single click would give them twice.
        QCOMPARE(rig.line.Received().toHex(' '), QByteArray("01 03 00 00 00 0a c5 cd"));
        Select(t, 0);
        QTest::keyClick(t, Qt::Key_Return);
        QCOMPARE(rig.line.Received(), QByteArray("AT\r\n"));
        // One send for the double click and one for Enter; the click that selected row 0 added
        // none.
        QCOMPARE(Terminal.TX_Total, 2);
    }

    void deleteThenUndo() {
        const QString file = ListFile(start_->options);
        Put(file, kTwoGroups);
        ReceiveRig rig;
        CommandWindow *w = OpenList(*rig.form);
        // The pointer is taken once and used after the delete and the undo, so the window has to
        // refill this table and not replace it.
        QTreeWidget *t = w->Table(0);
        QVERIFY(!w->undo->isEnabled());
        Select(t, 1);
        QTest::keyClick(t, Qt::Key_Delete);
        QCOMPARE(Names(t), (QStringList{"AT", "join"}));
        // The file is right at once, without closing the window.
        QCOMPARE(FileNames(file, 0), (QStringList{"AT", "join"}));
        QTest::mouseClick(w->undo, Qt::LeftButton);
        // The entry returns to index 1, not to the end of the list.
        QCOMPARE(Names(t), (QStringList{"AT", "poll", "join"}));
        QCOMPARE(FileNames(file, 0), (QStringList{"AT", "poll", "join"}));
        // The whole entry comes back, not only the name the table shows.
        QCOMPARE(FileObject(file)[QStringLiteral("groups")][0][QStringLiteral("entries")][1][QStringLiteral("checksum")]
                     .toString(),
                 QStringLiteral("crc16modbus"));
        // The undo has been used up and must not be offered a second time.
        QVERIFY(!w->undo->isEnabled());

        // A whole group comes back too, in its place.
        w->SetCurrentGroup(0);
        QTest::mouseClick(w->deleteGroup, Qt::LeftButton);
        QCOMPARE(w->groups->count(), 1);
        QTest::mouseClick(w->undo, Qt::LeftButton);
        QCOMPARE(w->groups->tabText(0), QStringLiteral("WiFi"));
        // With WiFi back at index 0, the other group is at index 1 again.
        QCOMPARE(FileNames(file, 1), QStringList{"n"});
    }

    void reorderByKeys() {
        const QString file = ListFile(start_->options);
        Put(file, kTwoGroups);
        ReceiveRig rig;
        CommandWindow *w = OpenList(*rig.form);
        QTreeWidget *t = w->Table(0);
        // The selection has to travel with the moved row for repeated keys to work: AT goes from 0
        // to 1 to 2, and the third press leaves it there.
        Select(t, 0);
        QTest::keyClick(t, Qt::Key_Down, Qt::ControlModifier);
        QTest::keyClick(t, Qt::Key_Down, Qt::ControlModifier);
        QTest::keyClick(t, Qt::Key_Down, Qt::ControlModifier);  // already last: stays
        QCOMPARE(Names(t), (QStringList{"poll", "join", "AT"}));
        QCOMPARE(FileNames(file, 0), (QStringList{"poll", "join", "AT"}));
        // One step up from the end, 2 to 1, puts AT between poll and join.
        QTest::keyClick(t, Qt::Key_Up, Qt::ControlModifier);
        QCOMPARE(FileNames(file, 0), (QStringList{"poll", "AT", "join"}));
    }

    // The editor keeps a key to one entry.
    void keyTakenIsRefused() {
        Put(ListFile(start_->options), kTwoGroups);
        ReceiveRig rig;
        CommandWindow *w = OpenList(*rig.form);
        QTest::mouseClick(w->addEntry, Qt::LeftButton);
        // Ctrl+2 belongs to an entry of the other group, so the test also shows that a key is
        // unique across the whole list and not only within a tab.
        FillEntry(w, QStringLiteral("dup"), QStringLiteral("x"), 0, 0, 0, QStringLiteral("Ctrl+2"));
        QCOMPARE(rig.prompts.Messages(), QStringList{QStringLiteral("命令列表|按键 Ctrl+2 已经用于命令 \"n\"")});
        EntryDialog *d = w->findChild<EntryDialog *>();
        // The refusal keeps the dialog open with what was typed, so it must be dismissed here
        // before the rows are counted.
        QVERIFY(d && d->isVisible());
        d->reject();
        QCOMPARE(Names(w->Table(0)).size(), 3);
    }

    // Rules are added, edited and deleted in their own tab, and kept in the file.
    void rulesAreEditedAndKept() {
        const QString file = ListFile(start_->options);
        ReceiveRig rig;
        CommandWindow *w = OpenList(*rig.form);
        // Stands in for the real check: a text refuses the pattern and becomes the message, an
        // empty string accepts it. Only a hex pattern with a G is refused here.
        w->SetPatternCheck([](PatternKind kind, const QString &pattern) {
            return kind == PatternKind::Hex && pattern.contains(QLatin1Char('G')) ? QStringLiteral("不是十六进制: G")
                                                                                  : QString();
        });
        w->sections->setCurrentIndex(1);
        QTest::mouseClick(w->addRule, Qt::LeftButton);
        RuleDialog *d = w->findChild<RuleDialog *>();
        QVERIFY(d && d->isVisible());
        // Index 2 is the hex kind, as the value saved in the file confirms below.
        d->kind->setCurrentIndex(2);
        Type(d->pattern, QStringLiteral("01 0G"));
        Type(d->reply.content, QStringLiteral("01 03 02 00 2A"));
        d->reply.format->setCurrentIndex(1);
        d->reply.checksum->setCurrentIndex(3);
        d->delay->setValue(25);
        d->once->setChecked(true);
        d->accept();
        // What the check says keeps the dialog open.
        QCOMPARE(rig.prompts.Messages(), QStringList{QStringLiteral("命令列表|不是十六进制: G")});
        QVERIFY(d->isVisible());
        // The refused pattern is still in the field, and typing alone would add to it.
        d->pattern->clear();
        Type(d->pattern, QStringLiteral("01 03 ?? ??"));
        d->accept();
        QCOMPARE(w->Rules()->topLevelItemCount(), 1);
        const QJsonObject rule = FileObject(file)[QStringLiteral("rules")][0].toObject();
        QCOMPARE(rule[QStringLiteral("kind")].toString(), QStringLiteral("hex"));
        QCOMPARE(rule[QStringLiteral("pattern")].toString(), QStringLiteral("01 03 ?? ??"));
        QCOMPARE(rule[QStringLiteral("reply")][QStringLiteral("format")].toString(), QStringLiteral("hex"));
        QCOMPARE(rule[QStringLiteral("reply")][QStringLiteral("checksum")].toString(), QStringLiteral("crc16modbus"));
        QCOMPARE(rule[QStringLiteral("delayMs")].toInt(), 25);
        QVERIFY(rule[QStringLiteral("once")].toBool());
        // The test never touched this box, so a new rule starts enabled.
        QVERIFY(rule[QStringLiteral("enabled")].toBool());

        // Edit and delete act on the current row, so one has to be current first.
        w->Rules()->setCurrentItem(w->Rules()->topLevelItem(0));
        QTest::mouseClick(w->editRule, Qt::LeftButton);
        RuleDialog *edit = nullptr;
        // The dialog that added the rule may still exist, hidden, so the visible one is the editor
        // just opened.
        for (RuleDialog *open : w->findChildren<RuleDialog *>())
            if (open->isVisible()) edit = open;
        QVERIFY(edit);
        QCOMPARE(edit->pattern->text(), QStringLiteral("01 03 ?? ??"));
        edit->enabled->setChecked(false);
        edit->accept();
        // Only the enabled mark was changed, and accepting the dialog must save it right away.
        QVERIFY(!FileObject(file)[QStringLiteral("rules")][0][QStringLiteral("enabled")].toBool());

        QTest::mouseClick(w->deleteRule, Qt::LeftButton);
        QCOMPARE(FileObject(file)[QStringLiteral("rules")].toArray().size(), 0);
        // Rules share the undo button with entries and groups.
        QTest::mouseClick(w->undo, Qt::LeftButton);
        QCOMPARE(FileObject(file)[QStringLiteral("rules")].toArray().size(), 1);
    }

    // The window asks for a run and shows what it is told; the run's settings are the group's.
    void sequenceControls() {
        const QString file = ListFile(start_->options);
        Put(file, kTwoGroups);
        ReceiveRig rig;
        CommandWindow *w = OpenList(*rig.form);
        // The window only emits requests and shows what it is told, so the spies and direct calls
        // to ShowRunning and ShowStep are enough to test it.
        QSignalSpy runs(w, &CommandWindow::runRequested);
        QSignalSpy stops(w, &CommandWindow::stopRequested);
        w->SetCurrentGroup(1);
        QTest::mouseClick(w->run, Qt::LeftButton);
        QCOMPARE(runs.size(), 1);
        // The signal carries the index of the current group, here 1.
        QCOMPARE(runs[0][0].toInt(), 1);
        // Marks entry 0 of group 1 as the one running, which the table shows in bold; ShowStep
        // then writes its result into column 4.
        w->ShowRunning(1, 0);
        w->ShowStep(1, 0, QStringLiteral("匹配 (12 ms)"));
        QCOMPARE(w->Table(1)->topLevelItem(0)->text(4), QStringLiteral("匹配 (12 ms)"));
        QVERIFY(w->Table(1)->topLevelItem(0)->font(0).bold());
        QTest::mouseClick(w->stop, Qt::LeftButton);
        QCOMPARE(stops.size(), 1);
        // A group of -1 means that nothing runs: the bold mark goes.
        w->ShowRunning(-1);
        QVERIFY(!w->Table(1)->topLevelItem(0)->font(0).bold());
        QCOMPARE(w->Table(1)->topLevelItem(0)->text(4), QStringLiteral("匹配 (12 ms)"));  // the result stays

        // Group 1 is current, so both settings must land there; 0 is a value that is kept, not one
        // replaced by a default.
        w->repeat->setValue(0);
        QTest::mouseClick(w->runOnOpen, Qt::LeftButton);
        const QJsonObject other = FileObject(file)[QStringLiteral("groups")][1].toObject();
        QCOMPARE(other[QStringLiteral("repeat")].toInt(), 0);
        QVERIFY(other[QStringLiteral("runOnOpen")].toBool());
        w->SetCurrentGroup(0);
        // Group 0 still has the 3 from its file, so the change made under the other tab did not
        // leak into it.
        QCOMPARE(w->repeat->value(), 3);
    }

    void closingKeepsTheListAndItsPlace() {
        ReceiveRig rig;
        CommandWindow *w = OpenList(*rig.form);
        QSignalSpy stops(w, &CommandWindow::stopRequested);
        QTest::mouseClick(w->addEntry, Qt::LeftButton);
        FillEntry(w, QStringLiteral("AT"), QStringLiteral("AT"));
        // Tells the window that a run is under way, so that closing it has something to stop.
        w->ShowRunning(0, 0);
        w->setGeometry(120, 90, 800, 450);
        w->close();
        QCOMPARE(stops.size(), 1);
        // Ends the first run before the second form is built, so the list and the window's place
        // can only come from what was saved.
        rig.form.reset();

        ReceiveRig again;
        CommandWindow *w2 = OpenList(*again.form);
        QCOMPARE(Names(w2->Table(0)), QStringList{"AT"});
        // Position and size must both return, not only the size.
        QCOMPARE(w2->geometry(), QRect(120, 90, 800, 450));
    }
};

// Widgets need a full QApplication, which this macro makes.
QTEST_MAIN(CommandListTest)
#include "tst_command_list.moc"
