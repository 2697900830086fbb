// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// A colour of styled text: the view's own (its text or its background), one
// of a terminal's 256 indexed colours (0-15 the ANSI colours and their bright
// forms), or one given as red, green and blue.
class TextColour {
public:
    constexpr TextColour() = default;
    static constexpr TextColour Indexed(uint8_t index) { return TextColour(kIndexed | index); }
    static constexpr TextColour Rgb(uint32_t rgb) { return TextColour(kRgb | (rgb & 0xFFFFFF)); }

    constexpr bool IsDefault() const { return v_ == 0; }
    constexpr bool IsIndexed() const { return (v_ & kKind) == kIndexed; }
    constexpr uint8_t Index() const { return uint8_t(v_); }
    // 0xRRGGBB: the colour given, or the indexed colour as xterm shows it.
    uint32_t ToRgb() const;
    constexpr bool operator==(const TextColour &) const = default;

    // xterm's colour of an index: the 16, the 6×6×6 cube, the grey ramp.
    static uint32_t IndexedRgb(uint8_t index);

private:
    static constexpr uint32_t kKind = 0xFF000000, kIndexed = 0x01000000, kRgb = 0x02000000;
    constexpr explicit TextColour(uint32_t v) : v_(v) {}
    uint32_t v_ = 0;
};

// How a run of bytes is drawn; the plain style is the view's own.
struct TextStyle {
    enum Attribute : uint8_t {
        Bold = 1,
        Faint = 2,
        Italic = 4,
        Underline = 8,
        Strike = 16,
        Inverse = 32,  // foreground and background swapped
    };
    TextColour foreground, background;
    uint8_t attributes = 0;

    constexpr bool Plain() const { return *this == TextStyle{}; }
    constexpr bool operator==(const TextStyle &) const = default;
};
