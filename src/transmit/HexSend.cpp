// SPDX-License-Identifier: MIT
#include "transmit/HexSend.h"

#include <array>
#include <cstdint>

namespace {

enum : uint8_t { kSeparator = 0x10, kOther = 0x20 };

// Each byte's digit value, or what else it is: one lookup a byte, so a box
// of 64 MiB parses in a blink.
constexpr std::array<uint8_t, 256> MakeClasses() {
    std::array<uint8_t, 256> c{};
    for (auto &v : c) v = kOther;
    for (int i = 0; i < 10; ++i) c['0' + i] = uint8_t(i);
    for (int i = 0; i < 6; ++i) c['a' + i] = c['A' + i] = uint8_t(10 + i);
    c[' '] = c['\t'] = c[','] = c['\r'] = c['\n'] = kSeparator;
    return c;
}
constexpr std::array<uint8_t, 256> kClass = MakeClasses();

}  // namespace

std::optional<QByteArray> ParseHexText(QByteArrayView text) {
    QByteArray out(text.size() / 2, Qt::Uninitialized);
    char *to = out.data();
    const auto *p = reinterpret_cast<const uint8_t *>(text.data());
    const uint8_t *const end = p + text.size();
    while (p < end) {
        uint8_t high = kClass[*p];
        if (high == kSeparator) {
            ++p;
            continue;
        }
        if (*p == '0' && p + 1 < end && (p[1] == 'x' || p[1] == 'X')) {
            p += 2;
            if (p == end) return std::nullopt;
            high = kClass[*p];
        }
        if (high > 0xF || p + 1 == end) return std::nullopt;
        const uint8_t low = kClass[p[1]];
        if (low > 0xF) return std::nullopt;
        *to++ = char(high << 4 | low);
        p += 2;
    }
    out.truncate(to - out.data());
    return out;
}
