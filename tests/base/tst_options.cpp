// SPDX-License-Identifier: MIT
#include "OptionsSandbox.h"
#include "base/Options.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#ifdef Q_OS_UNIX
#include "FileFaults.h"
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace {

// Checks the settings store against the file behind it: which start values it gives, what a second
// Options object reads after the first is gone, and what a change leaves on disk. A test declares
// an OptionsSandbox first, puts bytes at sandbox.File() if it needs them, and only then builds an
// Options, since the file must be in place before the store loads. WriteFile and ReadFile go past
// the store to the raw bytes, WarningsSeen counts what is said meanwhile, and VerifyStartValues is
// the one definition of an untouched store that several tests share.
void WriteFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A file that cannot be opened reads as empty. The comparison made for refused files still notices
// a vanished one, because each of those rows has content.
QByteArray ReadFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Counts the warnings the program gives while it lives.
class WarningsSeen {
public:
    WarningsSeen() {
        // The count is static and so shared by all objects; starting a new one must clear what the
        // last one left.
        count_ = 0;
        // The lambda captures nothing, as it must to convert to the plain function pointer Qt
        // takes. Messages stop here: none is passed on to the previous handler while the object
        // lives.
        previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &) {
            if (type == QtWarningMsg) ++count_;
        });
    }
    // Two of these must end in the reverse order of their start, or the wrong handler is left
    // installed.
    ~WarningsSeen() { qInstallMessageHandler(previous_); }
    int Count() const { return count_; }

private:
    static inline int count_ = 0;
    QtMessageHandler previous_;
};

// Every option at its start value.
void VerifyStartValues(const Options &o) {
    QCOMPARE(o.FlowControl(), Options::Flow::None);
    QVERIFY(o.Dtr());
    QVERIFY(!o.Rts());
    // The argument limits how many rates come back; the row with 20,000 rates shows that it counts
    // distinct ones.
    QVERIFY(o.CustomRates(5).isEmpty());
    QVERIFY(!o.HexSend());
    QCOMPARE(o.SendLineEnding(), Options::LineEnding::None);
    QCOMPARE(o.SendChecksum(), Options::Checksum::None);
    QVERIFY(!o.EnterSends());
    QVERIFY(o.History().isEmpty());
    QCOMPARE(o.TextEncoding(), Options::Encoding::Gbk);
    QVERIFY(!o.Timestamps());
    QCOMPARE(o.FrameGapMs(), 0);
    QCOMPARE(o.DisplayRows(), 4096);
    QCOMPARE(o.PlotReads(), Options::PlotFormat::TextLines);
    QCOMPARE(o.PlotFrameHeader(), QStringLiteral("AA 55"));
    QCOMPARE(o.PlotFrameFields(), QStringLiteral("float32"));
    // The flag picks one of two widths that are kept apart, so each has its own start value.
    QCOMPARE(o.PlotWidth(false), 1000.0);
    QCOMPARE(o.PlotWidth(true), 10.0);
    QVERIFY(!o.PlotYRange());
}

}  // namespace

// The slots share no members, so each can run alone and in any order.
class OptionsTest : public QObject {
    Q_OBJECT
private slots:
    void storeLivesInTheUsersConfigurationFolder() {
        OptionsSandbox sandbox;
        Options o;
        // Both sides are made absolute, so that two spellings of one path compare equal.
        QCOMPARE(QFileInfo(o.FileName()).absoluteFilePath(), QFileInfo(sandbox.File()).absoluteFilePath());
    }

    // Everything survives a restart; bytes of a history entry come back exactly.
    void valuesSurviveARestart() {
        OptionsSandbox sandbox;
        // The length is given because the fifth byte is NUL: without it the array would stop after
        // four bytes. The bytes are not valid UTF-8 either, so a store that passed them through
        // text would return something else.
        const QByteArray stray("\xd6\xd0\x80\xff\x00\r\n", 7);
        {
            // This object must be destroyed before the second one is built below; the end of the
            // block stands for the end of a run.
            Options o;
            VerifyStartValues(o);
            o.SetFlowControl(Options::Flow::XonXoff);
            o.SetDtr(false);
            o.SetRts(true);
            o.SetCustomRates({74880, 250000});
            o.SetHexSend(true);
            o.SetSendLineEnding(Options::LineEnding::CrLf);
            o.SetSendChecksum(Options::Checksum::Crc16Modbus);
            o.SetEnterSends(true);
            o.SetHistory({stray, "AT"});
            o.SetTextEncoding(Options::Encoding::Utf8);
            o.SetTimestamps(true);
            o.SetFrameGapMs(50);
            o.SetDisplayRows(1000000);
            o.SetTerminalMode(true);
            o.SetBackspaceSendsBs(true);
            o.SetPortMapping(3, QStringLiteral("rfc2217://127.0.0.1:7000"));
            o.SetPortMapping(4, QStringLiteral("/dev/ttyUSB0"));
            // Setting an empty mapping takes back the one just made. After the restart, port 4
            // must read as unmapped while port 3 keeps its value.
            o.SetPortMapping(4, QString());
            o.SetShowSent(true);
            o.SetPlotReads(Options::PlotFormat::JustFloat);
            o.SetPlotFrameHeader(QStringLiteral("0x5A 0xA5"));
            o.SetPlotFrameFields(QStringLiteral("int16*4"));
            o.SetPlotFrameBigEndian(true);
            o.SetPlotFrameCheck(Options::Checksum::Xor8);
            o.SetPlotTimeAxis(true);
            o.SetPlotWidth(true, 2.5);
            o.SetPlotWidth(false, 5000);
            o.SetPlotYRange(std::pair(-1.5, 1e6));
            o.SetPlotGeometry(stray);
            o.SetClearAfterSend(true);
            o.SetCommandWindowGeometry(stray);
        }
        Options o;
        QCOMPARE(o.FlowControl(), Options::Flow::XonXoff);
        QVERIFY(!o.Dtr());
        QVERIFY(o.Rts());
        // The outer parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(o.CustomRates(5), (QList<qint32>{74880, 250000}));
        QVERIFY(o.HexSend());
        QCOMPARE(o.SendLineEnding(), Options::LineEnding::CrLf);
        QCOMPARE(o.SendChecksum(), Options::Checksum::Crc16Modbus);
        QVERIFY(o.EnterSends());
        QCOMPARE(o.History(), (QList<QByteArray>{stray, "AT"}));
        QCOMPARE(o.TextEncoding(), Options::Encoding::Utf8);
        QVERIFY(o.Timestamps());
        QCOMPARE(o.FrameGapMs(), 50);
        QCOMPARE(o.DisplayRows(), 1000000);
        QVERIFY(o.TerminalMode());
        QVERIFY(o.BackspaceSendsBs());
        QCOMPARE(o.PortMapping(3), QStringLiteral("rfc2217://127.0.0.1:7000"));
        QCOMPARE(o.PortMapping(4), QString());
        QVERIFY(o.ShowSent());
        QCOMPARE(o.PlotReads(), Options::PlotFormat::JustFloat);
        QCOMPARE(o.PlotFrameHeader(), QStringLiteral("0x5A 0xA5"));
        QCOMPARE(o.PlotFrameFields(), QStringLiteral("int16*4"));
        QVERIFY(o.PlotFrameBigEndian());
        QCOMPARE(o.PlotFrameCheck(), Options::Checksum::Xor8);
        QVERIFY(o.PlotTimeAxis());
        QCOMPARE(o.PlotWidth(true), 2.5);
        QCOMPARE(o.PlotWidth(false), 5000.0);
        QCOMPARE(o.PlotYRange(), std::optional(std::pair(-1.5, 1e6)));
        QCOMPARE(o.PlotGeometry(), stray);
        QVERIFY(o.ClearAfterSend());
        QCOMPARE(o.CommandWindowGeometry(), stray);
    }

    // The array earlier versions kept, edited by hand: each bad field reads as
    // its start value, and the list ends where the entries do, whatever its size says.
    void profileFieldsOutOfRange() {
        OptionsSandbox sandbox;
        // Entry 2 has no name and entry 3 repeats the name of entry 1. Both are left out, yet
        // neither ends the list: entry 4 is still found, and the result is a, b.
        WriteFile(sandbox.File(), "[profiles]\nsize=2000000000\n"
                                  "1\\name=a\n1\\port=17\n1\\baud=96OO\n1\\parity=E\n1\\dataBits=9\n"
                                  "1\\stopBits=3\n1\\flow=3\n1\\dtr=no\n1\\show=3\n1\\autoClear=1\n"
                                  "1\\encoding=-1\n1\\frameGapMs=10001\n1\\lineEnding=4\n1\\checksum=x\n"
                                  "1\\mapping\\COM17=loop\n"
                                  "2\\name=\n3\\name=a\n4\\name=b\n4\\baud=+9600\n");
        const Options o;
        // Only the names are set, so the comparison demands that each other field of both entries,
        // such as the baud rates 96OO and +9600, reads as a fresh Profile has it.
        Profile a, b;
        a.name = QStringLiteral("a");
        b.name = QStringLiteral("b");
        QCOMPARE(o.OldProfiles(), (QList<Profile>{a, b}));
    }

    // What the store finds at its name, and what a change leaves there. A
    // file of ours is written (through a link, keeping its owner and mode);
    // anything else reads as start values, is left as it was, and the change
    // lasts for the run, which is said once.
    void whatAChangeLeavesOnDisk_data() {
        QTest::addColumn<QString>("target");      // what the name leads to
        QTest::addColumn<QByteArray>("content");  // of the file found there
        // True if the change must reach the disk; it also sets the number of warnings expected,
        // none or one.
        QTest::addColumn<bool>("written");
        QTest::addColumn<QList<qint32>>("rates");  // the custom rates read; empty: every start value
        QTest::newRow("no file") << "none" << QByteArray() << true << QList<qint32>{};
        QTest::newRow("empty") << "file" << QByteArray() << true << QList<qint32>{};
        QTest::newRow("comments and blank lines")
            << "file" << QByteArray("; options\n\n; kept by hand\r\n") << true << QList<qint32>{};
        // Bad values do not make the file foreign. Each falls back by itself: displayRows=5000
        // must read as 4096 and frameGapMs=10001 as 0, and none of the four custom rates is kept.
        QTest::newRow("ours, values out of range") << "file" << QByteArray(
            "[line]\nflow=7\ndtr=maybe\nrts=1x\ncustomRates=0, -5, 99999999999, abc\n"
            "[send]\nhex=yes\nlineEnding=-1\nchecksum=4\nenterSends=\nhistory=plain text\n"
            "[receive]\nencoding=2\ntimestamps=on\nframeGapMs=10001\ndisplayRows=5000\n") << true << QList<qint32>{};
        // Duplicates among the first: what the menu shows is the first five distinct.
        QByteArray huge = "[line]\ncustomRates=74880, 74880, 250000, 9600, 74880, 31250, 1000000";
        // Appends 1000 to 20999. The seven rates before them already hold five distinct ones,
        // 74880, 250000, 9600, 31250 and 1000000, so nothing added here may show up.
        for (int i = 0; i < 20000; ++i) huge += ", " + QByteArray::number(1000 + i);
        QTest::newRow("20,000 custom rates")
            << "file" << huge + "\n" << true << QList<qint32>{74880, 250000, 9600, 31250, 1000000};
        // The first byte is NUL, so the length of 12 has to be spelled out.
        QTest::newRow("binary noise") << "file" << QByteArray("\x00\xff[\x01=\x80\n\x1b[[[=", 12) << false
                                      << QList<qint32>{};
        QTest::newRow("JSON") << "file" << QByteArray("{\n  \"line\": {\"flow\": 1},\n  \"send\": [\"AT\"]\n}\n")
                              << false << QList<qint32>{};
        QTest::newRow("passwd-style lines")
            << "file" << QByteArray("root:x:0:0:root:/root:/bin/bash\nuser:x:1000:1000::/home/user:/bin/sh\n")
            << false << QList<qint32>{};
        // The [line] section would pass for ours, but the file as a whole is refused: flow=1 must
        // not be read.
        QTest::newRow("another program's INI file")
            << "file" << QByteArray("[General]\nwindow=1\n[line]\nflow=1\n") << false << QList<qint32>{};
#ifdef Q_OS_UNIX
        QTest::newRow("link to a file of another user")
            << "foreign owner" << QByteArray("[send]\nenterSends=true\n") << true << QList<qint32>{};
        QTest::newRow("link to a device") << "device" << QByteArray() << false << QList<qint32>{};
        QTest::newRow("link to a FIFO") << "fifo" << QByteArray() << false << QList<qint32>{};
        // Starts as an empty regular file, which loads normally; the FIFO takes its name only once
        // the store is live.
        QTest::newRow("a FIFO put in its place after the start")
            << "fifo later" << QByteArray() << false << QList<qint32>{};
#endif
    }
    void whatAChangeLeavesOnDisk() {
        QFETCH(QString, target);
        QFETCH(QByteArray, content);
        QFETCH(bool, written);
        QFETCH(QList<qint32>, rates);
        OptionsSandbox sandbox;
        QString reached = sandbox.File();  // where the links lead
#ifdef Q_OS_UNIX
        // Making the node and giving the file away both fail without root, so these rows are
        // skipped, not failed.
        if ((target == "device" || target == "foreign owner") && !IsRoot())
            QSKIP("only root can make a device node or give a file to another user");
        if (target != "file" && target != "none" && target != "fifo later") {
            // Elsewhere, as a link to a file or a device kept in another folder would be.
            QVERIFY(QDir().mkpath(sandbox.dir.filePath("elsewhere")));
            // Nothing has created the configuration folder yet, and the link cannot be made
            // without it.
            QVERIFY(QDir().mkpath(QFileInfo(sandbox.File()).path()));
            reached = sandbox.dir.filePath("elsewhere/target");
            const QByteArray at = QFile::encodeName(reached);
            if (target == "device") QCOMPARE(::mknod(at.constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
            if (target == "fifo") QCOMPARE(::mkfifo(at.constData(), 0600), 0);
            if (target == "foreign owner") {
                WriteFile(reached, content);
                QCOMPARE(::chown(at.constData(), 12345, 12345), 0);
                QCOMPARE(::chmod(at.constData(), 0640), 0);
            }
            QCOMPARE(::symlink(at.constData(), QFile::encodeName(sandbox.File()).constData()), 0);
        }
#endif
        if (target == "file" || target == "fifo later") WriteFile(sandbox.File(), content);
        {
            // Installed before the store is built, so that warnings given while loading count as
            // well.
            const WarningsSeen warnings;
            Options o;
            // The file of the other user turns EnterSends on, so it is the one row without custom
            // rates that does not read as start values.
            if (rates.isEmpty() && target != "foreign owner") VerifyStartValues(o);
            else if (!rates.isEmpty()) QCOMPARE(o.CustomRates(5), rates);
#ifdef Q_OS_UNIX
            if (target == "fifo later") {
                // mkfifo fails on a name that exists, so the regular file has to go first.
                QVERIFY(QFile::remove(sandbox.File()));
                QCOMPARE(::mkfifo(QFile::encodeName(sandbox.File()).constData(), 0600), 0);
            }
#endif
            // Two changes, so that a store that warned at every failed write would give two
            // warnings where one is expected.
            o.SetHexSend(true);
            o.SetFrameGapMs(20);
            QVERIFY(o.HexSend());  // for the run, whether written or not
            QCOMPARE(o.FrameGapMs(), 20);
            QCOMPARE(warnings.Count(), written ? 0 : 1);
        }
        const QFileInfo name(sandbox.File());
        // A save that renamed a new file over the name would turn the link into a regular file;
        // this catches it.
        QCOMPARE(name.isSymLink(), target != "file" && target != "none" && target != "fifo later");
        const QFileInfo left(reached);
        if (written) {
            QVERIFY(left.isFile());
            // A second object has only the file to read from, so this proves the write and not the
            // memory of the first.
            const Options again;
            QVERIFY(again.HexSend());
            QCOMPARE(again.FrameGapMs(), 20);
            if (!rates.isEmpty()) QCOMPARE(again.CustomRates(5), rates);
            if (target == "foreign owner") {
                QVERIFY(again.EnterSends());
                QCOMPARE(left.ownerId(), 12345u);
                QCOMPARE(left.groupId(), 12345u);
                // Mode 0640 gives the owner and group flags. The User flags describe whoever runs
                // the test, here root, who may read and write.
                QCOMPARE(left.permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser |
                                                 QFile::WriteUser | QFile::ReadGroup);
            }
        } else if (target == "file") {
            QCOMPARE(ReadFile(reached), content);
        }
#ifdef Q_OS_UNIX
        struct stat st {};
        // lstat looks at the path without opening it, so a FIFO cannot block the test.
        QCOMPARE(::lstat(QFile::encodeName(reached).constData(), &st), 0);
        if (target == "device") QVERIFY(S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3));
        if (target.startsWith("fifo")) QVERIFY(S_ISFIFO(st.st_mode));
#endif
        // Nothing written beside it and left behind.
        QCOMPARE(QDir(name.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                 target == "none" && !written ? QStringList{} : QStringList{"Serovik.conf"});
    }

    void unreadableFileGivesStartValues() {
#ifndef Q_OS_UNIX
        QSKIP("The file is made unreadable with POSIX permissions, which Windows has not");
#else
        OptionsSandbox sandbox;
        // hex=true differs from the start value, so reading the file in spite of its mode would
        // show.
        WriteFile(sandbox.File(), "[send]\nhex=true\n");
        QFile::setPermissions(sandbox.File(), QFileDevice::Permissions());
        // Root is not held back by mode bits alone, so this has to be in force before the store is
        // built.
        WithoutDacOverride asUser;
        QVERIFY(asUser.Ok());
        Options o;
        VerifyStartValues(o);
        o.SetHexSend(true);
        o.Sync();
        QFile::setPermissions(sandbox.File(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
    }
};

QTEST_GUILESS_MAIN(OptionsTest)
#include "tst_options.moc"
