// SPDX-License-Identifier: MIT
#include "view/DisplayModel.h"

#include "text/TextCodec.h"

#include <algorithm>
#include <cmath>

namespace {

const GlyphWidths &FallbackWidths() {
    static const GlyphWidths widths;
    return widths;
}

// Collects the few rows that laying out the bytes of a cut character may start:
// at most two for the first, one for each after it.
struct FewRows {
    std::size_t *out;
    int n = 0;
    void push_back(std::size_t v) { out[n++] = v; }
};
static_assert(DisplayModel::kUnsettledRows - 1 >= 2 + TextCodec::kMaxLength - 2);

}  // namespace

GlyphWidths::GlyphWidths() : cache_(65536, -1.0f) {
    measure_ = [](char32_t u) { return u < 0x80 ? 6.0 : 12.0; };
}

void GlyphWidths::Reset(Measure measure, double tabStop, SameFont sameFont) {
    measure_ = std::move(measure);
    tabStop_ = tabStop > 0 ? tabStop : 48;
    std::fill(cache_.begin(), cache_.end(), -1.0f);
    far_.clear();
    // Measuring thousands of ideographs one by one costs about half a second
    // (random bytes shown as text bring them all); a CJK font gives them one
    // advance. Trust that only where one font draws them all and samples from
    // across the block agree.
    ideograph_ = -1;
    if (!sameFont) return;
    for (char32_t u = kIdeographFirst; u <= kIdeographLast; ++u)
        if (!sameFont(char16_t(u))) return;
    const double first = measure_(kIdeographFirst);
    constexpr int kSamples = 64;
    for (int i = 1; i <= kSamples; ++i) {
        const auto u = char16_t(kIdeographFirst + (kIdeographLast - kIdeographFirst) * i / kSamples);
        if (measure_(u) != first) return;
    }
    ideograph_ = float(first);  // as the per-glyph cache would hold it
}

char32_t GlyphWidths::DisplayGlyph(char32_t u) {
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) return kPlaceholder;  // control characters
    if (u >= 0xE000 && u <= 0xF8FF) return kPlaceholder;  // escapes and user-defined characters
    if (u >= 0xF0000) return kPlaceholder;                // the private-use planes
    // Line and paragraph separators would end the row where Qt lays it out.
    if (u == 0x2028 || u == 0x2029) return kPlaceholder;
    return u;
}

DisplayModel::DisplayModel() : codec_(&GbkCodec()), widths_(&FallbackWidths()) {
    rows_.assign(1, 0);
    SetWidths(widths_);
}

void DisplayModel::SetWidths(const GlyphWidths *widths) {
    widths_ = widths ? widths : &FallbackWidths();
    placeholder_ = widths_->Of(GlyphWidths::kPlaceholder);
    for (int b = 0; b < 0x80; ++b) ascii_[b] = widths_->Of(char16_t(b));
    RelayoutFrom(0);
}

void DisplayModel::SetCodec(const TextCodec &codec) {
    if (&codec == codec_) return;
    codec_ = &codec;
    RelayoutFrom(0);
}

void DisplayModel::SetWrapWidth(double width) {
    if (width == wrap_) return;
    wrap_ = width;
    RelayoutFrom(0);
}

template <class Rows>
void DisplayModel::Place(Pen &pen, Rows &rows, std::size_t at, int length, double width, Char::Kind kind) const {
    const std::size_t end = at + std::size_t(length);
    if (kind == Char::Break) {
        rows.push_back(end);
        pen = Pen{0, end, 0, 0};
        return;
    }
    if (kind == Char::Normal) {
        if ((pen.x > 0 && pen.x + width > wrap_) || end - pen.rowStart > kRowBytes) {
            if (pen.breakAt > pen.rowStart && end - pen.breakAt <= kRowBytes) {
                rows.push_back(pen.breakAt);
                pen.x -= pen.xAtBreak;
                pen.rowStart = pen.breakAt;
                pen.breakAt = 0;
                if (pen.x > 0 && pen.x + width > wrap_) {
                    rows.push_back(at);
                    pen.x = 0;
                    pen.rowStart = at;
                }
            } else {
                rows.push_back(at);
                pen = Pen{0, at, 0, 0};
            }
        }
        pen.x += width;
        return;
    }
    // Blanks, tabs and CRs hang past the edge.
    if (end - pen.rowStart > kRowBytes) {
        rows.push_back(at);
        pen = Pen{0, at, 0, 0};
    }
    if (kind == Char::Tab) {
        const double tab = widths_->TabStop();
        width = (std::floor(pen.x / tab) + 1) * tab - pen.x;
    }
    pen.x += width;
    if (kind != Char::Invisible) {
        pen.breakAt = end;
        pen.xAtBreak = pen.x;
    }
}

void DisplayModel::Scan() {
    const auto *p = reinterpret_cast<const uint8_t *>(bytes_.data());
    const std::size_t n = bytes_.size();
    std::size_t i = laid_;
    while (i < n) {
        const uint8_t b = p[i];
        if (b < 0x80) {
            if (b > 0x20 && b < 0x7F) Place(pen_, rows_, i, 1, ascii_[b], Char::Normal);
            else if (b == ' ') Place(pen_, rows_, i, 1, ascii_[b], Char::Blank);
            else if (b == '\n') Place(pen_, rows_, i, 1, 0, Char::Break);
            else if (b == '\r') Place(pen_, rows_, i, 1, 0, Char::Invisible);
            else if (b == '\t') Place(pen_, rows_, i, 1, 0, Char::Tab);
            else Place(pen_, rows_, i, 1, placeholder_, Char::Normal);
            ++i;
        } else {
            const TextCodec::Char c = codec_->Decode(p + i, n - i);
            if (c.length == 0) break;  // may be completed by the bytes appended next
            Place(pen_, rows_, i, c.length, widths_->Of(c.code), Char::Normal);
            i += std::size_t(c.length);
        }
    }
    laid_ = i;
    if (laid_ < n || tentativeCount_) UpdateTentative();
    ++revision_;
}

// The bytes of a character cut short at the end show as stray bytes until
// the rest comes.
void DisplayModel::UpdateTentative() {
    tentativeCount_ = 0;
    if (laid_ >= bytes_.size()) return;
    Pen pen = pen_;
    FewRows few{tentative_};
    for (std::size_t at = laid_; at < bytes_.size(); ++at) Place(pen, few, at, 1, placeholder_, Char::Normal);
    tentativeCount_ = few.n;
}

void DisplayModel::RelayoutFrom(std::size_t lineStart) {
    const auto it = std::lower_bound(rows_.begin(), rows_.end(), lineStart);
    rows_.erase(it, rows_.end());
    rows_.push_back(lineStart);
    pen_ = Pen{0, lineStart, 0, 0};
    laid_ = lineStart;
    tentativeCount_ = 0;
    ++generation_;
    Scan();
}

void DisplayModel::Clear() {
    // A long display gives its room back (a million rows take about 100 MB);
    // a short one keeps it for what comes next.
    constexpr std::size_t kRoomKept = 1 << 20;
    if (bytes_.capacity() > kRoomKept) std::string().swap(bytes_);
    else bytes_.clear();
    if (rows_.capacity() * sizeof rows_[0] > kRoomKept) std::vector<std::size_t>().swap(rows_);
    runs_.clear();
    rows_.assign(1, 0);
    pen_ = Pen{};
    laid_ = 0;
    tentativeCount_ = 0;
    ++revision_;
    ++generation_;
}

void DisplayModel::Assign(std::string_view bytes) {
    Clear();
    Append(bytes.data(), bytes.size());
}

void DisplayModel::Replace(std::size_t from, std::size_t to, std::string_view text) {
    from = std::min(from, bytes_.size());
    to = std::clamp(to, from, bytes_.size());
    if (!runs_.empty()) {
        // The runs that begin in what goes give way to the text, plain, and
        // to the style the bytes after it had.
        const TextStyle after = StyleAt(to);
        const auto first = std::lower_bound(runs_.begin(), runs_.end(), from,
                                            [](const StyleRun &r, std::size_t at) { return r.begin < at; });
        const auto last = std::upper_bound(first, runs_.end(), to,
                                           [](std::size_t at, const StyleRun &r) { return at < r.begin; });
        const auto it = runs_.erase(first, last);
        for (auto r = it; r != runs_.end(); ++r) r->begin = r->begin - to + from + text.size();
        runs_.insert(it, {StyleRun{from, TextStyle{}}, StyleRun{from + text.size(), after}});
    }
    bytes_.replace(from, to - from, text);
    TidyRuns();
    std::size_t lineStart = from;
    while (lineStart > 0 && bytes_[lineStart - 1] != '\n') --lineStart;
    RelayoutFrom(lineStart);
}

void DisplayModel::Append(const char *data, std::size_t n, const TextStyle &style) {
    if (n == 0) return;
    if (runs_.empty() ? !style.Plain() : !(runs_.back().style == style)) runs_.push_back({bytes_.size(), style});
    bytes_.append(data, n);
    Scan();
}

void DisplayModel::EndStyle() {
    if (!runs_.back().style.Plain()) runs_.push_back({bytes_.size(), TextStyle{}});
}

// Keeps the runs as StyleRuns says they are: inside the content, each
// beginning at an offset of its own (the later one wins) and differing from
// the one before.
void DisplayModel::TidyRuns() {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        const StyleRun r = runs_[i];
        if (r.begin >= bytes_.size()) break;
        if (i + 1 < runs_.size() && runs_[i + 1].begin == r.begin) continue;
        if (r.style == (kept ? runs_[kept - 1].style : TextStyle{})) continue;
        runs_[kept++] = r;
    }
    runs_.resize(kept);
}

int DisplayModel::RunAt(std::size_t offset) const {
    const auto it = std::upper_bound(runs_.begin(), runs_.end(), offset,
                                     [](std::size_t at, const StyleRun &r) { return at < r.begin; });
    return int(it - runs_.begin()) - 1;
}

void DisplayModel::SetStyle(std::size_t from, std::size_t to, const TextStyle &style) {
    to = std::min(to, bytes_.size());
    if (from >= to) return;
    const TextStyle after = StyleAt(to);
    const auto first = std::lower_bound(runs_.begin(), runs_.end(), from,
                                        [](const StyleRun &r, std::size_t at) { return r.begin < at; });
    const auto last =
        std::upper_bound(first, runs_.end(), to, [](std::size_t at, const StyleRun &r) { return at < r.begin; });
    const auto it = runs_.erase(first, last);
    runs_.insert(it, {StyleRun{from, style}, StyleRun{to, after}});
    TidyRuns();
    ++revision_;
    ++generation_;
}

int DisplayModel::RowOf(std::size_t offset) const {
    const int rows = RowCount();
    int lo = 0, hi = rows - 1;  // the last row whose start is <= offset
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (RowBegin(mid) <= offset) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

DisplayModel::Char DisplayModel::CharAt(std::size_t offset) const {
    const auto *p = reinterpret_cast<const uint8_t *>(bytes_.data());
    const uint8_t b = p[offset];
    if (b < 0x80) {
        Char::Kind kind = Char::Normal;
        if (b == ' ') kind = Char::Blank;
        else if (b == '\n') kind = Char::Break;
        else if (b == '\r') kind = Char::Invisible;
        else if (b == '\t') kind = Char::Tab;
        return {1, char32_t(b), kind};
    }
    const TextCodec::Char c = codec_->Decode(p + offset, bytes_.size() - offset);
    if (c.length == 0) return {1, TextCodec::Escape(b), Char::Normal};
    return {c.length, c.code, Char::Normal};
}

std::vector<std::size_t> DisplayModel::FreshRowStarts() const {
    std::vector<std::size_t> rows{0};
    Pen pen;
    for (std::size_t i = 0; i < bytes_.size();) {
        const Char c = CharAt(i);
        const double width = c.kind == Char::Invisible || c.kind == Char::Break ? 0 : widths_->Of(c.code);
        Place(pen, rows, i, c.length, width, c.kind);
        i += std::size_t(c.length);
    }
    return rows;
}
