// SPDX-License-Identifier: MIT
#include "transmit/SendPeriod.h"

#include "transmit/TickSchedule.h"

#include <chrono>

namespace {
// Only ASCII digits: QChar::isDigit would let full-width and other scripts' digits through.
bool AsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
}  // namespace

std::optional<int32_t> ToInt32(const QString &text) {
    if (text.isEmpty()) return std::nullopt;
    int64_t value = 0;
    for (const QChar c : text) {
        if (!AsciiDigit(c)) return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
        if (value > INT32_MAX) return std::nullopt;
    }
    return int32_t(value);
}

QString NotAnIntegerMessage(const QString &text) { return QStringLiteral("\"%1\" 不是有效的整数").arg(text); }

PeriodCheck CheckPeriod(const QString &text) {
    for (const QChar c : text)
        if (!AsciiDigit(c)) return {PeriodCheck::NotDigits, 0};
    const std::optional<int32_t> value = ToInt32(text);
    if (!value) return {PeriodCheck::NotInteger, 0};
    if (*value < 1 || *value > 65535) return {PeriodCheck::OutOfRange, *value};
    return {PeriodCheck::Ok, *value};
}

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
