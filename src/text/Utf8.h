// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

// Writes the UTF-8 bytes of a code point (not a surrogate) to out, which
// holds at least 4; returns how many.
inline std::size_t EncodeUtf8(char32_t u, char *out) {
    if (u < 0x80) {
        out[0] = char(u);
        return 1;
    }
    if (u < 0x800) {
        out[0] = char(0xC0 | u >> 6);
        out[1] = char(0x80 | (u & 0x3F));
        return 2;
    }
    if (u < 0x10000) {
        out[0] = char(0xE0 | u >> 12);
        out[1] = char(0x80 | (u >> 6 & 0x3F));
        out[2] = char(0x80 | (u & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | u >> 18);
    out[1] = char(0x80 | (u >> 12 & 0x3F));
    out[2] = char(0x80 | (u >> 6 & 0x3F));
    out[3] = char(0x80 | (u & 0x3F));
    return 4;
}
