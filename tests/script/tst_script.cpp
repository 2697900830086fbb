// SPDX-License-Identifier: MIT
// Scripts run from their window against a far end that answers as a board
// does, on the main window's port.
#include "SendMenuRig.h"
#include "FarProgram.h"
#include "commands/CommandAutomation.h"
#include "commands/CommandDialogs.h"
#include "commands/CommandWindow.h"
#include "plot/PlotMenu.h"
#include "plot/PlotWindow.h"
#include "script/ScriptEngine.h"
#include "script/ScriptWindow.h"
#include "transfer/FileTransfer.h"
#include "transmit/Checksum.h"

#include <QComboBox>
#include <QMenu>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTreeWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// The board: reads what the program writes and answers each complete
// request as respond() says: nothing when no request is complete yet, an
// empty answer for one it leaves unanswered.
using Respond = std::function<std::optional<QByteArray>(QByteArray &pending)>;
// Two buffers take the same bytes: got keeps the whole traffic for a test to check afterwards,
// while pending is only what respond has not used up yet. The notifier is built from line.master,
// so line has to stay declared above it.
struct FarEnd {
    PtyLine &line;
    Respond respond;
    QByteArray got;
    QByteArray pending;
    QSocketNotifier notifier{line.master, QSocketNotifier::Read};

    // The lambda captures this without a context object. That holds because the notifier is a
    // member: it goes with the FarEnd, and the connection goes with it.
    explicit FarEnd(PtyLine &l) : line(l) {
        QObject::connect(&notifier, &QSocketNotifier::activated, [this] { Read(); });
    }
    void Read() {
        char buf[4096];
        ssize_t n;
        // Reads until nothing is left, so one activation may take several chunks. The master has
        // to be non-blocking for this: the program under test runs on the same event loop, and a
        // read that waited here would hold up both.
        while ((n = ::read(line.master, buf, sizeof buf)) > 0) {
            got.append(buf, n);
            pending.append(buf, n);
            // One read can bring several requests, so respond is asked again until it gives
            // nullopt. It must therefore take bytes out of pending whenever it gives an answer,
            // even an empty one, or this loop would not end. With no respond set, the bytes are
            // only collected.
            if (respond)
                while (const std::optional<QByteArray> answer = respond(pending)) line.Send(*answer);
        }
    }
};

// Answers each request that ends in CR with what answer() gives for it.
Respond Lines(std::function<QByteArray(const QByteArray &)> answer) {
    // The CR is removed but not passed on: for "AT+CSQ\rAT" the request is "AT+CSQ" and "AT" stays
    // in pending until its own CR arrives.
    return [answer](QByteArray &pending) -> std::optional<QByteArray> {
        const qsizetype at = pending.indexOf('\r');
        if (at < 0) return std::nullopt;
        const QByteArray request = pending.left(at);
        pending.remove(0, at + 1);
        return answer(request);
    };
}

// Modbus sends the CRC low byte first, the reverse of its registers. A CRC of 52677 is 0xCDC5, so
// the frame ends in C5 CD.
QByteArray WithCrc(QByteArray frame) {
    const uint16_t crc = Crc16Modbus(frame);
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

// The start values, unless a test keeps its own across two windows.
struct FreshStart {
    std::optional<SendStart> start;
    explicit FreshStart(bool fresh) {
        if (fresh) start.emplace();
    }
};

// The order of the members is the order of setting up: the start values exist before the form is
// built, the far end needs the rig's line, and the spy needs the form's engine. Destruction runs
// the other way, so the far end is gone before the line it reads.
struct ScriptRig {
    FreshStart start;
    ReceiveRig rig;
    FarEnd far{rig.line};
    ScriptWindow *window = nullptr;
    QSignalSpy ended{Parts(*rig.form).Scripts(), &ScriptEngine::ended};

    // Opens the window through the send box's menu, as a user would. A failure here is fatal,
    // since a test could do nothing useful with a rig whose window is missing.
    explicit ScriptRig(bool fresh = true) : start(fresh) {
        if (!PressInMenu(rig.form->Send_Box, QStringLiteral("U"))) qFatal("脚本(&U) chose nothing");
        window = Parts(*rig.form).ScriptsWindow();
        if (!QTest::qWaitForWindowExposed(window)) qFatal("the script window never showed");
    }
    TForm1 &Form() { return *rig.form; }
    ScriptEngine &Engine() { return *Parts(*rig.form).Scripts(); }
    // Types nothing: the script is put in the editor, then F9 as the user presses it.
    void Run(const char *source) {
        window->editor->setPlainText(QString::fromUtf8(source));
        window->activateWindow();
        // Key presses and focus go by the active window, so F9 is sent only once this one is
        // active. Run() does not wait for the script: End() does that.
        if (!QTest::qWaitForWindowActive(window)) qFatal("the script window never became active");
        window->editor->setFocus();
        QTest::keyClick(window->editor, Qt::Key_F9);
    }
    // How the run ended, once it has.
    std::optional<ScriptEngine::End> End(int timeoutMs = 5000) {
        // The signal may have come before this call, and wait() would then sit through the timeout
        // for another one, so the spy is looked at first. Taking the entry out lets the next End()
        // answer for the next run, which tests with two runs depend on.
        if (ended.isEmpty() && !ended.wait(timeoutMs)) return std::nullopt;
        return ended.takeFirst().at(0).value<ScriptEngine::End>();
    }
    QString Output() const { return window->OutputText(); }
};

// A macro and not a function, because QVERIFY2 returns from the function it stands in: here that
// has to be the test itself. End() is called once, as it uses up the recorded signal, and a
// failure shows the script's output.
#define END_IS(rig, how)                                                          \
    do {                                                                          \
        const auto end_ = (rig).End();                                            \
        QVERIFY2(end_.has_value(), qPrintable((rig).Output()));                   \
        QVERIFY2(*end_ == ScriptEngine::End::how, qPrintable((rig).Output()));    \
    } while (false)

}  // namespace

// Qt Test runs each private slot as a test and calls the slot named with _data first to get its
// rows. The class has no fields: a test builds what it needs as locals, so nothing is carried from
// one test or row to the next.
class ScriptTest : public QObject {
    Q_OBJECT
private slots:
    // The spies keep the signal's argument in a QVariant, and End() reads it back as this type, so
    // it is registered before the first rig is built.
    void initTestCase() { qRegisterMetaType<ScriptEngine::End>(); }

    // An AT dialog: the signal quality read from one reply goes into the
    // next command, also while the display is paused.
    void atDialogUsesParsedValue_data() {
        QTest::addColumn<bool>("paused");
        QTest::newRow("display shown") << false;
        QTest::newRow("display paused") << true;
    }
    void atDialogUsesParsedValue() {
        QFETCH(bool, paused);
        ScriptRig s;
        // The replies carry the blank lines and the OK of a real modem, so the script has to pick
        // its value out of surrounding text. An unknown command gets ERROR, which fails the
        // script's last assert.
        s.far.respond = Lines([](const QByteArray &request) -> QByteArray {
            if (request == "AT+CSQ") return "\r\n+CSQ: 17,99\r\n\r\nOK\r\n";
            if (request.startsWith("AT+LEVEL=")) return "\r\nOK\r\n";
            return "\r\nERROR\r\n";
        });
        // Pressed before the run, so both replies arrive while the display is paused.
        if (paused) QTest::mouseClick(s.Form().T_Stop, Qt::LeftButton);
        // The regex's first group comes back as the second result, the text "17". tonumber makes
        // it an integer, so doubling it gives 34 and not 34.0 in the command. The expect for OK in
        // between uses up the first reply's OK, so that it can't pass for the answer to the second
        // command.
        s.Run(R"(
serial.send("AT+CSQ\r")
local line, rssi = serial.expect({regex = "\\+CSQ: (\\d+),\\d+"}, 1000)
assert(line, "no answer to AT+CSQ")
serial.expect("OK", 1000)
serial.send("AT+LEVEL=" .. (tonumber(rssi) * 2) .. "\r")
assert(serial.expect("OK", 1000), "no OK")
print("rssi", rssi)
)");
        END_IS(s, Finished);
        // Needs no waiting: the second OK goes out only after the far end has read this request,
        // and the script can't finish without it.
        QVERIFY(s.far.got.contains("AT+LEVEL=34\r"));
        // Each send one operation of "TX:", as every send is.
        QCOMPARE(Terminal.TX_Total, 2);
        QVERIFY2(s.Output().contains(QStringLiteral("rssi\t17")), qPrintable(s.Output()));
        QVERIFY(s.Output().contains(QStringLiteral("开始运行")));
        QVERIFY(s.Output().contains(QStringLiteral("[结束] 完成")));
    }

    // A Modbus read: the request's CRC computed by the script, the reply's
    // checked; a spoiled reply fails the run at the check's line.
    void modbusReadChecksCrc_data() {
        QTest::addColumn<bool>("spoiled");
        QTest::newRow("reply intact") << false;
        QTest::newRow("reply spoiled") << true;
    }
    void modbusReadChecksCrc() {
        QFETCH(bool, spoiled);
        ScriptRig s;
        s.far.respond = [spoiled](QByteArray &pending) -> std::optional<QByteArray> {
            // A binary request has no end mark, so it is told by its length: six bytes of request
            // and two of CRC.
            if (pending.size() < 8) return std::nullopt;
            const QByteArray request = pending.left(8);
            pending.remove(0, 8);
            // A request with a wrong CRC gets a single "?", which can't match the nine-byte
            // pattern, so the script ends at "no reply".
            if (request != WithCrc(QByteArray::fromHex("010300000002"))) return "?";
            // Address 01, function 03, four bytes of data, then the registers high byte first:
            // 0x012C is 300 and 0x0190 is 400.
            QByteArray reply = WithCrc(QByteArray::fromHex("010304012C0190"));
            // Turns 2C into 2D after the CRC was added. Address, function and length stay as they
            // were, so the reply still matches the script's pattern and only the CRC check can
            // catch it.
            if (spoiled) reply[4] = char(reply[4] ^ 0x01);
            return reply;
        };
        // The pattern fixes three bytes and leaves six open: four of data and two of CRC. Lua
        // counts from 1, so the body is bytes 1 to 7, the CRC bytes 8 and 9, and the first
        // register starts at byte 4.
        s.Run(R"(
local request = unhex("01 03 00 00 00 02")
local crc = crc16_modbus(request)
serial.send(request .. string.char(crc & 0xFF, crc >> 8))
local reply = serial.expect({hex = "01 03 04 ?? ?? ?? ?? ?? ??"}, 1000)
assert(reply, "no reply")
local body, lo, hi = reply:sub(1, 7), reply:byte(8), reply:byte(9)
if crc16_modbus(body) ~= lo | (hi << 8) then error("CRC mismatch in " .. hex(reply)) end
print("registers", string.unpack(">I2I2", body, 4))
)");
        if (spoiled) {
            END_IS(s, Failed);
            QVERIFY2(s.Output().contains(QStringLiteral("未命名.lua:8: CRC mismatch in 01 03 04 01 2D")),
                     qPrintable(s.Output()));
        } else {
            END_IS(s, Finished);
            QVERIFY2(s.Output().contains(QStringLiteral("registers\t300\t400")), qPrintable(s.Output()));
        }
    }

    // The board answers only the second try: the first expect times out.
    void expectTimesOutThenRetries() {
        ScriptRig s;
        int tries = 0;
        // The count goes up only for a PING, and only the second one is answered. The others get
        // an empty answer, so they are used up in silence.
        s.far.respond = Lines([&](const QByteArray &request) -> QByteArray {
            return request == "PING" && ++tries == 2 ? "PONG\r\n" : "";
        });
        s.Run(R"(
for try = 1, 3 do
  serial.send("PING\r")
  if serial.expect("PONG", 300) then print("answered on try " .. try) return end
  print("timed out")
end
error("never answered")
)");
        END_IS(s, Finished);
        // The two lines have to follow each other directly: the first try waited its 300 ms in
        // vain and the second was answered.
        QVERIFY2(s.Output().contains(QStringLiteral("timed out\nanswered on try 2")), qPrintable(s.Output()));
    }

    // A loop that does no I/O leaves the window answering, and each way of
    // stopping it ends it, with that said.
    void endlessLoopStops_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("said");
        QTest::newRow("停止") << "button" << QStringLiteral("已停止, 用时");
        QTest::newRow("window closed") << "window" << QStringLiteral("已停止 (窗口已关闭)");
        QTest::newRow("port closed") << "port" << QStringLiteral("已停止 (串口已关闭)");
    }
    void endlessLoopStops() {
        QFETCH(QString, how);
        QFETCH(QString, said);
        ScriptRig s;
        s.Run("local n = 0\nwhile true do n = n + 1 end\n");
        QTRY_VERIFY(s.Engine().Running());
        // The window answers meanwhile: a timer fires, typed keys arrive.
        bool fired = false;
        // The timer can fire only if the event loop gets its turn while the Lua loop computes.
        QTimer::singleShot(20, s.window, [&] { fired = true; });
        QTRY_VERIFY_WITH_TIMEOUT(fired, 2000);
        TypeIntoBox(s.Form(), QStringLiteral("typed"));
        QCOMPARE(BoxBytes(s.Form()), QByteArray("typed"));
        // Shows that the script is still going after the typing, so that what stops it is the step
        // below and not an earlier end.
        QVERIFY(s.Engine().Running());
        if (how == "button") QTest::mouseClick(s.window->stopButton, Qt::LeftButton);
        else if (how == "window") s.window->close();
        else QTest::mouseClick(s.Form().U_OPEN, Qt::LeftButton);
        END_IS(s, Stopped);
        QVERIFY(!s.Engine().Running());
        QVERIFY2(s.Output().contains(said), qPrintable(s.Output()));
    }

    // "运行" while a script runs asks whether to stop it.
    void runWhileRunningAsks() {
        ScriptRig s;
        s.Run("while true do end");
        QTRY_VERIFY(s.Engine().Running());
        // First the answer is no: one question has been asked, no end is reported, and the first
        // script runs on.
        s.rig.prompts.answer = false;
        QTest::keyClick(s.window->editor, Qt::Key_F9);
        QCOMPARE(s.rig.prompts.questions.size(), 1);
        QVERIFY(s.ended.isEmpty());
        s.rig.prompts.answer = true;
        // The text is replaced while the first script is still running. The output checked below
        // shows that the new run takes the editor's text as it stands when the button is pressed.
        s.window->editor->setPlainText(QStringLiteral("print('second')"));
        QTest::mouseClick(s.window->runButton, Qt::LeftButton);
        // Two ends in this order: the first run is stopped before the second one finishes. Each
        // END_IS takes one of them from the spy.
        END_IS(s, Stopped);
        END_IS(s, Finished);
        QVERIFY2(s.Output().contains(QStringLiteral("second")), qPrintable(s.Output()));
    }

    // What goes wrong ends the run with its message and line; the program goes on.
    void errorsEndTheRun_data() {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QString>("said");
        QTest::newRow("runtime error") << QByteArray("local x = 1\n\nlocal y = x.field.more\n")
                                       << QStringLiteral("未命名.lua:3: attempt to index");
        QTest::newRow("syntax error") << QByteArray("print('a')\nif then\n") << QStringLiteral("未命名.lua:2:");
        QTest::newRow("bad regex") << QByteArray("\nserial.expect({regex = '(unclosed'}, 10)\n")
                                   << QStringLiteral("未命名.lua:2: bad pattern: 正则表达式有误");
        QTest::newRow("bad hex pattern") << QByteArray("serial.expect({hex = '01 0G'}, 10)")
                                         << QStringLiteral("未命名.lua:1: bad pattern: 十六进制模式中的 \"0G\"");
        QTest::newRow("wrong argument") << QByteArray("serial.send({})")
                                        << QStringLiteral("未命名.lua:1: bad argument #1 to 'send'");
        QTest::newRow("unknown set field") << QByteArray("serial.set{bauds = 9600}")
                                           << QStringLiteral("unknown field 'bauds'");
        // Every string is over 4096 bytes and stays in the table, so nothing can be collected. The
        // limit is met after some 65,000 rounds, far short of 1e9.
        QTest::newRow("memory without end")
            << QByteArray("local t = {}\nfor i = 1, 1e9 do t[i] = string.rep('x', 4096) .. i end\n")
            << QStringLiteral("内存用量超过 256 MB 的上限");
        // The call has to end the script alone: a real exit would take the test program down with
        // it.
        QTest::newRow("os.exit with failure") << QByteArray("os.exit(3)") << QStringLiteral("os.exit(3)");
    }
    void errorsEndTheRun() {
        QFETCH(QByteArray, source);
        QFETCH(QString, said);
        ScriptRig s;
        s.Run(source.constData());
        // Waits longer than the usual 5 seconds, since the row that fills the memory has to
        // allocate 256 MB first.
        const auto end = s.End(20000);
        QVERIFY2(end && *end == ScriptEngine::End::Failed, qPrintable(s.Output()));
        QVERIFY2(s.Output().contains(QStringLiteral("[结束] 出错: ") + said) || s.Output().contains(said),
                 qPrintable(s.Output()));
        // By the time the end is reported, nothing the script allocated is still counted, even
        // after the run that hit the limit.
        QCOMPARE(s.Engine().MemoryUsed(), std::size_t(0));
        // The next run starts afresh.
        s.Run("print('after')");
        END_IS(s, Finished);
    }

    // The globals and the reads, as a script sees them.
    void helpersAnswer_data() {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QString>("printed");
        // The doubled backslashes leave Lua its own decimal escapes: \1 is 01, \255 is FF, and "A"
        // is 41.
        QTest::newRow("hex") << QByteArray("print(hex('\\1\\255A'))") << QStringLiteral("01 FF 41");
        QTest::newRow("unhex") << QByteArray("print(unhex('0x01,ff 41') == '\\1\\255A')") << QStringLiteral("true");
        // A lone digit is half a byte. The refusal comes back as nil and a message, and the script
        // goes on.
        QTest::newRow("unhex refused") << QByteArray("print(unhex('1'))")
                                       << QStringLiteral("nil\t不是十六进制");
        // The sum is 258, which leaves 2 in eight bits. The XOR is 1 ^ 2 = 3, then 3 ^ 255 = 252.
        // The CRC is 0xCDC5, or 52677.
        QTest::newRow("checksums") << QByteArray("print(sum8('\\1\\2\\255'), xor8('\\1\\2\\255'), crc16_modbus(unhex('01 03 00 00 00 0A')))")
                                   << QStringLiteral("2\t252\t52677");
        // The second part of the reply has no line end, so the second read_line waits out its 50
        // ms and gives nil.
        QTest::newRow("read_line strips its end")
            << QByteArray("serial.send('echo\\r')\nprint(serial.read_line(1000), serial.read_line(50))")
            << QStringLiteral("first line\tnil");
        // The reply is 18 bytes: 10 of text, CR LF, and 6 more. Five go to the first read, and the
        // second gives the remaining 13 when its time is up, though it asked for 100.
        QTest::newRow("read waits for n")
            << QByteArray("serial.send('echo\\r')\nprint(serial.read(5, 1000), #serial.read(100, 100))")
            << QStringLiteral("first\t13");
        // The sleep lets all 18 bytes come in before the flush, which gives their number.
        QTest::newRow("flush drops what came")
            << QByteArray("serial.send('echo\\r')\nsleep(300)\nprint(serial.flush(), serial.read(1, 50))")
            << QStringLiteral("18\tnil");
        // Asks for 59 and not 60, as both times are whole milliseconds and rounding can take one
        // off the difference.
        QTest::newRow("sleep lets time pass")
            << QByteArray("local t = now_ms()\nsleep(60)\nprint(now_ms() - t >= 59)") << QStringLiteral("true");
        QTest::newRow("coroutines wait too")
            << QByteArray("local co = coroutine.wrap(function() serial.send('echo\\r') coroutine.yield(serial.read_line(1000)) return 'done' end)\nprint(co(), co())")
            << QStringLiteral("first line\tdone");
        // Long computing inside a coroutine is cut into slices the coroutine's own yields never see.
        QTest::newRow("coroutines compute in slices")
            << QByteArray("local co = coroutine.wrap(function()\n"
                          "  for i = 1, 3 do local x = 0 for k = 1, 3e6 do x = x + k end coroutine.yield(i) end\n"
                          "  return 'end' end)\nprint(co(), co(), co(), co())")
            << QStringLiteral("1\t2\t3\tend");
        QTest::newRow("modem lines on a pty") << QByteArray("print(serial.dtr(false))")
                                              << QStringLiteral("nil\t不可用");
        QTest::newRow("break") << QByteArray("print(serial.brk(20))") << QStringLiteral("true");
        // A setting the driver refuses gives nil and a message, unlike an unknown field name,
        // which ends the run with an error.
        QTest::newRow("set refused by the driver") << QByteArray("print(serial.set{parity = 'even'})")
                                                   << QStringLiteral("nil\t设置不正确");
    }
    void helpersAnswer() {
        QFETCH(QByteArray, source);
        QFETCH(QString, printed);
        ScriptRig s;
        s.far.respond = Lines([](const QByteArray &request) -> QByteArray {
            return request == "echo" ? "first line\r\nsecond" : "";
        });
        s.Run(source.constData());
        END_IS(s, Finished);
        QVERIFY2(s.Output().contains(printed), qPrintable(s.Output()));
    }

    // sendln ends the text as the send box's 行尾 says.
    void sendlnUsesTheBoxEnding() {
        ScriptRig s;
        QVERIFY(PressInMenu(s.Form().Send_Box, QStringLiteral("LC")));
        // The sleep keeps the run going while the far end reads the bytes, so they can be compared
        // below without retrying.
        s.Run("serial.sendln('one')\nsleep(100)");
        END_IS(s, Finished);
        QCOMPARE(s.far.got, QByteArray("one\r"));
    }

    // serial.set changes the line as the rate list does, and the list shows it.
    void setChangesTheLine() {
        ScriptRig s;
        // The assert makes a refused setting fail the run, and the send afterwards shows that the
        // line still carries data at the new rate.
        s.Run("assert(serial.set{baud = 115200, stop_bits = 2})\nserial.send('x')");
        END_IS(s, Finished);
        QCOMPARE(s.rig.line.Speed(), speed_t(B115200));
        QVERIFY(s.rig.line.TwoStopBits());
        QCOMPARE(s.Form().U_Bond->currentText(), QStringLiteral("115200"));
        // Retried, because the script may finish before the far end's notifier has had its turn.
        QTRY_COMPARE(s.far.got, QByteArray("x"));
    }

    // plot() feeds the open plot window one sample a call, and opens none.
    void plotFeedsThePlot_data() {
        QTest::addColumn<bool>("open");
        QTest::newRow("plot open") << true;
        QTest::newRow("plot closed") << false;
    }
    void plotFeedsThePlot() {
        QFETCH(bool, open);
        ScriptRig s;
        if (open) Parts(s.Form()).Plot().Open();
        s.Run("for i = 1, 5 do plot(i, i * i) end");
        END_IS(s, Finished);
        if (!open) {
            // Checked after five calls of plot(), so none of them has made a window.
            QVERIFY(!Parts(s.Form()).Plot().Window());
            return;
        }
        const SampleStore &store = Parts(s.Form()).Plot().Window()->Store();
        QCOMPARE(store.Size(), qint64(5));
        QCOMPARE(store.Channels(), 2);
        // Channels count from 0, so 1 is the second argument, and the last sample is the one for i
        // = 5: 5 * 5 = 25.
        QCOMPARE(store.Value(1, store.End() - 1), 25.0);
    }

    // A script's send during a transfer waits for its end; none goes between the blocks.
    void sendWaitsForTransfer() {
        ScriptRig s;
        QTemporaryDir here, there;
        QFile file(here.filePath(QStringLiteral("a.bin")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(6000, 'z'));
        file.close();
        FarProgram peer;
        // 6000 bytes at this rate take about half a second, which leaves time to start the script
        // while the blocks are still going.
        peer.bytesPerSecond = 11520;
        // Two readers on one descriptor would each get part of the bytes, and the transfer would
        // lose the answers it waits for.
        s.far.notifier.setEnabled(false);  // the line is rb's
        QVERIFY2(peer.Start(s.rig.line.master, {"rb", "-b"}, there.path()), qPrintable(peer.Error()));
        bool sentDuring = false, sentAfter = false;
        QObject::connect(Parts(s.Form()).Sender(), &SendPath::sent, s.window, [&](QByteArrayView, SendSource source) {
            // Sends from other sources are passed over. For the script's own, the state of the
            // transfer at that moment decides which flag is set.
            if (source != SendSource::Script) return;
            (Parts(s.Form()).Transfer()->Active() ? sentDuring : sentAfter) = true;
        });
        ActivePrompts().choose = [](const ChoiceRequest &) { return std::optional<Choice>({0, false}); };
        ActivePrompts().openFiles = [&](const FileRequest &) { return QStringList{file.fileName()}; };
        QVERIFY(PressInMenu(s.Form().Send_Box, QStringLiteral("XY")));
        // The script may start only once the transfer is active, or its send could go out before
        // the first block and prove nothing.
        QTRY_VERIFY(Parts(s.Form()).Transfer()->Active());
        s.Run("serial.send('after the transfer')");
        QTRY_VERIFY(s.Engine().Running());
        QTRY_VERIFY_WITH_TIMEOUT(!Parts(s.Form()).Transfer()->Active(), 30000);
        END_IS(s, Finished);
        QVERIFY(!sentDuring);
        // Needed beside the check above, which would also hold if the send had never gone out.
        QVERIFY(sentAfter);
        peer.Wait(5000);
    }

    // "打开", "另存为" and "保存" go through the file boxes; the recent list
    // offers what was opened or saved, and the window's place is kept.
    void filesRecentAndPlace() {
        // Declared before both rigs, which are built with false and so make no start values of
        // their own. What the first window saves is there for the second to find.
        SendStart start;
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("first.lua")), second = dir.filePath(QStringLiteral("second.lua"));
        QFile f(first);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("print('中文')\n");
        f.close();
        {
            ScriptRig s(false);
            ActivePrompts().openFile = [&](const FileRequest &) { return std::optional<QString>(first); };
            QTest::mouseClick(s.window->openButton, Qt::LeftButton);
            QCOMPARE(s.window->editor->toPlainText(), QStringLiteral("print('中文')\n"));
            // Makes the text differ from the file, which is what brings up the question below.
            s.window->editor->appendPlainText(QStringLiteral("print(2)"));
            // Another file over unsaved changes asks first; no keeps them.
            s.rig.prompts.answer = false;
            QTest::mouseClick(s.window->openButton, Qt::LeftButton);
            QCOMPARE(s.rig.prompts.questions.size(), 1);
            QVERIFY(s.window->editor->toPlainText().endsWith(QStringLiteral("print(2)")));
            ActivePrompts().saveFile = [&](const FileRequest &) { return std::optional<QString>(second); };
            QTest::mouseClick(s.window->saveAsButton, Qt::LeftButton);
            QFile saved(second);
            QVERIFY(saved.open(QIODevice::ReadOnly));
            // Compared as bytes, so the Chinese text has to be written as UTF-8.
            QCOMPARE(saved.readAll(), s.window->editor->toPlainText().toUtf8());
            s.window->editor->appendPlainText(QStringLiteral("print(3)"));
            QTest::mouseClick(s.window->saveButton, Qt::LeftButton);  // to the same file, no box
            saved.close();  // written anew, whole: a new file
            QVERIFY(saved.open(QIODevice::ReadOnly));
            QVERIFY(saved.readAll().endsWith("print(3)"));
            s.Run(s.window->editor->toPlainText().toUtf8().constData());
            END_IS(s, Finished);
            QVERIFY2(s.Output().contains(QStringLiteral("中文\n2\n3")), qPrintable(s.Output()));
            s.window->setGeometry(140, 100, 700, 500);
            s.window->close();
        }
        ScriptRig again(false);
        QCOMPARE(again.window->geometry(), QRect(140, 100, 700, 500));
        QMenu *recent = again.window->recentButton->menu();
        QStringList offered;
        // The signal a menu gives just before it opens. Giving it by hand brings the list up to
        // date without a popup on the screen.
        emit recent->aboutToShow();
        for (QAction *a : recent->actions()) offered << a->text();
        // Newest first: the file saved last stands above the one opened earlier. The "&" makes the
        // number the entry's shortcut key.
        QCOMPARE(offered, (QStringList{QStringLiteral("&1 ") + QDir::toNativeSeparators(QFileInfo(second).absoluteFilePath()),
                                       QStringLiteral("&2 ") + QDir::toNativeSeparators(QFileInfo(first).absoluteFilePath())}));
        recent->actions().at(1)->trigger();
        QCOMPARE(again.window->FileName(), first);
    }

    // A command-list entry that is a script: its row's "发送" runs it; as a
    // step of a sequence it is refused before anything goes.
    void commandEntryRunsScript() {
        SendStart start;
        QTemporaryDir dir;
        QFile script(dir.filePath(QStringLiteral("board.lua")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("serial.send('from the list')\nprint('ran')\n");
        script.close();
        // The list has to be on disk before the rig below builds the form. For a script entry,
        // "content" holds the path of the file and not bytes to send.
        const QString list = start.options.dir.filePath(QStringLiteral("Serovik/commands.json"));
        QDir().mkpath(QFileInfo(list).absolutePath());
        QFile f(list);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(QJsonObject{{"groups", QJsonArray{QJsonObject{
                                  {"name", "g"},
                                  {"entries", QJsonArray{QJsonObject{{"name", "check"},
                                                                     {"content", script.fileName()},
                                                                     {"format", "script"}}}}}}}})
                    .toJson());
        f.close();
        // A plain ReceiveRig, since ScriptRig would open the script window itself. Here it has to
        // appear because the entry was run, as checked below.
        ReceiveRig rig;
        FarEnd far(rig.line);
        QSignalSpy ended(Parts(*rig.form).Scripts(), &ScriptEngine::ended);
        QVERIFY(PressInMenu(rig.form->Send_Box, QStringLiteral("O")));
        CommandWindow *w = Parts(*rig.form).CommandsWindow();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QCOMPARE(w->Table(0)->topLevelItem(0)->text(2), QStringLiteral("脚本"));
        // Column 5 holds the row's send button. visualRect() counts from the viewport's corner, so
        // the click goes to the viewport and not to the table.
        const QRect send = w->Table(0)->visualRect(w->Table(0)->model()->index(0, 5));
        QTest::mouseClick(w->Table(0)->viewport(), Qt::LeftButton, {}, send.center());
        QVERIFY(ended.wait(5000));
        QCOMPARE(ended.at(0).at(0).value<ScriptEngine::End>(), ScriptEngine::End::Finished);
        QTRY_COMPARE(far.got, QByteArray("from the list"));
        QVERIFY(Parts(*rig.form).ScriptsWindow()->isVisible());
        QVERIFY(Parts(*rig.form).ScriptsWindow()->OutputText().contains(QStringLiteral("board.lua")));
        QTest::mouseClick(w->run, Qt::LeftButton);
        // One error and no sequence running: the step was refused before the start.
        QCOMPARE(rig.prompts.Errors().size(), 1);
        QVERIFY2(rig.prompts.Errors().at(0).contains(QStringLiteral("是脚本")), qPrintable(rig.prompts.Errors().at(0)));
        QVERIFY(!Parts(*rig.form).CommandsRun()->Running());

        // The editor picks the file for a script entry, and refuses a path that names none.
        QTest::mouseClick(w->addEntry, Qt::LeftButton);
        EntryDialog *d = nullptr;
        // The window may own more than one such dialog, so the one on the screen is taken.
        for (EntryDialog *open : w->findChildren<EntryDialog *>())
            if (open->isVisible()) d = open;
        QVERIFY(d);
        QVERIFY(!d->payload.browse->isVisible());
        // The enum's value serves as the list's index, so the formats in the box have to stand in
        // the enum's order.
        d->payload.format->setCurrentIndex(int(PayloadFormat::Script));
        QVERIFY(d->payload.browse->isVisible());
        d->payload.content->setPlainText(dir.filePath(QStringLiteral("missing.lua")));
        d->accept();
        // accept() was refused and the dialog stays open, so the same one is used again below with
        // a path that exists.
        QVERIFY(d->isVisible());
        QVERIFY2(rig.prompts.Messages().last().contains(QStringLiteral("找不到脚本文件")), qPrintable(rig.prompts.Messages().last()));
        ActivePrompts().openFile = [&](const FileRequest &) { return std::optional<QString>(script.fileName()); };
        QTest::mouseClick(d->payload.browse, Qt::LeftButton);
        QCOMPARE(d->payload.content->toPlainText(), script.fileName());
        d->accept();
        QTRY_VERIFY(!d->isVisible());
        QFile saved(list);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // Entry 1 is the new one, behind "check". A missing step in this chain gives an empty
        // object, so a list that was not saved fails the comparisons below.
        const QJsonObject added = QJsonDocument::fromJson(saved.readAll())[QStringLiteral("groups")][0][QStringLiteral("entries")][1].toObject();
        QCOMPARE(added[QStringLiteral("format")].toString(), QStringLiteral("script"));
        QCOMPARE(added[QStringLiteral("content")].toString(), script.fileName());
    }

    // --script FILE --exit: the program runs the script on the device given
    // and ends with it, 0 when it finished and 1 when it failed.
    void commandLineExitCode_data() {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("printed");
        // The device named "loop" gives back what is sent, so the script can expect its own
        // "ping".
        QTest::newRow("finished") << QByteArray("serial.send('ping')\nprint(serial.expect('ping', 1000))") << 0
                                  << QByteArray("ping\n");
        QTest::newRow("failed") << QByteArray("print('before')\nerror('board check failed')") << 1
                                << QByteArray("before\n");
    }
    void commandLineExitCode() {
        QFETCH(QByteArray, source);
        QFETCH(int, code);
        QFETCH(QByteArray, printed);
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("check.lua")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(source);
        f.close();
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Gives the program a settings directory of its own, so the run neither depends on the
        // user's settings nor changes them.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(SEROVIK_PROGRAM),
                      {QStringLiteral("--script"), f.fileName(), QStringLiteral("--exit"), QStringLiteral("loop")});
        QVERIFY(program.waitForFinished(20000));
        // Checked before the code, as exitCode() means something only after a normal exit.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), code);
        // Compared whole: standard output holds what the script printed and nothing else. The
        // error message goes to standard error.
        QCOMPARE(program.readAllStandardOutput(), printed);
        const QByteArray errors = program.readAllStandardError();
        if (code) QVERIFY2(errors.contains("check.lua:2: board check failed"), errors.constData());
    }
};

QTEST_MAIN(ScriptTest)
#include "tst_script.moc"
