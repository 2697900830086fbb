// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

#include <span>

// One value per channel taken at one time. The values belong to whoever hands
// the sample over (a reader's own buffer) and last only for the call.
struct Sample {
    static constexpr int kMaxChannels = 32;

    qint64 timeMs = 0;
    // Channel i's value at i; NaN where a channel has none in this sample.
    std::span<const double> values;
};
