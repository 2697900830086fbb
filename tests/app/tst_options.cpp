// SPDX-License-Identifier: MIT
#include "OptionsSandbox.h"
#include "app/Options.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#ifdef Q_OS_UNIX
#include "FileFaults.h"
#endif

namespace {

void WriteFile(const QString &path, const QByteArray &bytes) {
    // Opening a file for writing does not create its folder, so the folder is made first.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The bytes are flushed when `f` goes out of scope, so a caller can open the file as soon as
    // this returns.
    f.write(bytes);
}

QByteArray ReadFile(const QString &path) {
    QFile f(path);
    // A file that cannot be opened gives the same empty result as an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every option at its start value.
void VerifyStartValues(const Options &o) {
    QCOMPARE(o.FlowControl(), Options::Flow::None);
    QVERIFY(o.Dtr());
    QVERIFY(!o.Rts());
    QVERIFY(o.CustomRates().isEmpty());
    QVERIFY(!o.HexSend());
    QCOMPARE(o.SendLineEnding(), Options::LineEnding::None);
    QCOMPARE(o.SendChecksum(), Options::Checksum::None);
    QVERIFY(!o.EnterSends());
    QVERIFY(o.History().isEmpty());
    QCOMPARE(o.TextEncoding(), Options::Encoding::Gbk);
    QVERIFY(!o.Timestamps());
    QCOMPARE(o.FrameGapMs(), 0);
}

}  // namespace

// Each test makes its OptionsSandbox before its first Options. Keep that order: Options is given
// no path and finds its file by itself.
class OptionsTest : public QObject {
    Q_OBJECT
private slots:
    void storeLivesInTheUsersConfigurationFolder() {
        OptionsSandbox sandbox;
        Options o;
        QCOMPARE(QFileInfo(o.FileName()).absoluteFilePath(), QFileInfo(sandbox.File()).absoluteFilePath());
    }

    // Everything survives a restart; bytes of a history entry come back exactly.
    void valuesSurviveARestart() {
        OptionsSandbox sandbox;
        // The length is needed because of the zero byte: without it the array would end after four
        // bytes instead of seven.
        const QByteArray stray("\xd6\xd0\x80\xff\x00\r\n", 7);
        {
            // This scope ends the first Options before the second is made, which stands for the
            // restart.
            Options o;
            // Every value set below differs from its start value, so one that was not stored would
            // be noticed.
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
        }
        Options o;
        QCOMPARE(o.FlowControl(), Options::Flow::XonXoff);
        QVERIFY(!o.Dtr());
        QVERIFY(o.Rts());
        QCOMPARE(o.CustomRates(), (QList<qint32>{74880, 250000}));
        QVERIFY(o.HexSend());
        QCOMPARE(o.SendLineEnding(), Options::LineEnding::CrLf);
        QCOMPARE(o.SendChecksum(), Options::Checksum::Crc16Modbus);
        QVERIFY(o.EnterSends());
        QCOMPARE(o.History(), (QList<QByteArray>{stray, "AT"}));
        QCOMPARE(o.TextEncoding(), Options::Encoding::Utf8);
        QVERIFY(o.Timestamps());
        QCOMPARE(o.FrameGapMs(), 50);
    }

    void badFilesGiveStartValues_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        // Bad values are dropped, not clamped: a gap of 10001 must give 0. All four rates go too,
        // 99999999999 because it does not fit a qint32.
        QTest::newRow("values out of range") << QByteArray(
            "[line]\nflow=7\ndtr=maybe\nrts=1x\ncustomRates=0, -5, 99999999999, abc\n"
            "[send]\nhex=yes\nlineEnding=-1\nchecksum=4\nenterSends=\nhistory=plain text\n"
            "[receive]\nencoding=2\ntimestamps=on\nframeGapMs=10001\n");
        // The first byte is zero, so without the length of 12 this row would be empty like the
        // first.
        QTest::newRow("binary noise") << QByteArray("\x00\xff[\x01=\x80\n\x1b[[[=", 12);
    }

    // A broken file is read as start values, without a word, and left as it was.
    void badFilesGiveStartValues() {
        QFETCH(QByteArray, content);
        OptionsSandbox sandbox;
        WriteFile(sandbox.File(), content);
        {
            // Options is gone before the file is compared, so a write made on destruction would be
            // caught too.
            Options o;
            VerifyStartValues(o);
        }
        QCOMPARE(ReadFile(sandbox.File()), content);
    }

    void unreadableFileGivesStartValues() {
#ifndef Q_OS_UNIX
        QSKIP("The file is made unreadable with POSIX permissions, which Windows has not");
#else
        OptionsSandbox sandbox;
        WriteFile(sandbox.File(), "[send]\nhex=true\n");
        QFile::setPermissions(sandbox.File(), QFileDevice::Permissions());
        // Root can open a file whatever its permission bits say, so the test goes on only if Ok()
        // holds.
        WithoutDacOverride asUser;
        QVERIFY(asUser.Ok());
        Options o;
        VerifyStartValues(o);
        o.SetHexSend(true);
        o.Sync();
        // The owner gets access back before the sandbox is destroyed.
        QFile::setPermissions(sandbox.File(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
    }
};

QTEST_GUILESS_MAIN(OptionsTest)
#include "tst_options.moc"
