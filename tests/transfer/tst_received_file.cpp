// SPDX-License-Identifier: MIT
// Where a received file lands: the name a far end sent made safe, and the
// file put in place without ever writing through a link.
#include "FileBytes.h"
#include "transfer/ReceivedFile.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

QStringList Entries(const QString &folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QString Receive(const QString &path, bool replace, const QByteArray &bytes, qint64 mtime = 0) {
    ReceivedFile f;
    if (QString why = f.Open(path, replace); !why.isEmpty()) return why;
    if (QString why = f.Write(bytes); !why.isEmpty()) return why;
    return f.Commit(mtime);
}

// A receive folder and a folder beside it that nothing may reach.
struct Folders {
    QTemporaryDir top;
    QString rx, out;
    Folders() : rx(top.filePath("rx")), out(top.filePath("out")) {
        QDir().mkpath(rx);
        QDir().mkpath(out);
    }
};

}  // namespace

class TestReceivedFile : public QObject {
    Q_OBJECT
private slots:
    // A link at the name is a name taken, asked about; Yes replaces the link
    // itself, and what it leads to is left as it was.
    void linkAtTheNameIsReplaced_data() {
        QTest::addColumn<QString>("leadsTo");  // what out/ holds under the link's target: "", "file", "folder"
        QTest::newRow("link to nothing yet") << QString();
        QTest::newRow("link to a file") << QStringLiteral("file");
        QTest::newRow("link to a folder") << QStringLiteral("folder");
    }
    void linkAtTheNameIsReplaced() {
#ifndef Q_OS_UNIX
        QSKIP("links are made with POSIX calls here");
#else
        QFETCH(QString, leadsTo);
        Folders f;
        const QString target = QDir(f.out).filePath("created.txt"), path = QDir(f.rx).filePath("x.bin");
        if (leadsTo == QLatin1String("file")) Write(target, "theirs");
        if (leadsTo == QLatin1String("folder")) QVERIFY(QDir().mkpath(target));
        QVERIFY(QFile::link("../out/created.txt", path));
        QCOMPARE(WriteRefusal(path), QString());
        QVERIFY(NameTaken(path));
        const QStringList outBefore = Entries(f.out);
        QCOMPARE(Receive(path, true, "received"), QString());
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(Read(path), QByteArray("received"));
        QCOMPARE(Entries(f.out), outBefore);
        if (leadsTo == QLatin1String("file")) QCOMPARE(Read(target), QByteArray("theirs"));
        QCOMPARE(Entries(f.rx), QStringList{"x.bin"});
#endif
    }

    // Nothing had the name when the user was (not) asked: what takes it
    // meanwhile is never replaced nor written through.
    void nameTakenMeanwhileIsKept_data() {
        QTest::addColumn<bool>("link");
        QTest::newRow("a link") << true;
        QTest::newRow("a file") << false;
    }
    void nameTakenMeanwhileIsKept() {
#ifndef Q_OS_UNIX
        QSKIP("links are made with POSIX calls here");
#else
        QFETCH(bool, link);
        Folders f;
        const QString target = QDir(f.out).filePath("created.txt"), path = QDir(f.rx).filePath("x.bin");
        ReceivedFile file;
        QCOMPARE(file.Open(path, false), QString());
        QCOMPARE(file.Write("received"), QString());
        if (link) QVERIFY(QFile::link("../out/created.txt", path));
        else Write(path, "planted");
        const QString why = file.Commit(0);
        QVERIFY2(why.contains(QStringLiteral("出现了同名的文件")), qPrintable(why));
        QCOMPARE(Entries(f.rx), QStringList{"x.bin"});
        QVERIFY(Entries(f.out).isEmpty());
        if (link) QCOMPARE(QFileInfo(path).symLinkTarget(), target);
        else QCOMPARE(Read(path), QByteArray("planted"));
#endif
    }

    void replacedFileKeepsItsModeAndTakesTheSentTime() {
        Folders f;
        const QString path = QDir(f.rx).filePath("keep.bin");
        Write(path, "old");
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        QCOMPARE(Receive(path, true, "new", 1700000000), QString());
        QCOMPARE(Read(path), QByteArray("new"));
#ifdef Q_OS_UNIX
        // Windows keeps no group bits: there only the time is kept.
        const QFile::Permissions notUser(0x7077);  // the "user" bits repeat the owner's for the one asking
        QCOMPARE(QFileInfo(path).permissions() & notUser, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
#endif
        QCOMPARE(QFileInfo(path).lastModified().toSecsSinceEpoch(), qint64(1700000000));
        QCOMPARE(Entries(f.rx), QStringList{"keep.bin"});
    }

    void discardLeavesNothing() {
        Folders f;
        ReceivedFile file;
        QCOMPARE(file.Open(QDir(f.rx).filePath("cut.bin"), false), QString());
        QCOMPARE(file.Write("half"), QString());
        file.Discard();
        QVERIFY(Entries(f.rx).isEmpty());
    }

    // The name a far end sent, as it is placed in the folder and said in the outcome.
    void placement_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("name");     // "" when refused
        QTest::addColumn<QString>("said");     // in the note or the refusal
        QTest::newRow("plain") << QByteArray("fw.bin") << QStringLiteral("fw.bin") << QString();
        QTest::newRow("control bytes") << QByteArray("bad\x01\x1b[31mred\nline2") << QStringLiteral("bad__[31mred_line2")
                                       << QStringLiteral("\"bad\\x01\\x1b[31mred\\nline2\" 已改为 \"bad__[31mred_line2\"");
        QTest::newRow("folder part") << QByteArray("../x") << QStringLiteral("x") << QStringLiteral("\"../x\" 已改为 \"x\"");
        QTest::newRow("up only") << QByteArray("..") << QString() << QStringLiteral("不是可用的文件名");
#ifdef Q_OS_UNIX
        QTest::newRow("longest name") << QByteArray(255, 'a') << QString(255, QLatin1Char('a')) << QString();
        QTest::newRow("a byte too long") << QByteArray(256, 'a') << QString() << QStringLiteral("过长 (256 字节");
        QTest::newRow("too long in UTF-8") << QString(86, QChar(0x56FA)).toUtf8() << QString() << QStringLiteral("过长 (258 字节");
#endif
    }
    void placement() {
        QFETCH(QByteArray, sent);
        QFETCH(QString, name);
        QFETCH(QString, said);
        QTemporaryDir folder;
        const Placement p = PlaceReceived(folder.path(), sent);
        QCOMPARE(p.name, name);
        QCOMPARE(p.path, name.isEmpty() ? QString() : QDir(folder.path()).filePath(name));
        const QString text = name.isEmpty() ? p.refusal : p.note;
        if (said.isEmpty()) QCOMPARE(text, QString());
        else QVERIFY2(text.contains(said), qPrintable(text));
        QVERIFY(!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\x1b')));
        // What a file system takes, it takes.
        if (!name.isEmpty()) QCOMPARE(Receive(p.path, false, "x"), QString());
    }
};

QTEST_GUILESS_MAIN(TestReceivedFile)
#include "tst_received_file.moc"
