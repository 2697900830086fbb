// SPDX-License-Identifier: MIT
// What a bench of the real window sets up before the window exists.
#pragma once

#include "app/Prompts.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <unistd.h>

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSec = 1'000'000'000;
// How often the benches sample the event loop's delay.
constexpr int kLatencyPeriodMs = 5;

inline int64_t NowNs() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * kSec + ts.tv_nsec;
}

// Ends the bench at once with the reason: a figure it cannot trust is no figure.
[[noreturn]] inline void BenchDie(const char *bench, const char *what) {
    std::fprintf(stderr, "%s: %s\n", bench, what);
    std::fflush(stdout);
    ::_exit(2);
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
