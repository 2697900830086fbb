// SPDX-License-Identifier: MIT
#include "app/GbkText.h"

#include <unicode/ucnv.h>

#include <memory>
#include <stdexcept>

namespace {

// Converts between code page 936 bytes and UTF-16 through tables that the single Gbk instance
// fills from ICU once, when it is first asked for. Decode and Encode then only look things up. A
// byte that fits no kept character becomes an escape, kEscapeBase plus the byte, which Encode
// turns back into that byte, so undecodable input survives the round trip.
struct ConverterCloser {
    void operator()(UConverter *c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter OpenGbk() {
    UErrorCode status = U_ZERO_ERROR;
    Converter c(ucnv_open("windows-936", &status));
    if (U_FAILURE(status)) throw std::runtime_error("ICU has no converter for code page 936");
    // Stopping makes an unmapped sequence fail the call; ICU's default puts in a substitute, which
    // would pass for a real result.
    ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    return c;
}

// The one BMP character these bytes decode to, or 0.
char16_t ToUnicode(UConverter *c, const char *bytes, int length) {
    UErrorCode status = U_ZERO_ERROR;
    UChar out[4];
    ucnv_reset(c);
    int n = ucnv_toUChars(c, out, 4, bytes, length, &status);
    return U_SUCCESS(status) && n == 1 ? out[0] : 0;
}

QByteArray FromUnicode(UConverter *c, char16_t u) {
    UErrorCode status = U_ZERO_ERROR;
    char out[8];
    UChar in = u;
    ucnv_reset(c);
    int n = ucnv_fromUChars(c, out, sizeof out, &in, 1, &status);
    return U_SUCCESS(status) ? QByteArray(out, n) : QByteArray();
}

}  // namespace

const Gbk &Gbk::Instance() {
    static const Gbk gbk;
    return gbk;
}

Gbk::Gbk() {
    Converter c = OpenGbk();
    // A sequence keeps its character only if ICU maps that character back to
    // the same bytes; otherwise it decodes to escapes and still round-trips.
    auto keep = [&](const char *bytes, int length, char16_t u) {
        return u != 0 && !IsEscape(u) && FromUnicode(c.get(), u) == QByteArray(bytes, length);
    };
    for (int b = 0; b < 0x80; ++b) singles_[b] = char16_t(b);
    for (int b : {0x80, 0xFF}) {
        const char byte = char(b);
        const char16_t u = ToUnicode(c.get(), &byte, 1);
        // These two bytes stand alone, outside the lead range, so each needs an entry here: its
        // character or its escape.
        singles_[b] = keep(&byte, 1, u) ? u : char16_t(kEscapeBase + b);
    }
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (!IsTrail(uint8_t(trail))) continue;
            const char bytes[2] = {char(lead), char(trail)};
            const char16_t u = ToUnicode(c.get(), bytes, 2);
            if (keep(bytes, 2, u)) {
                // Each lead byte has a row of 192 cells: B0 A1 lands in 47 * 192 + 97 = 9121.
                pairs_[(lead - 0x81) * 192 + (trail - 0x40)] = u;
                encode_[u] = uint16_t(lead << 8 | trail);
            }
        }
    }
    // Runs after the pairs, so a character that has both forms is encoded as the single byte.
    for (int b = 0; b < 0x100; ++b)
        if (singles_[b] && !IsEscape(singles_[b])) encode_[singles_[b]] = uint16_t(b);
    // Escapes are encoded through their own range, not the table.
    for (int b = 0; b < 0x100; ++b) encode_[kEscapeBase + b] = 0;
}

QString Gbk::Decode(QByteArrayView bytes) const {
    QString out;
    // Each step writes one unit for one or two bytes, so the input's length is always enough.
    out.resize(bytes.size());
    char16_t *o = reinterpret_cast<char16_t *>(out.data());
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype k = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const uint8_t b = p[i];
        if (b < 0x80) {
            o[k++] = b;
        } else if (IsLead(b) && i + 1 < n && IsTrail(p[i + 1]) && Pair(b, p[i + 1])) {
            o[k++] = Pair(b, p[i + 1]);
            ++i;
        } else if (IsLead(b)) {
            // Only the lead is escaped; the byte after it is read afresh. A lead that ends the
            // input also comes here.
            o[k++] = char16_t(kEscapeBase + b);
        } else {
            o[k++] = singles_[b];
        }
    }
    out.truncate(k);
    return out;
}

QByteArray Gbk::Encode(QStringView text) const {
    QByteArray out;
    out.reserve(text.size() * 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x80) {
            out.append(char(u));
        } else if (IsEscape(u)) {
            out.append(char(u - kEscapeBase));
        } else if (const uint16_t e = encode_[u]) {
            // 0xB0A1 goes out as B0 then A1, a value up to 0xFF as one byte.
            if (e > 0xFF) out.append(char(e >> 8));
            out.append(char(e & 0xFF));
        } else {
            // Skipping the low half gives a surrogate pair one question mark, not two.
            if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
            out.append('?');
        }
    }
    return out;
}
