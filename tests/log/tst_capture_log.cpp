// SPDX-License-Identifier: MIT
// The capture log: every byte taken off a real line lands in the file, exactly
// and in order, whatever the display does; a failing file stops the log with
// one box while receiving goes on.
#include "CleanStart.h"
#include "PortRig.h"
#include "ReceiveRig.h"
#include "FileFaults.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "app/Application.h"
#include "base/Controls.h"
#include "log/CaptureMenu.h"
#include "receive/DisplayFormat.h"
#include "receive/HeldBack.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kStart = QStringLiteral("开始记录...");
const QString kLogging = QStringLiteral("正在记录: ");
const QString kStop = QStringLiteral("停止记录");

// What a device says: text lines with Chinese in them, then every byte value
// in a shuffled order (NUL, lone CRs, lead bytes without their pair). Each
// block differs, so a block lost or repeated shows.
QByteArray Block(int n) {
    QByteArray out;
    for (int line = 0; line < 40; ++line)
        out += GbkBytes("块") + QByteArray::number(n) + " 行 " + QByteArray::number(line) + GbkBytes(" 温度=23.5℃\r\n");
    QByteArray all(256, '\0');
    for (int b = 0; b < 256; ++b) all[b] = char(b);
    std::shuffle(all.begin(), all.end(), std::mt19937(n));
    return out + all;
}

QByteArray FileBytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Entry {
    QString text;
    bool found = false, checked = false, enabled = false;
};

// Opens the display's context menu as a right click does, and tells what the
// entry starting with prefix shows; picks it when asked and it is enabled.
Entry MenuEntry(ByteView *view, const QString &prefix, bool pick = false) {
    Entry entry;
    QTimer::singleShot(0, view, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction *a : menu->actions()) {
            if (!a->text().startsWith(prefix)) continue;
            entry = {a->text(), true, a->isChecked(), a->isEnabled()};
            if (pick && a->isEnabled()) {
                menu->setActiveAction(a);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
            break;
        }
        menu->close();
    });
    const QPoint at(10, 10);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &click);
    return entry;
}

// Starts the log from the menu, the save dialog answering path.
bool StartFromMenu(ReceiveRig &rig, const QString &path) {
    ActivePrompts().saveFile = [path](const FileRequest &) { return std::optional<QString>(path); };
    return MenuEntry(rig.Display(), kStart, true).found;
}

// Receiving goes on: text sent now reaches the display, in its format.
bool StillReceiving(ReceiveRig &rig) {
    const QByteArray mark = "still receiving";
    DisplayModel shown;
    ReceiveFormatter formatter;
    formatter.Feed(shown, reinterpret_cast<const uint8_t *>(mark.constData()), std::size_t(mark.size()),
                   Terminal.Show_Type, false);
    const QByteArray expected = QByteArray::fromStdString(shown.Bytes());
    rig.line.Send(mark);
    return WaitFor([&] { return rig.Shown().endsWith(expected); });
}

}  // namespace

class CaptureLogTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { IgnoreBrokenPipes(); }  // as the program does at start
    void init() { CleanStart(); }

    void logsEveryByteInOrder_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("text, auto-cleared many times") << int(Text) << QStringList{"send", "send", "send", "send"};
        QTest::newRow("hex") << int(Hex) << QStringList{"send", "send"};
        QTest::newRow("dec, paused then resumed")
            << int(Dec) << QStringList{"send", "pause", "send", "send", "resume", "send"};
        QTest::newRow("bytes waiting in the port when the display pauses")
            << int(Text) << QStringList{"send", "pause with bytes waiting", "send", "resume", "send"};
        QTest::newRow("display cleared by hand") << int(Text) << QStringList{"send", "clear", "send"};
        QTest::newRow("port closed and opened again") << int(Hex) << QStringList{"send", "reopen", "send"};
        QTest::newRow("paused, bytes held back, then the port closed")
            << int(Text) << QStringList{"send", "pause", "send", "close", "open", "resume", "send"};
        QTest::newRow("paused, bytes held back, then the baud rate changed")
            << int(Hex) << QStringList{"send", "pause", "send", "change baud", "resume", "send"};
        // The box waits, as a user reading it does, while the far end goes on.
        QTest::newRow("rate typed over while the far end streams")
            << int(Text) << QStringList{"send", "type a rate under a box", "send"};
        QTest::newRow("parity the driver refuses while the far end streams")
            << int(Hex) << QStringList{"send", "choose even parity under a box", "send"};
    }

    void logsEveryByteInOrder() {
        QFETCH(int, format);
        QFETCH(QStringList, steps);
        QTemporaryDir dir;
        const QString path = dir.filePath("capture.txt");
        const QByteArray earlier = "an earlier run\r\n";
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(earlier);
        }
        ReceiveRig rig;
        Choose(*rig.form, Format(format));
        QVERIFY(StartFromMenu(rig, path));

        const Entry on = MenuEntry(rig.Display(), kLogging);
        QVERIFY2(on.found && on.checked && on.text.contains("capture.txt"), qPrintable(on.text));
        QVERIFY(MenuEntry(rig.Display(), kStop).enabled);
        QVERIFY(rig.form->RXCount->toolTip().contains(path));

        QByteArray sent;
        int n = 0;
        for (const QString &step : steps) {
            if (step == "send") {
                const QByteArray b = Block(n++);
                rig.line.Send(b);
                sent += b;
                // Also while paused: the log does not wait for the display.
                QTRY_COMPARE(FileBytes(path).size(), earlier.size() + sent.size());
            } else if (step == "pause with bytes waiting") {
                // The poll is held off, so the bytes are still in the port when the pause comes.
                const HeldPoll noPoll(*rig.form);
                const QByteArray b = Block(n++);
                rig.line.Send(b);
                sent += b;
                QVERIFY(WaitFor([&] { return WaitingToBeTaken(*rig.form) == b.size(); }));
                QTest::mouseClick(rig.form->T_Stop, Qt::LeftButton);
                QVERIFY(!Terminal.Show_On);
            } else if (step == "pause" || step == "resume") {
                QTest::mouseClick(rig.form->T_Stop, Qt::LeftButton);
                QCOMPARE(Terminal.Show_On, step == "resume");
            } else if (step == "clear") {
                QTest::mouseClick(rig.form->T_Clear, Qt::LeftButton);
            } else if (step == "close" || step == "open") {
                QTest::mouseClick(rig.form->U_OPEN, Qt::LeftButton);
                QCOMPARE(PortIsOpen(*rig.form), step == "open");
            } else if (step == "change baud") {
                // Its change handling reopens the port with the new settings.
                rig.form->U_Bond->setCurrentIndex(rig.form->U_Bond->findText(QStringLiteral("115200")));
                QCOMPARE(LineSettings(*rig.form), QByteArray("115200,N,8,1"));
                QVERIFY(PortIsOpen(*rig.form));
            } else if (step.endsWith("under a box")) {
                // Numbered lines every millisecond, for as long as the box is up.
                QByteArray streamed;
                QTimer far;
                QObject::connect(&far, &QTimer::timeout, [&] {
                    QByteArray lines;
                    for (int i = 0; i < 8; ++i) lines += "line " + QByteArray::number(n++) + "\r\n";
                    rig.line.Send(lines);
                    streamed += lines;
                });
                far.start(1);
                rig.prompts.nestedMs = 1500;
                if (step.startsWith("type")) TypeInto(rig.form->U_Bond, QStringLiteral("x"));
                else Choose(rig.form->U_Check, QStringLiteral("EVEN"), QStringLiteral("NONE"));
                rig.prompts.nestedMs = 0;
                far.stop();
                QCOMPARE(rig.prompts.Messages().size(), 1);
                QVERIFY(PortIsOpen(*rig.form));
                QVERIFY(streamed.size() > 10000);
                sent += streamed;
                rig.prompts.Reset();
            } else if (step == "reopen") {
                QTest::mouseClick(rig.form->U_OPEN, Qt::LeftButton);
                QVERIFY(!PortIsOpen(*rig.form));
                QTest::mouseClick(rig.form->U_OPEN, Qt::LeftButton);
                QVERIFY(PortIsOpen(*rig.form));
            } else {
                QFAIL(qPrintable("unknown step " + step));
            }
        }
        QTRY_COMPARE(FileBytes(path).size(), earlier.size() + sent.size());
        QVERIFY(FileBytes(path) == earlier + sent);

        QVERIFY(MenuEntry(rig.Display(), kStop, true).found);
        QVERIFY(!MenuEntry(rig.Display(), kStart).checked);
        QVERIFY(rig.form->RXCount->toolTip().isEmpty());
        QVERIFY(StillReceiving(rig));
        QCOMPARE(FileBytes(path), earlier + sent);
        QVERIFY(rig.prompts.Errors().isEmpty());
    }

    // What waits in the port when it closes, for any reason, is in the log.
    void bytesWaitingAtACloseLogged_data() {
        QTest::addColumn<QString>("close");
        QTest::newRow("closed by hand") << "button";
        QTest::newRow("another port chosen") << "other port";
        QTest::newRow("device gone") << "unplug";
        QTest::newRow("program ended") << "quit";
    }
    void bytesWaitingAtACloseLogged() {
        QFETCH(QString, close);
        QTemporaryDir dir;
        const QString path = dir.filePath("capture.txt");
        auto rig = std::make_unique<ReceiveRig>();
        TForm1 &form = *rig->form;
        QVERIFY(form.Capture().Start(path));
        const QByteArray first = Block(0);
        rig->line.Send(first);
        QTRY_COMPARE(FileBytes(path).size(), first.size());
        const QByteArray waiting = Block(1);
        {
            // The poll is held off, so the bytes are still in the port at the close.
            const HeldPoll noPoll(form);
            rig->line.Send(waiting);
            QVERIFY(WaitFor([&] { return WaitingToBeTaken(form) == waiting.size(); }));
        }
        if (close == "button") QTest::mouseClick(form.U_OPEN, Qt::LeftButton);
        else if (close == "other port") form.U_Port->setCurrentIndex(1);
        else if (close == "unplug") rig->line.Unplug();
        else rig.reset();
        if (rig) QTRY_VERIFY(!PortIsOpen(*rig->form));
        QTRY_COMPARE(FileBytes(path).size(), first.size() + waiting.size());
        QVERIFY(FileBytes(path) == first + waiting);
    }

    // Paused with a log on, 8 MB come: the log takes all of them as they
    // come, while the display holds back only as much as it holds without a
    // log, and shows that after resuming.
    void logCompleteAcrossAPause() {
        QTemporaryDir dir;
        const QString path = dir.filePath("capture.bin");
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        Choose(form, Hex);
        QVERIFY(form.Capture().Start(path));
        QTest::mouseClick(form.T_Stop, Qt::LeftButton);
        QVERIFY(!Terminal.Show_On);
        QByteArray sent(8 * 1000 * 1000, Qt::Uninitialized);
        std::mt19937 random(8);
        for (char &c : sent) c = char(random());
        rig.line.Send(sent);
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(path).size(), sent.size(), 60000);
        QVERIFY(FileBytes(path) == sent);
        QVERIFY(rig.Shown().isEmpty());

        QTest::mouseClick(form.T_Stop, Qt::LeftButton);
        const QByteArray held = sent.first(HeldBack::kCapacity);
        const QByteArray heldEnd = held.last(8).toHex(' ').toUpper().replace(" ", "  ") + "  ";
        QTRY_VERIFY_WITH_TIMEOUT(rig.Shown().endsWith(heldEnd), 60000);
        QVERIFY(rig.Lines() <= ReceiveFormatter::kAutoClearRows);
        rig.line.Send("\x5A");
        QTRY_VERIFY(rig.Shown().endsWith(heldEnd + "5A  "));
        form.Capture().Stop();
        QTRY_COMPARE(QFileInfo(path).size(), sent.size() + 1);
    }

    void failureStopsTheLogOnce_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder missing") << "missing folder" << "No such file or directory";
        QTest::newRow("disk fills up") << "size limit" << "File too large";
        QTest::newRow("file removed while logging") << "removed" << "删除";
        QTest::newRow("reader of a pipe goes away") << "reader gone" << "Broken pipe";
        // Appending never replaces what the name leads to.
        QTest::newRow("full device through a link") << "device" << "No space left on device";
    }

    void failureStopsTheLogOnce() {
        QFETCH(QString, failure);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString path = failure == "missing folder" ? dir.filePath("gone/capture.txt") : dir.filePath("capture.txt");
        int reader = -1;
        if (failure == "device") QCOMPARE(::symlink("/dev/full", QFile::encodeName(path).constData()), 0);
        if (failure == "reader gone") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            QVERIFY(reader >= 0);
        }
        ReceiveRig rig;
        std::optional<FileSizeLimit> limit;
        if (failure == "size limit") {
            limit.emplace(3000);
            QVERIFY(limit->Ok());
        }

        QVERIFY(StartFromMenu(rig, path));
        if (failure == "removed") {
            rig.line.Send(Block(0));
            QTRY_COMPARE(FileBytes(path).size(), Block(0).size());
            QVERIFY(QFile::remove(path));
        }
        if (failure == "reader gone") {
            rig.line.Send(Block(0));
            QByteArray got;
            QVERIFY(WaitFor([&] {
                char buf[4096];
                const ssize_t n = ::read(reader, buf, sizeof buf);
                if (n > 0) got.append(buf, n);
                return got.size() == Block(0).size();
            }));
            ::close(reader);
        }
        // Enough to fill the little room left, and more after the failure.
        for (int n = 1; n <= 4; ++n) rig.line.Send(Block(n));
        QTRY_COMPARE(rig.prompts.Errors().size(), 1);
        const QString message = rig.prompts.Errors().first();
        QVERIFY2(message.contains(path) && message.contains(reason), qPrintable(message));

        QVERIFY(StillReceiving(rig));
        QCOMPARE(rig.prompts.Errors().size(), 1);
        QVERIFY(!MenuEntry(rig.Display(), kStart).checked);
        QVERIFY(!MenuEntry(rig.Display(), kStop).enabled);
        QVERIFY(rig.form->RXCount->toolTip().isEmpty());
        if (failure == "device") {
            struct stat st {};
            QVERIFY(::stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode));
            QVERIFY(QFileInfo(path).isSymbolicLink());
        }
        if (failure == "size limit") {
            // The file holds what it could, in order, and the box says how much.
            QByteArray sent;
            for (int n = 1; n <= 4; ++n) sent += Block(n);
            const QByteArray kept = FileBytes(path);
            QCOMPARE(kept.size(), 3000);
            QVERIFY(sent.startsWith(kept));
            QVERIFY2(message.contains("3000"), qPrintable(message));
        }
    }

    // A file that takes nothing (a pipe nobody reads, as a stalled disk): the
    // display keeps up, and the log stops when its buffer is full.
    void stalledFileStopsWithTheCountWritten() {
        QTemporaryDir dir;
        const QString path = dir.filePath("stalled");
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        ReceiveRig rig;
        QVERIFY(StartFromMenu(rig, path));

        QByteArray sent;
        for (int n = 0; rig.prompts.Errors().isEmpty() && sent.size() < 12 * 1024 * 1024; ++n) {
            QByteArray b;
            for (int i = 0; i < 64; ++i) b += Block(n * 64 + i);
            rig.line.Send(b);
            sent += b;
            QCoreApplication::processEvents();
        }
        QTRY_COMPARE(rig.prompts.Errors().size(), 1);
        const QString message = rig.prompts.Errors().first();
        QVERIFY2(message.contains(path) && message.contains("缓冲区已满"), qPrintable(message));
        QVERIFY(StillReceiving(rig));
        QVERIFY(!MenuEntry(rig.Display(), kStop).enabled);

        // Once the reader catches up, the file holds a clean start of what came,
        // as long as the box said.
        QByteArray got;
        QVERIFY(WaitFor([&] {
            char buf[65536];
            const ssize_t n = ::read(reader, buf, sizeof buf);
            if (n > 0) got.append(buf, n);
            return n == 0;
        }));
        ::close(reader);
        QVERIFY(sent.startsWith(got));
        QVERIFY2(message.contains(QStringLiteral("共写入 %1 字节").arg(got.size())), qPrintable(message));
        QCOMPARE(rig.prompts.Errors().size(), 1);
    }

    // A writer stuck in write() (a pipe held open and never read, as a hung
    // mount) must not keep the program from ending; the writer ends on its own
    // later, touching nothing of the program that is gone.
    void quitWithAStalledLog() {
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath("stalled"));
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        const int reader = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        auto rig = std::make_unique<ReceiveRig>();
        QVERIFY(StartFromMenu(*rig, QFile::decodeName(path)));
        QByteArray sent;
        const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
        QVERIFY(capacity > 0);
        // Many times what the pipe holds, far less than the log's buffer.
        for (int n = 0; sent.size() < 10 * capacity; ++n) sent += Block(n);
        rig->line.Send(sent);
        // The log is writing; with the rest to come, its writer soon waits in
        // write() for room that never comes.
        int held = 0;
        QVERIFY(WaitFor([&] { return ::ioctl(reader, FIONREAD, &held) == 0 && held > capacity / 2; }));
        QTest::mouseClick(rig->form->Close_Uart, Qt::LeftButton);
        QElapsedTimer quitting;
        quitting.start();
        rig.reset();
        qInfo("the window closed in %lld ms", quitting.elapsed());
        QVERIFY2(quitting.elapsed() < 5000, qPrintable(QString::number(quitting.elapsed())));
        QVERIFY(rig == nullptr);
        ::close(reader);  // the stuck write fails now, and its writer ends
    }
};

QTEST_MAIN(CaptureLogTest)
#include "tst_capture_log.moc"
