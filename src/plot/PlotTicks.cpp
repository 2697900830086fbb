// SPDX-License-Identifier: MIT
#include "plot/PlotTicks.h"

#include <cmath>

PlotTicks NiceTicks(double lo, double hi, int wanted) {
    PlotTicks ticks;
    if (!std::isfinite(lo) || !std::isfinite(hi) || hi <= lo || wanted < 1) return ticks;
    const double rough = (hi - lo) / wanted;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    const double unit = rough / power;
    const double factor = unit < 1.5 ? 1 : unit < 3.5 ? 2 : unit < 7.5 ? 5 : 10;
    ticks.step = factor * power;
    ticks.decimals = std::max(0, int(-std::floor(std::log10(ticks.step) + 1e-9)));
    const double first = std::ceil(lo / ticks.step - 1e-9);
    for (double n = first;; ++n) {
        const double v = n * ticks.step;
        if (v > hi + ticks.step * 1e-9) break;
        // -0 would print as "-0".
        ticks.values.append(v == 0 ? 0.0 : v);
        if (ticks.values.size() > 1000) break;
    }
    return ticks;
}

QString TickLabel(double value, const PlotTicks &ticks) {
    const double magnitude = std::max(std::fabs(value), ticks.step);
    if (magnitude >= 1e7 || ticks.decimals > 6) return QString::number(value, 'g', 6);
    return QString::number(value, 'f', ticks.decimals);
}
