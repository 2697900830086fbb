// SPDX-License-Identifier: MIT
#include "receive/TextSearch.h"

#include "app/TextCodec.h"

#include <QChar>
#include <QList>
#include <QString>

namespace {

constexpr char32_t kBlanks = 0xFFFFFFFF;  // a needle's run of blanks

bool IsBlank(char32_t u) { return u == ' ' || u == '\t'; }

char32_t Fold(char32_t u) {
    if (u < 0x80) return u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u;
    if (QChar::script(u) == QChar::Script_Latin) return QChar::toCaseFolded(u);
    return u;
}

struct Reader {
    const uint8_t *p;
    std::size_t n;
    const TextCodec &codec;
    // The character at i and its length, as the display reads it.
    TextCodec::Char At(std::size_t i) const {
        if (p[i] < 0x80) return {1, p[i]};
        TextCodec::Char c = codec.Decode(p + i, n - i);
        if (c.length == 0) c = {1, TextCodec::Escape(p[i])};
        return c;
    }
};

// The end of a match of the needle's tokens starting at i, or 0 for none.
std::size_t MatchAt(const Reader &r, std::size_t i, const std::vector<char32_t> &tokens) {
    for (const char32_t t : tokens) {
        if (i >= r.n) return 0;
        TextCodec::Char c = r.At(i);
        if (t == kBlanks) {
            if (!IsBlank(c.code)) return 0;
            while (i < r.n && IsBlank(r.At(i).code)) ++i;
            continue;
        }
        if (TextCodec::IsEscape(c.code) || Fold(c.code) != t) return 0;
        i += std::size_t(c.length);
    }
    return i;
}

}  // namespace

std::vector<TextMatch> FindMatches(std::string_view bytes, const TextCodec &codec, QStringView needle) {
    std::vector<char32_t> tokens;
    for (const char32_t u : needle.toUcs4()) {
        if (IsBlank(u)) {
            if (tokens.empty() || tokens.back() != kBlanks) tokens.push_back(kBlanks);
        } else {
            tokens.push_back(Fold(u));
        }
    }
    std::vector<TextMatch> matches;
    if (tokens.empty()) return matches;
    const Reader r{reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), codec};
    const char32_t first = tokens.front();
    for (std::size_t i = 0; i < r.n;) {
        const TextCodec::Char c = r.At(i);
        // Cheap refusal of most starts before trying the whole needle.
        const bool may = first == kBlanks ? IsBlank(c.code) : Fold(c.code) == first;
        if (may) {
            if (const std::size_t end = MatchAt(r, i, tokens)) {
                matches.push_back({i, end});
                i = end;
                continue;
            }
        }
        i += std::size_t(c.length);
    }
    return matches;
}
