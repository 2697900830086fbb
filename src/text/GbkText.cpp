// SPDX-License-Identifier: MIT
#include "text/GbkText.h"

#include "text/Cp936.h"

const Gbk &Gbk::Instance() {
    static const Gbk gbk;
    return gbk;
}

Gbk::Gbk() {
    const Cp936 c;
    // A sequence keeps its character only if the code page maps that character
    // back to the same bytes; otherwise it decodes to escapes and still round-trips.
    auto keep = [&](const char *bytes, int length, char16_t u) {
        return u != 0 && !IsEscape(u) && c.FromUnicode(u) == QByteArray(bytes, length);
    };
    for (int b = 0; b < 0x80; ++b) singles_[b] = char16_t(b);
    for (int b : {0x80, 0xFF}) {
        const char byte = char(b);
        const char16_t u = c.ToUnicode(&byte, 1);
        singles_[b] = keep(&byte, 1, u) ? u : char16_t(kEscapeBase + b);
    }
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (!IsTrail(uint8_t(trail))) continue;
            const char bytes[2] = {char(lead), char(trail)};
            const char16_t u = c.ToUnicode(bytes, 2);
            if (keep(bytes, 2, u)) {
                pairs_[(lead - 0x81) * 192 + (trail - 0x40)] = u;
                encode_[u] = uint16_t(lead << 8 | trail);
            }
        }
    }
    for (int b = 0; b < 0x100; ++b)
        if (singles_[b] && !IsEscape(singles_[b])) encode_[singles_[b]] = uint16_t(b);
    // Escapes are encoded through their own range, not the table.
    for (int b = 0; b < 0x100; ++b) encode_[kEscapeBase + b] = 0;
}

QString Gbk::Decode(QByteArrayView bytes) const {
    QString out;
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
            if (e > 0xFF) out.append(char(e >> 8));
            out.append(char(e & 0xFF));
        } else {
            if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
            out.append('?');
        }
    }
    return out;
}
