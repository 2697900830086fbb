// SPDX-License-Identifier: MIT
#include "text/TextCodec.h"

#include "text/GbkText.h"
#include "text/Utf8.h"

namespace {

void AppendCode(QString &out, char32_t u) {
    if (u < 0x10000) {
        out += QChar(char16_t(u));
    } else {
        out += QChar(QChar::highSurrogate(u));
        out += QChar(QChar::lowSurrogate(u));
    }
}

class GbkTextCodec final : public TextCodec {
public:
    GbkTextCodec() : gbk_(Gbk::Instance()) {}

    Char Decode(const uint8_t *p, std::size_t n) const override {
        const uint8_t b = p[0];
        if (b < 0x80) return {1, b};
        if (!Gbk::IsLead(b)) return {1, gbk_.Single(b)};
        if (n < 2) return {0, 0};
        if (Continues(p, 1, p[1]))
            if (const char16_t u = gbk_.Pair(b, p[1])) return {2, u};
        return {1, Escape(b)};
    }
    // Off the port, any of 81-FF waits for the byte after it, as the display
    // has always taken them; how the pair reads is Decode's. A byte that can
    // end no pair (a line feed, say) is no second byte: the first stands alone
    // and the other is taken as it comes.
    int Length(uint8_t b) const override { return b > 0x80 ? 2 : 1; }
    bool Continues(const uint8_t *, std::size_t, uint8_t b) const override { return Gbk::IsTrail(b); }
    QString ToText(QByteArrayView bytes) const override { return gbk_.Decode(bytes); }
    QByteArray FromText(QStringView text) const override { return gbk_.Encode(text); }

private:
    const Gbk &gbk_;
};

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing past
// U+10FFFF. The second byte's range depends on the first; the rest are
// always 80-BF.
class Utf8TextCodec final : public TextCodec {
public:
    Char Decode(const uint8_t *p, std::size_t n) const override {
        const uint8_t b = p[0];
        if (b < 0x80) return {1, b};
        const int length = Length(b);
        if (length == 1) return {1, Escape(b)};
        char32_t u = b & (0xFF >> (length + 1));
        for (int i = 1; i < length; ++i) {
            if (std::size_t(i) == n) return {0, 0};
            if (!Continues(p, std::size_t(i), p[i])) return {1, Escape(b)};
            u = u << 6 | (p[i] & 0x3F);
        }
        // A character in the escapes' own range would read back as bytes.
        if (IsEscape(u)) return {1, Escape(b)};
        return {length, u};
    }
    int Length(uint8_t b) const override {
        if (b >= 0xC2 && b <= 0xDF) return 2;
        if (b >= 0xE0 && b <= 0xEF) return 3;
        if (b >= 0xF0 && b <= 0xF4) return 4;
        return 1;
    }
    bool Continues(const uint8_t *held, std::size_t n, uint8_t b) const override {
        if (n == 0 || n >= std::size_t(Length(held[0]))) return false;
        uint8_t lo = 0x80, hi = 0xBF;
        if (n == 1) {
            switch (held[0]) {
            case 0xE0: lo = 0xA0; break;
            case 0xED: hi = 0x9F; break;
            case 0xF0: lo = 0x90; break;
            case 0xF4: hi = 0x8F; break;
            default: break;
            }
        }
        return b >= lo && b <= hi;
    }
    QByteArray FromText(QStringView text) const override {
        QByteArray out;
        out.reserve(text.size() * 3);
        for (qsizetype i = 0; i < text.size(); ++i) {
            char32_t u = text[i].unicode();
            if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                u = QChar::surrogateToUcs4(char16_t(u), text[++i].unicode());
            } else if (QChar::isSurrogate(u)) {
                out.append('?');
                continue;
            }
            if (IsEscape(u)) {
                out.append(char(u - kEscapeBase));
            } else {
                char bytes[4];
                out.append(bytes, qsizetype(EncodeUtf8(u, bytes)));
            }
        }
        return out;
    }
};

}  // namespace

QString TextCodec::ToText(QByteArrayView bytes) const {
    QString out;
    out.reserve(bytes.size());
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    const std::size_t n = std::size_t(bytes.size());
    for (std::size_t i = 0; i < n;) {
        Char c = Decode(p + i, n - i);
        if (c.length == 0) c = {1, Escape(p[i])};
        AppendCode(out, c.code);
        i += std::size_t(c.length);
    }
    return out;
}

const TextCodec &GbkCodec() {
    static const GbkTextCodec codec;
    return codec;
}

const TextCodec &Utf8Codec() {
    static const Utf8TextCodec codec;
    return codec;
}
