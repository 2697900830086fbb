// SPDX-License-Identifier: MIT
// Where characters sit: their boundaries and their places in the rows.
#include "view/ByteView.h"

#include <cmath>

// Character boundaries. CR LF is one unit; rows start on boundaries.

std::size_t ByteView::NextBoundary(std::size_t offset) const {
    const std::string &b = model_.Bytes();
    if (offset >= b.size()) return b.size();
    if (b[offset] == '\r' && offset + 1 < b.size() && b[offset + 1] == '\n') return offset + 2;
    return offset + std::size_t(model_.CharAt(offset).length);
}

std::size_t ByteView::PrevBoundary(std::size_t offset) const {
    offset = std::min(offset, model_.Size());
    if (offset == 0) return 0;
    std::size_t at = model_.RowBegin(model_.RowOf(offset - 1));
    for (std::size_t next = NextBoundary(at); next < offset; next = NextBoundary(at)) at = next;
    return at;
}

std::size_t ByteView::SnapToBoundary(std::size_t offset) const {
    if (offset >= model_.Size()) return model_.Size();
    std::size_t at = model_.RowBegin(model_.RowOf(offset));
    while (at < offset) {
        const std::size_t next = NextBoundary(at);
        if (next > offset) break;
        at = next;
    }
    return at;
}

std::size_t ByteView::ContentEnd(int row) const {
    const std::string &b = model_.Bytes();
    std::size_t end = model_.RowEnd(row);
    const std::size_t begin = model_.RowBegin(row);
    if (end > begin && b[end - 1] == '\n') {
        --end;
        if (end > begin && b[end - 1] == '\r') --end;
    }
    return end;
}

// The pen after the character at `at`, which starts at x.
double ByteView::Advance(std::size_t at, double x) const {
    const DisplayModel::Char c = model_.CharAt(at);
    if (c.kind == DisplayModel::Char::Tab) return (std::floor(x / widths_.TabStop()) + 1) * widths_.TabStop();
    if (c.kind == DisplayModel::Char::Normal || c.kind == DisplayModel::Char::Blank) return x + widths_.Of(c.code);
    return x;
}

double ByteView::XOf(int row, std::size_t offset) const {
    double x = 0;
    for (std::size_t at = model_.RowBegin(row); at < offset && at < model_.Size(); at += std::size_t(model_.CharAt(at).length))
        x = Advance(at, x);
    return x;
}

std::size_t ByteView::OffsetAtX(int row, double x) const {
    const std::size_t end = ContentEnd(row);
    std::size_t at = model_.RowBegin(row);
    double pen = 0;
    while (at < end) {
        const std::size_t next = NextBoundary(at);
        double after = pen;
        for (std::size_t i = at; i < next; i += std::size_t(model_.CharAt(i).length)) after = Advance(i, after);
        if (x < (pen + after) / 2) return at;
        pen = after;
        at = next;
    }
    return std::min(at, end);
}

std::size_t ByteView::OffsetAt(QPoint point) const {
    const int row = std::clamp(TopRow() + point.y() / lineHeight_, 0, model_.RowCount() - 1);
    return OffsetAtX(row, point.x() - kMargin);
}

// At a wrap the caret belongs to the start of the next row, which RowOf gives.
int ByteView::RowOfCaret() const { return model_.RowOf(caret_); }

QString ByteView::RowText(int row) const {
    QString out;
    if (row < 0 || row >= model_.RowCount()) return out;
    const std::size_t end = ContentEnd(row);
    for (std::size_t at = model_.RowBegin(row); at < end;) {
        const DisplayModel::Char c = model_.CharAt(at);
        if (c.kind == DisplayModel::Char::Tab) out += QLatin1Char('\t');
        else if (c.kind == DisplayModel::Char::Normal || c.kind == DisplayModel::Char::Blank) {
            const char32_t u = GlyphWidths::DisplayGlyph(c.code);
            out += QString::fromUcs4(&u, 1);
        }
        at += std::size_t(c.length);
    }
    return out;
}

double ByteView::RowWidth(int row) const { return XOf(row, ContentEnd(row)); }
