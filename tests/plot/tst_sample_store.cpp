// SPDX-License-Identifier: MIT
#include "plot/SampleStore.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using Range = SampleStore::Range;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// What the store must hold: every sample appended, kept in full.
struct Appended {
    std::vector<qint64> times;
    std::vector<std::vector<double>> values;  // per sample, as appended
};

// Random walks with spikes, NaN now and then, and samples that carry fewer
// channels than the store has; times advance by 0 to 3 ms.
Appended Fill(SampleStore &store, qint64 count, int channels, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> step(-1, 1);
    std::uniform_int_distribution<int> pick(0, 999);
    Appended all;
    std::vector<double> level(std::size_t(channels), 0.0);
    qint64 t = 1000;
    for (qint64 i = 0; i < count; ++i) {
        const int n = pick(rng) < 20 ? 1 + pick(rng) % channels : channels;
        std::vector<double> v(static_cast<std::size_t>(n));
        for (int c = 0; c < n; ++c) {
            level[std::size_t(c)] += step(rng);
            const int p = pick(rng);
            v[std::size_t(c)] = p < 5 ? kNan : p < 8 ? level[std::size_t(c)] * 1000 : level[std::size_t(c)];
        }
        t += pick(rng) % 4;
        store.Append({t, v});
        all.times.push_back(t);
        all.values.push_back(std::move(v));
    }
    return all;
}

Range Brute(const Appended &all, int channel, qint64 from, qint64 to) {
    Range r{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (qint64 i = from; i < to; ++i) {
        const auto &v = all.values[std::size_t(i)];
        if (std::size_t(channel) >= v.size() || std::isnan(v[std::size_t(channel)])) continue;
        r.min = std::min(r.min, v[std::size_t(channel)]);
        r.max = std::max(r.max, v[std::size_t(channel)]);
    }
    return r;
}

bool Same(const Range &a, const Range &b) { return (a.Empty() && b.Empty()) || (a.min == b.min && a.max == b.max); }

QByteArray Show(const Range &r) { return r.Empty() ? "empty" : QByteArray::number(r.min) + ".." + QByteArray::number(r.max); }

}  // namespace

class SampleStoreTest : public QObject {
    Q_OBJECT

private slots:
    void ringDropsTheOldest() {
        SampleStore store(100);
        for (int i = 0; i < 1000; ++i) {
            const double v[] = {double(i), -double(i)};
            store.Append({qint64(i) * 10, v});
        }
        QCOMPARE(store.Size(), 100);
        QCOMPARE(store.First(), 900);
        QCOMPARE(store.End(), 1000);
        QCOMPARE(store.Points(), 200);
        QCOMPARE(store.Value(0, 900), 900.0);
        QCOMPARE(store.Value(1, 999), -999.0);
        QCOMPARE(store.Time(950), 9500);
        QCOMPARE(store.IndexAtTime(0), 900);
        QCOMPARE(store.IndexAtTime(9501), 951);
        QCOMPARE(store.IndexAtTime(100000), 1000);
        // The blocks still hold the dropped samples' bounds; they must not show.
        const Range all = store.MinMax(0, 0, 1000);
        QCOMPARE(all.min, 900.0);
        QCOMPARE(all.max, 999.0);
    }

    void laterChannelsAndEarlierTimes() {
        SampleStore store(64);
        const double one[] = {1};
        const double three[] = {2, 3, 4};
        store.Append({50, one});
        store.Append({40, three});  // the clock went back
        QCOMPARE(store.Channels(), 3);
        QVERIFY(std::isnan(store.Value(2, 0)));
        QCOMPARE(store.Value(2, 1), 4.0);
        QCOMPARE(store.Time(1), 50);
        store.Append({60, one});
        QVERIFY(std::isnan(store.Value(1, 2)));
        const Range r = store.MinMax(2, 0, 3);
        QCOMPARE(r.min, 4.0);
        QCOMPARE(r.max, 4.0);
        QVERIFY(store.MinMax(1, 2, 3).Empty());
        store.Clear();
        QCOMPARE(store.End(), 0);
        QCOMPARE(store.Channels(), 0);
    }

    // Each column's bounds, by index and by time, against a scan of every
    // sample the column covers.
    void columnsAsAScanFindsThem_data() {
        QTest::addColumn<qint64>("capacity");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<int>("columns");
        QTest::addColumn<qint64>("from");  // relative to First()
        QTest::addColumn<qint64>("to");    // relative to End(); <= 0
        QTest::newRow("fewer samples than a block") << qint64(1000) << qint64(11) << 4 << qint64(0) << qint64(0);
        QTest::newRow("ring of no whole block") << qint64(10) << qint64(95) << 3 << qint64(0) << qint64(0);
        QTest::newRow("more columns than samples") << qint64(5000) << qint64(300) << 1280 << qint64(7) << qint64(-3);
        QTest::newRow("wrapped ring, odd capacity") << qint64(70001) << qint64(250000) << 997 << qint64(13) << qint64(-4099);
        QTest::newRow("one column over everything") << qint64(65536) << qint64(200000) << 1 << qint64(0) << qint64(0);
        QTest::newRow("a million held") << SampleStore::kDefaultCapacity << qint64(1300000) << 1280 << qint64(0) << qint64(0);
        QTest::newRow("range past both ends") << qint64(4096) << qint64(9000) << 100 << qint64(-500) << qint64(500);
    }
    void columnsAsAScanFindsThem() {
        QFETCH(qint64, capacity);
        QFETCH(qint64, count);
        QFETCH(int, columns);
        QFETCH(qint64, from);
        QFETCH(qint64, to);
        SampleStore store(capacity);
        const int channels = 3;
        const Appended all = Fill(store, count, channels, unsigned(count));
        QCOMPARE(store.Size(), std::min(capacity, count));
        const qint64 a = store.First() + from, b = store.End() + to;
        const qint64 lo = std::max(a, store.First()), hi = std::min(b, store.End());
        std::vector<Range> got(static_cast<std::size_t>(columns));
        for (int ch = 0; ch < channels; ++ch) {
            store.MinMax(ch, a, b, got);
            for (int col = 0; col < columns; ++col) {
                const qint64 n = hi - lo;
                const Range want = Brute(all, ch, lo + col * n / columns, lo + (col + 1) * n / columns);
                if (!Same(got[std::size_t(col)], want))
                    QFAIL(qPrintable(QStringLiteral("channel %1 column %2: %3, a scan finds %4")
                                         .arg(ch).arg(col).arg(Show(got[std::size_t(col)]), Show(want))));
            }
            // By time: the same bounds over the held samples' time span.
            const qint64 t0 = store.Time(lo), t1 = store.Time(hi - 1) + 1;
            store.MinMaxByTime(ch, t0, t1, got);
            const double width = double(t1 - t0) / columns;
            qint64 i = store.First();
            while (all.times[std::size_t(i)] < t0) ++i;
            for (int col = 0; col < columns; ++col) {
                const double bound = col + 1 == columns ? double(t1) : double(t0) + width * (col + 1);
                const qint64 first = i;
                while (i < store.End() && double(all.times[std::size_t(i)]) < bound) ++i;
                const Range want = Brute(all, ch, first, i);
                if (!Same(got[std::size_t(col)], want))
                    QFAIL(qPrintable(QStringLiteral("by time, channel %1 column %2: %3, a scan finds %4")
                                         .arg(ch).arg(col).arg(Show(got[std::size_t(col)]), Show(want))));
            }
        }
        for (qint64 i : {lo, (lo + hi) / 2, hi - 1}) {
            QCOMPARE(store.Time(i), all.times[std::size_t(i)]);
            const auto &v = all.values[std::size_t(i)];
            const double want = v.size() > 1 ? v[1] : kNan;
            QVERIFY(store.Value(1, i) == want || (std::isnan(want) && std::isnan(store.Value(1, i))));
        }
    }
};

QTEST_GUILESS_MAIN(SampleStoreTest)
#include "tst_sample_store.moc"
