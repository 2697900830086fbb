// SPDX-License-Identifier: MIT
// Axis ticks at round numbers (1, 2 or 5 times a power of ten) and their labels.
#pragma once

#include <QString>
#include <QVector>

struct PlotTicks {
    double step = 0;
    QVector<double> values;  // the ticks within the range, ascending
    int decimals = 0;        // enough to tell neighbouring ticks apart
};

// About `wanted` ticks within lo .. hi; none for an empty or non-finite range.
PlotTicks NiceTicks(double lo, double hi, int wanted);
// A tick's label: fixed decimals for ordinary magnitudes, an exponent beyond.
QString TickLabel(double value, const PlotTicks &ticks);
