// SPDX-License-Identifier: MIT
// "文件传输" against lrzsz on the far end of a pseudo-terminal: every variant
// both ways, byte for byte, through a clean and a noisy line; cancelled; a
// hostile YMODEM name; a file that is there already.
#include "FileBytes.h"
#include "CleanStart.h"
#include "ReceiveRig.h"
#include "FarProgram.h"
#include "FormParts.h"
#include "base/Controls.h"
#include "OptionsSandbox.h"
#include "commands/CommandWindow.h"
#include "plot/PlotMenu.h"
#include "plot/PlotWindow.h"
#include "transfer/FileTransfer.h"
#include "transfer/Modem.h"
#include "transmit/SendPath.h"

#include "SendMenuRig.h"
#include "MenuLetters.h"

#include <QHelpEvent>
#include <QLabel>
#include <QProgressDialog>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolTip>
#include <QTreeWidget>

#include <random>

namespace {

// The last byte is the one changed, so that a strip of trailing 0x1A gives back exactly the file
// written. Size 0 is a real case here, and the n > 0 test keeps back() off an empty array.
QByteArray Random(qsizetype n, unsigned seed) {
    QByteArray b = RandomBytes(n, seed);
    if (n > 0 && b.back() == 0x1A) b.back() = 0;  // XMODEM's padding would hide a last 0x1A
    return b;
}

// XMODEM keeps the padding of the last block: the file, then only 0x1A.
bool PaddedCopy(const QByteArray &got, const QByteArray &file) {
    // startsWith() comes first because it proves got is at least as long as file, which the size
    // difference and sliced() rely on. The largest block is 1024 bytes, so padding is at most
    // 1023: 1000 bytes arrive as 1024 with 24 of padding, and 1024 bytes arrive with none.
    return got.startsWith(file) && got.size() - file.size() < 1024 &&
           got.sliced(file.size()).count('\x1a') == got.size() - file.size();
}

// The byte count under a counter's tooltip ("已接收 N 字节").
qint64 CountedBytes(QWidget *counter) {
    // The count is read through the tooltip, as a user would see it. sendEvent() returns once the
    // event is handled, so the text can be read on the next line. In "已接收 1065 字节" the second
    // space-separated field is the number; text in another form gives 0 from toLongLong().
    QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), counter->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(counter, &hover);
    const QString text = QToolTip::text();
    QToolTip::hideText();
    return text.section(QLatin1Char(' '), 1, 1).toLongLong();
}

// A YMODEM block 0 naming a file.
QByteArray HeaderBlock(const QByteArray &fields) {
    // Up to 127 bytes of fields go in a 128-byte block, which leaves at least one '\0' of padding
    // to end the last field. From 128 on the block is 1024 bytes: a 250-byte name, its '\0' and
    // "100000" make 257 and take the long one. The padding is '\0' here, not the 0x1A of data
    // blocks.
    return modem::Frame(0, fields, fields.size() > 127 ? 1024 : 128, modem::Check::Crc, '\0');
}

// One window, one pseudo-terminal and two folders for a test. Members go in reverse order of
// declaration: the far program first, then the window, then the folders and the options, so
// neither the program nor the window outlives the folders it works in.
struct Rig {
    OptionsSandbox options;
    QTemporaryDir here, far;  // our folder, the far end's
    // Optional so that the window is not built with the other members: the constructor body first
    // has to put the command file in its place.
    std::optional<ReceiveRig> window;
    FarProgram peer;
    // commands: the command list the window starts with, as its file holds it.
    explicit Rig(const QByteArray &commands = {}) {
        // The order matters: clean state, then the command file inside the sandbox's folder, then
        // the window, which takes its command list at its start. A file written after emplace()
        // would come too late for that.
        CleanStart();
        if (!commands.isEmpty()) {
            const QString path = options.dir.filePath(QStringLiteral("Serovik/commands.json"));
            QDir().mkpath(QFileInfo(path).absolutePath());
            Write(path, commands);
        }
        window.emplace();
    }
    TForm1 &Form() { return *window->form; }
    FileTransfer *Transfer() { return Parts(Form()).Transfer(); }
    TestPrompts &Prompts() { return window->prompts; }
    // The program runs in the far folder, so bare names in argv such as "got.bin" are files there,
    // and its terminal is the line the window has open. On failure the reason is logged and also
    // stays in peer.Error() for START_PEER.
    bool StartPeer(const QStringList &argv) {
        if (!peer.Start(window->line.master, argv, far.path())) {
            qWarning("%s", qPrintable(peer.Error()));
            return false;
        }
        return true;
    }
    // Chooses the entry of "文件传输" by its letter; the dialogs answer as given.
    bool Choose(char letter, int variant = 0, bool strip = false) {
        // The two values are captured by copy, as the answer is called after this line and may
        // outlive the call. The keys are a path through the menu: 'S' gives "XS", X for the
        // submenu and S for its entry. File and folder answers have to be set before Choose(),
        // since the dialogs come up while the entry is being handled.
        ActivePrompts().choose = [variant, strip](const ChoiceRequest &) { return std::optional<Choice>({variant, strip}); };
        return PressInMenu(Form().Send_Box, QStringLiteral("X") + QLatin1Char(letter));
    }
    // The one box the transfer ends in.
    QString Outcome(int timeoutMs = 120000) {
        // Both conditions are needed: no box yet means no result, and a box while the transfer is
        // active is not its end. When the time runs out the code goes on, and with no box the
        // caller gets "0 boxes: " and the far end's log, which fails its check with something to
        // read.
        WaitFor([&] { return !Transfer()->Active() && !Prompts().Messages().isEmpty(); }, timeoutMs);
        const QStringList m = Prompts().Messages();
        if (m.size() == 1) return m[0];
        // The far end's log says what it saw.
        return QStringLiteral("%1 boxes: %2\n%3").arg(m.size()).arg(m.join(QStringLiteral(" / ")), QString::fromLocal8Bit(peer.Log()));
    }
    // The window's loop keeps running meanwhile: what the port still holds goes out.
    int PeerEnd() {
        // Wait(0) does not block and gives a negative value while the program runs. If it has not
        // ended in 20 s the result is still -1, which fails the tests that want 0 as well as the
        // one that wants more than 0.
        int status = -1;
        WaitFor([&] { return (status = peer.Wait(0)) >= 0; }, 20000);
        return status;
    }
};

// A macro, because QVERIFY2 returns from the function it stands in and that has to be the test
// itself. It is variadic because the preprocessor splits a braced list at its commas: {"rb", "-b"}
// would otherwise count as two arguments.
#define START_PEER(rig, ...) QVERIFY2((rig).StartPeer(__VA_ARGS__), qPrintable((rig).peer.Error()))

}  // namespace

// The usual course of a test: write the files, start the far program, set the answers to the
// dialogs, Choose(), take the Outcome(), then PeerEnd(), and compare the files last. The Rig is
// local to each test, so no window, folder or program is carried over. Tests that need exact bytes
// on the line start no program and play the far end themselves through PtyLine.
class TransferPeersTest : public QObject {
    Q_OBJECT
private slots:
    void menuLettersAreUnique() {
        Rig rig;
        QStringList top, sub;
        for (const MenuItem &i : MenuItems(rig.Form().Send_Box)) top << i.text;
        for (const MenuItem &i : MenuItems(rig.Form().Send_Box, "X")) sub << i.text;
        QVERIFY(top.contains(QStringLiteral("文件传输(&X)")));
        // The whole list is compared, order included. The letters in it are the ones Choose()
        // presses, so a changed letter has to be changed in the tests below too.
        QCOMPARE(sub, (QStringList{"XMODEM发送(&S)...", "XMODEM接收(&V)...", "YMODEM发送(&Y)...", "YMODEM接收(&M)...",
                          "ZMODEM发送(&Z)...", "ZMODEM接收(&N)...", "自动ZMODEM(&A)"}));
        QCOMPARE(SharedLetter(top), QString());
        QCOMPARE(SharedLetter(sub), QString());
    }

    void xmodemSendToRx_data() {
        QTest::addColumn<QString>("rxCheck");  // rx's option: "-c" asks CRC, none the checksum
        QTest::addColumn<int>("variant");      // 0: 128-byte blocks, 1: 1K
        QTest::addColumn<int>("size");
        // Twelve rows. 1000 bytes need padding and 1024 fill their blocks exactly. 100000 bytes
        // are 782 blocks of 128, more than the one-byte block number can count, so it wraps round;
        // in 1K blocks they are 98 and it does not.
        for (const auto &[name, check] : {std::pair{"checksum", ""}, std::pair{"CRC", "-c"}})
            for (const int variant : {0, 1})
                for (const int size : {1000, 1024, 100000})
                    QTest::addRow("%s, %s, %d bytes", name, variant ? "1K" : "128", size)
                        << QString::fromLatin1(check) << variant << size;
        // A file with no bytes has no data block to send, so this row covers a transfer that goes
        // straight to its end.
        QTest::newRow("CRC, 1K, empty") << QStringLiteral("-c") << 1 << 0;
    }
    void xmodemSendToRx() {
        QFETCH(QString, rxCheck);
        QFETCH(int, variant);
        QFETCH(int, size);
        Rig rig;
        const QByteArray file = Random(size, unsigned(size));
        Write(rig.here.filePath("image.bin"), file);
        // XMODEM sends no file name, so rx has to be given one on its command line; "-b" asks for
        // binary, without which line ends could be converted and the byte comparison would mean
        // nothing.
        QStringList argv{"rx", "-b"};
        if (!rxCheck.isEmpty()) argv << rxCheck;
        START_PEER(rig, argv << "got.bin");
        ActivePrompts().openFile = [&](const FileRequest &) { return std::optional<QString>(rig.here.filePath("image.bin")); };
        QVERIFY(rig.Choose('S', variant));
        const QString outcome = rig.Outcome();
        QVERIFY2(outcome.contains(QStringLiteral("XMODEM 发送完成")), qPrintable(outcome + rig.peer.Log()));
        // The box tells what our side believes. The exit status tells that rx, too, saw a proper
        // end, and once it has ended its file is complete and can be read.
        QCOMPARE(rig.PeerEnd(), 0);
        QVERIFY(PaddedCopy(Read(rig.far.filePath("got.bin")), file));
        // The far end's answers were the transfer's, not the display's.
        QVERIFY(rig.window->Shown().isEmpty());
    }

    void xmodemReceiveFromSx_data() {
        QTest::addColumn<int>("variant");  // 0: CRC first, 1: checksum
        QTest::addColumn<bool>("oneK");
        QTest::addColumn<bool>("strip");
        QTest::addColumn<int>("size");
        for (const int variant : {0, 1})
            for (const bool oneK : {false, true})
                for (const int size : {1000, 1024})
                    QTest::addRow("%s, %s, %d bytes", variant ? "checksum" : "CRC", oneK ? "1K" : "128", size)
                        << variant << oneK << false << size;
        // The file is 1000 bytes and arrives as 1024. With strip on, the 24 bytes of 0x1A at the
        // end have to go and nothing else, so this row is compared for equality.
        QTest::newRow("CRC, strip 0x1A") << 0 << false << true << 1000;
    }
    void xmodemReceiveFromSx() {
        QFETCH(int, variant);
        QFETCH(bool, oneK);
        QFETCH(bool, strip);
        QFETCH(int, size);
        Rig rig;
        // The file has to be there before sx starts, as sx opens it by name.
        const QByteArray file = Random(size, unsigned(size) + 1);
        Write(rig.far.filePath("out.bin"), file);
        START_PEER(rig, oneK ? QStringList{"sx", "-b", "-k", "out.bin"} : QStringList{"sx", "-b", "out.bin"});
        const QString target = rig.here.filePath("in.bin");
        ActivePrompts().saveFile = [&](const FileRequest &) { return std::optional<QString>(target); };
        QVERIFY(rig.Choose('V', variant, strip));
        const QString outcome = rig.Outcome();
        QVERIFY2(outcome.contains(QStringLiteral("XMODEM 接收完成")), qPrintable(outcome));
        QCOMPARE(rig.PeerEnd(), 0);
        const QByteArray got = Read(target);
        // XMODEM tells no length, so without strip the padding stays and PaddedCopy() is the
        // strictest check there is. With strip the copy has to be exact, which Random() makes
        // possible by not ending a file in 0x1A.
        if (strip) QCOMPARE(got, file);
        else QVERIFY(PaddedCopy(got, file));
        QVERIFY(rig.window->Shown().isEmpty());
        // The line's bytes are counted, blocks and all, and the answers to them.
        QVERIFY(CountedBytes(rig.Form().RXCount) > got.size());
        // The least case is one 1K block: one ask, one ACK for the block and one for the end make
        // 3. The same file in 128-byte blocks is eight blocks and so more answers, hence a lower
        // bound and not an equality.
        QVERIFY(CountedBytes(rig.Form().TXCount) >= 3);  // the ask, an ACK per block, the last ACK
        // Hidden files are listed too, so anything left beside the finished file under another
        // name fails here.
        QVERIFY(QDir(rig.here.path()).entryList(QDir::Files | QDir::Hidden) == QStringList{"in.bin"});
    }

    void ymodemSendToRb_data() {
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<qint64>("spoilEvery");
        QTest::newRow("two files") << QList<int>{1000, 5000} << qint64(0);
        // YMODEM's block 0 carries the length, so padding can be cut and these sizes have to come
        // back exactly: none at all, one full short block, and 2048, which fills 1K blocks to the
        // last byte.
        QTest::newRow("empty, exact blocks") << QList<int>{0, 128, 2048} << qint64(0);
        // rb answers a spoiled block only after a second of silence: a few prove the recovery.
        QTest::newRow("128 KiB through noise") << QList<int>{128 << 10} << qint64(40000);
    }
    void ymodemSendToRb() {
        QFETCH(QList<int>, sizes);
        QFETCH(qint64, spoilEvery);
        Rig rig;
        QStringList paths;
        for (int i = 0; i < sizes.size(); ++i) {
            // The seed changes with i, so the contents differ from file to file and a mix-up
            // within the batch shows in the comparison.
            paths << rig.here.filePath(QStringLiteral("f%1.bin").arg(i));
            Write(paths.back(), Random(sizes[i], unsigned(i + 3)));
        }
        // Set before the program is started, so that it holds from the first byte on.
        rig.peer.spoilEvery = spoilEvery;
        START_PEER(rig, {"rb", "-b"});
        ActivePrompts().openFiles = [&](const FileRequest &) { return paths; };
        QVERIFY(rig.Choose('Y'));
        const QString outcome = rig.Outcome();
        QVERIFY2(outcome.contains(QStringLiteral("YMODEM 发送完成")), qPrintable(outcome + rig.peer.Log()));
        QCOMPARE(rig.PeerEnd(), 0);
        for (const QString &p : paths) QCOMPARE(Read(rig.far.filePath(QFileInfo(p).fileName())), Read(p));
        // Without these two checks the noisy row would prove nothing: a line that spoiled no byte
        // would pass it as well. The outcome must also not say "重试 0 次", that is, no retries.
        if (spoilEvery) {
            QVERIFY(rig.peer.Spoiled() > 0);
            QVERIFY2(!outcome.contains(QStringLiteral("重试 0 次")), qPrintable(outcome));
        }
    }

    void ymodemReceiveFromSb_data() {
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<qint64>("spoilEvery");
        QTest::newRow("two files") << QList<int>{1000, 5000} << qint64(0);
        QTest::newRow("empty, exact blocks") << QList<int>{0, 128, 1024} << qint64(0);
        // Spoiled more often than in the other direction, 20000 against 40000: the receiver is
        // ours here, so rb's second of silence for each spoiled block does not come into it.
        QTest::newRow("256 KiB through noise") << QList<int>{256 << 10} << qint64(20000);
    }
    void ymodemReceiveFromSb() {
        QFETCH(QList<int>, sizes);
        QFETCH(qint64, spoilEvery);
        Rig rig;
        QStringList argv{"sb", "-b"};
        for (int i = 0; i < sizes.size(); ++i) {
            argv << QStringLiteral("g%1.bin").arg(i);
            // argv.back() is the name just added, so the file sb is told to send and the file
            // written cannot differ.
            Write(rig.far.filePath(argv.back()), Random(sizes[i], unsigned(i + 11)));
        }
        rig.peer.spoilEvery = spoilEvery;
        // The damage goes to what sb sends, the blocks, and not to our answers: it is our receiver
        // that has to notice it and ask again.
        rig.peer.spoilToProgram = false;
        START_PEER(rig, argv);
        ActivePrompts().folder = [&](const QString &, const QString &) { return std::optional<QString>(rig.here.path()); };
        QVERIFY(rig.Choose('M'));
        const QString outcome = rig.Outcome();
        QVERIFY2(outcome.contains(QStringLiteral("YMODEM 接收完成")), qPrintable(outcome + rig.peer.Log()));
        QCOMPARE(rig.PeerEnd(), 0);
        for (int i = 0; i < sizes.size(); ++i) {
            const QString name = QStringLiteral("g%1.bin").arg(i);
            QCOMPARE(Read(rig.here.filePath(name)), Read(rig.far.filePath(name)));
        }
        // The number of files is compared as well as their contents, hidden ones included: a
        // spoiled block must not leave an extra file or a partial one behind.
        QCOMPARE(QDir(rig.here.path()).entryList(QDir::Files | QDir::Hidden).size(), sizes.size());
        if (spoilEvery) QVERIFY2(!outcome.contains(QStringLiteral("重试 0 次")), qPrintable(outcome));
        QVERIFY(rig.window->Shown().isEmpty());
    }

    // Names a far end chose: nothing lands outside the folder.
    void hostileNamesStayInTheFolder() {
        Rig rig;
        QDir far(rig.far.path());
        QVERIFY(far.mkpath("a/inner"));
        Write(far.filePath("a/b"), "bee");
        Write(far.filePath("x"), "ex");
        QTemporaryDir outside;
        // The chosen folder is one level down inside a temporary folder. A "../b" taken as it was
        // sent would then land beside "in", where the last check of this test finds it.
        const QString into = QDir(outside.path()).filePath("in");
        QVERIFY(QDir().mkpath(into));
        // From a/inner: "../../x" is the far folder's x; "a/b" a name with a folder part.
        QVERIFY2(rig.StartPeer({"sh", "-c", "cd a/inner && exec sb -b -f ../../x ../b /etc/hostname"}), "sh");
        ActivePrompts().folder = [&](const QString &, const QString &) { return std::optional<QString>(into); };
        QVERIFY(rig.Choose('M'));
        const QString outcome = rig.Outcome();
        QVERIFY2(outcome.contains(QStringLiteral("YMODEM 接收完成")), qPrintable(outcome));
        QVERIFY2(outcome.contains(QStringLiteral("\"../../x\" 已改为 \"x\"")), qPrintable(outcome));
        QVERIFY2(outcome.contains(QStringLiteral("\"../b\" 已改为 \"b\"")), qPrintable(outcome));
        // For the absolute path just the new name is checked; how sb writes such a path in its
        // header is left open.
        QVERIFY2(outcome.contains(QStringLiteral("已改为 \"hostname\"")), qPrintable(outcome));
        // entryList() sorts by name, so the order here is not the order in which the files were
        // sent.
        QCOMPARE(QDir(into).entryList(QDir::Files | QDir::Hidden), (QStringList{"b", "hostname", "x"}));
        QCOMPARE(Read(QDir(into).filePath("x")), QByteArray("ex"));
        QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"in"});
    }

    // Auto-send slips nothing into the blocks, and goes on after them.
    void autoSendWaits() {
        Rig rig;
        TForm1 &form = rig.Form();
        Write(rig.here.filePath("a.bin"), Random(20000, 2));
        QList<SendSource> during;
        bool active = false;
        // The listener notes who sent each piece while the transfer runs. The flag active shows
        // that it saw the transfer's own bytes; without it, an empty list would pass the check for
        // AutoSend and prove nothing.
        QObject::connect(Parts(form).Sender(), &SendPath::sent, &form, [&](QByteArrayView, SendSource source) {
            if (rig.Transfer()->Active()) active = true, during << source;
        });
        // 20000 bytes at 11520 a second take about 1.7 s, so the 1000 ms timer comes due at least
        // once while the blocks go. On an unslowed line the file could be through before the first
        // tick.
        rig.peer.bytesPerSecond = 11520;
        START_PEER(rig, {"rb", "-b"});
        Type(form.Send_Box, QStringLiteral("ping"));
        QTest::mouseClick(form.Auto_Send, Qt::LeftButton);  // every 1000 ms
        ActivePrompts().openFiles = [&](const FileRequest &) { return QStringList{rig.here.filePath("a.bin")}; };
        QVERIFY(rig.Choose('Y'));
        const QString outcome = rig.Outcome();
        QVERIFY2(outcome.contains(QStringLiteral("完成")), qPrintable(outcome));
        QVERIFY(active);
        QVERIFY(!during.contains(SendSource::AutoSend));
        QCOMPARE(Read(rig.far.filePath("a.bin")), Read(rig.here.filePath("a.bin")));
        // Taken after the transfer is over, so growth from here on is the automatic send at work
        // again. Five seconds leave room for several ticks.
        const int before = Terminal.TX_Total;
        QTRY_VERIFY_WITH_TIMEOUT(Terminal.TX_Total > before, 5000);
    }

    // A group sending "AT" every 200 ms until stopped: its steps wait while the
    // blocks go, saying so, and the file reaches rx whole; then they go on.
    void sequenceWaitsForTheTransfer() {
        Rig rig(R"({ "groups": [ { "name": "poll", "repeat": 0, "entries": [
            { "name": "at", "content": "AT", "delayMs": 200 } ] } ] })");
        TForm1 &form = rig.Form();
        const QByteArray file = Random(50000, 4);
        Write(rig.here.filePath("image.bin"), file);
        QList<SendSource> during;
        QObject::connect(Parts(form).Sender(), &SendPath::sent, &form, [&](QByteArrayView, SendSource source) {
            if (rig.Transfer()->Active()) during << source;
        });
        // 50000 bytes at this rate take over 4 s, time enough to open the command window and start
        // the group while the transfer still runs.
        rig.peer.bytesPerSecond = 11520;
        START_PEER(rig, {"rx", "-b", "-c", "got.bin"});
        ActivePrompts().openFile = [&](const FileRequest &) { return std::optional<QString>(rig.here.filePath("image.bin")); };
        QVERIFY(rig.Choose('S', 0));
        // Checked before the group is started: if the transfer were already over, the steps would
        // have nothing to wait for.
        QVERIFY(rig.Transfer()->Active());
        QVERIFY(PressInMenu(form.Send_Box, QStringLiteral("O")));
        CommandWindow *w = Parts(form).CommandsWindow();
        QTest::mouseClick(w->run, Qt::LeftButton);
        // Tried again until it shows, as the text appears once the group's first step has found
        // the transfer running.
        QTRY_COMPARE(w->Table(0)->topLevelItem(0)->text(4), QStringLiteral("等待: 正在传输文件"));
        const QString outcome = rig.Outcome();
        QVERIFY2(outcome.contains(QStringLiteral("XMODEM 发送完成")), qPrintable(outcome + rig.peer.Log()));
        QCOMPARE(rig.PeerEnd(), 0);
        QVERIFY(PaddedCopy(Read(rig.far.filePath("got.bin")), file));
        // The list must hold something, or the check on the next line would pass without having
        // watched any sending.
        QVERIFY(!during.isEmpty());
        QVERIFY(!during.contains(SendSource::Sequence));
        const int before = Terminal.TX_Total;
        QTRY_VERIFY(Terminal.TX_Total > before);
        // The group repeats without end, so it is stopped by hand once it has been seen to go on.
        QTest::mouseClick(w->stop, Qt::LeftButton);
    }

    // A hex rule matching every block's SOH: the rules, the plot and the echo
    // of what is sent have none of a transfer's bytes; the file comes whole.
    void transferBytesPassTheRulesPlotAndEcho() {
        Rig rig(R"({ "rules": [ { "kind": "hex", "pattern": "01", "reply": { "content": "ZZ" } } ] })");
        TForm1 &form = rig.Form();
        // The echo, and the plot after it, are switched on before the transfer starts, so their
        // staying empty is the transfer's doing and not because they were off.
        QVERIFY(PressInMenu(form.DISPLAY, QStringLiteral("W")));  // 显示发送
        Parts(form).Plot().Open();
        QVERIFY(Parts(form).Plot().IsOpen());
        // Lines the plot would read.
        const QByteArray file = QByteArray("1,2,3\r\n").repeated(3000);
        // 21000 bytes in 7-byte lines. Without "-k" sx sends 128-byte blocks, 165 of them here,
        // each opening with the 01 the rule looks for.
        Write(rig.far.filePath("out.bin"), file);
        // Everything sent is noted, during the transfer and after it, because the last check waits
        // for the rule's reply to turn up in this same list.
        QList<SendSource> sent;
        QObject::connect(Parts(form).Sender(), &SendPath::sent, &form,
                         [&](QByteArrayView, SendSource source) { sent << source; });
        START_PEER(rig, {"sx", "-b", "out.bin"});
        const QString target = rig.here.filePath("in.bin");
        ActivePrompts().saveFile = [&](const FileRequest &) { return std::optional<QString>(target); };
        QVERIFY(rig.Choose('V', 0));
        const QString outcome = rig.Outcome(60000);
        QVERIFY2(outcome.contains(QStringLiteral("XMODEM 接收完成")), qPrintable(outcome + rig.peer.Log()));
        QCOMPARE(rig.PeerEnd(), 0);
        QVERIFY(PaddedCopy(Read(target), file));
        QVERIFY(!sent.contains(SendSource::AutoReply));
        QVERIFY(Parts(form).CommandsWindow()->rulesStatus->isHidden());
        QCOMPARE(rig.window->Shown(), QByteArray());
        QCOMPARE(Parts(form).Plot().Window()->Store().Size(), 0);
        // The raw line's listeners had it all.
        QVERIFY(CountedBytes(form.RXCount) > file.size());
        // The rule answers what comes after.
        rig.window->line.Send(QByteArray::fromHex("01"));
        // The counterproof: the same byte 01, now outside a transfer, brings the reply. So the
        // rule was loaded and working, and its silence before was not a rule that could never
        // match.
        QTRY_VERIFY(sent.contains(SendSource::AutoReply));
    }

    // The receiver asked before the send was chosen: that ask, gone to the
    // display, starts the send; rx would ask again only after 10 s.
    void askBeforeTheChoiceStartsTheSend_data() {
        QTest::addColumn<bool>("ymodem");
        QTest::newRow("XMODEM to rx") << false;
        QTest::newRow("YMODEM to rb") << true;
    }
    void askBeforeTheChoiceStartsTheSend() {
        QFETCH(bool, ymodem);
        Rig rig;
        const QString name = rig.here.filePath("a.bin");
        Write(name, Random(1000, 8));
        START_PEER(rig, ymodem ? QStringList{"rb", "-b"} : QStringList{"rx", "-b", "-c", "a.bin"});
        // Waiting for the 'C' on the display makes sure the ask has already been taken from the
        // line before the send is chosen; a later choice has just this past ask to go by.
        QVERIFY(WaitFor([&] { return rig.window->Shown().endsWith('C'); }, 20000));
        // Both answers are set for either row: XMODEM asks for one file, YMODEM for a list.
        ActivePrompts().openFile = [&](const FileRequest &) { return std::optional<QString>(name); };
        ActivePrompts().openFiles = [&](const FileRequest &) { return QStringList{name}; };
        QVERIFY(rig.Choose(ymodem ? 'Y' : 'S'));
        // Five seconds is the point of the test: a send that waited for rx's next ask, 10 s on,
        // would not be done by then.
        const QString outcome = rig.Outcome(5000);
        QVERIFY2(outcome.contains(QStringLiteral("发送完成")), qPrintable(outcome));
        QCOMPARE(rig.PeerEnd(), 0);
    }

    // No ask yet: the dialog says the send waits for the receiver.
    void sendWaitsForTheReceiver() {
        Rig rig;
        const QString name = rig.here.filePath("a.bin");
        Write(name, Random(1000, 10));
        ActivePrompts().openFile = [&](const FileRequest &) { return std::optional<QString>(name); };
        QVERIFY(rig.Choose('S'));
        // No far program runs in this test, so no ask can arrive and the dialog stays in its first
        // state while it is looked at.
        QProgressDialog *dialog = rig.Transfer()->Dialog();
        QVERIFY(dialog);
        QVERIFY2(dialog->labelText().endsWith(QStringLiteral("\n等待接收方...")), qPrintable(dialog->labelText()));
        rig.Transfer()->Cancel();
        QVERIFY2(rig.Outcome().contains(QStringLiteral("已取消")), qPrintable(rig.Outcome()));
    }

    // A file already there is replaced only when the user says so.
    void existingFileIsAskedAbout_data() {
        QTest::addColumn<bool>("ymodem");
        QTest::addColumn<bool>("answer");
        QTest::newRow("XMODEM, kept") << false << false;
        QTest::newRow("XMODEM, replaced") << false << true;
        QTest::newRow("YMODEM, kept") << true << false;
        QTest::newRow("YMODEM, replaced") << true << true;
    }
    void existingFileIsAskedAbout() {
        QFETCH(bool, ymodem);
        QFETCH(bool, answer);
        Rig rig;
        const QByteArray file = Random(3000, 5);
        Write(rig.far.filePath("same.bin"), file);
        Write(rig.far.filePath("next.bin"), "next");
        const QString target = rig.here.filePath("same.bin");
        Write(target, "old");
        // YMODEM gets a second file after the one in question, so that skipping the first can be
        // told from ending the batch.
        START_PEER(rig, ymodem ? QStringList{"sb", "-b", "same.bin", "next.bin"} : QStringList{"sx", "-b", "same.bin"});
        rig.Prompts().answer = answer;
        ActivePrompts().saveFile = [&](const FileRequest &) { return std::optional<QString>(target); };
        ActivePrompts().folder = [&](const QString &, const QString &) { return std::optional<QString>(rig.here.path()); };
        QVERIFY(rig.Choose(ymodem ? 'M' : 'V'));
        // With XMODEM the question comes before anything is sent. A "no" there ends the matter
        // without a box, so Outcome() would wait its full time for nothing; sx is still running
        // and has to be ended.
        if (!ymodem && !answer) {
            // Nothing was started: the far end is left to the test.
            QVERIFY(!rig.Transfer()->Active());
            rig.peer.Kill();
        } else {
            const QString outcome = rig.Outcome();
            QVERIFY2(outcome.contains(QStringLiteral("完成")), qPrintable(outcome));
            // A file kept is skipped; the rest of the batch comes all the same.
            if (!answer) QVERIFY2(outcome.contains(QStringLiteral("已存在, 未替换, 已跳过")), qPrintable(outcome));
            // Holds for the skipped file too: sb must see a proper end, not a cancel, when just
            // one file of its batch was turned down.
            QCOMPARE(rig.PeerEnd(), 0);
        }
        // XMODEM asks before it starts, YMODEM once block 0 names the file.
        QCOMPARE(rig.Prompts().questions.size(), 1);
        QVERIFY(rig.Prompts().questions[0].contains(QStringLiteral("已存在")));
        // YMODEM knows the length and gives exactly 3000 bytes. XMODEM does not: 3000 bytes take
        // 24 blocks of 128, 3072 in all, and the last 72 are padding.
        if (answer) QVERIFY(ymodem ? Read(target) == file : PaddedCopy(Read(target), file));
        else QCOMPARE(Read(target), QByteArray("old"));
        if (ymodem) QCOMPARE(Read(rig.here.filePath("next.bin")), QByteArray("next"));
        const QStringList names = ymodem ? QStringList{"next.bin", "same.bin"} : QStringList{"same.bin"};
        QCOMPARE(QDir(rig.here.path()).entryList(QDir::Files | QDir::Hidden), names);
    }

    // A link at the name is asked about as a file there; Yes replaces the
    // link, and nothing is ever written where it leads.
    void linkAtTheNameIsNeverFollowed_data() {
        // XMODEM with "no" has no row: as the test above shows, it starts nothing, and this test
        // waits for an outcome.
        QTest::addColumn<bool>("ymodem");
        QTest::addColumn<bool>("answer");
        QTest::newRow("YMODEM, replaced") << true << true;
        QTest::newRow("YMODEM, skipped") << true << false;
        QTest::newRow("XMODEM, replaced") << false << true;
    }
    void linkAtTheNameIsNeverFollowed() {
        QFETCH(bool, ymodem);
        QFETCH(bool, answer);
        Rig rig;
        QTemporaryDir outside;
        const QByteArray file = Random(3000, 6);
        Write(rig.far.filePath("x.bin"), file);
        // The target is not created, so the link leads to nothing. A check that follows links, as
        // QFile::exists() does, would call the name free; a write through the link would make
        // created.txt outside.
        const QString path = rig.here.filePath("x.bin"), target = QDir(outside.path()).filePath("created.txt");
        QVERIFY(QFile::link(target, path));
        START_PEER(rig, ymodem ? QStringList{"sb", "-b", "x.bin"} : QStringList{"sx", "-b", "x.bin"});
        rig.Prompts().answer = answer;
        ActivePrompts().saveFile = [&](const FileRequest &) { return std::optional<QString>(path); };
        ActivePrompts().folder = [&](const QString &, const QString &) { return std::optional<QString>(rig.here.path()); };
        QVERIFY(rig.Choose(ymodem ? 'M' : 'V'));
        const QString outcome = rig.Outcome();
        QVERIFY2(outcome.contains(QStringLiteral("完成")), qPrintable(outcome));
        QCOMPARE(rig.PeerEnd(), 0);
        QCOMPARE(rig.Prompts().questions.size(), 1);
        // The question has to say it is about a link ("链接"), so the user knows what a "yes"
        // replaces.
        QVERIFY2(rig.Prompts().questions[0].contains(QStringLiteral("链接")), qPrintable(rig.Prompts().questions[0]));
        QVERIFY(QDir(outside.path()).isEmpty());
        if (answer) {
            QVERIFY(!QFileInfo(path).isSymLink());
            QVERIFY(ymodem ? Read(path) == file : PaddedCopy(Read(path), file));
            QVERIFY2(outcome.contains(QStringLiteral("完成: x.bin")), qPrintable(outcome));
        } else {
            // Kept means the link itself is untouched and still leads to the same place. As it was
            // the only file of the batch, the box says that no file came.
            QCOMPARE(QFileInfo(path).symLinkTarget(), target);
            QVERIFY2(outcome.contains(QStringLiteral("没有文件")), qPrintable(outcome));
        }
    }

    // Control bytes in a sent name are no part of the name kept, and the box says so.
    void controlBytesInAName() {
        Rig rig;
        // A hex escape takes in every hex digit that follows it; here the next backslash ends the
        // first and '[' the second, so each is one byte.
        const QString sent = QStringLiteral("bad\x01\x1b[31mred\nline2");
        Write(rig.far.filePath(sent), "payload");
        START_PEER(rig, {"sb", "-b", sent});
        ActivePrompts().folder = [&](const QString &, const QString &) { return std::optional<QString>(rig.here.path()); };
        QVERIFY(rig.Choose('M'));
        const QString outcome = rig.Outcome();
        // One '_' stands for each control byte: two for \x01 and \x1b, one for the line feed.
        // "[31m" is plain text once the escape byte is gone, and stays.
        QVERIFY2(outcome.contains(QStringLiteral("YMODEM 接收完成: bad__[31mred_line2")), qPrintable(outcome));
        QVERIFY2(outcome.contains(QStringLiteral("\"bad\\x01\\x1b[31mred\\nline2\" 已改为 \"bad__[31mred_line2\"")), qPrintable(outcome));
        QVERIFY(!outcome.contains(QLatin1Char('\x1b')));
        QCOMPARE(Read(rig.here.filePath("bad__[31mred_line2")), QByteArray("payload"));
        QCOMPARE(rig.PeerEnd(), 0);
    }

    // Headers a far end made up: what cannot be used is said at once, before any data.
    void madeUpHeaders_data() {
        QTest::addColumn<QByteArray>("fields");
        QTest::addColumn<QString>("said");
        QTest::addColumn<bool>("kept");  // the file is received, padding and all
        // Three ways for a length to be unusable: too large for 64 bits, negative, and no number
        // at all. The explicit 6 keeps the '\0' that ends the name, which a plain literal would
        // lose.
        for (const char *size : {"99999999999999999999", "-5", "abc"})
            QTest::addRow("size %s", size) << QByteArray("s.bin\0", 6) + size
                                           << QStringLiteral("文件 \"s.bin\" 的长度 \"%1\" 无法识别: 已保留末尾的 0x1A 填充").arg(QLatin1String(size))
                                           << true;
        // The literal is in two parts because "\05" would be read as one octal escape. The fields
        // come to 302 bytes, so HeaderBlock() puts them in a 1024-byte block.
        QTest::newRow("name too long") << QByteArray(300, 'n') + QByteArray("\0" "5", 2) << QStringLiteral("对方发来的文件名过长 (300 字节") << false;
    }
    void madeUpHeaders() {
        QFETCH(QByteArray, fields);
        QFETCH(QString, said);
        QFETCH(bool, kept);
        Rig rig;
        ActivePrompts().folder = [&](const QString &, const QString &) { return std::optional<QString>(rig.here.path()); };
        QVERIFY(rig.Choose('M'));
        PtyLine &line = rig.window->line;
        // The receiver speaks first. Its 'C' is taken off the line here, so that the next
        // Received() holds the answer to the header alone.
        QVERIFY(line.Received().startsWith('C'));
        line.Send(HeaderBlock(fields));
        const QByteArray answer = line.Received();
        if (kept) {
            // ACK for the header, then 'C' to ask for the data. The literal is split because C is
            // a hex digit, and "\x06C" would be a single escape.
            QCOMPARE(answer, QByteArray("\x06" "C"));
            line.Send(modem::Frame(1, "data", 128, modem::Check::Crc) + modem::kEot);
            line.Received();
            // The end mark is sent a second time, since a YMODEM receiver may refuse the first to
            // be sure of it. Then an empty name in block 0 ends the batch. The answers in between
            // are read to keep in step, not checked.
            line.Send(QByteArray(1, modem::kEot));
            line.Received();
            line.Send(HeaderBlock(QByteArray(1, '\0')));
        } else {
            QVERIFY2(answer.startsWith(QByteArray(2, modem::kCan)), answer.toHex().constData());
        }
        const QString outcome = rig.Outcome(10000);
        QVERIFY2(outcome.contains(kept ? QStringLiteral("YMODEM 接收完成: s.bin") : QStringLiteral("YMODEM 接收失败")), qPrintable(outcome));
        QVERIFY2(outcome.contains(said), qPrintable(outcome));
        // With no usable length the block is kept whole: 4 bytes of data and 124 of padding make
        // 128. A refused name leaves the folder empty.
        if (kept) QCOMPARE(Read(rig.here.filePath("s.bin")), QByteArray("data") + QByteArray(124, modem::kSub));
        else QVERIFY(QDir(rig.here.path()).isEmpty());
    }

    // A name a header long: the progress dialog stays on the screen.
    void longNameStaysOnScreen() {
        Rig rig;
        ActivePrompts().folder = [&](const QString &, const QString &) { return std::optional<QString>(rig.here.path()); };
        QVERIFY(rig.Choose('M'));
        PtyLine &line = rig.window->line;
        QVERIFY(line.Received().startsWith('C'));
        // A 250-byte name without a space has no place to wrap at. The 7 counts the '\0' and the
        // six digits, and the literal is split so that "\010" is not read as an octal escape.
        line.Send(HeaderBlock(QByteArray(250, 'n') + QByteArray("\0" "100000", 7)));
        QVERIFY(WaitFor([&] { return rig.Transfer()->Dialog() && rig.Transfer()->Dialog()->labelText().contains(QStringLiteral("nnn")); }));
        QProgressDialog *dialog = rig.Transfer()->Dialog();
        QTRY_VERIFY(dialog->isVisible());
        // The frame is measured, not just the contents, and against the area left free on the
        // dialog's own screen.
        QVERIFY2(dialog->frameGeometry().width() <= dialog->screen()->availableGeometry().width(),
                 qPrintable(QString::number(dialog->frameGeometry().width())));
        QTest::mouseClick(dialog->findChild<QPushButton *>(), Qt::LeftButton);
        QVERIFY(rig.Outcome(10000).contains(QStringLiteral("已取消")));
    }

    // The receiver took every file and went before it answered the end.
    void unansweredEndIsASendDone() {
        Rig rig;
        Write(rig.here.filePath("f.bin"), Random(100, 4));
        ActivePrompts().openFiles = [&](const FileRequest &) { return QStringList{rig.here.filePath("f.bin")}; };
        QVERIFY(rig.Choose('Y'));
        PtyLine &line = rig.window->line;
        const QByteArray ack(1, modem::kAck);
        // Each answer calls for the next thing: "C" the header, ACK and "C" block 1, ACK the end
        // mark, ACK and "C" the closing block. 100 bytes fit in one block, so no more are needed.
        // The ACK for the closing block is deliberately not sent.
        for (const QByteArray &answer : {QByteArray("C"), ack + "C", ack, ack + "C"}) {
            line.Send(answer);
            QVERIFY(!line.Received().isEmpty());  // the header, block 1, EOT, the end block
        }
        // Nothing more comes from the far end, so the transfer has to stop waiting by itself; the
        // limit leaves it 30 s for that.
        const QString outcome = rig.Outcome(30000);
        QVERIFY2(outcome.contains(QStringLiteral("YMODEM 发送完成: f.bin")), qPrintable(outcome));
        QVERIFY2(outcome.contains(QStringLiteral("接收方没有确认传输结束")), qPrintable(outcome));
    }

    // What failed names nothing as received.
    void failedXmodemReceiveNamesNoFile() {
        Rig rig;
        const QString target = rig.here.filePath("noeot.bin");
        ActivePrompts().saveFile = [&](const FileRequest &) { return std::optional<QString>(target); };
        QVERIFY(rig.Choose('V'));
        PtyLine &line = rig.window->line;
        QVERIFY(line.Received().startsWith('C'));
        line.Send(modem::Frame(1, "one", 128, modem::Check::Crc));
        QCOMPARE(line.Received(), QByteArray(1, modem::kAck));
        // One good block has been accepted before the cancel, so there is something received that
        // has to be thrown away and not reported.
        line.Send(QByteArray(2, modem::kCan));
        const QString outcome = rig.Outcome(10000);
        QVERIFY2(outcome.contains(QStringLiteral("XMODEM 接收失败")), qPrintable(outcome));
        QVERIFY2(!outcome.contains(QStringLiteral("已收到")) && !outcome.contains(QStringLiteral("noeot")), qPrintable(outcome));
        QVERIFY(QDir(rig.here.path()).isEmpty());
    }

    // A receive started before the sender: the asks that waited on the line
    // make sb send its header more than once, and its answers slip.
    void receiveStartedBeforeTheSender_data() {
        QTest::addColumn<int>("asks");
        QTest::newRow("one ask waited") << 1;
        QTest::newRow("four asks waited") << 4;
    }
    void receiveStartedBeforeTheSender() {
        QFETCH(int, asks);
        Rig rig;
        Write(rig.far.filePath("a.bin"), Random(300000, 21));
        Write(rig.far.filePath("b.txt"), "bee\n");
        // These bytes stand for the asks already waiting on the line when sb starts, so they are
        // set before it is started.
        rig.peer.leadIn = QByteArray(asks, 'C');
        START_PEER(rig, {"sb", "-b", "a.bin", "b.txt"});
        ActivePrompts().folder = [&](const QString &, const QString &) { return std::optional<QString>(rig.here.path()); };
        QVERIFY(rig.Choose('M'));
        const QString outcome = rig.Outcome(60000);
        // Both names, in order: answers that slipped by one must neither drop the second file nor
        // list the first twice.
        QVERIFY2(outcome.contains(QStringLiteral("YMODEM 接收完成: a.bin, b.txt")), qPrintable(outcome + rig.peer.Log()));
        QCOMPARE(rig.PeerEnd(), 0);
        for (const char *name : {"a.bin", "b.txt"}) QCOMPARE(Read(rig.here.filePath(name)), Read(rig.far.filePath(name)));
    }

    // "取消" mid-way: the far end hears it and stops; one box says so.
    void cancelMidTransfer_data() {
        QTest::addColumn<bool>("sending");
        QTest::newRow("sending to rb") << true;
        QTest::newRow("receiving from sb") << false;
    }
    void cancelMidTransfer() {
        QFETCH(bool, sending);
        Rig rig;
        const QString name = sending ? rig.here.filePath("big.bin") : rig.far.filePath("big.bin");
        Write(name, Random(400000, 9));
        // At 11520 bytes a second this would take about 35 s, so the click below falls well inside
        // the transfer.
        rig.peer.bytesPerSecond = 11520;  // 115200 baud: the cancel comes well before the end
        START_PEER(rig, sending ? QStringList{"rb", "-b"} : QStringList{"sb", "-b", "big.bin"});
        ActivePrompts().openFiles = [&](const FileRequest &) { return QStringList{name}; };
        ActivePrompts().folder = [&](const QString &, const QString &) { return std::optional<QString>(rig.here.path()); };
        QVERIFY(rig.Choose(sending ? 'Y' : 'M'));
        // A few per cent in.
        QVERIFY(WaitFor([&] { return rig.Transfer()->Dialog() && rig.Transfer()->Dialog()->value() >= 20; }, 30000));
        // The cancel goes through the dialog's button, as a user's would; sendWaitsForTheReceiver
        // calls Cancel() directly.
        QTest::mouseClick(rig.Transfer()->Dialog()->findChild<QPushButton *>(), Qt::LeftButton);
        const QString outcome = rig.Outcome();
        QVERIFY2(outcome.contains(QStringLiteral("已取消")), qPrintable(outcome));
        // A status above 0 means the far program ended by itself and with an error, so it did hear
        // the cancel. The -1 of one still running fails as well.
        QVERIFY2(rig.PeerEnd() > 0, rig.peer.Log().constData());
        // Nothing half-received is left behind.
        if (!sending) QVERIFY(QDir(rig.here.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        // What was still on the line after the cancel, late blocks or answers, must not spill on
        // to the display.
        QVERIFY(rig.window->Shown().isEmpty());
    }
};

// The tests drive real widgets, so they need the application object this macro makes; a main
// without a GUI would not do.
QTEST_MAIN(TransferPeersTest)
#include "tst_transfer_peers.moc"
