// SPDX-License-Identifier: MIT
// The command list's sequences and automatic replies, run from its window on
// the main window's port, against a far end that answers as a device does.
#include "ContextMenuSteps.h"
#include "SendMenuRig.h"
#include "FormParts.h"
#include "commands/CommandDialogs.h"
#include "commands/CommandWindow.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <unistd.h>

namespace {

constexpr int kResult = 4;  // the table's column of a step's result

void PutList(const OptionsSandbox &options, const QByteArray &json) {
    const QString path = options.dir.filePath(QStringLiteral("Serovik/commands.json"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(json) != json.size()) qFatal("cannot write %s", qPrintable(path));
}

// The device at the far end of the line: it reads what the program writes,
// answers each request it knows, and echoes everything back when asked.
struct FarEnd {
    PtyLine &line;
    QList<std::pair<QByteArray, QByteArray>> answers;  // request → answer
    bool echo = false;
    QByteArray echoPrefix;  // an echo behind a prompt
    QByteArray got;      // everything read
    QByteArray pending;  // read, not yet answered
    QSocketNotifier notifier{line.master, QSocketNotifier::Read};

    explicit FarEnd(PtyLine &l) : line(l) {
        QObject::connect(&notifier, &QSocketNotifier::activated, [this] { Read(); });
    }
    void Read() {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(line.master, buf, sizeof buf)) > 0) {
            const QByteArray bytes(buf, n);
            got += bytes;
            if (echo) line.Send(echoPrefix + bytes);
            pending += bytes;
            for (bool more = true; more;) {
                more = false;
                for (const auto &[request, answer] : answers)
                    if (const qsizetype at = pending.indexOf(request); at >= 0) {
                        pending.remove(0, at + request.size());
                        line.Send(answer);
                        more = true;
                    }
            }
        }
    }
    // Everything read, once the line has been quiet for quietMs (or after 3 s).
    QByteArray Quiet(int quietMs = 150) {
        qsizetype seen = got.size();
        QDeadlineTimer quiet(quietMs);
        const QDeadlineTimer cap(3000);
        while (!quiet.hasExpired() && !cap.hasExpired()) {
            QTest::qWait(5);
            if (got.size() != seen) {
                seen = got.size();
                quiet = QDeadlineTimer(quietMs);
            }
        }
        return got;
    }
};

CommandWindow *OpenList(TForm1 &form) {
    if (!PressInMenu(form.Send_Box, QStringLiteral("O"))) qFatal("命令列表(&O) chose nothing");
    CommandWindow *w = Parts(form).CommandsWindow();
    if (!QTest::qWaitForWindowExposed(w)) qFatal("the list never showed");
    return w;
}

QString Result(CommandWindow *w, int g, int e) { return w->Table(g)->topLevelItem(e)->text(kResult); }
bool Bold(CommandWindow *w, int g, int e) { return w->Table(g)->topLevelItem(e)->font(0).bold(); }

// A group of two steps: "AT" waits for "OK", then "AT+GMR".
QByteArray AtGroup(const QByteArray &onTimeout, int timeoutMs) {
    return QByteArray(R"({ "groups": [ { "name": "AT", "entries": [
        { "name": "at", "content": "AT", "ending": "crlf",
          "wait": { "kind": "text", "pattern": "OK", "timeoutMs": TIMEOUT, "onTimeout": "ON" } },
        { "name": "gmr", "content": "AT+GMR", "ending": "crlf" } ] } ] })")
        .replace("TIMEOUT", QByteArray::number(timeoutMs))
        .replace("ON", onTimeout);
}

}  // namespace

class CommandRunTest : public QObject {
    Q_OBJECT
    std::optional<SendStart> start_;
private slots:
    void init() { start_.emplace(); }
    void cleanup() { start_.reset(); }

    // The far end answers the wait, or does not: the step is matched, or it
    // times out and the run stops or goes on as the step says.
    void sequenceWaitsForItsReply_data() {
        QTest::addColumn<bool>("answers");
        QTest::addColumn<QByteArray>("onTimeout");
        QTest::addColumn<QString>("first");  // empty: matched after some ms
        QTest::addColumn<QString>("second");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("answered") << true << QByteArray("stop") << QString()
                                  << QStringLiteral("已发送") << QByteArray("AT\r\nAT+GMR\r\n");
        QTest::newRow("timed out, stops") << false << QByteArray("stop") << QStringLiteral("超时, 停止") << QString()
                                          << QByteArray("AT\r\n");
        QTest::newRow("timed out, goes on") << false << QByteArray("continue") << QStringLiteral("超时, 继续")
                                            << QStringLiteral("已发送") << QByteArray("AT\r\nAT+GMR\r\n");
    }
    void sequenceWaitsForItsReply() {
        QFETCH(bool, answers);
        QFETCH(QByteArray, onTimeout);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QByteArray, sent);
        PutList(start_->options, AtGroup(onTimeout, 300));
        ReceiveRig rig;
        FarEnd far(rig.line);
        if (answers) far.answers = {{"AT\r\n", "OK\r\n"}};
        CommandWindow *w = OpenList(*rig.form);
        QTest::mouseClick(w->run, Qt::LeftButton);
        QTRY_VERIFY(Bold(w, 0, 0));
        QTRY_VERIFY_WITH_TIMEOUT(!Bold(w, 0, 0) && !Bold(w, 0, 1), 3000);
        QCOMPARE(far.Quiet(), sent);
        if (first.isEmpty()) {
            const QString r = Result(w, 0, 0);
            QVERIFY2(QRegularExpression(QStringLiteral("^匹配 \\(\\d+ ms\\)$")).match(r).hasMatch(), qPrintable(r));
        } else {
            QCOMPARE(Result(w, 0, 0), first);
        }
        QCOMPARE(Result(w, 0, 1), second);
        QCOMPARE(Terminal.TX_Total, sent.count('\n'));
        QVERIFY(rig.prompts.boxes.isEmpty());
    }

    // A run until stopped ends with 停止, with its window closed or with the
    // port: nothing goes out after.
    void runStopsMidway_data() {
        QTest::addColumn<int>("how");
        QTest::newRow("停止") << 0;
        QTest::newRow("window closed") << 1;
        QTest::newRow("port closed") << 2;
    }
    void runStopsMidway() {
        QFETCH(int, how);
        PutList(start_->options, R"({ "groups": [ { "name": "poll", "repeat": 0, "entries": [
            { "name": "p", "content": "P", "delayMs": 20 } ] } ] })");
        ReceiveRig rig;
        FarEnd far(rig.line);
        CommandWindow *w = OpenList(*rig.form);
        QTest::mouseClick(w->run, Qt::LeftButton);
        QTRY_VERIFY(far.got.size() >= 3);
        if (how == 0) QTest::mouseClick(w->stop, Qt::LeftButton);
        if (how == 1) w->close();
        if (how == 2) QTest::mouseClick(rig.form->U_OPEN, Qt::LeftButton);
        QVERIFY(!Bold(w, 0, 0));
        // What was on its way when it stopped, then nothing.
        const QByteArray atStop = far.Quiet(100);
        QCOMPARE(far.Quiet(300), atStop);
        QVERIFY(atStop.count('P') == atStop.size());
        QVERIFY(rig.prompts.boxes.isEmpty());
    }

    // 运行 is refused as an entry's send is, and for a wait that is no pattern.
    void runIsRefused_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QString>("box");
        QTest::newRow("port closed") << QByteArray(R"({ "content": "AT" })") << true
                                     << QStringLiteral("串口未打开, 不能发送命令");
        QTest::newRow("not hex") << QByteArray(R"({ "content": "01 0G", "format": "hex" })") << false
                                 << QStringLiteral("输入错误|请输入合法的十六进制数据!");
        QTest::newRow("bad wait") << QByteArray(R"({ "content": "AT", "wait": { "kind": "regex", "pattern": "*a" } })")
                                  << false << QStringLiteral("第 2 步的等待: ");
    }
    void runIsRefused() {
        QFETCH(QByteArray, entry);
        QFETCH(bool, closed);
        QFETCH(QString, box);
        PutList(start_->options, R"({ "groups": [ { "name": "g", "entries": [ { "content": "ok" }, )" + entry + "] } ] }");
        ReceiveRig rig;
        CommandWindow *w = OpenList(*rig.form);
        if (closed) QTest::mouseClick(rig.form->U_OPEN, Qt::LeftButton);
        QTest::mouseClick(w->run, Qt::LeftButton);
        const QStringList said = rig.prompts.Errors() + rig.prompts.Messages();
        QCOMPARE(said.size(), 1);
        QVERIFY2(said[0].startsWith(box), qPrintable(said[0]));
        QCOMPARE(rig.line.Received(), QByteArray());
        QCOMPARE(Terminal.TX_Total, 0);
        QVERIFY(!Bold(w, 0, 0));
    }

    // A file going out in file mode owns the line: the run's step waits for
    // its end instead of slipping in between its bytes.
    void runWaitsForFileMode() {
        PutList(start_->options, R"({ "groups": [ { "name": "g", "entries": [ { "content": "x" } ] } ] })");
        QTemporaryDir dir;
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        FarEnd far(rig.line);
        // A byte a millisecond: long enough for the run to come in the middle.
        QByteArray file;
        for (int i = 0; i < 150; ++i) file += char('A' + i % 26);
        LoadFile(form, WriteFile(dir, QStringLiteral("f.txt"), file));
        QTest::mouseClick(form.Send_Files, Qt::LeftButton);
        QTRY_VERIFY(far.got.size() >= 1);
        CommandWindow *w = OpenList(form);
        QVERIFY(Terminal.File_Sending);
        QTest::mouseClick(w->run, Qt::LeftButton);
        // The step says what it waits for.
        QTRY_COMPARE(Result(w, 0, 0), QStringLiteral("等待: 正在发送文件"));
        QVERIFY(far.got.size() < file.size());
        QTRY_COMPARE_WITH_TIMEOUT(far.got.size(), file.size() + 1, 5000);
        QCOMPARE(far.got, file + "x");
        QCOMPARE(Result(w, 0, 0), QStringLiteral("已发送"));
    }

    // An entry's key while file mode has the line: refused with why, nothing
    // slipped into the file; once it ends the key sends.
    void entryIsRefusedWhileAFileGoesOut() {
        PutList(start_->options, R"({ "groups": [ { "name": "g", "entries": [ { "content": "x", "key": "F5" } ] } ] })");
        QTemporaryDir dir;
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        FarEnd far(rig.line);
        QByteArray file;
        for (int i = 0; i < 150; ++i) file += char('A' + i % 26);
        LoadFile(form, WriteFile(dir, QStringLiteral("f.txt"), file));
        CommandWindow *w = OpenList(form);
        QTest::mouseClick(form.Send_Files, Qt::LeftButton);
        QTRY_VERIFY(far.got.size() >= 1);
        QTest::keyClick(w->Table(0), Qt::Key_F5);
        QCOMPARE(rig.prompts.Errors(), QStringList{QStringLiteral("正在发送文件, 不能发送命令")});
        QTRY_VERIFY_WITH_TIMEOUT(!Terminal.File_Sending, 5000);
        QCOMPARE(far.Quiet(), file);
        QTest::keyClick(w->Table(0), Qt::Key_F5);
        QTRY_COMPARE(far.got, file + "x");
    }

    // A Modbus slave played by a rule: the request's register, taken by the
    // wildcards, comes back in the reply with its CRC, frame by frame, while
    // the display shows or is paused; another function gets no answer.
    void ruleAnswersAFrame_data() {
        QTest::addColumn<bool>("paused");
        QTest::newRow("display shows") << false;
        QTest::newRow("display paused") << true;
    }
    void ruleAnswersAFrame() {
        QFETCH(bool, paused);
        PutList(start_->options, R"({ "rules": [ { "kind": "hex", "pattern": "01 03 ?? ?? 00 01 ?? ??",
            "reply": { "content": "01 03 02 \\1 \\2", "format": "hex", "checksum": "crc16modbus" } } ] })");
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        Choose(form, Hex);
        QVERIFY(OpenMenuAt(form.DISPLAY, {QStringLiteral("分帧(&R)"), QStringLiteral("20 ms")}).found);
        if (paused) QTest::mouseClick(form.T_Stop, Qt::LeftButton);
        FarEnd far(rig.line);
        rig.line.Send(QByteArray::fromHex("010300050001940b"));
        QTRY_COMPARE(far.got.toHex(' '), QByteArray("01 03 02 00 05 78 47"));
        far.got.clear();
        rig.line.Send(QByteArray::fromHex("01040005000121cb"));
        QCOMPARE(far.Quiet(200), QByteArray());
        QCOMPARE(Terminal.TX_Total, 1);
        QVERIFY(Parts(form).CommandsWindow()->rulesStatus->isHidden());
    }

    // The README's Modbus slave answers every read: 20 reads 20 ms apart
    // shown as text (no line ends, so one line that never ends), and 50
    // reads in 10 ms frames, each sent as soon as the reply before it came.
    void readmeSlaveAnswersEachRead_data() {
        QTest::addColumn<bool>("frames");
        QTest::addColumn<int>("reads");
        QTest::newRow("start display, 20 ms apart") << false << 20;
        QTest::newRow("HEX in 10 ms frames, back to back") << true << 50;
    }
    void readmeSlaveAnswersEachRead() {
        QFETCH(bool, frames);
        QFETCH(int, reads);
        PutList(start_->options, R"({ "version": 1, "groups": [], "rules": [
            { "enabled": true, "kind": "hex", "pattern": "01 03 ?? ?? 00 01 ?? ??",
              "reply": { "content": "01 03 02 \\1 \\2", "format": "hex", "ending": "none", "checksum": "crc16modbus" },
              "delayMs": 0, "once": false } ] })");
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        if (frames) {
            Choose(form, Hex);
            QVERIFY(OpenMenuAt(form.DISPLAY, {QStringLiteral("分帧(&R)"), QStringLiteral("10 ms")}).found);
        }
        FarEnd far(rig.line);
        const auto crc = [](QByteArray frame) {
            uint16_t c = 0xFFFF;
            for (const char b : frame) {
                c ^= uint8_t(b);
                for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xA001 : c >> 1;
            }
            return frame + char(c & 0xFF) + char(c >> 8);
        };
        const auto request = [&](int n) {
            return crc(QByteArray::fromHex("0103") + '\0' + char(n) + QByteArray::fromHex("0001"));
        };
        QByteArray expected;
        for (int n = 0; n < reads; ++n) expected += crc(QByteArray::fromHex("010302") + '\0' + char(n));
        if (frames) {
            // The far end asks again the moment it reads an answer.
            for (int n = 0; n + 1 < reads; ++n) far.answers.append({expected.mid(7 * n, 7), request(n + 1)});
            rig.line.Send(request(0));
            QTRY_COMPARE_WITH_TIMEOUT(far.got.size(), expected.size(), 5000);
        }
        for (int n = 0; !frames && n < reads; ++n) {
            rig.line.Send(request(n));
            QTRY_COMPARE(far.got.size(), 7 * (n + 1));
            QTest::qWait(20);  // the pace is what the row is about
        }
        QCOMPARE(far.Quiet(150).toHex(' '), expected.toHex(' '));
    }

    // Over a line that echoes, neither the rule's own reply (which holds its
    // pattern) nor the send box's send of the pattern makes a reply.
    void echoedSendsDoNotTrigger() {
        PutList(start_->options, R"({ "rules": [ { "kind": "text", "pattern": "PING",
            "reply": { "content": "PING!", "ending": "crlf" } } ] })");
        ReceiveRig rig;
        FarEnd far(rig.line);
        far.echo = true;
        rig.line.Send("PING\r\n");
        QTRY_COMPARE(far.got, QByteArray("PING!\r\n"));
        QCOMPARE(far.Quiet(300), QByteArray("PING!\r\n"));
        far.got.clear();
        TypeIntoBox(*rig.form, QStringLiteral("PING"));
        QTest::mouseClick(rig.form->Send_Button, Qt::LeftButton);
        QCOMPARE(far.Quiet(300), QByteArray("PING"));
        QCOMPARE(Terminal.TX_Total, 2);
    }

    // A request while file mode has the line: the reply is refused, said
    // under the rules, and nothing lands inside the file.
    void replyIsRefusedWhileAFileGoesOut() {
        PutList(start_->options, R"({ "rules": [ { "kind": "text", "pattern": "PING",
            "reply": { "content": "PONG" } } ] })");
        QTemporaryDir dir;
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        FarEnd far(rig.line);
        QByteArray file;
        for (int i = 0; i < 150; ++i) file += char('a' + i % 26);
        LoadFile(form, WriteFile(dir, QStringLiteral("f.txt"), file));
        QTest::mouseClick(form.Send_Files, Qt::LeftButton);
        QTRY_VERIFY(far.got.size() >= 1);
        rig.line.Send("PING\r\n");
        QTRY_COMPARE(Parts(form).CommandsWindow()->rulesStatus->text(), QStringLiteral("规则 1: 正在发送文件, 不能发送回复"));
        QTRY_VERIFY_WITH_TIMEOUT(!Terminal.File_Sending, 5000);
        QCOMPARE(far.Quiet(), file);
    }

    // A reply that cannot be made is said under the rules, not in a box.
    void ruleFailureIsShownInItsTab() {
        PutList(start_->options, R"x({ "rules": [ { "kind": "regex", "pattern": "v=(\\w+)",
            "reply": { "content": "\\1", "format": "hex" } } ] })x");
        ReceiveRig rig;
        CommandWindow *w = OpenList(*rig.form);
        FarEnd far(rig.line);
        rig.line.Send("v=zz\r\n");
        QTRY_VERIFY(!w->rulesStatus->isHidden());
        QVERIFY2(w->rulesStatus->text().startsWith(QStringLiteral("规则 1: ")), qPrintable(w->rulesStatus->text()));
        rig.line.Send("v=0A\r\n");
        QTRY_COMPARE(far.got, QByteArray("\x0a"));
        QVERIFY(rig.prompts.boxes.isEmpty());
    }

    // What the rules run into is said under them: replies a far end that
    // never reads left behind, a rule answering its own echo, a pattern that
    // backtracks without end.
    void ruleNotesOnItsTab_data() {
        QTest::addColumn<QByteArray>("rule");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("reads");
        QTest::addColumn<QString>("note");
        const QByteArray big = "\"" + QByteArray(1024, 'r') + "\"";
        QTest::newRow("far end that never reads")
            << (R"({ "kind": "text", "pattern": "GO", "reply": { "content": )" + big + " } }")
            << QByteArray("GO\r\n").repeated(300) << false << QStringLiteral("次回复因对方未读取而丢弃");
        QTest::newRow("echo behind a prompt")
            << QByteArray(R"({ "kind": "text", "pattern": "PING", "reply": { "content": "PING", "ending": "crlf" } })")
            << QByteArray("PING\r\n") << true << QStringLiteral("规则 1 连续 21 次回应了自己刚发出的回复");
        QTest::newRow("regex that backtracks")
            << QByteArray(R"({ "kind": "regex", "pattern": "(a+)+$", "reply": { "content": "x" } })")
            << (QByteArray(30, 'a') + "b\r\n").repeated(100) << true << QStringLiteral("规则 1 的正则表达式匹配太慢");
    }
    void ruleNotesOnItsTab() {
        QFETCH(QByteArray, rule);
        QFETCH(QByteArray, sent);
        QFETCH(bool, reads);
        QFETCH(QString, note);
        PutList(start_->options, R"({ "rules": [ )" + rule + " ] }");
        ReceiveRig rig;
        CommandWindow *w = OpenList(*rig.form);
        std::optional<FarEnd> far;
        if (reads) {
            far.emplace(rig.line);
            far->echo = true;
            far->echoPrefix = "> ";
        }
        rig.line.Send(sent);
        QTRY_VERIFY_WITH_TIMEOUT(w->rulesNote->text().contains(note), 10000);
        QVERIFY(!w->rulesNote->isHidden());
        QVERIFY(w->rulesStatus->isHidden());
    }

    // A group marked to run on open runs at start-up's open and at each open
    // after a close; a settings change that reopens the port does not rerun it.
    void runsWhenThePortOpens() {
        PutList(start_->options, R"({ "groups": [ { "name": "hello", "runOnOpen": true, "entries": [
            { "content": "hi", "ending": "lf" } ] } ] })");
        ReceiveRig rig;
        FarEnd far(rig.line);
        QTRY_COMPARE(far.got, QByteArray("hi\n"));
        rig.form->U_Bond->setEditText(QStringLiteral("19200"));
        QCOMPARE(far.Quiet(200), QByteArray("hi\n"));
        QTest::mouseClick(rig.form->U_OPEN, Qt::LeftButton);
        QTest::mouseClick(rig.form->U_OPEN, Qt::LeftButton);
        QTRY_COMPARE(far.got, QByteArray("hi\nhi\n"));
        QCOMPARE(far.Quiet(200), QByteArray("hi\nhi\n"));
    }

    // The editors check a pattern as the engines will compile it.
    void editorChecksThePattern() {
        ReceiveRig rig;
        CommandWindow *w = OpenList(*rig.form);
        w->sections->setCurrentIndex(1);
        QTest::mouseClick(w->addRule, Qt::LeftButton);
        RuleDialog *d = w->findChild<RuleDialog *>();
        QVERIFY(d);
        d->kind->setCurrentIndex(2);
        d->pattern->setText(QStringLiteral("01 0"));
        d->accept();
        QVERIFY(d->isVisible());
        QCOMPARE(rig.prompts.Messages().size(), 1);
        d->pattern->setText(QStringLiteral("01 ?? 0x02"));
        d->accept();
        QCOMPARE(w->Rules()->topLevelItemCount(), 1);
    }
};

QTEST_MAIN(CommandRunTest)
#include "tst_command_run.moc"
