// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// Keeps the send timer's ticks on the clock's schedule. Qt starts a late
// tick's next period from the moment it ran, so a 1 ms timer that runs a
// tenth of a millisecond late each time ticks some 920 times a second. This
// counts the ticks the clock says are due: one normally, two when the ticks
// have slipped a whole period behind; after a stall (a box, a busy machine)
// it starts afresh instead of sending a burst.
class TickSchedule {
public:
    // The timer was (re)started with this period.
    void Restart(int64_t nowNs, int64_t periodNs) {
        due_ = nowNs;
        period_ = periodNs;
    }
    // A tick came at nowNs: how many ticks are due now.
    int Tick(int64_t nowNs) {
        if (period_ <= 0) return 1;
        due_ += period_;
        const int64_t late = nowNs - due_;
        if (late >= 2 * period_ || late <= -period_) {
            due_ = nowNs;
            return 1;
        }
        if (late >= period_) {
            due_ += period_;
            return 2;
        }
        return 1;
    }

private:
    int64_t due_ = 0;
    int64_t period_ = 0;
};

// The steady clock the schedule runs on.
int64_t SteadyNowNs();
