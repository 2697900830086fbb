// SPDX-License-Identifier: MIT
// Saving the receive display: the dialog, the file's bytes, and failures that
// must leave the previous file whole.
#include "CleanStart.h"
#include "ReceiveRig.h"
#include "FileFaults.h"
#include "app/Application.h"
#include "view/ByteView.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

QByteArray Read(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void Write(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

void ShowBytes(TForm1 &form, const QByteArray &bytes) {
    form.DISPLAY->Model().Assign(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    form.DISPLAY->ContentChanged();
}

// Answers SaveDialog1: each request is recorded, answered from the queue
// (empty string: cancel); a request nobody expected fails the test.
struct SaveDialog {
    QList<FileRequest> asked;
    QStringList answers;
    explicit SaveDialog(TestPrompts &) {  // after TestPrompts, which puts the real hook back
        ActivePrompts().saveFile = [this](const FileRequest &r) -> std::optional<QString> {
            asked.append(r);
            if (answers.isEmpty()) {
                qWarning("save dialog shown unexpectedly");
                return std::nullopt;
            }
            const QString a = answers.takeFirst();
            if (a.isEmpty()) return std::nullopt;
            return a;
        };
    }
};


}  // namespace

class SaveDisplayTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { IgnoreBrokenPipes(); }  // as the program does at start
    void init() { CleanStart(); }

    void fileHoldsTheDisplayBytes_data() {
        QTest::addColumn<QByteArray>("display");
        QTest::newRow("AB and an empty last line") << QByteArray("AB\r\n");
        QTest::newRow("nothing after the last line") << QByteArray("A\r\nB");
        QTest::newRow("empty display") << QByteArray();
        QTest::newRow("CR inside a line, 0x80, a lone lead byte") << QByteArray("A\rB\x80\r\n\xD6");
        QTest::newRow("GBK and escaped bytes") << (GbkBytes("中文") + QByteArray("\xFF\x00\x7F", 3));
    }
    void fileHoldsTheDisplayBytes() {
        QFETCH(QByteArray, display);
        QTemporaryDir dir;
        ReceiveRig rig;
        SaveDialog dialog(rig.prompts);
        dialog.answers = {dir.filePath("RXData.txt")};
        ShowBytes(*rig.form, display);
        QTest::mouseClick(rig.form->T_Save, Qt::LeftButton);
        QCOMPARE(Read(dir.filePath("RXData.txt")), display);
        QCOMPARE(rig.prompts.Errors(), QStringList{});
    }

    // Each step clicks a button and answers the dialog, if one is expected:
    // "save>NAME" confirms NAME, "save>" cancels, "save" expects no dialog.
    // The display changes before each step, to "#<step>", so the files show
    // which step wrote them.
    void dialogAndName_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("proposed");  // names the dialogs start from
        QTest::addColumn<QStringList>("files");     // NAME=#step, or NAME= for no file
        QTest::newRow("first save asks, second rewrites without asking")
            << QStringList{"save>RXData.txt", "save"} << QStringList{"RXData"} << QStringList{"RXData.txt=#1"};
        QTest::newRow("save as, then save rewrites the new name")
            << QStringList{"save>a.txt", "saveas>b.txt", "save"} << QStringList{"RXData", "a.txt"}
            << QStringList{"a.txt=#0", "b.txt=#2"};
        QTest::newRow("cancelled first save writes nothing and asks again")
            << QStringList{"save>", "save>a.txt"} << QStringList{"RXData", "RXData"}
            << QStringList{"RXData.txt=", "a.txt=#1"};
        QTest::newRow("cancelled save as keeps the name")
            << QStringList{"save>a.txt", "saveas>", "save", "saveas>b.txt"}
            << QStringList{"RXData", "a.txt", "a.txt"} << QStringList{"a.txt=#2", "b.txt=#3"};
        QTest::newRow("save as first, and again to the same name")
            << QStringList{"saveas>a.txt", "saveas>a.txt"} << QStringList{"RXData", "a.txt"}
            << QStringList{"a.txt=#1"};
    }
    void dialogAndName() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, proposed);
        QFETCH(QStringList, files);
        QTemporaryDir dir;
        ReceiveRig rig;
        SaveDialog dialog(rig.prompts);
        for (int i = 0; i < steps.size(); ++i) {
            ShowBytes(*rig.form, "#" + QByteArray::number(i));
            const QString button = steps[i].section('>', 0, 0);
            const bool asks = steps[i].contains('>');
            const QString answer = steps[i].section('>', 1);
            const qsizetype before = dialog.asked.size();
            if (asks) dialog.answers = {answer.isEmpty() ? QString() : dir.filePath(answer)};
            QTest::mouseClick(button == "save" ? rig.form->T_Save : rig.form->T_SaveAs, Qt::LeftButton);
            QCOMPARE(dialog.asked.size(), before + (asks ? 1 : 0));
        }
        QStringList shownNames;
        for (const FileRequest &r : dialog.asked) {
            shownNames << QFileInfo(r.proposedName).fileName();
            QCOMPARE(r.filter, QStringLiteral("Text File(*.txt)|*.txt"));
            QCOMPARE(r.defaultSuffix, QStringLiteral("txt"));
        }
        QCOMPARE(shownNames, proposed);
        for (const QString &f : files) {
            const QString name = f.section('=', 0, 0), content = f.section('=', 1);
            QCOMPARE(Read(dir.filePath(name)), content.isEmpty() ? QByteArray("<missing>") : content.toLatin1());
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), qsizetype(files.size()) -
                 files.filter(QRegularExpression("=$")).size());  // no leftovers beside them
        QCOMPARE(rig.prompts.Errors(), QStringList{});
    }

    // The old file stays whole, the error names the file and why, and the
    // next save tries the same file again without asking.
    void failureKeepsTheOldFile_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unwritable folder") << "folder" << "Permission denied";
        QTest::newRow("disk full half-way") << "full" << "File too large";
        QTest::newRow("name is a folder") << "isdir" << "";
    }
    void failureKeepsTheOldFile() {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString target = dir.filePath(fault == "isdir" ? "logs" : "RXData.txt");
        const QByteArray old = "the previous log\r\n";
        if (fault == "isdir")
            QVERIFY(QDir().mkdir(target));
        else
            Write(target, old);
        ReceiveRig rig;
        SaveDialog dialog(rig.prompts);
        dialog.answers = {target};
        QByteArray display(64 * 1024, 'x');
        ShowBytes(*rig.form, display);
        {
            std::optional<WithoutDacOverride> noOverride;
            std::optional<FileSizeLimit> limit;
            if (fault == "folder") {
                QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
                noOverride.emplace();
                QVERIFY(noOverride->Ok());
            } else if (fault == "full") {
                limit.emplace(4096);
                QVERIFY(limit->Ok());
            }
            QTest::mouseClick(rig.form->T_Save, Qt::LeftButton);
        }
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        const QStringList errors = rig.prompts.Errors();
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].contains(QDir::toNativeSeparators(target)), qPrintable(errors[0]));
        QVERIFY2(errors[0].contains(reason), qPrintable(errors[0]));
        if (fault != "isdir") QCOMPARE(Read(target), old);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
        QVERIFY(Terminal.Save_Named);
        QCOMPARE(rig.form->SaveFileName(), target);

        if (fault == "isdir") return;
        QTest::mouseClick(rig.form->T_Save, Qt::LeftButton);  // the fault gone: same file, no dialog
        QCOMPARE(dialog.asked.size(), 1);
        QCOMPARE(Read(target), display);
    }

    // A name that is not a plain file of the user's: one box or none, and what
    // is left on disk. A device or a FIFO is written where it is, never renamed over.
    void otherKindsOfFile_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");  // in the one box; empty for no box
        QTest::newRow("link to a file in another folder") << "link to file" << "";
        QTest::newRow("FIFO with a reader") << "fifo" << "";
        QTest::newRow("FIFO nobody reads") << "fifo, no reader" << "没有程序在读取";
        QTest::newRow("FIFO whose reader goes away") << "fifo, reader goes" << "Broken pipe";
        QTest::newRow("socket") << "socket" << "不是普通文件, 而是套接字";
        QTest::newRow("device through a link in another folder") << "link to device" << "No space left on device";
        QTest::newRow("device node named .txt") << "device" << "No space left on device";
        QTest::newRow("another user's file") << "foreign owner" << "";
    }
    void otherKindsOfFile() {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        if ((fault == "device" || fault == "foreign owner") && !IsRoot())
            QSKIP("only root can make a device node or give a file to another user");
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("elsewhere"));
        const QString chosen = dir.filePath("out.txt");
        const QByteArray name = QFile::encodeName(chosen);
        const QByteArray elsewhere = QFile::encodeName(dir.filePath("elsewhere/target"));
        // A device node of the test's own where it can: a save that went wrong
        // must never replace the system's /dev/full.
        QByteArray device = "/dev/full";
        if (IsRoot() && (fault == "device" || fault == "link to device")) {
            device = fault == "device" ? name : elsewhere;
            QCOMPARE(::mknod(device.constData(), S_IFCHR | 0666, makedev(1, 7)), 0);
        }
        std::optional<FifoReader> reader;
        std::optional<SocketFile> socket;
        if (fault == "link to file") {
            Write(QFile::decodeName(elsewhere), "the old file");
            QCOMPARE(::symlink("elsewhere/target", name.constData()), 0);
        } else if (fault == "link to device") {
            const QByteArray hop = QFile::encodeName(dir.filePath("elsewhere/link"));
            QCOMPARE(::symlink(device.constData(), hop.constData()), 0);
            QCOMPARE(::symlink(hop.constData(), name.constData()), 0);
        } else if (fault.startsWith("fifo")) {
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
            if (fault != "fifo, no reader")
                QVERIFY(reader.emplace(name, fault == "fifo" ? FifoReader::ReadAll : FifoReader::GoAwayAfterAPiece).Ok());
        } else if (fault == "socket") {
            QVERIFY(socket.emplace(name).Ok());
        } else if (fault == "foreign owner") {
            Write(chosen, "another user's file");
            QCOMPARE(::chown(name.constData(), 65534, 65534), 0);
            QCOMPARE(::chmod(name.constData(), 0640), 0);
        }

        ReceiveRig rig;
        SaveDialog dialog(rig.prompts);
        dialog.answers = {chosen};
        QByteArray display;
        for (int i = 0; display.size() < 256 * 1024; ++i) display += "line " + QByteArray::number(i) + "\r\n";
        ShowBytes(*rig.form, display);
        QTest::mouseClick(rig.form->T_SaveAs, Qt::LeftButton);

        const QStringList errors = rig.prompts.Errors();
        if (reason.isEmpty()) {
            QCOMPARE(errors, QStringList{});
        } else {
            QCOMPARE(errors.size(), 1);
            QVERIFY2(errors[0].contains(QDir::toNativeSeparators(chosen)) && errors[0].contains(reason),
                     qPrintable(errors[0]));
        }
        struct stat named {}, reached {};
        QCOMPARE(::lstat(name.constData(), &named), 0);
        const bool followed = ::stat(name.constData(), &reached) == 0;
        if (fault == "link to file") {
            QVERIFY(S_ISLNK(named.st_mode));
            QCOMPARE(Read(QFile::decodeName(elsewhere)), display);
        } else if (fault == "link to device" || fault == "device") {
            QCOMPARE(S_ISLNK(named.st_mode), fault == "link to device");
            QVERIFY(followed && S_ISCHR(reached.st_mode));
            QCOMPARE(reached.st_rdev, makedev(1, 7));
        } else if (fault.startsWith("fifo")) {
            QVERIFY(S_ISFIFO(named.st_mode));
            if (fault == "fifo") QCOMPARE(reader->Got(), display);
            if (fault == "fifo, reader goes") {
                const QByteArray got = reader->Got();
                QVERIFY(!got.isEmpty() && display.startsWith(got));
            }
        } else if (fault == "socket") {
            QVERIFY(S_ISSOCK(named.st_mode));
        } else if (fault == "foreign owner") {
            QCOMPARE(Read(chosen), display);
            QCOMPARE(named.st_uid, uid_t(65534));
            QCOMPARE(named.st_gid, gid_t(65534));
            QCOMPARE(named.st_mode & 07777, mode_t(0640));
        }
        // Nothing written beside it and left behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                 (QStringList{"elsewhere", "out.txt"}));
    }

    void receivedBytesReachTheFile() {
        QTemporaryDir dir;
        ReceiveRig rig;
        SaveDialog dialog(rig.prompts);
        dialog.answers = {dir.filePath("RXData.txt")};
        rig.line.Send(GbkBytes("中文 Serovik") + "\x80\xFF\rB\n\xD6");
        const QByteArray expected = GbkBytes("中文 Serovik") + "\x80\xFF\rB\r\n\xD6";
        QTRY_COMPARE_WITH_TIMEOUT(rig.Shown(), expected, 10000);
        QTest::mouseClick(rig.form->T_Save, Qt::LeftButton);
        QCOMPARE(Read(dir.filePath("RXData.txt")), expected);
    }
};

QTEST_MAIN(SaveDisplayTest)
#include "tst_save_display.moc"
