// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>

// How the text areas read their bytes as characters, and how text becomes
// bytes. The bytes are what the program keeps; the codec only says what they
// show. A byte that starts no character (a stray lead byte, part of a bad or
// cut sequence) reads as U+F700 + byte and back, so every byte string
// survives the round trip in either encoding.
class TextCodec {
public:
    static constexpr char32_t kEscapeBase = 0xF700;
    static bool IsEscape(char32_t u) { return u >= kEscapeBase && u <= kEscapeBase + 0xFF; }
    static char32_t Escape(uint8_t b) { return kEscapeBase + b; }
    // The most bytes one character takes.
    static constexpr int kMaxLength = 4;

    virtual ~TextCodec() = default;

    struct Char {
        int length;  // bytes; 0: the bytes begin a character that is cut short
        char32_t code;
    };
    // The character the bytes p[0..n) begin with (n >= 1). Length 0 when all
    // n bytes are the start of a character whose rest may still come.
    virtual Char Decode(const uint8_t *p, std::size_t n) const = 0;

    // Bytes taken off the port one by one: how many a character beginning
    // with b takes (1: b stands alone), and whether b carries on the held
    // bytes of a character begun. The held bytes are joined only when whole.
    virtual int Length(uint8_t b) const = 0;
    virtual bool Continues(const uint8_t *held, std::size_t n, uint8_t b) const = 0;

    // The whole of the bytes as text; a character cut short at the end reads
    // as stray bytes.
    virtual QString ToText(QByteArrayView bytes) const;
    virtual QByteArray FromText(QStringView text) const = 0;
};

// GBK (code page 936): one or two bytes a character.
const TextCodec &GbkCodec();
// UTF-8: one to four bytes a character, any character of Unicode.
const TextCodec &Utf8Codec();
