// SPDX-License-Identifier: MIT
// The pure rules of the send area: decimal entries, the line breaks of a
// loaded file, the period field.
#include "text/GbkText.h"
#include "transmit/DecimalSend.h"
#include "transmit/LineBreaks.h"
#include "transmit/SendPeriod.h"
#include "transmit/TickSchedule.h"

#include <QTest>

Q_DECLARE_METATYPE(DecimalEntry::Verdict)
Q_DECLARE_METATYPE(PeriodCheck::Verdict)

class SendRulesTest : public QObject {
    Q_OBJECT
private slots:
    void decimalEntry_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<DecimalEntry::Verdict>("verdict");
        QTest::addColumn<QByteArray>("bytes");
        const auto ok = DecimalEntry::Ok, notDigit = DecimalEntry::NotDigit, overflow = DecimalEntry::Overflow;
        QTest::newRow("empty sends nothing") << QByteArray() << ok << QByteArray();
        QTest::newRow("0 sends nothing") << QByteArray("0") << ok << QByteArray();
        QTest::newRow("1") << QByteArray("1") << ok << QByteArray("\x01");
        QTest::newRow("255 is one byte") << QByteArray("255") << ok << QByteArray("\xFF");
        QTest::newRow("256 low byte first") << QByteArray("256") << ok << QByteArray("\x00\x01", 2);
        QTest::newRow("65536 three bytes") << QByteArray("65536") << ok << QByteArray("\x00\x00\x01", 3);
        QTest::newRow("largest value") << QByteArray("4294967295") << ok << QByteArray("\xFF\xFF\xFF\xFF");
        QTest::newRow("ten characters with leading zeros") << QByteArray("0000000001") << ok << QByteArray("\x01");
        QTest::newRow("one above the largest") << QByteArray("4294967296") << overflow << QByteArray();
        QTest::newRow("eleven characters, small value") << QByteArray("00000000001") << overflow << QByteArray();
        QTest::newRow("twenty nines") << QByteArray(20, '9') << overflow << QByteArray();
        QTest::newRow("letter after digits") << QByteArray("12a") << notDigit << QByteArray();
        QTest::newRow("leading blank") << QByteArray(" 12") << notDigit << QByteArray();
        QTest::newRow("sign") << QByteArray("-1") << notDigit << QByteArray();
        QTest::newRow("two lines") << QByteArray("12\r\n34") << notDigit << QByteArray();
        // The digit check runs over the whole text before the length check.
        QTest::newRow("long text with a letter at the end") << QByteArray(30, '1') + 'x' << notDigit << QByteArray();
        QTest::newRow("full-width digits") << Gbk::Instance().Encode(QStringLiteral("１２")) << notDigit << QByteArray();
        QTest::newRow("0x00 byte") << QByteArray("1\0" "2", 3) << notDigit << QByteArray();
    }
    void decimalEntry() {
        QFETCH(QByteArray, text);
        QFETCH(DecimalEntry::Verdict, verdict);
        QFETCH(QByteArray, bytes);
        const DecimalEntry entry = ParseDecimalEntry(text);
        QCOMPARE(entry.verdict, verdict);
        QCOMPARE(entry.bytes.toHex(' '), bytes.toHex(' '));
    }

    void lineBreaks_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("CR LF stays") << QByteArray("A\r\nB") << QByteArray("A\r\nB");
        QTest::newRow("lone LF") << QByteArray("A\nB\n") << QByteArray("A\r\nB\r\n");
        QTest::newRow("lone CR") << QByteArray("A\rB") << QByteArray("A\r\nB");
        QTest::newRow("CR at the very end") << QByteArray("A\r") << QByteArray("A\r\n");
        QTest::newRow("LF CR is two breaks") << QByteArray("A\n\rB") << QByteArray("A\r\n\r\nB");
        QTest::newRow("CR CR LF") << QByteArray("\r\r\n") << QByteArray("\r\n\r\n");
        QTest::newRow("0x00 ends the text") << QByteArray("AB\0CD", 5) << QByteArray("AB");
        QTest::newRow("0x00 first") << QByteArray("\0AB", 3) << QByteArray();
        QTest::newRow("stray bytes kept") << QByteArray("\x80\xFF\xD6") << QByteArray("\x80\xFF\xD6");
        QTest::newRow("GBK pair with LF trail byte")
            << QByteArray("\x81\n") << QByteArray("\x81\r\n");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void lineBreaks() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, text);
        QCOMPARE(QByteArray::fromStdString(NormaliseLineBreaks(file)), text);
    }

    // A CR at the end of one piece and its LF at the start of the next are one break.
    void lineBreaksAcrossPieces() {
        const QByteArray file("A\r\nB\rC\n\rD\0E", 11);
        for (int cut = 0; cut <= file.size(); ++cut) {
            LineBreakNormaliser n;
            std::string out;
            if (n.Feed(QByteArrayView(file).first(cut), out)) n.Feed(QByteArrayView(file).sliced(cut), out);
            QCOMPARE(QByteArray::fromStdString(out), QByteArray("A\r\nB\r\nC\r\n\r\nD"));
            QVERIFY(n.Ended());
        }
    }

    void period_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<PeriodCheck::Verdict>("verdict");
        QTest::addColumn<int>("value");
        QTest::newRow("1") << QStringLiteral("1") << PeriodCheck::Ok << 1;
        QTest::newRow("1000") << QStringLiteral("1000") << PeriodCheck::Ok << 1000;
        QTest::newRow("leading zeros") << QStringLiteral("0010") << PeriodCheck::Ok << 10;
        QTest::newRow("largest") << QStringLiteral("65535") << PeriodCheck::Ok << 65535;
        QTest::newRow("0") << QStringLiteral("0") << PeriodCheck::OutOfRange << 0;
        QTest::newRow("one above the largest") << QStringLiteral("65536") << PeriodCheck::OutOfRange << 65536;
        QTest::newRow("largest 32-bit integer") << QStringLiteral("2147483647") << PeriodCheck::OutOfRange
                                               << 2147483647;
        QTest::newRow("above 32 bits") << QStringLiteral("2147483648") << PeriodCheck::NotInteger << 0;
        QTest::newRow("empty") << QString() << PeriodCheck::NotInteger << 0;
        QTest::newRow("letter") << QStringLiteral("10a") << PeriodCheck::NotDigits << 0;
        QTest::newRow("blank") << QStringLiteral("10 ") << PeriodCheck::NotDigits << 0;
        QTest::newRow("sign") << QStringLiteral("-5") << PeriodCheck::NotDigits << 0;
        QTest::newRow("Chinese") << QStringLiteral("十") << PeriodCheck::NotDigits << 0;
        QTest::newRow("full-width digits") << QStringLiteral("１２") << PeriodCheck::NotDigits << 0;
        QTest::newRow("Arabic-Indic digit") << QStringLiteral("\u0661") << PeriodCheck::NotDigits << 0;
        QTest::newRow("two lines") << QStringLiteral("12\n34") << PeriodCheck::NotDigits << 0;
    }
    void period() {
        QFETCH(QString, text);
        QFETCH(PeriodCheck::Verdict, verdict);
        QFETCH(int, value);
        const PeriodCheck check = CheckPeriod(text);
        QCOMPARE(check.verdict, verdict);
        if (verdict != PeriodCheck::NotDigits && verdict != PeriodCheck::NotInteger) QCOMPARE(check.value, value);
    }

    // Ticks that come at these gaps after a start: how many the schedule runs.
    void tickSchedule_data() {
        QTest::addColumn<QList<double>>("gaps");  // in periods
        QTest::addColumn<int>("due");
        QList<double> drifting;
        for (int i = 0; i < 1000; ++i) drifting << 1.15;
        QTest::newRow("on time") << QList<double>{1, 1, 1, 1} << 4;
        QTest::newRow("jitter within a period") << QList<double>{1.4, 0.7, 1.2, 0.7} << 4;
        // 1000 ticks each 15% late span 1150 periods.
        QTest::newRow("drifting late") << drifting << 1150;
        QTest::newRow("one tick half a period late is no catch-up") << QList<double>{1.5, 1} << 2;
        QTest::newRow("a stall starts afresh, no burst") << QList<double>{1, 40, 1, 1} << 4;
        QTest::newRow("slipped one period") << QList<double>{1, 2.1, 1} << 4;
    }
    void tickSchedule() {
        QFETCH(QList<double>, gaps);
        QFETCH(int, due);
        const int64_t period = 1'000'000;
        TickSchedule schedule;
        int64_t now = 5'000'000'000;
        schedule.Restart(now, period);
        int ran = 0;
        for (const double gap : gaps) {
            now += int64_t(gap * double(period));
            ran += schedule.Tick(now);
        }
        QVERIFY2(std::abs(ran - due) <= 1, qPrintable(QStringLiteral("%1 ticks run").arg(ran)));
    }
};

QTEST_MAIN(SendRulesTest)
#include "tst_send_rules.moc"
