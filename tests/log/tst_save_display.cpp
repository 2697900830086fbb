// SPDX-License-Identifier: MIT
// Saving the receive display: the dialog, the file's bytes, and failures that
// must leave the previous file whole.
#include "../receive/ReceiveRig.h"
#include "FileFaults.h"
#include "app/ByteView.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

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
    void init() {
        ResetTerminalState();
        IsolatePorts();
    }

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
