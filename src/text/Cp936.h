// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

#include <memory>

// One character at a time through the system's code page 936 conversion, from
// which Gbk builds its tables: ICU's windows-936 converter, or on Windows the
// system's own (Qt there is built without ICU).
class Cp936 {
public:
    Cp936();  // throws std::runtime_error when the system has no code page 936
    ~Cp936();
    Cp936(const Cp936 &) = delete;
    Cp936 &operator=(const Cp936 &) = delete;

    // The one BMP character these bytes decode to, or 0.
    char16_t ToUnicode(const char *bytes, int length) const;
    // The bytes of one character, or empty when code page 936 has none for it.
    QByteArray FromUnicode(char16_t u) const;

private:
    struct Converter;
    std::unique_ptr<Converter> c_;
};
