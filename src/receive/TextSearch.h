// SPDX-License-Identifier: MIT
#pragma once

#include <QDeadlineTimer>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class TextCodec;

// A match in the display: bytes [from, to).
struct TextMatch {
    std::size_t from, to;
    bool operator==(const TextMatch &) const = default;
};

// The matches of a needle in bytes that grow at the end, as the codec reads
// them: in order and not overlapping. Latin letters match without regard to
// case; a run of blanks in the needle matches any run of blanks and tabs, so
// "0D 0A" finds the hex display's "0D  0A". An empty needle matches nothing.
//
// Each byte is looked at once (Knuth-Morris-Pratt over the characters, a run
// of blanks counting as one), so a long needle costs no more than a short
// one, and bytes appended later are searched from where the last call stopped.
class TextSearch {
public:
    TextSearch(const TextCodec &codec, QStringView needle);

    bool Reads(const TextCodec &codec, QStringView needle) const { return &codec == codec_ && needle == needle_; }
    // Searches bytes on from where the last call stopped, until the deadline;
    // whether it reached their end. bytes must begin with those searched before.
    bool Advance(std::string_view bytes, QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    // The matches in the bytes searched so far.
    const std::vector<TextMatch> &Matches() const { return matches_; }
    // How many of them stay as they are, whatever bytes follow (the last
    // may end in blanks that go on).
    std::size_t Settled() const { return matches_.size() - (tentative_ ? 1 : 0); }
    // The bytes searched so far.
    std::size_t Searched() const { return pos_; }

private:
    void Step(char32_t symbol, std::size_t from, std::size_t to);
    std::size_t Next(std::size_t q, char32_t symbol) const;

    const TextCodec *codec_;
    QString needle_;
    std::vector<char32_t> tokens_;
    std::vector<std::size_t> fail_;   // the longest proper border of each prefix of tokens_
    std::vector<std::size_t> starts_;  // where the last tokens_.size() characters began, round
    std::size_t q_ = 0;                // tokens matched so far
    std::size_t count_ = 0;            // characters read
    std::size_t pos_ = 0;              // the next byte to read
    std::size_t run_ = kNoRun;         // where the run of blanks ending at pos_ began
    static constexpr std::size_t kNoRun = ~std::size_t(0);
    std::vector<TextMatch> matches_;
    bool tentative_ = false;  // the last match ends in blanks at the end, which may yet grow
    // The needle's first character when it is ASCII (never a blank), in both cases; 0: it is not.
    uint8_t firstLower_ = 0, firstUpper_ = 0;
};

// Every match of needle in the bytes.
std::vector<TextMatch> FindMatches(std::string_view bytes, const TextCodec &codec, QStringView needle);
