// SPDX-License-Identifier: MIT
#pragma once

#include "view/TextStyle.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TextCodec;

// Advance widths of what the display draws for each character, in pixels.
class GlyphWidths {
public:
    using Measure = std::function<double(char32_t glyph)>;
    // Whether a character is drawn by the same font as the first CJK ideograph.
    using SameFont = std::function<bool(char32_t glyph)>;

    GlyphWidths();
    // measure gives the width of a glyph as drawn; tabStop the distance of tab
    // stops. CJK ideographs take one advance, measured once, if sameFont holds
    // for all of them and a spread of samples agrees; otherwise each is measured.
    void Reset(Measure measure, double tabStop, SameFont sameFont = {});

    double Of(char32_t u) const {
        if (ideograph_ >= 0 && IsIdeograph(u)) return ideograph_;
        float &w = u < cache_.size() ? cache_[u] : far_.try_emplace(u, -1.0f).first->second;
        if (w < 0) w = float(DisplayGlyph(u) != u ? Of(kPlaceholder) : measure_(u));
        return w;
    }
    // The one advance of every CJK ideograph, or -1 if they are measured one by one.
    double IdeographAdvance() const { return ideograph_; }
    static bool IsIdeograph(char32_t u) { return u >= kIdeographFirst && u <= kIdeographLast; }
    static constexpr char16_t kIdeographFirst = 0x4E00, kIdeographLast = 0x9FA5;  // the unified ideographs GBK holds
    double TabStop() const { return tabStop_; }

    // What is drawn for a character: itself, or a placeholder for a byte that
    // is no character (control bytes, stray bytes, private-use code points).
    static char32_t DisplayGlyph(char32_t u);
    static constexpr char16_t kPlaceholder = 0xFFFD;

private:
    Measure measure_;
    double tabStop_ = 48;
    double ideograph_ = -1;
    mutable std::vector<float> cache_;                 // the characters of the BMP
    mutable std::unordered_map<char32_t, float> far_;  // the rest (emoji, rare ideographs)
};

// A text area's content: a byte string whose lines end in a line feed (CR LF
// as the program writes them), read as characters by a codec (GBK unless set
// otherwise), and its rows as the display wraps them at a width. Rows are kept up to date as bytes are appended, at a few
// nanoseconds a byte, so the limits can count rows after every byte.
//
// Wrapping: a character that would cross the right edge starts a new row, at
// the last blank or tab of the row if there is one (word wrap), else at the
// character. Blanks, tabs and CRs never cross the edge: they hang past it, as
// in any editor. CR draws nothing. No row holds more than kRowBytes bytes.
class DisplayModel {
public:
    static constexpr std::size_t kRowBytes = 1024;

    DisplayModel();

    void SetWidths(const GlyphWidths *widths);
    // Reads the same bytes anew in another encoding.
    void SetCodec(const TextCodec &codec);
    const TextCodec &Codec() const { return *codec_; }
    void SetWrapWidth(double width);
    double WrapWidth() const { return wrap_; }

    const std::string &Bytes() const { return bytes_; }
    std::size_t Size() const { return bytes_.size(); }
    bool Empty() const { return bytes_.empty(); }

    // Appended bytes are plain unless given a style.
    void Append(const char *data, std::size_t n) {
        if (!runs_.empty() && n) [[unlikely]] EndStyle();
        bytes_.append(data, n);
        Scan();
    }
    void AppendByte(uint8_t b) {
        if (!runs_.empty()) [[unlikely]] EndStyle();
        bytes_.push_back(char(b));
        Scan();
    }
    void Append(const char *data, std::size_t n, const TextStyle &style);
    void Clear();
    // The content anew, all plain.
    void Assign(std::string_view bytes);
    // Replaces bytes [from, to) by text, as an edit of the user's does: the
    // text is plain, the bytes around it keep their styles.
    void Replace(std::size_t from, std::size_t to, std::string_view text);
    // Drops the first n bytes, the rest keeping their styles.
    void DropFront(std::size_t n) { Replace(0, n, {}); }

    // Styles: runs of bytes drawn alike, each from its begin to the next
    // run's (the last to the end); bytes before the first run are plain.
    // Runs begin inside the content, in order, and no run has the style of
    // the one before it, so no runs at all means all is plain.
    struct StyleRun {
        std::size_t begin;
        TextStyle style;
    };
    const std::vector<StyleRun> &StyleRuns() const { return runs_; }
    // The run whose style the byte at offset has, or -1: plain, before any run.
    int RunAt(std::size_t offset) const;
    TextStyle StyleAt(std::size_t offset) const {
        const int run = RunAt(offset);
        return run < 0 ? TextStyle{} : runs_[std::size_t(run)].style;
    }
    // Gives bytes [from, to) one style (a terminal's line as it shows it).
    void SetStyle(std::size_t from, std::size_t to, const TextStyle &style);

    // Rows, not counting an empty last row: what the limits count.
    int LineCount() const {
        const int rows = RowCount();
        return RowBegin(rows - 1) == bytes_.size() ? rows - 1 : rows;
    }
    // No bytes at the end wait for the rest of their character (which would
    // lay them out again, rows and all, once it comes).
    bool Settled() const { return laid_ >= bytes_.size(); }
    // All rows, an empty last row included (there is always at least one).
    int RowCount() const { return int(rows_.size()) + tentativeCount_; }
    std::size_t RowBegin(int row) const {
        return row < int(rows_.size()) ? rows_[row] : tentative_[row - rows_.size()];
    }
    std::size_t RowEnd(int row) const { return row + 1 < RowCount() ? RowBegin(row + 1) : bytes_.size(); }
    int RowOf(std::size_t offset) const;

    // Bumped on every change; the view compares it to know when to repaint.
    uint64_t Revision() const { return revision_; }
    // Bumped on every change but an append. While it stays, the rows laid out
    // before stay as they were, bar the last kUnsettledRows (an append may
    // rewrap the last row and redo those that a character cut short at the
    // end shows); later rows are new.
    uint64_t Generation() const { return generation_; }
    static constexpr int kUnsettledRows = 5;

    // The rows of the same bytes laid out afresh, for checking the
    // incremental layout.
    std::vector<std::size_t> FreshRowStarts() const;

    // One character of the content: its byte length and what it shows.
    struct Char {
        int length;      // bytes
        char32_t code;   // decoded character (escape for a stray byte)
        enum Kind : uint8_t { Normal, Blank, Tab, Invisible, Break } kind;
    };
    // The character starting at offset (which must be a character boundary).
    Char CharAt(std::size_t offset) const;

private:
    struct Pen {
        double x = 0;
        std::size_t rowStart = 0;
        std::size_t breakAt = 0;  // just after the row's last blank; <= rowStart: none
        double xAtBreak = 0;
    };
    template <class Rows>
    void Place(Pen &pen, Rows &rows, std::size_t at, int length, double width, Char::Kind kind) const;
    void Scan();
    void UpdateTentative();
    void RelayoutFrom(std::size_t lineStart);
    void EndStyle();
    void TidyRuns();

    const TextCodec *codec_;
    const GlyphWidths *widths_;
    double wrap_ = 540;
    double ascii_[128];
    double placeholder_ = 8;

    std::string bytes_;
    std::vector<StyleRun> runs_;
    std::vector<std::size_t> rows_;
    Pen pen_;
    std::size_t laid_ = 0;  // bytes laid out; a character cut short at the end waits for the rest
    // Rows the bytes of a cut character start, each shown as a stray byte for now.
    std::size_t tentative_[kUnsettledRows - 1] = {};
    int tentativeCount_ = 0;
    uint64_t revision_ = 0;
    uint64_t generation_ = 0;
};
