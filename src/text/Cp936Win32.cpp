// SPDX-License-Identifier: MIT
#include "text/Cp936.h"

#include <windows.h>

#include <stdexcept>

namespace {
constexpr UINT kCodePage = 936;
}

struct Cp936::Converter {};

Cp936::Cp936() : c_(std::make_unique<Converter>()) {
    if (!::IsValidCodePage(kCodePage)) throw std::runtime_error("this system has no code page 936");
}

Cp936::~Cp936() = default;

char16_t Cp936::ToUnicode(const char *bytes, int length) const {
    // Without MB_ERR_INVALID_CHARS a lone lead byte would come back as '?'.
    wchar_t out[4];
    const int n = ::MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, bytes, length, out, 4);
    return n == 1 ? char16_t(out[0]) : 0;
}

QByteArray Cp936::FromUnicode(char16_t u) const {
    // No best fit: a character the code page lacks must not turn into a look-alike.
    const wchar_t in = wchar_t(u);
    char out[8];
    BOOL usedDefault = FALSE;
    const int n = ::WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, &in, 1, out, sizeof out, nullptr,
                                        &usedDefault);
    return n > 0 && !usedDefault ? QByteArray(out, n) : QByteArray();
}
