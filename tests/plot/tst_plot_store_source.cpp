// SPDX-License-Identifier: MIT
// The plot drawing from the sample store: what the store holds is what the
// view scales to, by sample and by receive time, and a ring that dropped its
// oldest shows only what it holds.
#include "plot/PlotStoreSource.h"
#include "plot/PlotView.h"
#include "plot/Sample.h"
#include "plot/SampleStore.h"

#include <QTest>

#include <array>

class PlotStoreSourceTest : public QObject {
    Q_OBJECT

private slots:
    void viewScalesToWhatTheStoreHolds() {
        SampleStore store;
        store.SetCapacity(1000);
        // 1500 samples, 10 ms apart: the first 500 (values 1000 and up) are dropped.
        for (int i = 0; i < 1500; ++i) {
            const std::array<double, 2> values{i < 500 ? 1000.0 + i : double(i % 10), -double(i % 10)};
            store.Append(Sample{qint64(i) * 10, values});
        }
        PlotStoreSource source(store);
        source.SetNames({QStringLiteral("a"), QStringLiteral("b")});
        QCOMPARE(source.ChannelCount(), 2);
        QCOMPARE(source.End() - source.First(), qint64(1000));
        QCOMPARE(source.TimeAt(source.First()), 5.0);
        QCOMPARE(source.IndexAtTime(5.005), source.First() + 1);

        PlotView view;
        view.resize(640, 360);
        view.SetSource(&source);
        view.SetWindowWidth(2000);  // wider than what is held: all of it in view
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.SamplesChanged();
        QTRY_VERIFY(view.YHigh() >= 9 && view.YHigh() < 100);
        QVERIFY(view.YLow() <= -9 && view.YLow() > -100);
    }
};

QTEST_MAIN(PlotStoreSourceTest)
#include "tst_plot_store_source.moc"
