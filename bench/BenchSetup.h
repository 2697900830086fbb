// SPDX-License-Identifier: MIT
// What a bench of the real window sets up before the window exists.
#pragma once

#include "base/Prompts.h"

#include <QByteArray>
#include <QEventLoop>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ctime>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSec = 1'000'000'000;
// How often the benches sample the event loop's delay.
constexpr int kLatencyPeriodMs = 5;

inline int64_t NowNs() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * kSec + ts.tv_nsec;
}

// The process's CPU time so far, every thread's.
inline double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The value below which a share p (0 to 1) of the samples lie; 0 for none.
inline double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::size_t(std::ceil(p * double(v.size()))) - 1;
    return v[std::min(i, v.size() - 1)];
}

// Runs the event loop until done() holds (checked every checkMs) or the time
// is up. A loop of its own: quitting the application's would close the window.
inline bool RunUntil(const std::function<bool()> &done, double seconds, int checkMs = 5) {
    const int64_t end = NowNs() + int64_t(seconds * double(kSec));
    QEventLoop loop;
    QTimer check;
    check.setInterval(checkMs);
    bool ok = false;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done()) ok = true;
        if (ok || NowNs() >= end) loop.quit();
    });
    check.start();
    loop.exec();
    return ok;
}

// Ends the bench at once with the reason: a figure it cannot trust is no figure.
[[noreturn]] inline void BenchDie(const char *bench, const char *what) {
    std::fprintf(stderr, "%s: %s\n", bench, what);
    std::fflush(stdout);
    ::_exit(2);
}

// The bench's serial line: a raw pseudo-terminal pair. The bench keeps the
// master; the program opens the slave by its name.
struct BenchLine {
    int master = -1;
    QByteArray name;
};
inline BenchLine OpenBenchLine(const char *bench) {
    int master = -1, slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) BenchDie(bench, "openpty failed");
    termios t;
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    ::close(slave);
    return {master, QByteArray(name)};
}

// The program's options from their start values, in a folder of the bench's
// own: the user's choices neither change the figures nor are changed.
inline void KeepOptionsIn(const QTemporaryDir &folder, const char *bench) {
    if (!folder.isValid()) BenchDie(bench, "cannot make the options folder");
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
}

// COM1 is the bench's line; no other port may fall through to a real device.
inline void PointPortsAt(const QByteArray &com1) {
    for (int n = 2; n <= 16; ++n)
        qputenv(QByteArray("SEROVIK_COM" + QByteArray::number(n)).constData(),
                QByteArray("/nonexistent/serovik-bench-com" + QByteArray::number(n)));
    qputenv("SEROVIK_COM1", com1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

// A box would wait for a click that never comes: any box ends the bench.
inline void DieOnAnyBox(const char *bench) {
    ActivePrompts().message = [bench](const QString &text, const QString &title) {
        std::fprintf(stderr, "%s: box \"%s\": %s\n", bench, qPrintable(title), qPrintable(text));
        BenchDie(bench, "the program showed a message box");
    };
    ActivePrompts().error = [bench](const QString &message) {
        std::fprintf(stderr, "%s: error report: %s\n", bench, qPrintable(message));
        BenchDie(bench, "the program reported an error");
    };
}
