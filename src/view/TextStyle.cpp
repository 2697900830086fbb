// SPDX-License-Identifier: MIT
#include "view/TextStyle.h"

uint32_t TextColour::IndexedRgb(uint8_t index) {
    static constexpr uint32_t kSixteen[16] = {
        0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
        0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
    };
    if (index < 16) return kSixteen[index];
    if (index < 232) {
        const int i = index - 16;
        const auto level = [](int v) { return uint32_t(v == 0 ? 0 : 55 + 40 * v); };
        return level(i / 36) << 16 | level(i / 6 % 6) << 8 | level(i % 6);
    }
    const uint32_t grey = 8 + 10 * uint32_t(index - 232);
    return grey << 16 | grey << 8 | grey;
}

uint32_t TextColour::ToRgb() const { return IsIndexed() ? IndexedRgb(Index()) : v_ & 0xFFFFFF; }
