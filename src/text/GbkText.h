// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <array>
#include <cstdint>

// Lossless conversion between GBK (code page 936) bytes and the widgets' text.
// Real characters come from code page 936 (see Cp936.h); a byte that starts no
// character (a lone lead byte, half of an unmapped pair) becomes U+F700 + byte
// and back, a range the code page never yields, so every byte string survives
// the round trip.
class Gbk {
public:
    static const Gbk &Instance();

    static constexpr char16_t kEscapeBase = 0xF700;

    static bool IsLead(uint8_t b) { return b >= 0x81 && b <= 0xFE; }
    static bool IsTrail(uint8_t b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }
    static bool IsEscape(char16_t u) { return u >= kEscapeBase && u <= kEscapeBase + 0xFF; }

    // The character of a pair, or 0 when the pair maps to no character.
    char16_t Pair(uint8_t lead, uint8_t trail) const { return pairs_[(lead - 0x81) * 192 + (trail - 0x40)]; }
    // The character of a single byte (ASCII, 0x80, 0xFF), or 0 for a lead byte.
    char16_t Single(uint8_t b) const { return singles_[b]; }

    QString Decode(QByteArrayView bytes) const;
    // Characters outside code page 936 become '?', as the system's own conversion does.
    QByteArray Encode(QStringView text) const;

private:
    Gbk();
    std::array<char16_t, 126 * 192> pairs_{};
    std::array<char16_t, 256> singles_{};
    std::array<uint16_t, 65536> encode_{};  // 0: none; < 0x100 one byte; else lead << 8 | trail
};
