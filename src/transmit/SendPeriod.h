// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

// The period field's text judged as the send timer takes it.
struct PeriodCheck {
    enum Verdict { Ok, NotDigits, NotInteger, OutOfRange } verdict = Ok;
    int32_t value = 0;  // when Ok: 1 to 65535
};

PeriodCheck CheckPeriod(const QString &text);

// The text as a signed 32-bit integer; nothing for an empty text, a non-digit
// or a value above 2147483647.
std::optional<int32_t> ToInt32(const QString &text);
// The message of that failed conversion.
QString NotAnIntegerMessage(const QString &text);
