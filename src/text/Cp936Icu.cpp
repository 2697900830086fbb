// SPDX-License-Identifier: MIT
#include "text/Cp936.h"

#include <unicode/ucnv.h>

#include <stdexcept>

struct Cp936::Converter {
    UConverter *ucnv = nullptr;
    ~Converter() { ucnv_close(ucnv); }
};

Cp936::Cp936() : c_(std::make_unique<Converter>()) {
    UErrorCode status = U_ZERO_ERROR;
    c_->ucnv = ucnv_open("windows-936", &status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU has no converter for code page 936");
    ucnv_setToUCallBack(c_->ucnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(c_->ucnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
}

Cp936::~Cp936() = default;

char16_t Cp936::ToUnicode(const char *bytes, int length) const {
    UErrorCode status = U_ZERO_ERROR;
    UChar out[4];
    ucnv_reset(c_->ucnv);
    int n = ucnv_toUChars(c_->ucnv, out, 4, bytes, length, &status);
    return U_SUCCESS(status) && n == 1 ? out[0] : 0;
}

QByteArray Cp936::FromUnicode(char16_t u) const {
    UErrorCode status = U_ZERO_ERROR;
    char out[8];
    UChar in = u;
    ucnv_reset(c_->ucnv);
    int n = ucnv_fromUChars(c_->ucnv, out, sizeof out, &in, 1, &status);
    return U_SUCCESS(status) ? QByteArray(out, n) : QByteArray();
}
