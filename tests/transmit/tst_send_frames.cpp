// SPDX-License-Identifier: MIT
// The pure parts of a send: hex text, checksums, the frame's order, the history,
// the progress figures.
#include "text/GbkText.h"
#include "text/TextCodec.h"
#include "transmit/Checksum.h"
#include "transmit/FileProgress.h"
#include "transmit/HexSend.h"
#include "transmit/SendFrame.h"
#include "transmit/SendHistory.h"

#include <QTest>

using Ending = Options::LineEnding;
using Sum = Options::Checksum;
Q_DECLARE_METATYPE(Options::LineEnding)
Q_DECLARE_METATYPE(Options::Checksum)

class SendFramesTest : public QObject {
    Q_OBJECT
private slots:
    void hexText_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray modbus = QByteArray::fromHex("01030000000AC5CD");
        QTest::newRow("pairs and blanks") << QByteArray("01 03 00 00 00 0A C5 CD") << true << modbus;
        QTest::newRow("pairs run together") << QByteArray("0103 0000 000A C5CD") << true << modbus;
        QTest::newRow("0x and commas") << QByteArray("0x01,0x03") << true << QByteArray("\x01\x03");
        QTest::newRow("0X and lower case") << QByteArray("0Xab 0xCd ef") << true << QByteArray("\xAB\xCD\xEF");
        QTest::newRow("tabs and line breaks") << QByteArray("01\t02\r\n03\n04\r05") << true
                                              << QByteArray("\x01\x02\x03\x04\x05");
        QTest::newRow("separators around") << QByteArray(" ,\t01\r\n") << true << QByteArray("\x01");
        QTest::newRow("0x inside a run") << QByteArray("010x02") << true << QByteArray("\x01\x02");
        QTest::newRow("empty") << QByteArray() << true << QByteArray();
        QTest::newRow("only separators") << QByteArray(" \r\n, ") << true << QByteArray();
        QTest::newRow("every byte value") << QByteArray("00 7F 80 FF") << true << QByteArray("\x00\x7F\x80\xFF", 4);

        QTest::newRow("odd digit count") << QByteArray("01 0") << false << QByteArray();
        QTest::newRow("lone digit at the very end") << QByteArray("010") << false << QByteArray();
        QTest::newRow("pair split by a blank") << QByteArray("0 1") << false << QByteArray();
        QTest::newRow("G") << QByteArray("0G") << false << QByteArray();
        QTest::newRow("Chinese character") << Gbk::Instance().Encode(u"01 中") << false << QByteArray();
        QTest::newRow("0x with nothing after") << QByteArray("01 0x") << false << QByteArray();
        QTest::newRow("0x before a blank") << QByteArray("0x 01") << false << QByteArray();
        QTest::newRow("0x before one digit") << QByteArray("0x1") << false << QByteArray();
        QTest::newRow("two prefixes") << QByteArray("0x0x01") << false << QByteArray();
        QTest::newRow("semicolon") << QByteArray("01;02") << false << QByteArray();
        QTest::newRow("NUL") << QByteArray("01\0" "02", 5) << false << QByteArray();
    }
    void hexText() {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QFETCH(QByteArray, bytes);
        const std::optional<QByteArray> got = ParseHexText(text);
        QCOMPARE(got.has_value(), ok);
        if (ok) QCOMPARE(got->toHex(' '), bytes.toHex(' '));
    }

    // The box's capacity of hex text: every byte, and a flaw at the very end still seen.
    void largeHexText() {
        QByteArray pattern;
        for (int b = 0; b < 256; ++b) pattern += QByteArray::number(b, 16).rightJustified(2, '0') + ' ';
        const QByteArray text = pattern.repeated((64 << 20) / pattern.size());
        const std::optional<QByteArray> got = ParseHexText(text);
        QVERIFY(got);
        QCOMPARE(got->size(), text.size() / 3);
        QByteArray values(256, Qt::Uninitialized);
        for (int b = 0; b < 256; ++b) values[b] = char(b);
        QVERIFY(*got == values.repeated(got->size() / 256));
        QVERIFY(!ParseHexText(text + "A"));
    }

    void checksums_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("sum8");
        QTest::addColumn<int>("xor8");
        QTest::addColumn<int>("crc");
        QTest::newRow("Modbus read request") << QByteArray::fromHex("01030000000A") << 0x0E << 0x08 << 0xCDC5;
        QTest::newRow("check string") << QByteArray("123456789") << 0xDD << 0x31 << 0x4B37;
        QTest::newRow("sum wraps") << QByteArray::fromHex("FF02") << 0x01 << 0xFD << 0x81C1;
        QTest::newRow("empty") << QByteArray() << 0 << 0 << 0xFFFF;
    }
    void checksums() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, sum8);
        QFETCH(int, xor8);
        QFETCH(int, crc);
        QCOMPARE(int(Sum8(bytes)), sum8);
        QCOMPARE(int(Xor8(bytes)), xor8);
        QCOMPARE(int(Crc16Modbus(bytes)), crc);
    }

    // The check comes after the bytes it covers, the line ending after it.
    void frameOrder_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("hex");
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<Sum>("sum");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("Modbus, CRC low byte first")
            << QByteArray("01 03 00 00 00 0A") << true << Ending::None << Sum::Crc16Modbus
            << QByteArray::fromHex("01030000000AC5CD");
        QTest::newRow("hex takes no line ending") << QByteArray("41") << true << Ending::CrLf << Sum::None
                                                  << QByteArray("A");
        QTest::newRow("text, sum, then CR LF") << QByteArray("AB") << false << Ending::CrLf << Sum::Sum8
                                               << QByteArray("AB\x83\r\n");
        QTest::newRow("empty text: the line ending alone") << QByteArray() << false << Ending::Cr << Sum::Xor8
                                                           << QByteArray("\r");
        QTest::newRow("empty hex: nothing") << QByteArray(" ") << true << Ending::None << Sum::Crc16Modbus
                                            << QByteArray();
    }
    void frameOrder() {
        QFETCH(QByteArray, text);
        QFETCH(bool, hex);
        QFETCH(Ending, ending);
        QFETCH(Sum, sum);
        QFETCH(QByteArray, frame);
        const std::optional<QByteArray> got = ComposeFrame(text, SendSettings{hex, ending, sum});
        QVERIFY(got);
        QCOMPARE(got->toHex(' '), frame.toHex(' '));
    }

    // A cached frame is composed again when the box or an option changes.
    void cacheFollowsBoxAndOptions() {
        FrameCache cache;
        const SendSettings hex{true, Ending::None, Sum::None};
        QCOMPARE(*cache.Frame(1, "41", hex), QByteArray("A"));
        QCOMPARE(*cache.Frame(2, "42", hex), QByteArray("B"));
        QCOMPARE(*cache.Frame(2, "42", SendSettings{true, Ending::None, Sum::Sum8}), QByteArray("BB"));
        QVERIFY(!cache.Frame(3, "4", hex));
    }

    void noteAndTip() {
        QCOMPARE(SendNote(SendSettings{}), QString());
        QCOMPARE(SendButtonTip(SendSettings{}, false), QString());
        QCOMPARE(SendNote(SendSettings{true, Ending::Cr, Sum::Crc16Modbus}), QStringLiteral("HEX · CRC16 · CR"));
        QCOMPARE(SendNote(SendSettings{false, Ending::CrLf, Sum::None}), QStringLiteral("CRLF"));
        const QString tip = SendButtonTip(SendSettings{true, Ending::None, Sum::Crc16Modbus}, false);
        QVERIFY2(tip.contains(QStringLiteral("十六进制")) && tip.contains(QStringLiteral("CRC-16/MODBUS")), qPrintable(tip));
        QVERIFY(SendButtonTip(SendSettings{true, Ending::None, Sum::None}, true).contains(QStringLiteral("十进制")));
    }

    void historyKeepsTwentyDistinctNewestFirst() {
        SendHistory h;
        for (int i = 0; i < 25; ++i) QVERIFY(h.Add("cmd" + QByteArray::number(i)));
        QCOMPARE(h.Entries().size(), 20);
        QCOMPARE(h.Entries().front(), QByteArray("cmd24"));
        QCOMPARE(h.Entries().back(), QByteArray("cmd5"));
        // Sent again: moved to the front, not kept twice.
        QVERIFY(h.Add("cmd10"));
        QCOMPARE(h.Entries().size(), 20);
        QCOMPARE(h.Entries().front(), QByteArray("cmd10"));
        QCOMPARE(h.Entries().count("cmd10"), 1);
        QVERIFY(!h.Add("cmd10"));
        QVERIFY(!h.Add(QByteArray()));
        QVERIFY(!h.Add(QByteArray(SendHistory::kLongestEntry + 1, 'x')));
    }

    void historyFromTheStoreDropsWhatCannotBe() {
        QList<QByteArray> stored{"a", "", "b", "a", QByteArray(SendHistory::kLongestEntry + 1, 'x')};
        for (int i = 0; i < 30; ++i) stored.append("n" + QByteArray::number(i));
        const SendHistory h(stored);
        QCOMPARE(h.Entries().size(), 20);
        QCOMPARE(h.Entries().mid(0, 3), (QList<QByteArray>{"a", "b", "n0"}));
    }

    void steppingThroughTheHistory() {
        SendHistory h({"new", "mid", "old"});
        QCOMPARE(h.Step(-1, "draft"), std::nullopt);
        QCOMPARE(h.Step(1, "draft"), QByteArray("new"));
        QCOMPARE(h.Step(1, "new"), QByteArray("mid"));
        QCOMPARE(h.Step(1, "mid"), QByteArray("old"));
        QCOMPARE(h.Step(1, "old"), std::nullopt);
        QCOMPARE(h.Step(-1, "old"), QByteArray("mid"));
        QCOMPARE(h.Step(-1, "mid"), QByteArray("new"));
        QCOMPARE(h.Step(-1, "new"), QByteArray("draft"));
        h.StopStepping();
        QCOMPARE(h.Step(1, "typed"), QByteArray("new"));
        QCOMPARE(h.Step(-1, "new"), QByteArray("typed"));
    }

    // Read as the send box reads its bytes.
    void historyLabel_data() {
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("label");
        QTest::newRow("lines on one") << false << QByteArray("AT\r\nATI\r") << QStringLiteral("AT↵ATI↵");
        QTest::newRow("stray and control bytes") << false << QByteArray("A\x00\t\x81", 4) << QStringLiteral("A···");
        QTest::newRow("ampersand kept") << false << QByteArray("a&b") << QStringLiteral("a&&b");
        QTest::newRow("cut with an ellipsis") << false << QByteArray(50, 'x')
                                              << QString(40, QLatin1Char('x')) + QChar(0x2026);
        QTest::newRow("Chinese") << false << Gbk::Instance().Encode(u"温度") << QStringLiteral("温度");
        QTest::newRow("UTF-8 Chinese") << true << QStringLiteral("温度").toUtf8() << QStringLiteral("温度");
        QTest::newRow("UTF-8 cut sequence as stray bytes") << true << QByteArray("A\xE6\xB8") << QStringLiteral("A··");
        QTest::newRow("UTF-8 emoji at the cut kept whole")
            << true << QByteArray(39, 'x') + QStringLiteral("😀yz").toUtf8()
            << QString(39, QLatin1Char('x')) + QStringLiteral("😀") + QChar(0x2026);
    }
    void historyLabel() {
        QFETCH(bool, utf8);
        QFETCH(QByteArray, text);
        QFETCH(QString, label);
        QCOMPARE(HistoryLabel(text, utf8 ? Utf8Codec() : GbkCodec()), label);
    }

    // The figures of a file's progress dialog, a raw file send's and a transfer's alike.
    void progressRate_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("rate");
        QTest::newRow("under a MiB a second in KiB") << qint64(1536) << qint64(1000) << QStringLiteral("1.5 KiB/s");
        QTest::newRow("a MiB a second and more in MiB") << qint64(3 << 20) << qint64(2000) << QStringLiteral("1.5 MiB/s");
        QTest::newRow("no time yet counts as a millisecond") << qint64(1024) << qint64(0) << QStringLiteral("1000.0 KiB/s");
    }
    void progressRate() {
        QFETCH(qint64, bytes);
        QFETCH(qint64, ms);
        QFETCH(QString, rate);
        QCOMPARE(FileProgress::Rate(bytes, ms), rate);
    }

    // Drawn at once, then no more than every 100 ms unless asked to.
    void progressThrottle() {
        FileProgress progress;
        QVERIFY(progress.Due(5));
        QVERIFY(!progress.Due(104));
        QVERIFY(progress.Due(105));
        QVERIFY(progress.Due(106, true));
        QVERIFY(!progress.Due(205));
        QCOMPARE(FileProgress::Bytes(8388608), QStringLiteral("8,388,608"));
    }
};

QTEST_MAIN(SendFramesTest)
#include "tst_send_frames.moc"
