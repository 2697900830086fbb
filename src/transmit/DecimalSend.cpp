// SPDX-License-Identifier: MIT
#include "transmit/DecimalSend.h"

#include <cstdint>

DecimalEntry ParseDecimalEntry(QByteArrayView text) {
    DecimalEntry entry;
    // Double precision, so a long entry cannot wrap before the range check.
    double value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            entry.verdict = DecimalEntry::NotDigit;
            return entry;
        }
        value = value * 10 + (c - '0');
    }
    if (text.size() > 10 || value > 4294967295.0) {
        entry.verdict = DecimalEntry::Overflow;
        return entry;
    }
    for (auto n = uint32_t(value); n != 0; n >>= 8) entry.bytes.append(char(n & 0xFF));
    return entry;
}
