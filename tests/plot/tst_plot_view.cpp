// SPDX-License-Identifier: MIT
// The plot widget over a source the test fills: where lines land in the
// drawn image, the legend, zoom, pan, follow and pause through real mouse
// events, the Y scale, the crosshair's readings and the PNG.
#include "plot/PlotTicks.h"
#include "plot/PlotView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Samples numbered from `first`, 10 ms apart from 5 s on.
class FakeSource : public PlotSource {
public:
    std::vector<QString> names;
    std::vector<std::vector<double>> values;
    qint64 first = 0;

    FakeSource(std::vector<QString> channelNames) : names(std::move(channelNames)), values(names.size()) {}
    void Add(qint64 count, const std::function<double(int, qint64)> &value) {
        for (qint64 n = 0; n < count; ++n) {
            const qint64 index = End();
            for (size_t ch = 0; ch < values.size(); ++ch) values[ch].push_back(value(int(ch), index));
        }
    }

    int ChannelCount() const override { return int(names.size()); }
    QString ChannelName(int channel) const override { return names[size_t(channel)]; }
    qint64 First() const override { return first; }
    qint64 End() const override { return first + qint64(values[0].size()); }
    double TimeAt(qint64 index) const override { return 5.0 + 0.01 * double(index); }
    qint64 IndexAtTime(double seconds) const override {
        const qint64 i = qint64(std::ceil((seconds - 5.0) / 0.01 - 1e-9));
        return std::clamp(i, first, End());
    }
    double ValueAt(int channel, qint64 index) const override { return values[size_t(channel)][size_t(index - first)]; }
    void MinMax(int channel, const qint64 *edges, int columns, PlotColumn *out) const override {
        const std::vector<double> &v = values[size_t(channel)];
        for (int c = 0; c < columns; ++c) {
            double lo = std::numeric_limits<double>::infinity(), hi = -lo;
            for (qint64 i = edges[c]; i < edges[c + 1]; ++i) {
                lo = std::min(lo, v[size_t(i - first)]);
                hi = std::max(hi, v[size_t(i - first)]);
            }
            out[c] = lo <= hi ? PlotColumn{lo, hi} : PlotColumn{NAN, NAN};
        }
    }
};

// Rows of the plot (within its frame) holding the channel's colour, per column.
std::vector<std::vector<int>> RowsOf(const QImage &image, const QRect &plot, int channel) {
    const QRgb colour = PlotView::ChannelColour(channel).rgb();
    std::vector<std::vector<int>> rows(size_t(plot.width()));
    for (int x = plot.left() + 1; x < plot.right(); ++x)
        for (int y = plot.top() + 1; y < plot.bottom(); ++y)
            if ((image.pixel(x, y) & 0xffffff) == (colour & 0xffffff)) rows[size_t(x - plot.left())].push_back(y);
    return rows;
}

int YOf(const PlotView &view, double v) {
    const QRect plot = view.PlotRect();
    return int(std::lround(plot.top() + (view.YHigh() - v) / (view.YHigh() - view.YLow()) * (plot.height() - 1)));
}

void Wheel(PlotView &view, QPoint at, int notches, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWheelEvent event(at, view.mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &event);
}

}  // namespace

class TstPlotView : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeSource> source;
    std::unique_ptr<PlotView> view;

    void Make(qint64 samples, const std::function<double(int, qint64)> &value, double window) {
        source = std::make_unique<FakeSource>(std::vector<QString>{"a", "b", "c"});
        source->Add(samples, value);
        view = std::make_unique<PlotView>();
        view->resize(640, 400);
        view->SetSource(source.get());
        view->SetWindowWidth(window);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

private slots:
    void cleanup() {
        view.reset();
        source.reset();
    }

    void linesAtTheirValues_data() {
        QTest::addColumn<qint64>("samples");
        QTest::addColumn<bool>("byColumn");
        QTest::newRow("fewer samples than pixels: a point per sample") << qint64(100) << false;
        QTest::newRow("many samples per pixel: each column's min and max") << qint64(200000) << true;
    }
    void linesAtTheirValues() {
        QFETCH(qint64, samples);
        QFETCH(bool, byColumn);
        // a and b level; c alternates sample by sample between 4 and 6.
        Make(samples, [](int ch, qint64 i) { return ch == 0 ? 2.0 : ch == 1 ? 8.0 : i % 2 ? 6.0 : 4.0; },
             double(samples));
        view->SetYRange(0, 10);
        const QImage image = view->Image();
        const QRect plot = view->PlotRect();
        for (int ch = 0; ch < 2; ++ch) {
            const int y = YOf(*view, ch == 0 ? 2 : 8);
            int drawn = 0;
            for (const auto &rows : RowsOf(image, plot, ch)) {
                for (int row : rows) QVERIFY2(std::abs(row - y) <= 1, qPrintable(QString::number(row)));
                drawn += !rows.empty();
            }
            QVERIFY2(drawn > plot.width() * 9 / 10, qPrintable(QString::number(drawn)));
        }
        const int y4 = YOf(*view, 4), y6 = YOf(*view, 6);
        const auto columns = RowsOf(image, plot, 2);
        for (const auto &rows : columns)
            for (int row : rows) QVERIFY(row >= y6 - 1 && row <= y4 + 1);
        if (byColumn) {
            // Every column holds both values.
            int spanning = 0;
            for (const auto &rows : columns)
                spanning += !rows.empty() && *std::min_element(rows.begin(), rows.end()) <= y6 + 1 &&
                            *std::max_element(rows.begin(), rows.end()) >= y4 - 1;
            QVERIFY2(spanning > plot.width() * 9 / 10, qPrintable(QString::number(spanning)));
        } else {
            // A zigzag through each sample where it is.
            const QRgb colour = PlotView::ChannelColour(2).rgb();
            for (qint64 i = 10; i < 90; ++i) {
                const int x = int(std::lround(plot.left() + (double(i) - view->VisibleStart()) / view->VisibleSpan() * plot.width()));
                QCOMPARE(image.pixel(x, i % 2 ? y6 : y4), colour);
            }
        }
    }

    void legendClickHidesAndShows() {
        Make(500, [](int ch, qint64) { return double(ch); }, 500);
        const QRect plot = view->PlotRect();
        QSignalSpy toggled(view.get(), &PlotView::ChannelVisibilityChanged);
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, view->LegendEntry(1).center());
        QCOMPARE(toggled.size(), 1);
        QVERIFY(!view->ChannelVisible(1));
        QImage image = view->Image();
        for (const auto &rows : RowsOf(image, plot, 1)) QVERIFY(rows.empty());
        int drawn = 0;
        for (const auto &rows : RowsOf(image, plot, 0)) drawn += !rows.empty();
        QVERIFY(drawn > plot.width() / 2);

        // A quick second click comes as a double-click, and shows it again.
        QTest::mouseDClick(view.get(), Qt::LeftButton, {}, view->LegendEntry(1).center());
        QVERIFY(view->ChannelVisible(1));
        drawn = 0;
        for (const auto &rows : RowsOf(view->Image(), plot, 1)) drawn += !rows.empty();
        QVERIFY(drawn > plot.width() / 2);
    }

    void wheelZoomsAboutTheNewestOrTheMouse() {
        Make(10000, [](int, qint64 i) { return double(i % 50); }, 1000);
        const QRect plot = view->PlotRect();
        Wheel(*view, plot.center(), 1);
        QCOMPARE(view->VisibleSpan(), 500.0);
        QVERIFY(view->Following());
        QCOMPARE(view->VisibleStart(), 9999.0 - 500);
        Wheel(*view, plot.center(), -2);
        QCOMPARE(view->VisibleSpan(), 2000.0);
        QCOMPARE(view->VisibleStart(), 9999.0 - 2000);

        // Once panned away, the sample under the mouse stays under it.
        QTest::mousePress(view.get(), Qt::LeftButton, {}, plot.center());
        QTest::mouseMove(view.get(), plot.center() + QPoint(40, 0));
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, plot.center() + QPoint(40, 0));
        QVERIFY(!view->Following());
        const QPoint at(plot.left() + plot.width() / 4, plot.center().y());
        const double fraction = double(at.x() - plot.left()) / plot.width();
        const double under = view->VisibleStart() + fraction * view->VisibleSpan();
        Wheel(*view, at, 1);
        QCOMPARE(view->VisibleSpan(), 1000.0);
        QCOMPARE(view->VisibleStart() + fraction * view->VisibleSpan(), under);

        // Ctrl zooms Y about the mouse instead, and leaves X alone.
        view->SetYRange(0, 100);
        QSignalSpy yChanged(view.get(), &PlotView::YRangeChanged);
        Wheel(*view, QPoint(at.x(), plot.top()), 1, Qt::ControlModifier);
        QCOMPARE(yChanged.size(), 1);
        QCOMPARE(view->YHigh(), 100.0);
        QCOMPARE(view->YLow(), 50.0);
        QCOMPARE(view->VisibleSpan(), 1000.0);
    }

    void dragPansAndDoubleClickFollows() {
        Make(5000, [](int, qint64 i) { return double(i % 100); }, 1000);
        const QRect plot = view->PlotRect();
        view->SetYRange(0, 100);
        QSignalSpy following(view.get(), &PlotView::FollowingChanged);
        const double before = view->VisibleStart();
        QCOMPARE(before, 4999.0 - 1000);
        const QPoint from = plot.center();
        QTest::mousePress(view.get(), Qt::LeftButton, {}, from);
        QTest::mouseMove(view.get(), from + QPoint(64, 0));
        QTest::mouseMove(view.get(), from + QPoint(128, 30));
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, from + QPoint(128, 30));
        const double panned = before - 128.0 / plot.width() * 1000;
        QCOMPARE(view->VisibleStart(), panned);
        QCOMPARE(following.size(), 1);
        QVERIFY(!view->Following());
        // A fixed range follows the drag up and down too.
        QCOMPARE(view->YLow(), 30.0 / (plot.height() - 1) * 100);

        // New samples leave a panned view where it is.
        source->Add(700, [](int, qint64) { return 1.0; });
        view->SamplesChanged();
        QCOMPARE(view->VisibleStart(), panned);

        QTest::mouseDClick(view.get(), Qt::LeftButton, {}, from);
        QVERIFY(view->Following());
        QCOMPARE(view->VisibleStart(), 5699.0 - 1000);
        QCOMPARE(view->VisibleSpan(), 1000.0);
    }

    void pauseHoldsTheView() {
        Make(3000, [](int ch, qint64 i) { return std::sin(double(i) / (30 + ch)); }, 1000);
        view->SetPaused(true);
        const double start = view->VisibleStart();
        const QImage held = view->Image();
        // New samples arrive and the oldest go, as a full store drops them.
        source->Add(400, [](int, qint64) { return 5.0; });
        source->first = 200;
        for (auto &v : source->values) v.erase(v.begin(), v.begin() + 200);
        view->SamplesChanged();
        QCOMPARE(view->VisibleStart(), start);
        QCOMPARE(view->Image(), held);

        // A double-click while paused shows what is held now, and holds it.
        QTest::mouseDClick(view.get(), Qt::LeftButton, {}, view->PlotRect().center());
        QCOMPARE(view->VisibleStart(), 3399.0 - 1000);
        QVERIFY(view->Paused());
        source->Add(100, [](int, qint64) { return 1.0; });
        QCOMPARE(view->VisibleStart(), 3399.0 - 1000);
        view->SetPaused(false);
        QCOMPARE(view->VisibleStart(), 3499.0 - 1000);
    }

    void autoScaleToWhatIsInViewOrFixed() {
        // a and b ramp 0 .. 999, b with one infinity; c is ten times larger.
        Make(1000, [](int ch, qint64 i) {
            return ch == 2 ? 10.0 * double(i) : ch == 1 && i == 500 ? qInf() : double(i);
        }, 1000);
        view->Image();
        QCOMPARE(view->YHigh(), 9990 + 9990 * 0.05);
        view->SetChannelVisible(2, false);
        view->Image();
        QCOMPARE(view->YLow(), -999 * 0.05);
        QCOMPARE(view->YHigh(), 999 + 999 * 0.05);

        // Zoomed to the newest 100: only they count.
        Wheel(*view, view->PlotRect().center(), 1);
        Wheel(*view, view->PlotRect().center(), 1);
        Wheel(*view, view->PlotRect().center(), 1);
        QCOMPARE(view->VisibleSpan(), 125.0);
        view->Image();
        QVERIFY2(view->YLow() > 860 && view->YLow() < 875, qPrintable(QString::number(view->YLow())));

        view->SetYRange(-5, 5);
        view->Image();
        QVERIFY(!view->AutoScale());
        QCOMPARE(view->YLow(), -5.0);
        QCOMPARE(view->YHigh(), 5.0);
        view->SetAutoScale();
        view->Image();
        QVERIFY(view->YLow() > 860);
    }

    void crosshairReadsTheNearestSample_data() {
        QTest::addColumn<bool>("seconds");
        QTest::newRow("sample numbers") << false;
        QTest::newRow("receive time") << true;
    }
    void crosshairReadsTheNearestSample() {
        QFETCH(bool, seconds);
        Make(400, [](int ch, qint64 i) { return ch == 1 ? std::nan("") : double(ch * 1000 + i) / 4; }, 200);
        if (seconds) {
            view->SetXAxis(PlotView::XAxis::Seconds);
            view->SetWindowWidth(2.0);
            QCOMPARE(view->VisibleStart(), 5.0 + 3.99 - 2.0);
        }
        const QRect plot = view->PlotRect();
        QVERIFY(view->CrosshairText().isEmpty());
        // Three quarters across a view of samples 199 .. 399.
        const QPoint at(plot.left() + int(plot.width() * 0.75), plot.center().y());
        // A hover with no button held, through the window as the platform sends it.
        QTest::mouseMove(view->windowHandle(), QPoint(1, 1));
        QTest::mouseMove(view->windowHandle(), at);
        QTRY_VERIFY(!view->CrosshairText().isEmpty());
        const double x = view->VisibleStart() + double(at.x() - plot.left()) / plot.width() * view->VisibleSpan();
        const qint64 n = seconds ? std::llround((x - 5.0) / 0.01) : std::llround(x);
        QCOMPARE(view->CrosshairText(),
                 QStringList({QStringLiteral("n = %1").arg(n), QStringLiteral("t = %1 s").arg(5.0 + 0.01 * n, 0, 'f', 3),
                              QStringLiteral("a = %1").arg(double(n) / 4), "b = nan",
                              QStringLiteral("c = %1").arg(double(2000 + n) / 4)}));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, view->LegendEntry(0).center());
        QTest::mouseMove(view->windowHandle(), at);
        QTRY_COMPARE(view->CrosshairText().size(), 4);
        QVERIFY(!view->CrosshairText().contains(QStringLiteral("a = %1").arg(double(n) / 4)));
    }

    void arrivalsShareFrames() {
        Make(100, [](int, qint64 i) { return double(i); }, 100);
        int paints = 0;
        struct Counter : QObject {
            int *paints;
            explicit Counter(int *p) : paints(p) {}
            bool eventFilter(QObject *, QEvent *e) override {
                *paints += e->type() == QEvent::Paint;
                return false;
            }
        } counter(&paints);
        QCoreApplication::processEvents();
        view->installEventFilter(&counter);
        QElapsedTimer elapsed;
        elapsed.start();
        for (int n = 0; n < 50; ++n) {
            source->Add(1, [](int, qint64) { return 0.0; });
            view->SamplesChanged();
            QCoreApplication::processEvents();
        }
        // At most a frame per refresh of the screen (240 a second at most),
        // and one comes after the last arrival.
        QVERIFY2(paints <= 2 + elapsed.elapsed() / 4, qPrintable(QString::number(paints)));
        const int before = paints;
        source->Add(1, [](int, qint64) { return 0.0; });
        view->SamplesChanged();
        QTRY_VERIFY(paints > before);
        view->removeEventFilter(&counter);
    }

    void savesThePng() {
        Make(300, [](int ch, qint64 i) { return double(ch) + double(i % 7); }, 300);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("plot.png");
        QString error;
        QVERIFY2(view->SavePng(path, &error), qPrintable(error));
        QImage back(path);
        QCOMPARE(back.size(), view->size());
        QCOMPARE(back.convertToFormat(QImage::Format_RGB32), view->Image());
        QVERIFY(!view->SavePng(dir.filePath("no such folder/plot.png"), &error));
        QVERIFY(!error.isEmpty());
    }

    void niceTicks_data() {
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<int>("wanted");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("whole numbers, step 2") << 0.0 << 10.0 << 5 << QStringList{"0", "2", "4", "6", "8", "10"};
        QTest::newRow("small decimals, step 0.02") << 0.013 << 0.087 << 4
                                                   << QStringList{"0.02", "0.04", "0.06", "0.08"};
        QTest::newRow("across zero, never -0") << -1.1 << 1.1 << 4
                                              << QStringList{"-1.0", "-0.5", "0.0", "0.5", "1.0"};
        QTest::newRow("large magnitudes, an exponent") << 1.2e8 << 1.9e8 << 3
                                                      << QStringList{"1.2e+08", "1.4e+08", "1.6e+08", "1.8e+08"};
        QTest::newRow("empty range") << 3.0 << 3.0 << 5 << QStringList{};
    }
    void niceTicks() {
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(int, wanted);
        QFETCH(QStringList, labels);
        const PlotTicks ticks = NiceTicks(lo, hi, wanted);
        QStringList got;
        for (double v : ticks.values) got << TickLabel(v, ticks);
        QCOMPARE(got, labels);
    }
};

QTEST_MAIN(TstPlotView)
#include "tst_plot_view.moc"
