// SPDX-License-Identifier: MIT
// 波形图 fed through a pseudo-terminal into the real window: a writer process
// paces lines of 8 numbers or frames of 8 float32 onto the line while the
// main window and the plot window (1280x720) take them. Prints the samples
// plotted against those sent (a few values checked), redraws a second, the
// event loop's longest delay, the CPU taken and the memory per held point.
//
//   plot_bench text [--rate 10000] [--seconds 20]
//   plot_bench frames [--rate 50000] [--seconds 20]
#include "BenchSetup.h"
#include "FormParts.h"
#include "LoopDelay.h"

#include "app/Application.h"
#include "base/Options.h"
#include "base/TerminalState.h"
#include "app/Unit1.h"
#include "plot/PlotMenu.h"
#include "plot/PlotView.h"
#include "plot/PlotWindow.h"
#include "port/TMSComm.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/resource.h>

namespace {

constexpr int kChannels = 8;

[[noreturn]] void Die(const char *what) { BenchDie("plot_bench", what); }

struct Case {
    bool frames = false;
    double rate = 0;  // samples a second
    double seconds = 20;
};

// Whole numbers, so text and float32 carry them exactly.
double ValueOf(int channel, uint64_t k) { return double(int64_t((k * uint64_t(channel + 1) * 7919) % 20001) - 10000); }

void AppendUnit(std::string &out, const Case &c, uint64_t k) {
    if (c.frames) {
        out += "\xAA\x55";
        for (int ch = 0; ch < kChannels; ++ch) {
            const float v = float(ValueOf(ch, k));
            char bytes[4];
            std::memcpy(bytes, &v, 4);  // little endian, as the host
            out.append(bytes, 4);
        }
        return;
    }
    for (int ch = 0; ch < kChannels; ++ch) {
        if (ch) out += ',';
        out += std::to_string(int64_t(ValueOf(ch, k)));
    }
    out += "\r\n";
}

void WriteAll(int fd, const std::string &bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += std::size_t(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            ::_exit(1);
        } else if (n < 0 && errno == EAGAIN) {
            ::usleep(200);
        }
    }
}

// The writer: every millisecond, the units due by then.
[[noreturn]] void RunWriter(int master, int goFd, int reportFd, const Case &c) {
    char go = 0;
    if (::read(goFd, &go, 1) != 1) ::_exit(1);
    const uint64_t total = uint64_t(c.rate * c.seconds);
    const int64_t start = NowNs();
    timespec due{};
    ::clock_gettime(CLOCK_MONOTONIC, &due);
    uint64_t sent = 0;
    std::string chunk;
    int64_t behindNs = 0;
    for (int64_t step = 1; sent < total; ++step) {
        due.tv_nsec += kMs;
        if (due.tv_nsec >= kSec) {
            due.tv_nsec -= kSec;
            ++due.tv_sec;
        }
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
        }
        behindNs = std::max(behindNs, NowNs() - (start + step * kMs));
        const uint64_t target = std::min(total, uint64_t(c.rate * double(step) / 1000.0));
        chunk.clear();
        for (; sent < target; ++sent) AppendUnit(chunk, c, sent);
        WriteAll(master, chunk);
    }
    const int64_t report[3] = {int64_t(sent), NowNs() - start, behindNs};
    if (::write(reportFd, report, sizeof report) != ssize_t(sizeof report)) ::_exit(1);
    // The line stays up until the program is done with it.
    while (::read(goFd, &go, 1) > 0) {
    }
    ::_exit(0);
}

double RssMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

struct PaintCounter : QObject {
    long paints = 0;
    bool eventFilter(QObject *watched, QEvent *e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(watched, e);
    }
};

Case ParseArgs(int argc, char **argv) {
    Case c;
    if (argc < 2) Die("usage: plot_bench text|frames [--rate N] [--seconds S]");
    c.frames = std::strcmp(argv[1], "frames") == 0;
    if (!c.frames && std::strcmp(argv[1], "text") != 0) Die("the case is text or frames");
    c.rate = c.frames ? 50000 : 10000;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rate") == 0) c.rate = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seconds") == 0) c.seconds = std::atof(argv[i + 1]);
        else Die("unknown option");
    }
    if (!(c.rate > 0) || !(c.seconds > 0)) Die("rate and seconds must be positive");
    return c;
}

}  // namespace

int main(int argc, char **argv) {
    const Case c = ParseArgs(argc, argv);
    const BenchLine line = OpenBenchLine("plot_bench");
    int goPipe[2], reportPipe[2];
    if (::pipe2(goPipe, O_CLOEXEC) != 0 || ::pipe2(reportPipe, O_CLOEXEC) != 0) Die("pipe failed");
    std::fflush(stdout);
    const pid_t writer = ::fork();
    if (writer < 0) Die("fork failed");
    if (writer == 0) {
        ::close(goPipe[1]);
        ::close(reportPipe[0]);
        RunWriter(line.master, goPipe[0], reportPipe[1], c);
    }
    ::close(line.master);
    ::close(goPipe[0]);
    ::close(reportPipe[1]);
    ::fcntl(reportPipe[0], F_SETFL, O_NONBLOCK);

    PointPortsAt(line.name);
    ResetTerminalState();
    QTemporaryDir options;
    KeepOptionsIn(options, "plot_bench");
    TApplication app(argc, argv);
    DieOnAnyBox("plot_bench");
    if (!WatchLoop()) Die("the event loop is not GLib's: its delay cannot be read");

    TForm1 form;
    form.show();
    form.U_Bond->setCurrentIndex(form.U_Bond->findText(QStringLiteral("115200")));
    if (!form.MSComm1->PortOpen()) Die("the port is not open");
    if (c.frames) {
        Parts(form).Opts().SetPlotReads(Options::PlotFormat::Frames);
        Parts(form).Opts().SetPlotFrameHeader(QStringLiteral("AA 55"));
        Parts(form).Opts().SetPlotFrameFields(QStringLiteral("float32*8"));
        Parts(form).Opts().SetPlotFrameCheck(Options::Checksum::None);
    }
    QCoreApplication::processEvents();
    const double rssBefore = RssMiB();
    Parts(form).Plot().Open();
    PlotWindow *plot = Parts(form).Plot().Window();
    if (!plot) Die("the plot window did not open");
    plot->resize(1280, 720);
    PaintCounter counter;
    plot->View().installEventFilter(&counter);
    QCoreApplication::processEvents();

    int64_t report[3] = {-1, 0, 0};
    const double cpuBefore = CpuSeconds();
    const long paintsBefore = counter.paints;
    const int64_t startNs = NowNs();
    int failed = 1;
    // Read while the window is there: as the program quits, the plot closes and frees its points.
    const auto finish = [&] {
        const std::vector<double> delays = StopLoopSamples();
        const double wallS = double(NowNs() - startNs) / 1e9;
        const double cpu = CpuSeconds() - cpuBefore;
        const long paints = counter.paints - paintsBefore;
        const SampleStore &store = plot->Store();
        int wrong = 0;
        for (qint64 k : {qint64(0), qint64(1), store.End() / 3, store.End() / 2, store.End() - 1}) {
            if (k < store.First() || k >= store.End()) continue;
            for (int ch = 0; ch < kChannels; ++ch)
                if (ch >= store.Channels() || store.Value(ch, k) != ValueOf(ch, uint64_t(k))) ++wrong;
        }
        const double maxDelay = delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end());
        const double rssAdded = RssMiB() - rssBefore;
        std::printf("plot %s rate=%.0f seconds=%.1f sent=%lld plotted=%lld bad=%lld values_wrong=%d channels=%d "
                    "redraws_per_s=%.1f loop_max_ms=%.1f cpu_cores=%.3f rss_added_MB=%.1f points=%lld "
                    "bytes_per_point=%.1f writer_behind_ms=%.1f\n",
                    c.frames ? "frames" : "text", c.rate, double(report[1]) / 1e9, (long long)report[0],
                    (long long)store.End(), (long long)plot->Reader().Bad(), wrong, store.Channels(),
                    double(paints) / wallS, maxDelay, cpu / wallS, rssAdded, (long long)store.Points(),
                    store.Points() ? rssAdded * 1024 * 1024 / double(store.Points()) : 0.0, double(report[2]) / 1e6);
        std::fflush(stdout);
        failed = report[0] == store.End() && wrong == 0 ? 0 : 1;
        QCoreApplication::quit();
    };
    QTimer watch;
    int64_t reportedAt = 0;
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        if (report[0] < 0 && ::read(reportPipe[0], report, sizeof report) == ssize_t(sizeof report)) reportedAt = NowNs();
        if (report[0] < 0) return;
        // Done when every sample is in, or when what is missing stays missing.
        if (plot->Store().End() >= report[0] || NowNs() - reportedAt > 10 * kSec) {
            watch.stop();
            finish();
        }
    });
    watch.start(50);
    StartLoopSamples(kLatencyPeriodMs);
    if (::write(goPipe[1], "g", 1) != 1) Die("the writer is gone");
    app.exec();
    ::close(goPipe[1]);
    return failed;
}
