// SPDX-License-Identifier: MIT
// Line stamps and frames as the formatter makes them, at times the test gives.
#include "view/DisplayModel.h"
#include "base/TerminalState.h"
#include "receive/DisplayFormat.h"
#include "receive/LineStamps.h"

#include <QDateTime>
#include <QTest>

#include <ctime>

namespace {

// The wall clock at a local time of day on a fixed date.
qint64 At(int h, int m, int s, int ms) { return QDateTime(QDate(2026, 3, 14), QTime(h, m, s, ms)).toMSecsSinceEpoch(); }

// A step: bytes taken off the port together, that many ms after the first.
struct Step {
    QByteArray bytes;
    int ms;
};
using Steps = QList<Step>;

}  // namespace

Q_DECLARE_METATYPE(Steps)

class LineStampsTest : public QObject {
    Q_OBJECT
private slots:
    // A zone with summer time, so the local offset is not the identity.
    void initTestCase() {
#ifdef Q_OS_UNIX
        qputenv("TZ", "Europe/Berlin");
        tzset();
#endif
    }

    void stampFormat_data() {
        QTest::addColumn<qint64>("wallMs");
        QTest::addColumn<QByteArray>("stamp");
        QTest::newRow("afternoon") << At(12, 34, 56, 789) << QByteArray("[12:34:56.789] ");
        QTest::newRow("midnight") << At(0, 0, 0, 0) << QByteArray("[00:00:00.000] ");
        QTest::newRow("last ms of the day") << At(23, 59, 59, 999) << QByteArray("[23:59:59.999] ");
        QTest::newRow("leading zeros") << At(7, 5, 3, 7) << QByteArray("[07:05:03.007] ");
    }
    void stampFormat() {
        QFETCH(qint64, wallMs);
        QFETCH(QByteArray, stamp);
        LineStamper stamper;
        char out[LineStamper::kSize];
        // Twice: the second comes from what the first looked up.
        for (int i = 0; i < 2; ++i) {
            stamper.Format(wallMs, out);
            QCOMPARE(QByteArray(out, sizeof out), stamp);
        }
    }

    // The clocks go forward at 02:00: the next millisecond is 03:00.
    void stampFollowsTheClockChange() {
#ifndef Q_OS_UNIX
        QSKIP("the test's time zone is set through TZ, which only Unix reads");
#endif
        LineStamper stamper;
        char out[LineStamper::kSize];
        const qint64 before = QDateTime(QDate(2026, 3, 29), QTime(1, 59, 59, 999)).toMSecsSinceEpoch();
        stamper.Format(before, out);
        QCOMPARE(QByteArray(out, sizeof out), QByteArray("[01:59:59.999] "));
        stamper.Format(before + 1, out);
        QCOMPARE(QByteArray(out, sizeof out), QByteArray("[03:00:00.000] "));
    }

    void linesAndFrames_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("stamps");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<QByteArray>("shown");
        const QByteArray t0 = "[10:00:00.000] ", t1 = "[10:00:00.001] ", t19 = "[10:00:00.019] ",
                         t39 = "[10:00:00.039] ", t50 = "[10:00:00.050] ";
        QTest::newRow("text: each line stamped with its first byte's time")
            << int(SHOW_RAW) << true << 0 << Steps{{"AB\nC", 0}, {"D\n", 1}} << t0 + "AB\r\n" + t0 + "CD\r\n";
        QTest::newRow("text: a line begun by a line feed waits for its first byte")
            << int(SHOW_RAW) << true << 0 << Steps{{"A\n", 0}, {"B", 19}} << t0 + "A\r\n" + t19 + "B";
        QTest::newRow("text: an empty line is a line") << int(SHOW_RAW) << true << 0 << Steps{{"\n\n", 0}}
                                                       << t0 + "\r\n" + t0 + "\r\n";
        QTest::newRow("text: a pair split across reads takes its lead byte's time")
            << int(SHOW_RAW) << true << 0 << Steps{{"\xD6", 0}, {"\xD0", 1}} << t0 + "\xD6\xD0";
        QTest::newRow("text: no frames, whatever the gap")
            << int(SHOW_RAW) << true << 10 << Steps{{"A", 0}, {"B", 50}} << t0 + "AB";
        QTest::newRow("hex stamped: frames at 20 ms, not before")
            << int(SHOW_HEX) << true << 0 << Steps{{"\x01\x02", 0}, {"\x03", 19}, {"\x04", 39}}
            << t0 + "01  02  03  \r\n" + t39 + "04  ";
        QTest::newRow("hex framed without stamps")
            << int(SHOW_HEX) << false << 50 << Steps{{"\x01", 0}, {"\x02", 49}, {"\x03", 99}}
            << QByteArray("01  02  \r\n03  ");
        QTest::newRow("dec stamped, framed at the chosen gap")
            << int(SHOW_DEC) << true << 50 << Steps{{"\x07", 0}, {"\x08", 39}, {"\x09", 89}}
            << t0 + "007  008  \r\n" + "[10:00:00.089] " + "009  ";
        QTest::newRow("hex: the gap counts from the last byte, not the frame's first")
            << int(SHOW_HEX) << false << 20 << Steps{{"\x01", 0}, {"\x02", 15}, {"\x03", 30}, {"\x04", 50}}
            << QByteArray("01  02  03  \r\n04  ");
        QTest::newRow("hex at start values: one line, whatever the gap")
            << int(SHOW_HEX) << false << 0 << Steps{{"\x01", 0}, {"\x02", 5000}} << QByteArray("01  02  ");
        QTest::newRow("hex stamped: a byte after a 50 ms gap begins a frame with its own time")
            << int(SHOW_HEX) << true << 0 << Steps{{"\x0A", 0}, {"\x0B", 50}} << t0 + "0A  \r\n" + t50 + "0B  ";
    }
    void linesAndFrames() {
        QFETCH(int, type);
        QFETCH(bool, stamps);
        QFETCH(int, gapMs);
        QFETCH(Steps, steps);
        QFETCH(QByteArray, shown);
        ReceiveFormatter f;
        f.SetStamps(stamps);
        f.SetFrameGapMs(gapMs);
        DisplayModel m;
        const qint64 base = At(10, 0, 0, 0);
        for (const Step &s : steps)
            f.Feed(m, reinterpret_cast<const uint8_t *>(s.bytes.constData()), std::size_t(s.bytes.size()), uint8_t(type),
                   true, TakenAt{qint64(s.ms) * 1'000'000, base + s.ms});
        QCOMPARE(QByteArray::fromStdString(m.Bytes()), shown);
    }

    // A lead byte shown alone after its wait carries the time it came.
    void leadShownAloneKeepsItsTime() {
        ReceiveFormatter f;
        f.SetStamps(true);
        DisplayModel m;
        const uint8_t lead = 0xD6;
        f.Feed(m, &lead, 1, SHOW_RAW, true, TakenAt{0, At(9, 0, 0, 5)});
        f.FlushLead(m, true);
        QCOMPARE(QByteArray::fromStdString(m.Bytes()), QByteArray("[09:00:00.005] \xD6"));
    }
};

QTEST_GUILESS_MAIN(LineStampsTest)
#include "tst_line_stamps.moc"
