// SPDX-License-Identifier: MIT
#include "receive/TextSearch.h"

#include "text/TextCodec.h"

#include <QChar>
#include <QList>

#include <algorithm>

namespace {

constexpr char32_t kBlanks = 0xFFFFFFFF;  // a run of blanks, in the needle and in the bytes
constexpr char32_t kStray = 0xFFFFFFFE;   // a byte that is no character: the needle never has one
// How many bytes are searched between looks at the clock.
constexpr std::size_t kBytesBetweenLooks = 4096;

bool IsBlank(char32_t u) { return u == ' ' || u == '\t'; }

char32_t Fold(char32_t u) {
    if (u < 0x80) return u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u;
    if (QChar::script(u) == QChar::Script_Latin) return QChar::toCaseFolded(u);
    return u;
}

}  // namespace

TextSearch::TextSearch(const TextCodec &codec, QStringView needle) : codec_(&codec), needle_(needle.toString()) {
    for (const char32_t u : needle.toUcs4()) {
        if (IsBlank(u)) {
            if (tokens_.empty() || tokens_.back() != kBlanks) tokens_.push_back(kBlanks);
        } else {
            tokens_.push_back(Fold(u));
        }
    }
    fail_.assign(tokens_.size(), 0);
    for (std::size_t i = 1, k = 0; i < tokens_.size(); ++i) {
        while (k > 0 && tokens_[i] != tokens_[k]) k = fail_[k - 1];
        if (tokens_[i] == tokens_[k]) ++k;
        fail_[i] = k;
    }
    starts_.assign(tokens_.size(), 0);
    if (!tokens_.empty() && tokens_[0] < 0x80) {
        firstLower_ = uint8_t(tokens_[0]);
        firstUpper_ = firstLower_ >= 'a' && firstLower_ <= 'z' ? uint8_t(firstLower_ - ('a' - 'A')) : firstLower_;
    }
}

std::size_t TextSearch::Next(std::size_t q, char32_t symbol) const {
    while (q > 0 && tokens_[q] != symbol) q = fail_[q - 1];
    return tokens_[q] == symbol ? q + 1 : 0;
}

// A match begins again after the last: matches never overlap.
void TextSearch::Step(char32_t symbol, std::size_t from, std::size_t to) {
    const std::size_t m = tokens_.size();
    starts_[count_++ % m] = from;
    q_ = Next(q_, symbol);
    if (q_ == m) {
        matches_.push_back({starts_[(count_ - m) % m], to});
        q_ = 0;
    }
}

bool TextSearch::Advance(std::string_view bytes, QDeadlineTimer deadline) {
    if (tokens_.empty()) return true;
    if (tentative_) matches_.pop_back();
    tentative_ = false;
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t look = pos_ + kBytesBetweenLooks;
    while (pos_ < n) {
        if (pos_ >= look) {
            if (deadline.hasExpired()) return false;
            look = pos_ + kBytesBetweenLooks;
        }
        if (q_ == 0 && firstLower_) {
            // Nothing matched yet: ASCII bytes that cannot begin a match move
            // nothing, not even blanks, the needle beginning with none. A
            // display of a million rows is searched as each letter is typed.
            const std::size_t end = std::min(n, look);
            std::size_t i = pos_;
            while (i < end && p[i] < 0x80 && p[i] != firstLower_ && p[i] != firstUpper_) ++i;
            if (i > pos_) {
                pos_ = i;
                run_ = kNoRun;
                continue;
            }
        }
        TextCodec::Char c{1, p[pos_]};
        if (p[pos_] >= 0x80) {
            c = codec_->Decode(p + pos_, n - pos_);
            if (c.length == 0) break;  // the rest of the character is still to come
            if (TextCodec::IsEscape(c.code)) c.code = kStray;
        }
        if (IsBlank(c.code)) {
            if (run_ == kNoRun) run_ = pos_;
        } else {
            if (run_ != kNoRun) Step(kBlanks, run_, pos_);
            run_ = kNoRun;
            Step(c.code == kStray ? kStray : Fold(c.code), pos_, pos_ + std::size_t(c.length));
        }
        pos_ += std::size_t(c.length);
    }
    // Blanks at the end may be followed by more: a match they end is not final
    // until the run ends, and is taken back on the next call.
    if (run_ != kNoRun && Next(q_, kBlanks) == tokens_.size()) {
        const std::size_t m = tokens_.size();
        matches_.push_back({m == 1 ? run_ : starts_[(count_ + 1 - m) % m], pos_});
        tentative_ = true;
    }
    return true;
}

std::vector<TextMatch> FindMatches(std::string_view bytes, const TextCodec &codec, QStringView needle) {
    TextSearch search(codec, needle);
    search.Advance(bytes);
    return search.Matches();
}
