// SPDX-License-Identifier: MIT
// "打开文件" and "发送文件": loading a file into the send box and pacing it out.
#include "CleanStart.h"
#include "FileFaults.h"
#include "TransmitRig.h"
#include "base/Controls.h"

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class State { Normal, Loaded, Sending };

State StateOf(const TForm1 &form) {
    if (!form.Send_Files->isEnabled()) return State::Normal;
    return Terminal.File_Sending ? State::Sending : State::Loaded;
}

// Every column of the file-mode state table at once.
QString StateProblem(const TForm1 &form, State state) {
    const bool normal = state == State::Normal, sending = state == State::Sending;
    QStringList wrong;
    if (form.Send_Files->isEnabled() == normal) wrong << "Send_Files enabled";
    if (form.Send_Files->text() != (sending ? QStringLiteral("终止发送") : QStringLiteral("发送文件")))
        wrong << "Send_Files caption " + form.Send_Files->text();
    if (Terminal.File_Sending != sending) wrong << "File_Sending";
    if (form.Send_Button->isEnabled() != normal) wrong << "Send_Button enabled";
    if (form.Auto_Send->isEnabled() != normal) wrong << "Auto_Send enabled";
    if (!normal && form.Auto_Send->isChecked()) wrong << "Auto_Send checked";
    if (!normal && SendTimerRuns(form) != sending) wrong << "send timer running";
    if (sending && SendPeriodMs(form) != 1) wrong << "send timer period";
    return wrong.join(", ");
}

#define VERIFY_STATE(form, state)                              \
    do {                                                       \
        const QString problem_ = StateProblem(form, state);    \
        QVERIFY2(problem_.isEmpty(), qPrintable(problem_));    \
    } while (false)

// File mode's steps, one a byte of the box and one to find the end, read off
// where the file stands after each tick of the send timer: a tick that fell
// a period behind runs two steps at once, so a count of ticks would come up
// short on a loaded machine.
struct FileSteps {
    QObject context;
    int steps = 0;
    QList<std::pair<int, int>> seen;  // after each tick: steps so far, and TX_Total
    FileSteps(TForm1 &form, qsizetype boxSize) {
        AfterEachSendTick(form, &context, [this, boxSize, at = int(Terminal.File_Pos)]() mutable {
            const int now = int(Terminal.File_Pos);
            steps += Terminal.File_Sending ? now - at : int(boxSize) + 2 - at;
            at = now;
            seen.append({steps, int(Terminal.TX_Total)});
        });
    }
};

}  // namespace

class FileSendTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        CleanStart();
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }

    // One character a tick, line breaks silent, and a last tick to find the end.
    void ticksOfAFile() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        LoadFile(form, WriteFile(*dir_, "ab.txt", "AB\r\nCD\r\n"));
        VERIFY_STATE(form, State::Loaded);
        const FileSteps watch(form, 8);
        QTest::mouseClick(form.Send_Files, Qt::LeftButton);
        VERIFY_STATE(form, State::Sending);
        QTRY_COMPARE(StateOf(form), State::Loaded);
        const QList<int> counted{1, 2, 2, 2, 3, 4, 4, 4, 4};  // TX after each step
        QCOMPARE(watch.steps, int(counted.size()));
        for (const auto &[step, tx] : watch.seen) QCOMPARE(tx, counted[step - 1]);
        QCOMPARE(rig.line.Received().toHex(' '), QByteArray("ABCD").toHex(' '));
        VERIFY_STATE(form, State::Loaded);
        QCOMPARE(SendPeriodMs(form), 1000);
        QCOMPARE(Terminal.File_Pos, 1);
        // The file stays loaded and goes again.
        QTest::mouseClick(form.Send_Files, Qt::LeftButton);
        QTRY_COMPARE(StateOf(form), State::Loaded);
        QCOMPARE(rig.line.Received(), QByteArray("ABCD"));
    }

    void lineEndingsOfTheFile_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("box");
        QTest::addColumn<int>("ticks");
        QTest::addColumn<QString>("cut");  // the box after a load that kept less than the file
        QTest::newRow("lone LF costs two ticks") << QByteArray("A\nB\n") << QByteArray("A\r\nB\r\n") << 7 << "";
        QTest::newRow("lone CR") << QByteArray("A\rB") << QByteArray("A\r\nB") << 5 << "";
        QTest::newRow("empty file") << QByteArray() << QByteArray() << 1 << "";
        QTest::newRow("0x00 ends the text")
            << QByteArray("AB\0CD", 5) << QByteArray("AB") << 3 << "第 3 个字节是 0x00, 文本到此为止, 从这个字节起的 3 字节没有载入";
        QByteArray everyByte;
        for (int i = 0; i < 4 * 256; ++i) everyByte += char(i);
        QTest::newRow("binary file starting with 0x00")
            << everyByte << QByteArray() << 1 << "第 1 个字节是 0x00, 文本到此为止, 从这个字节起的 1024 字节没有载入";
        // No GBK characters: they go out exactly as they stand in the file.
        QTest::newRow("stray bytes") << QByteArray("\x80\xFF\xD6\xD0\x81") << QByteArray("\x80\xFF\xD6\xD0\x81") << 6 << "";
        QTest::newRow("binary") << QByteArray("\x01\x02\x7F\xFE\x0A\x0D\x1B") << QByteArray("\x01\x02\x7F\xFE\r\n\r\n\x1B")
                                << 10 << "";
    }
    void lineEndingsOfTheFile() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, box);
        QFETCH(int, ticks);
        QFETCH(QString, cut);
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        const QString path = WriteFile(*dir_, "f.txt", file);
        LoadFile(form, path);
        if (cut.isEmpty()) {
            QVERIFY(rig.prompts.boxes.isEmpty());
        } else {
            // One box, and the load stands.
            QCOMPARE(rig.prompts.Errors().size(), 1);
            QCOMPARE(rig.prompts.boxes.size(), 1);
            const QString error = rig.prompts.Errors().constFirst();
            QVERIFY2(error.contains(path) && error.contains(cut), qPrintable(error));
        }
        QCOMPARE(BoxBytes(form).toHex(' '), box.toHex(' '));
        VERIFY_STATE(form, State::Loaded);
        const FileSteps watch(form, box.size());
        QTest::mouseClick(form.Send_Files, Qt::LeftButton);
        QTRY_COMPARE(StateOf(form), State::Loaded);
        QCOMPARE(watch.steps, ticks);
        QByteArray wire = box;
        wire.replace("\r", "").replace("\n", "");
        QCOMPARE(rig.line.Received().toHex(' '), wire.toHex(' '));
        QCOMPARE(Terminal.TX_Total, int(wire.size()));
    }

    void stopAndResume() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        LoadFile(form, WriteFile(*dir_, "abcd.txt", "AB\r\nCD"));
        bool stopped = false;
        AfterEachSendTick(form, this, [&] {
            if (Terminal.TX_Total == 2 && !stopped) {
                stopped = true;
                QTest::mouseClick(form.Send_Files, Qt::LeftButton);
            }
        });
        QTest::mouseClick(form.Send_Files, Qt::LeftButton);
        QTRY_COMPARE(StateOf(form), State::Loaded);
        QCOMPARE(SendPeriodMs(form), 1000);
        QCOMPARE(Terminal.File_Pos, 3);
        QCOMPARE(rig.line.Received(), QByteArray("AB"));
        QTest::mouseClick(form.Send_Files, Qt::LeftButton);
        QTRY_COMPARE(StateOf(form), State::Loaded);
        QCOMPARE(rig.line.Received(), QByteArray("CD"));
        QCOMPARE(Terminal.File_Pos, 1);
    }

    // Loading keeps the position: past the shorter file's end, the first tick finds it.
    void shorterSecondFile() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        LoadFile(form, WriteFile(*dir_, "long.txt", "ABCDEF"));
        AfterEachSendTick(form, this, [&] {
            if (Terminal.TX_Total == 4 && Terminal.File_Sending) QTest::mouseClick(form.Send_Files, Qt::LeftButton);
        });
        QTest::mouseClick(form.Send_Files, Qt::LeftButton);
        QTRY_COMPARE(StateOf(form), State::Loaded);
        QCOMPARE(rig.line.Received(), QByteArray("ABCD"));
        LoadFile(form, WriteFile(*dir_, "short.txt", "xy"));
        QCOMPARE(Terminal.File_Pos, 5);
        SendTicks ticked(form);
        QTest::mouseClick(form.Send_Files, Qt::LeftButton);
        QTRY_COMPARE(StateOf(form), State::Loaded);
        QCOMPARE(ticked.count(), 1);
        QCOMPARE(Terminal.File_Pos, 1);
        QTest::mouseClick(form.Send_Files, Qt::LeftButton);
        QTRY_COMPARE(StateOf(form), State::Loaded);
        QCOMPARE(rig.line.Received(), QByteArray("xy"));
    }

    // A second load while sending stops the sending, with auto-send unchecked.
    void loadWhileSending() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        QTest::mouseClick(form.Auto_Send, Qt::LeftButton);
        QVERIFY(SendTimerRuns(form));
        LoadFile(form, WriteFile(*dir_, "first.txt", QByteArray(4000, 'a')));
        VERIFY_STATE(form, State::Loaded);
        QTest::mouseClick(form.Send_Files, Qt::LeftButton);
        QTRY_VERIFY(Terminal.TX_Total > 0);
        LoadFile(form, WriteFile(*dir_, "second.txt", "b"));
        VERIFY_STATE(form, State::Loaded);
        QCOMPARE(BoxBytes(form), QByteArray("b"));
    }

    void leavingFileMode_data() {
        QTest::addColumn<State>("from");
        QTest::addColumn<bool>("typing");
        QTest::newRow("typing when loaded") << State::Loaded << true;
        QTest::newRow("typing while sending") << State::Sending << true;
        QTest::newRow("clear button when loaded") << State::Loaded << false;
        QTest::newRow("clear button while sending") << State::Sending << false;
    }
    void leavingFileMode() {
        QFETCH(State, from);
        QFETCH(bool, typing);
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        LoadFile(form, WriteFile(*dir_, "long.txt", QByteArray(100000, 'a')));
        if (from == State::Sending) QTest::mouseClick(form.Send_Files, Qt::LeftButton);
        VERIFY_STATE(form, from);
        if (typing) TypeIntoBox(form, QStringLiteral("x"));
        else QTest::mouseClick(form.S_Clear, Qt::LeftButton);
        VERIFY_STATE(form, State::Normal);
        QVERIFY(!SendTimerRuns(form));
        QCOMPARE(SendPeriodMs(form), 1000);
        QCOMPARE(BoxBytes(form), QByteArray());
        // Normal again: what is typed now stays and goes out with "发送".
        TypeIntoBox(form, QStringLiteral("yz"));
        QCOMPARE(BoxBytes(form), QByteArray("yz"));
        rig.line.Received();
        QTest::mouseClick(form.Send_Button, Qt::LeftButton);
        QCOMPARE(rig.line.Received(), QByteArray("yz"));
    }

    // Loading the text the box already holds leaves the box alone.
    void sameTextLeavesTheBoxUntouched() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        const QString path = WriteFile(*dir_, "same.txt", "one\ntwo");
        LoadFile(form, path);
        const uint64_t revision = form.Send_Box->Model().Revision();
        LoadFile(form, path);
        QCOMPARE(form.Send_Box->Model().Revision(), revision);
        VERIFY_STATE(form, State::Loaded);
    }

    // A load that fails names the file and the reason and leaves every state as it was.
    void failedLoad_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<State>("from");
        QTest::addColumn<QString>("reason");
        for (const State from : {State::Normal, State::Loaded, State::Sending}) {
            const char *name = from == State::Normal ? "normal" : from == State::Loaded ? "loaded" : "sending";
            QTest::addRow("missing, %s", name) << "missing" << from << QStringLiteral("文件不存在");
            QTest::addRow("folder, %s", name) << "folder" << from << QStringLiteral("文件夹");
        }
        QTest::newRow("unreadable, sending") << "unreadable" << State::Sending << QStringLiteral("没有读取权限");
        // A FIFO would hold the window until someone wrote to it.
        QTest::newRow("FIFO, loaded") << "fifo" << State::Loaded << QStringLiteral("不是普通文件, 而是管道 (FIFO)");
        QTest::newRow("socket, normal") << "socket" << State::Normal << QStringLiteral("不是普通文件, 而是套接字");
        QTest::newRow("device through a link, sending") << "device" << State::Sending << QStringLiteral("不是普通文件, 而是设备");
        QTest::newRow("over the capacity, sending") << "huge" << State::Sending << QStringLiteral("容量");
    }
    void failedLoad() {
        QFETCH(QString, kind);
        QFETCH(State, from);
        QFETCH(QString, reason);
        QString path = dir_->filePath(kind);
        if (kind == "folder") QVERIFY(QDir(dir_->path()).mkdir(kind));
        std::optional<WithoutDacOverride> noOverride;
        if (kind == "unreadable") {
            WriteFile(*dir_, kind, "secret");
            QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
            noOverride.emplace();  // root would read it anyway
            QVERIFY(noOverride->Ok());
        }
        if (kind == "huge") WriteFile(*dir_, kind, QByteArray((64 << 20) + 1, 'h'));
        if (kind == "fifo") QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        std::optional<SocketFile> socket;
        if (kind == "socket") QVERIFY(socket.emplace(QFile::encodeName(path)).Ok());
        if (kind == "device") QCOMPARE(::symlink("/dev/zero", QFile::encodeName(path).constData()), 0);

        ReceiveRig rig;
        TForm1 &form = *rig.form;
        QByteArray box("typed");
        TypeIntoBox(form, QString::fromLatin1(box));
        if (from != State::Normal) {
            box = QByteArray(100000, 'a');
            LoadFile(form, WriteFile(*dir_, "long.txt", box));
        }
        if (from == State::Sending) QTest::mouseClick(form.Send_Files, Qt::LeftButton);
        VERIFY_STATE(form, from);

        LoadFile(form, path);
        QCOMPARE(rig.prompts.Errors().size(), 1);
        const QString error = rig.prompts.Errors().constFirst();
        QVERIFY2(error.contains(path) && error.contains(reason), qPrintable(error));
        VERIFY_STATE(form, from);
        QCOMPARE(BoxBytes(form), box);
        // Not locked out: the way back to Normal still works.
        if (from != State::Normal) {
            QTest::mouseClick(form.S_Clear, Qt::LeftButton);
            VERIFY_STATE(form, State::Normal);
        }
    }

    void cancelledDialogChangesNothing() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        TypeIntoBox(form, QStringLiteral("kept"));
        ActivePrompts().openFile = [](const FileRequest &request) {
            if (request.filter != QStringLiteral("Text Files(*.txt)|*.txt")) qFatal("unexpected filter");
            return std::optional<QString>();
        };
        QTest::mouseClick(form.Open_Filse, Qt::LeftButton);
        VERIFY_STATE(form, State::Normal);
        QCOMPARE(BoxBytes(form), QByteArray("kept"));
    }

    // The user closed the port: ticks do nothing, and file steps go on once it is open again.
    void portClosedWhileSending() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        LoadFile(form, WriteFile(*dir_, "f.txt", QByteArray("0123456789")));
        AfterEachSendTick(form, this, [&] {
            if (Terminal.TX_Total == 3 && Terminal.Port_Wanted) QTest::mouseClick(form.U_OPEN, Qt::LeftButton);
        });
        QTest::mouseClick(form.Send_Files, Qt::LeftButton);
        QTRY_VERIFY(!Terminal.Port_Wanted);
        SendTicks ticked(form);
        QTRY_VERIFY(ticked.count() > 20);
        QCOMPARE(Terminal.File_Pos, 4);
        VERIFY_STATE(form, State::Sending);
        QTest::mouseClick(form.U_OPEN, Qt::LeftButton);
        QTRY_COMPARE(StateOf(form), State::Loaded);
        QCOMPARE(rig.line.Received(), QByteArray("0123456789"));
        QVERIFY(rig.prompts.boxes.isEmpty());
    }

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

QTEST_MAIN(FileSendTest)
#include "tst_file_send.moc"
