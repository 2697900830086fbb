// SPDX-License-Identifier: MIT
// What a bench of the real window sets up before the window exists.
#pragma once

#include "app/Prompts.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <pty.h>
#include <termios.h>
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
