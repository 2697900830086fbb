// SPDX-License-Identifier: MIT
// 终端模式 over a real line: what the far end writes is shown as a terminal
// shows it, keys typed into the display reach the line as a terminal sends
// them, and a real shell on the far end can be used.
#include "ContextMenuSteps.h"
#include "ReceiveRig.h"
#include "SendMenuRig.h"
#include "FormParts.h"
#include "OptionsSandbox.h"
#include "console/Console.h"
#include "echo/SentEcho.h"
#include "terminal/TermScreen.h"
#include "transmit/RawFileSend.h"
#include "transmit/SendMenu.h"
#include "transmit/SendPath.h"

#include <QApplication>
#include <QPushButton>
#include <QClipboard>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTemporaryDir>

namespace {

const QString kTerminalMode = QStringLiteral("终端模式(&M)");

// The display's text as it reads, lines without their CR LF.
QStringList ShownLines(const ReceiveRig &rig) {
    rig.form->DISPLAY->SyncNow();
    return rig.Display()->Codec().ToText(rig.Shown()).split(QStringLiteral("\r\n"));
}

// The same, without the screen's blank rows below its last text.
QStringList TextLines(const ReceiveRig &rig) {
    QStringList lines = ShownLines(rig);
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

bool Shows(ReceiveRig &rig, const QString &text) {
    return WaitFor([&] { return ShownLines(rig).join('\n').contains(text); });
}

// The colour the display's bytes of text are drawn in (0: the display's own).
uint32_t ColourOf(ReceiveRig &rig, const QString &text) {
    const QByteArray shown = rig.Shown();
    const qsizetype at = shown.indexOf(rig.Display()->Codec().FromText(text));
    if (at < 0) return 0xDEAD;
    const TextStyle style = rig.Display()->Model().StyleAt(std::size_t(at));
    return style.foreground.IsDefault() ? 0 : style.foreground.ToRgb();
}

// The far end sets a mode; once a mark written after it shows, the terminal has it.
void FarEndSays(ReceiveRig &rig, const QByteArray &bytes) {
    rig.line.Send(bytes + "#");
    QVERIFY(Shows(rig, QStringLiteral("#")));
}

// The mode is remembered: a window made after another in a test starts as that one left it.
void SetTerminalMode(ReceiveRig &rig, bool on) {
    if (OpenMenuAt(rig.Display(), {kTerminalMode}, false).checked != on)
        QVERIFY(OpenMenuAt(rig.Display(), {kTerminalMode}).found);
    QCOMPARE(OpenMenuAt(rig.Display(), {kTerminalMode}, false).checked, on);
}

void TerminalOn(ReceiveRig &rig) { SetTerminalMode(rig, true); }

}  // namespace

class ConsoleTest : public QObject {
    Q_OBJECT
    std::optional<OptionsSandbox> options_;

private slots:
    void init() { options_.emplace(); }
    void cleanup() { options_.reset(); }

    // What the far end writes against what the display shows. Mode off, the
    // same bytes show as they came, escape codes and all.
    void streams_data() {
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");  // the display's last lines
        QTest::addColumn<QString>("coloured");   // a text drawn in colour, or none
        QTest::addColumn<uint>("colour");
        const QByteArray log = "\x1b[0;32mI (312) wifi: connected\x1b[0m\r\n\x1b[0;31mE (318) 错误\x1b[0m\r\n";
        QTest::newRow("colour log") << true << GbkBytes(log) << QStringList{"I (312) wifi: connected", "E (318) 错误", ""}
                                    << "E (318)" << 0xE00000u;
        QTest::newRow("256 and true colour")
            << true << QByteArray("\x1b[38;5;208mamber\x1b[0m \x1b[38;2;1;2;3mrgb\x1b[m") << QStringList{"amber rgb"}
            << "rgb" << 0x010203u;
        QTest::newRow("progress bar overwritten") << true << QByteArray("load 10%\rload 55%\rload 100%\r\n")
                                                  << QStringList{"load 100%", ""} << "" << 0u;
        QTest::newRow("erase to end of line") << true << QByteArray("abcdef\r\x1b[Kxy") << QStringList{"xy"} << "" << 0u;
        QTest::newRow("cursor-addressed screen")
            << true << QByteArray("\x1b[2J\x1b[3;5Htop\x1b[1;1Hcpu") << QStringList{"cpu", "", "    top"} << "" << 0u;
        QTest::newRow("alternate screen in and out")
            << true << QByteArray("shell$ \x1b[?1049h\x1b[2Jvi text\x1b[?1049l") << QStringList{"shell$ "} << "" << 0u;
        QTest::newRow("title and unknown sequence swallowed")
            << true << QByteArray("\x1b]0;board\x07" "a\x1b[?9999zb\x1b[5xc") << QStringList{"abc"} << "" << 0u;
        QTest::newRow("mode off: as it came") << false << QByteArray("\x1b[0;32mok\x1b[0m\n") << QStringList{}
                                              << "" << 0u;
    }
    void streams() {
        QFETCH(bool, terminal);
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        QFETCH(QString, coloured);
        QFETCH(uint, colour);
        ReceiveRig rig;
        if (terminal) TerminalOn(rig);
        rig.line.Send(bytes);
        while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        if (terminal)
            QVERIFY2(WaitFor([&] { return TextLines(rig).mid(TextLines(rig).size() - lines.size()) == lines; }),
                     qPrintable(ShownLines(rig).join('|')));
        else
            QTRY_COMPARE(rig.Shown(), QByteArray(bytes).replace("\n", "\r\n"));  // as the display ends lines
        if (!coloured.isEmpty()) QCOMPARE(ColourOf(rig, coloured), colour);
    }

    // Bytes that come one read at a time, each drawn before the next, leave
    // the display exactly as the same bytes in one read.
    void splitReads_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("colour log") << GbkBytes("\x1b[0;33mW (7) 警告\x1b[0m\r\n\x1b[1;32mok\x1b[m\r\nend");
        QTest::newRow("redrawn screen") << QByteArray("\x1b[2J\x1b[1;1Hcpu 5%\x1b[2;1H\x1b[7mmem\x1b[m\x1b[1;5H9\x1b[K\x1b[1;1H\x1b[32mcpu\x1b[m");
        QTest::newRow("progress") << QByteArray("[    ]\r[=   ]\r[==  ]\r\x1b[31m[====]\x1b[0m\r\n");
    }
    void splitReads() {
        QFETCH(QByteArray, bytes);
        const auto shown = [&](bool oneByOne) {
            options_.emplace();  // the mode is remembered: each window starts without it
            ReceiveRig rig;
            TerminalOn(rig);
            qsizetype taken = 0;
            Parts(*rig.form).Receive().Listen([&](const QByteArray &piece, TakenAt) { taken += piece.size(); });
            for (qsizetype i = 0; i < bytes.size(); i += oneByOne ? 1 : bytes.size()) {
                const QByteArray piece = bytes.mid(i, oneByOne ? 1 : -1);
                rig.line.Send(piece);
                if (!WaitFor([&] { return taken == i + piece.size(); })) qFatal("bytes not taken");
                rig.Display()->SyncNow();
            }
            const DisplayModel &model = rig.Display()->Model();
            QStringList runs;
            for (const DisplayModel::StyleRun &r : model.StyleRuns())
                runs << QStringLiteral("%1:%2/%3/%4")
                            .arg(r.begin)
                            .arg(r.style.foreground.ToRgb(), 0, 16)
                            .arg(r.style.background.ToRgb(), 0, 16)
                            .arg(r.style.attributes);
            return std::pair(rig.Shown(), runs);
        };
        const auto whole = shown(false);
        QVERIFY(!whole.second.isEmpty());
        QCOMPARE(shown(true), whole);
    }

    // Lines that scroll off the screen stay above it as ordinary lines, and
    // 保存 writes the text as shown.
    void scrollback() {
        ReceiveRig rig;
        TerminalOn(rig);
        const int rows = rig.Display()->GridSize().height();
        QVERIFY(rows > 2);
        QByteArray bytes;
        for (int i = 0; i < rows + 5; ++i) bytes += "\x1b[1mline " + QByteArray::number(i) + "\x1b[0m\r\n";
        rig.line.Send(bytes);
        QVERIFY(Shows(rig, QStringLiteral("line %1").arg(rows + 4)));
        const QStringList shown = ShownLines(rig);
        QCOMPARE(shown.first(), QStringLiteral("line 0"));
        QVERIFY(!rig.Shown().contains('\x1b'));
        QVERIFY(rig.Display()->Model().StyleAt(0).attributes & TextStyle::Bold);
        // 清空接收区 clears the screen too, without a word to the far end,
        // and the keys go to the terminal again.
        rig.Display()->setFocus();
        QTest::mouseClick(rig.form->T_Clear, Qt::LeftButton);
        QVERIFY(WaitFor([&] { return ShownLines(rig) == QStringList(rows, QString()); }));
        QCOMPARE(rig.line.Received(), QByteArray());
        QCOMPARE(rig.form->focusWidget(), rig.Display());
        rig.line.Send("next");
        QVERIFY(WaitFor([&] { return ShownLines(rig).first() == QStringLiteral("next"); }));
    }

    // 保存 hands the keys back to the terminal as 清空接收区 does; the wheel
    // over the display takes them too.
    void focusBackToTheScreen() {
        ReceiveRig rig;
        TerminalOn(rig);
        rig.Display()->setFocus();
        QTemporaryDir dir;
        const QString saved = dir.filePath(QStringLiteral("saved.txt"));
        ActivePrompts().saveFile = [saved](const FileRequest &) { return std::optional<QString>(saved); };
        QTest::mouseClick(rig.form->T_Save, Qt::LeftButton);
        QVERIFY(QFile::exists(saved));
        QCOMPARE(rig.form->focusWidget(), rig.Display());
        QTest::keyClick(rig.form->focusWidget(), Qt::Key_X);
        QCOMPARE(rig.line.Received(), QByteArray("x"));
        rig.form->Send_Box->setFocus();
        QWidget *port = rig.Display()->viewport();
        QWheelEvent wheel(QPointF(10, 10), port->mapToGlobal(QPointF(10, 10)), {}, QPoint(0, 120), Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(port, &wheel);
        QCOMPARE(rig.form->focusWidget(), rig.Display());
    }

    // Scrolled back, the view comes back to the screen when output comes or
    // a key is typed, but not while the user selects with the mouse.
    void backToTheBottom() {
        ReceiveRig rig;
        TerminalOn(rig);
        ByteView *display = rig.Display();
        const int rows = display->GridSize().height();
        QByteArray bytes;
        for (int i = 0; i < 3 * rows; ++i) bytes += "l" + QByteArray::number(i) + "\r\n";
        rig.line.Send(bytes);
        QVERIFY(Shows(rig, QStringLiteral("l%1").arg(3 * rows - 1)));
        QScrollBar *bar = display->verticalScrollBar();
        const auto atBottom = [&] {
            display->SyncNow();
            return bar->maximum() > 0 && bar->value() == bar->maximum();
        };
        QVERIFY(WaitFor(atBottom));
        bar->setValue(0);
        rig.line.Send("out");
        QVERIFY(WaitFor(atBottom));
        bar->setValue(0);
        QTest::keyClick(display, Qt::Key_Y);
        QCOMPARE(rig.line.Received(), QByteArray("y"));
        QVERIFY(atBottom());
        bar->setValue(0);
        QWidget *port = display->viewport();
        QTest::mousePress(port, Qt::LeftButton, {}, QPoint(5, 5));
        rig.line.Send("more");
        QVERIFY(Shows(rig, QStringLiteral("outmore")));
        QCOMPARE(bar->value(), 0);
        QTest::mouseRelease(port, Qt::LeftButton, {}, QPoint(5, 5));
    }

    // clear: the screen empty, the prompt on its first row at the top of
    // the display (the screen drawn whole at the bottom), no lines above.
    void clearClears() {
        ReceiveRig rig;
        TerminalOn(rig);
        const int rows = rig.Display()->GridSize().height();
        QByteArray bytes;
        for (int i = 1; i <= 100; ++i) bytes += QByteArray::number(i) + "\r\n";
        rig.line.Send(bytes);
        QVERIFY(Shows(rig, QStringLiteral("100")));
        rig.line.Send("\x1b[H\x1b[2J\x1b[3Jh1$ ");
        QStringList expected(rows, QString());
        expected.first() = QStringLiteral("h1$ ");
        QVERIFY2(WaitFor([&] { return ShownLines(rig) == expected; }), qPrintable(ShownLines(rig).join('|')));
        QCOMPARE(rig.Display()->TopRow(), 0);
        QCOMPARE(rig.Display()->RowText(0), QStringLiteral("h1$ "));
        // Without 3J the lines scrolled off stay above, the screen whole below them.
        bytes.clear();
        for (int i = 0; i < rows + 3; ++i) bytes += "y" + QByteArray::number(i) + "\r\n";
        rig.line.Send(bytes + "\x1b[H\x1b[2Jh2$ ");
        expected.first() = QStringLiteral("h2$ ");
        expected = QStringList{QStringLiteral("h1$ y0"), QStringLiteral("y1"), QStringLiteral("y2"),
                               QStringLiteral("y3")} + expected;
        QVERIFY2(WaitFor([&] { return ShownLines(rig) == expected; }), qPrintable(ShownLines(rig).join('|')));
    }

    // A full reset from the display's menu, or from the far end: out of the
    // alternate screen, so what comes next scrolls into the display again.
    void reset_data() {
        QTest::addColumn<bool>("fromMenu");
        QTest::newRow("重置终端 in the menu") << true;
        QTest::newRow("ESC c from the far end") << false;
    }
    void reset() {
        QFETCH(bool, fromMenu);
        ReceiveRig rig;
        const QString entry = QStringLiteral("重置终端(&T)");
        QVERIFY(!OpenMenuAt(rig.Display(), {entry}, false).found);  // only while the terminal has the display
        TerminalOn(rig);
        FarEndSays(rig, "\x1b[?1049h\x1b[?25l\x1b[?1hvi");
        QVERIFY(!rig.Display()->TerminalCursor());
        if (fromMenu) QVERIFY(OpenMenuAt(rig.Display(), {entry}).found);
        else rig.line.Send("\x1b" "c");
        QVERIFY(WaitFor([&] { return TextLines(rig).isEmpty() && rig.Display()->TerminalCursor(); }));
        const int rows = rig.Display()->GridSize().height();
        QByteArray bytes;
        for (int i = 0; i < rows + 3; ++i) bytes += "r" + QByteArray::number(i) + "\r\n";
        rig.line.Send(bytes);
        QVERIFY(Shows(rig, QStringLiteral("r%1").arg(rows + 2)));
        QCOMPARE(TextLines(rig).first(), QStringLiteral("r0"));
        QTest::keyClick(rig.Display(), Qt::Key_Up);
        QCOMPARE(rig.line.Received(), QByteArray("\x1b[A"));
    }

    // A flood past the row limit in one read keeps what the display keeps
    // of the same lines outside terminal mode (自动清空 off), in the display
    // and in what 保存 writes. While terminal mode is on, the limit is
    // 显示行数 whatever 自动清空 says.
    void floodPastTheLimit_data() {
        QTest::addColumn<bool>("autoClear");
        QTest::addColumn<int>("lines");
        QTest::newRow("自动清空 on, 4500 lines") << true << 4500;
        QTest::newRow("自动清空 off, 4500 lines") << false << 4500;
        QTest::newRow("自动清空 off, three times the limit") << false << 3 * ReceiveFormatter::kNoticeRows + 300;
    }
    void floodPastTheLimit() {
        QFETCH(bool, autoClear);
        QFETCH(int, lines);
        QByteArray bytes;
        for (int i = 1; i <= lines; ++i) bytes += QByteArray::number(i).rightJustified(5, '0') + "\r\n";
        QVERIFY(bytes.size() < 128 * 1024);
        const auto flood = [&](bool terminal, bool clearing) {
            options_.emplace();
            ReceiveRig rig;
            TForm1 &form = *rig.form;
            if (form.T_AutoClear->isChecked() != clearing) QTest::mouseClick(form.T_AutoClear, Qt::LeftButton);
            if (terminal) TerminalOn(rig);
            // Held in the port while paused, the whole flood comes in one read.
            QTest::mouseClick(form.T_Stop, Qt::LeftButton);
            rig.line.Send(bytes);
            [&] { QVERIFY(WaitFor([&] { return form.MSComm1->InBufferCount() == bytes.size(); })); }();
            QTest::mouseClick(form.T_Stop, Qt::LeftButton);
            const QString last = QString::fromLatin1(QByteArray::number(lines).rightJustified(5, '0'));
            [&] { QVERIFY(Shows(rig, last)); }();
            rig.Display()->SyncNow();
            QTemporaryDir dir;
            const QString saved = dir.filePath(QStringLiteral("saved.txt"));
            ActivePrompts().saveFile = [saved](const FileRequest &) { return std::optional<QString>(saved); };
            QTest::mouseClick(form.T_SaveAs, Qt::LeftButton);
            QFile file(saved);
            [&] { QVERIFY(file.open(QIODevice::ReadOnly)); }();
            const QByteArray written = file.readAll();
            [&] { QCOMPARE(written, rig.Shown()); }();
            return rig.Shown();
        };
        // The display writes each line feed as CR LF, after the CR that came.
        const QByteArray plain = flood(false, false).replace("\r\r\n", "\r\n");
        QVERIFY(plain.startsWith(GbkBytes("Serovik提醒您,数据太长,自动清空!")));
        QCOMPARE(flood(true, autoClear), plain);
    }

    // With time stamps on, each line that scrolls off begins with its time;
    // the screen's own rows have none.
    void stamps() {
        ReceiveRig rig;
        TerminalOn(rig);
        QVERIFY(OpenMenuAt(rig.Display(), {QStringLiteral("时间戳(&S)")}).found);
        const int rows = rig.Display()->GridSize().height();
        QByteArray bytes;
        for (int i = 0; i < rows + 2; ++i) bytes += "row " + QByteArray::number(i) + "\r\n";
        rig.line.Send(bytes);
        QVERIFY(Shows(rig, QStringLiteral("row %1").arg(rows + 1)));
        const QStringList shown = ShownLines(rig);
        const QRegularExpression stamped(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] row 0$"));
        QVERIFY2(stamped.match(shown.first()).hasMatch(), qPrintable(shown.first()));
        QCOMPARE(shown.last(), QString());
        QCOMPARE(shown[shown.size() - 2], QStringLiteral("row %1").arg(rows + 1));
    }

    // A paused display holds the screen still; what came meanwhile shows on resuming.
    void pause() {
        ReceiveRig rig;
        TerminalOn(rig);
        rig.line.Send("one\r\n");
        QVERIFY(Shows(rig, QStringLiteral("one")));
        QTest::mouseClick(rig.form->T_Stop, Qt::LeftButton);
        rig.line.Send("\x1b[1;1Htwo");
        QTest::qWait(200);
        QVERIFY(!ShownLines(rig).join('\n').contains(QStringLiteral("two")));
        QTest::mouseClick(rig.form->T_Stop, Qt::LeftButton);
        QVERIFY(Shows(rig, QStringLiteral("two")));
        QVERIFY(!ShownLines(rig).join('\n').contains(QStringLiteral("one")));
    }

    // "显示发送": a send shows on a line of its own above the screen, in the
    // sent bytes' colour; keys typed into the terminal are the far end's to echo.
    void sentLines() {
        ReceiveRig rig;
        TerminalOn(rig);
        QVERIFY(OpenMenuAt(rig.Display(), {QStringLiteral("显示发送(&W)")}).found);
        rig.line.Send("board$ ");
        QVERIFY(Shows(rig, QStringLiteral("board$ ")));
        const std::size_t before = rig.Display()->Model().Size();
        QTest::keyClick(rig.Display(), Qt::Key_X);
        QCOMPARE(rig.line.Received(), QByteArray("x"));
        rig.Display()->SyncNow();
        QCOMPARE(rig.Display()->Model().Size(), before);
        QTest::keyClicks(rig.form->Send_Box, QStringLiteral("AT"));
        QTest::mouseClick(rig.form->Send_Button, Qt::LeftButton);
        QCOMPARE(rig.line.Received(), QByteArray("AT"));
        QVERIFY(Shows(rig, QStringLiteral("→ AT\nboard$ ")));
        QCOMPARE(ColourOf(rig, QStringLiteral("AT")), SentEcho::StyleOn(rig.Display()->palette().color(QPalette::Base))
                                                           .foreground.ToRgb());
    }

    // Keys typed into the display, against the bytes on the line.
    void keys_data() {
        QTest::addColumn<QByteArray>("farEndFirst");  // modes the far end sets
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("Ctrl+C") << QByteArray() << int(Qt::Key_C) << int(Qt::ControlModifier) << "\x03"
                                << QByteArray("\x03");
        QTest::newRow("Ctrl+A, not select all")
            << QByteArray() << int(Qt::Key_A) << int(Qt::ControlModifier) << "\x01" << QByteArray("\x01");
        QTest::newRow("Enter") << QByteArray() << int(Qt::Key_Return) << 0 << "\r" << QByteArray("\r");
        QTest::newRow("Backspace") << QByteArray() << int(Qt::Key_Backspace) << 0 << "\b" << QByteArray("\x7f");
        QTest::newRow("Tab") << QByteArray() << int(Qt::Key_Tab) << 0 << "\t" << QByteArray("\t");
        QTest::newRow("Up") << QByteArray() << int(Qt::Key_Up) << 0 << "" << QByteArray("\x1b[A");
        QTest::newRow("Up, application cursor keys")
            << QByteArray("\x1b[?1h") << int(Qt::Key_Up) << 0 << "" << QByteArray("\x1bOA");
        QTest::newRow("F5") << QByteArray() << int(Qt::Key_F5) << 0 << "" << QByteArray("\x1b[15~");
        QTest::newRow("a Chinese character in GBK")
            << QByteArray() << int(Qt::Key_unknown) << 0 << "中" << QByteArray("\xD6\xD0");
        QTest::newRow("keypad Enter") << QByteArray() << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "\r"
                                      << QByteArray("\r");
        QTest::newRow("Ctrl+2") << QByteArray() << int(Qt::Key_2) << int(Qt::ControlModifier) << ""
                                << QByteArray(1, '\0');
        QTest::newRow("Ctrl+/") << QByteArray() << int(Qt::Key_Slash) << int(Qt::ControlModifier) << ""
                                << QByteArray("\x1f");
    }
    void keys() {
        QFETCH(QByteArray, farEndFirst);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        QFETCH(QByteArray, sent);
        ReceiveRig rig;
        TerminalOn(rig);
        if (!farEndFirst.isEmpty()) FarEndSays(rig, farEndFirst);
        rig.Display()->SyncNow();
        const std::size_t before = rig.Display()->Model().Size();
        if (key == Qt::Key_unknown) {
            // As an input method or a layout gives a character no key names.
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
            QApplication::sendEvent(rig.Display(), &press);
        } else {
            QTest::keyClick(rig.Display(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        }
        QCOMPARE(rig.line.Received(), sent);
        QCOMPARE(rig.Display()->Model().Size(), before);  // no edit: the far end echoes
    }

    // A file going out as it is holds the line: keys go nowhere, without a
    // box each, and reach the line again once it ends.
    void keysGoNowhereWhileAFileHasTheLine() {
        ReceiveRig rig;
        TerminalOn(rig);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("image.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(8 << 20, 'f')) == 8 << 20);
        file.close();
        ActivePrompts().openFile = [&](const FileRequest &) { return std::optional<QString>(path); };
        QVERIFY(PressInMenu(rig.form->Send_Box, QStringLiteral("R")));
        QTRY_VERIFY(WaitingToGo(*rig.form) > 0);
        const qint64 queued = WaitingToGo(*rig.form);
        QTest::keyClick(rig.Display(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(WaitingToGo(*rig.form), queued);
        QVERIFY(rig.prompts.boxes.isEmpty());
        Parts(*rig.form).SendOptions()->RawSend()->Cancel();
        rig.line.Received();
        QTest::keyClick(rig.Display(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(rig.line.Received(), QByteArray("\x03"));
    }

    // Another encoding chosen: the screen reads its bytes again, as the lines
    // above it do.
    void encodingSwitchRereads() {
        ReceiveRig rig;
        TerminalOn(rig);
        const int rows = rig.Display()->GridSize().height();
        QByteArray bytes = "\xE4\xB8\xAD\xE6\x96\x87 above\r\n";
        for (int i = 0; i < rows - 1; ++i) bytes += "\r\n";
        rig.line.Send(bytes + "\x1b[32m\xE5\xAD\x97\x1b[0m here");
        QVERIFY(Shows(rig, QStringLiteral(" here")));
        QVERIFY(!ShownLines(rig).join('\n').contains(QStringLiteral("中文")));
        ChooseEncoding(rig.Display(), "UTF-8(&U)");
        QVERIFY2(WaitFor([&] {
                     const QStringList lines = TextLines(rig);
                     return lines.first() == QStringLiteral("中文 above") &&
                            lines.last().startsWith(QStringLiteral("字 here"));
                 }),
                 qPrintable(ShownLines(rig).join('|')));
        QCOMPARE(ColourOf(rig, QStringLiteral("字")), 0x00E000u);
    }

    // Backspace as BS, and a UTF-8 character, by the display's menus.
    void keyChoices() {
        ReceiveRig rig;
        TerminalOn(rig);
        QVERIFY(OpenMenuAt(rig.Display(), {QStringLiteral("退格键(&B)"), QStringLiteral("BS (0x08)(&H)")}).found);
        ChooseEncoding(rig.Display(), "UTF-8(&U)");
        QTest::keyClick(rig.Display(), Qt::Key_Backspace);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("中"));
        QApplication::sendEvent(rig.Display(), &press);
        QCOMPARE(rig.line.Received(), QByteArray("\x08\xE4\xB8\xAD"));
    }

    // A paste goes to the line, bracketed once the far end asked for it.
    void bracketedPaste() {
        ReceiveRig rig;
        TerminalOn(rig);
        FarEndSays(rig, "\x1b[?2004h");
        QApplication::clipboard()->setText(QStringLiteral("ls\nid"));
        QTest::keyClick(rig.Display(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(rig.line.Received(), QByteArray("\x1b[200~ls\rid\x1b[201~"));
    }

    // The terminal answers what the far end asks (resize asks where the cursor is);
    // with the mode off, nothing is sent.
    void replies() {
        for (const bool on : {true, false}) {
            options_.emplace();  // the mode is remembered: each window starts without it
            ReceiveRig rig;
            SetTerminalMode(rig, on);
            const int32_t sends = Terminal.TX_Total;
            rig.line.Send("ab\x1b[6n");
            QVERIFY(WaitFor([&] { return Terminal.RX_Total > 0 && rig.PollIdle() && WaitingToBeTaken(*rig.form) == 0; }));
            QCOMPARE(rig.line.Received(), on ? QByteArray("\x1b[1;3R") : QByteArray());
            QCOMPARE(Terminal.TX_Total - sends, on ? 1 : 0);
        }
    }

    // A real shell on the far end, as on a board's console.
    void shell() {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("ttyBOARD"));
        QProcess socat;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
        env.insert(QStringLiteral("PS1"), QStringLiteral("board$ "));
        socat.setProcessEnvironment(env);
        socat.start(QStringLiteral("socat"),
                    {QStringLiteral("PTY,link=%1,rawer,echo=0").arg(link),
                     QStringLiteral("EXEC:bash --norc --noprofile -i,pty,setsid,ctty,stderr,sane")});
        QVERIFY(socat.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(link); }, 10000));
        qputenv("SEROVIK_COM1", QFile::encodeName(link));
        {
            auto form = std::make_unique<TForm1>();
            form->show();
            QVERIFY(QTest::qWaitForWindowExposed(form.get()));
            ByteView *display = form->DISPLAY;
            QVERIFY(OpenMenuAt(display, {kTerminalMode}).found);
            const auto shows = [&](const QString &text) {
                return QTest::qWaitFor(
                    [&] {
                        display->SyncNow();
                        return display->Codec().ToText(QByteArray::fromStdString(display->Model().Bytes())).contains(text);
                    },
                    10000);
            };
            display->setFocus();
            QTest::keyClicks(display, QStringLiteral("echo $((6*7))"));
            QTest::keyClick(display, Qt::Key_Return);
            QVERIFY(shows(QStringLiteral("\r\n42\r\n")));
            QTest::keyClicks(display, QStringLiteral("printf '\\e[31mred\\e[0m\\n'"));
            QTest::keyClick(display, Qt::Key_Return);
            QVERIFY(shows(QStringLiteral("\r\nred\r\n")));
            const std::string &bytes = display->Model().Bytes();
            const std::size_t red = bytes.rfind("\r\nred\r\n") + 2;
            QCOMPARE(display->Model().StyleAt(red).foreground.ToRgb(), 0xE00000u);
            // Ctrl+C ends a program that runs, and the prompt comes back.
            QTest::keyClicks(display, QStringLiteral("sleep 30; echo late"));
            QTest::keyClick(display, Qt::Key_Return);
            QTest::qWait(300);
            QTest::keyClick(display, Qt::Key_C, Qt::ControlModifier);
            QTest::keyClicks(display, QStringLiteral("echo back"));
            QTest::keyClick(display, Qt::Key_Return);
            QVERIFY(shows(QStringLiteral("\r\nback\r\n")));
            QVERIFY(!display->Codec().ToText(QByteArray::fromStdString(bytes)).contains(QStringLiteral("\r\nlate\r\n")));
        }
        socat.terminate();
        socat.waitForFinished();
        IsolatePorts();
    }
};

QTEST_MAIN(ConsoleTest)
#include "tst_console.moc"
