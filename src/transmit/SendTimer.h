// SPDX-License-Identifier: MIT
#pragma once

#include "transmit/TickSchedule.h"

#include <QObject>
#include <QTimer>

// The send timer, which auto-send's period and file mode's pacing share.
// Qt's ticks drift late; the schedule runs the tick that fell a period behind.
class SendTimer : public QObject {
public:
    explicit SendTimer(QTimer &timer, QObject *parent = nullptr) : QObject(parent), timer_(timer) {}

    bool Runs() const { return timer_.isActive(); }
    // Starts it, its schedule from now.
    void Start() {
        timer_.start();
        Restart();
    }
    void Stop() { timer_.stop(); }
    // Also while it runs: the schedule then goes on from now at the new period.
    void SetPeriod(int ms) {
        timer_.setInterval(ms);
        Restart();
    }
    // A tick came: runs step once per tick due, while the timer still runs.
    template <class Step>
    void Tick(Step step) {
        const int due = ticks_.Tick(SteadyNowNs());
        for (int i = 0; i < due && timer_.isActive(); ++i) step();
    }

private:
    void Restart() { ticks_.Restart(SteadyNowNs(), int64_t(timer_.interval()) * 1'000'000); }

    QTimer &timer_;
    TickSchedule ticks_;
};
