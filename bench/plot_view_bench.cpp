// SPDX-License-Identifier: MIT
// Frames of the plot widget at 1280×720 (offscreen, rendered into a QImage):
// 8 channels of 1,000,000 points each, a noisy sine per channel, 1 ms apart.
// The source scans every point of a column, as a store without min/max
// blocks would; each line gives the whole frame and the frame without the
// source's scan (what the widget itself costs).
//
//   plot_view_bench [FRAMES]     default 200
//
// A line per view: the median and the slowest frame, in ms.
#include "plot/PlotView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

constexpr int kChannels = 8;
constexpr qint64 kPoints = 1'000'000;

class BenchSource : public PlotSource {
public:
    std::vector<std::vector<double>> values;

    BenchSource() : values(kChannels, std::vector<double>(size_t(kPoints))) {
        unsigned noise = 12345;
        for (int ch = 0; ch < kChannels; ++ch)
            for (qint64 i = 0; i < kPoints; ++i) {
                noise = noise * 1103515245u + 12345u;
                values[size_t(ch)][size_t(i)] =
                    std::sin(double(i) / (2000.0 + 300 * ch)) * (ch + 1) + double(noise >> 16 & 0xff) / 2560.0;
            }
    }
    int ChannelCount() const override { return kChannels; }
    QString ChannelName(int channel) const override { return QStringLiteral("ch%1").arg(channel + 1); }
    qint64 First() const override { return 0; }
    qint64 End() const override { return kPoints; }
    double TimeAt(qint64 index) const override { return double(index) / 1000; }
    qint64 IndexAtTime(double seconds) const override {
        return std::clamp(qint64(std::ceil(seconds * 1000 - 1e-9)), qint64(0), kPoints);
    }
    double ValueAt(int channel, qint64 index) const override { return values[size_t(channel)][size_t(index)]; }
    void MinMax(int channel, const qint64 *edges, int columns, PlotColumn *out) const override {
        QElapsedTimer timer;
        timer.start();
        const double *v = values[size_t(channel)].data();
        for (int c = 0; c < columns; ++c) {
            // Four running bounds, so the scan is not one chain of dependent compares.
            constexpr double kInf = std::numeric_limits<double>::infinity();
            double lo[4] = {kInf, kInf, kInf, kInf}, hi[4] = {-kInf, -kInf, -kInf, -kInf};
            qint64 i = edges[c];
            for (; i + 4 <= edges[c + 1]; i += 4)
                for (int k = 0; k < 4; ++k) {
                    lo[k] = v[i + k] < lo[k] ? v[i + k] : lo[k];
                    hi[k] = v[i + k] > hi[k] ? v[i + k] : hi[k];
                }
            for (; i < edges[c + 1]; ++i) {
                lo[0] = std::min(lo[0], v[i]);
                hi[0] = std::max(hi[0], v[i]);
            }
            const double l = std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3]));
            const double h = std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3]));
            out[c] = l <= h ? PlotColumn{l, h} : PlotColumn{NAN, NAN};
        }
        scanNs += timer.nsecsElapsed();
    }
    mutable qint64 scanNs = 0;
};

struct View {
    const char *name;
    PlotView::XAxis axis;
    double width;
};

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    BenchSource source;
    PlotView view;
    view.resize(1280, 720);
    view.SetSource(&source);
    QImage image(view.size(), QImage::Format_RGB32);

    const View views[] = {
        {"all 1000000 samples", PlotView::XAxis::Samples, double(kPoints)},
        {"newest 10000 samples", PlotView::XAxis::Samples, 10000},
        {"newest 1000 samples (a point each)", PlotView::XAxis::Samples, 1000},
        {"all 1000 s by receive time", PlotView::XAxis::Seconds, double(kPoints) / 1000},
    };
    std::printf("plot_view_bench: %d channels x %lld points, %dx%d, %d frames a view\n", kChannels,
                static_cast<long long>(kPoints), view.width(), view.height(), frames);
    for (const View &v : views) {
        view.SetXAxis(v.axis);
        view.SetWindowWidth(v.width);
        view.render(&image);  // warm
        std::vector<double> ms, drawMs;
        for (int f = 0; f < frames; ++f) {
            source.scanNs = 0;
            QElapsedTimer timer;
            timer.start();
            view.render(&image);
            ms.push_back(double(timer.nsecsElapsed()) / 1e6);
            drawMs.push_back(double(timer.nsecsElapsed() - source.scanNs) / 1e6);
        }
        std::sort(ms.begin(), ms.end());
        std::sort(drawMs.begin(), drawMs.end());
        std::printf("  %-36s median %6.2f ms  max %6.2f ms   without the scan: median %5.2f ms  max %5.2f ms\n", v.name,
                    ms[ms.size() / 2], ms.back(), drawMs[drawMs.size() / 2], drawMs.back());
    }
    return 0;
}
