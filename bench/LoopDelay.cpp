// SPDX-License-Identifier: MIT
// The loop's busy spans from GLib's poll function, replaced with one that
// notes the time before and after each poll. GLib is found in the process
// (Qt loads it), so the bench needs no GLib headers.
#include "LoopDelay.h"

#include "BenchSetup.h"

#include <QAbstractEventDispatcher>

#include <dlfcn.h>
#include <random>

namespace {

struct GPollFD {
    int fd;
    unsigned short events;
    unsigned short revents;
};
using GPollFunc = int (*)(GPollFD *, unsigned, int);

GPollFunc systemPoll = nullptr;
bool sampling = false;
int64_t periodNs = 0;
int64_t nextNs = 0;     // the next sample's time
// Samples come periodNs apart on average, never in step with a writer's
// schedule: one in step would find the loop at the same point of every burst.
std::mt19937_64 jitter(20261224);

int64_t Step() { return std::uniform_int_distribution<int64_t>(periodNs / 2, periodNs * 3 / 2)(jitter); }
int64_t busySince = 0;  // the last return from poll
std::vector<double> delays;

// The loop was busy over [from, to]: a timer due before it ran at once, one
// due within it only at its end.
void Busy(int64_t from, int64_t to) {
    for (; nextNs < from; nextNs += Step()) delays.push_back(0);
    for (; nextNs <= to; nextNs += Step()) delays.push_back(double(to - nextNs) / 1e6);
}

int TimedPoll(GPollFD *fds, unsigned n, int timeout) {
    if (sampling) Busy(busySince, NowNs());
    const int r = systemPoll(fds, n, timeout);
    busySince = NowNs();
    return r;
}

}  // namespace

bool WatchLoop() {
    const QAbstractEventDispatcher *loop = QAbstractEventDispatcher::instance();
    if (!loop || !loop->inherits("QEventDispatcherGlib")) return false;
    using DefaultContext = void *(*)();
    using GetPoll = GPollFunc (*)(void *);
    using SetPoll = void (*)(void *, GPollFunc);
    const auto context = reinterpret_cast<DefaultContext>(::dlsym(RTLD_DEFAULT, "g_main_context_default"));
    const auto getPoll = reinterpret_cast<GetPoll>(::dlsym(RTLD_DEFAULT, "g_main_context_get_poll_func"));
    const auto setPoll = reinterpret_cast<SetPoll>(::dlsym(RTLD_DEFAULT, "g_main_context_set_poll_func"));
    if (!context || !getPoll || !setPoll) return false;
    systemPoll = getPoll(context());
    if (!systemPoll) return false;
    setPoll(context(), TimedPoll);
    return true;
}

void StartLoopSamples(int periodMs) {
    delays.clear();
    periodNs = periodMs * kMs;
    busySince = NowNs();
    nextNs = busySince + Step();
    sampling = true;
}

std::vector<double> StopLoopSamples() {
    if (sampling) Busy(busySince, NowNs());
    sampling = false;
    return std::move(delays);
}
