// SPDX-License-Identifier: MIT
// Painting the rows in sight, the selection and the caret.
#include "view/ByteView.h"

#include <QGlyphRun>
#include <QPainter>
#include <QPaintEvent>
#include <QTextLayout>
#include <QFontMetricsF>

#include <cmath>

void ByteView::paintEvent(QPaintEvent *e) {
    QPainter p(viewport());
    const QPalette &pal = palette();
    p.setPen(pal.color(QPalette::Text));
    const std::size_t selFrom = std::min(caret_, anchor_), selTo = std::max(caret_, anchor_);
    const int first = TopRow();
    const int last = std::min(model_.RowCount() - 1, first + VisibleRows());
    // Only the rows the update asks for, and their neighbours, whose ink may
    // reach into them (the painter clips it to the update), even from outside
    // the view: scrolled pixels keep such ink. The background is filled already.
    const QRect area = e->rect();
    const int from = std::max(0, first + area.top() / lineHeight_ - 1);
    const int to = std::min(model_.RowCount() - 1, first + area.bottom() / lineHeight_ + 1);
    // [0]: the ideographs' face, then faces_, grown as faces are met; kept
    // from row to row, so their lists keep their room.
    std::vector<GlyphBatch> batches;
    const bool styled = !model_.StyleRuns().empty();
    for (int row = from; row <= to; ++row) {
        const int top = (row - first) * lineHeight_;
        const std::size_t begin = model_.RowBegin(row), end = ContentEnd(row);
        // Styled rows go in segments of one style, their backgrounds under the selection.
        std::vector<Segment> segments;
        if (styled) {
            segments = Segments(begin, end, selFrom, selTo);
            for (const Segment &s : segments) {
                if (s.selected) continue;
                const Colours c = ColoursOf(s.style);
                if (c.background != pal.color(QPalette::Base))
                    p.fillRect(QRectF(kMargin + s.x0, top, s.x1 - s.x0, lineHeight_), c.background);
            }
        }
        if (selTo > selFrom && selFrom <= end && selTo >= begin) {
            const double x0 = XOf(row, std::max(selFrom, begin));
            double x1 = XOf(row, std::min(selTo, end));
            if (selTo > end && row + 1 < model_.RowCount()) x1 += 4;  // the line break is selected too
            p.fillRect(QRectF(kMargin + x0, top, x1 - x0, lineHeight_), pal.color(QPalette::Highlight));
        }
        if (!styled) {
            DrawChars(p, batches, top, begin, end, 0, 0);
            continue;
        }
        PaintStyledRow(p, batches, top, segments);
    }
    if (terminalCursor_) {
        PaintTerminalCursor(p);
    } else {
        PaintCaret(p, first, last);
    }
}

// The row's glyphs are drawn face by face, each face's in one go at
// the layout's places, without laying them out again: the font's own
// face, the fallbacks Qt picks for characters it lacks, and the
// ideographs' fallback face. Random bytes shown as text change faces
// every character or two; a run of its own for each change cost more
// than the glyphs it drew. Other text, which Qt lays out, goes in
// runs as it comes.
void ByteView::DrawChars(QPainter &p, std::vector<GlyphBatch> &batches, int top, std::size_t fromAt,
                         std::size_t toAt, double x, double dx) const {
    constexpr int kIdeographs = -3;
    QString run;
    double runX = 0;
    auto flushRun = [&] {
        if (!run.isEmpty()) DrawRun(p, QPointF(kMargin + dx + runX, top + ascent_), run);
        run.clear();
    };
    for (std::size_t at = fromAt; at < toAt;) {
        const DisplayModel::Char c = model_.CharAt(at);
        if (c.kind == DisplayModel::Char::Tab) {
            flushRun();
        } else if (c.kind == DisplayModel::Char::Normal || c.kind == DisplayModel::Char::Blank) {
            const char32_t u = GlyphWidths::DisplayGlyph(c.code);
            if (grid_ && c.kind == DisplayModel::Char::Normal) {
                // Marks of no cells of their own are laid out with their base, on its cell.
                QString cluster;
                std::size_t next = at + std::size_t(c.length);
                while (next < toAt) {
                    const DisplayModel::Char m = model_.CharAt(next);
                    // The cached advance: asking the grid's columns costs a terminal's lookup.
                    if (m.kind != DisplayModel::Char::Normal || m.code < 0x300 || widths_.Of(m.code) != 0)
                        break;
                    if (cluster.isEmpty()) cluster = QString::fromUcs4(&u, 1);
                    cluster += QString::fromUcs4(&m.code, 1);
                    next += std::size_t(m.length);
                }
                if (!cluster.isEmpty()) {
                    flushRun();
                    DrawRun(p, QPointF(kMargin + dx + x, top + ascent_), cluster);
                    for (; at < next; at += std::size_t(model_.CharAt(at).length)) x = Advance(at, x);
                    continue;
                }
            }
            Glyph g{kLaidOut, 0};
            if (!ideographGlyphs_.isEmpty() && GlyphWidths::IsIdeograph(u))
                g = {kIdeographs, ideographGlyphs_[u - GlyphWidths::kIdeographFirst]};
            else
                g = GlyphOf(u);
            if (g.face == kLaidOut) {
                if (run.isEmpty()) runX = x;
                run += QString::fromUcs4(&u, 1);
                if (grid_) flushRun();  // each in its own cells
            } else {
                flushRun();
                const std::size_t i = g.face == kIdeographs ? 0 : std::size_t(g.face) + 1;
                if (i >= batches.size()) batches.resize(i + 1);
                GlyphBatch &batch = batches[i];
                batch.glyphs.push_back(g.index);
                batch.places.push_back(QPointF(x, 0));
            }
        }
        x = Advance(at, x);
        at += std::size_t(c.length);
    }
    flushRun();
    const QPointF baseline(kMargin + dx, top + ascent_);
    for (std::size_t i = 0; i < batches.size(); ++i) {
        if (batches[i].glyphs.isEmpty()) continue;
        const QRawFont &face = i == 0 ? ideographFace_ : faces_[qsizetype(i - 1)];
        DrawGlyphs(p, baseline, face, batches[i].glyphs, batches[i].places, i != 1);
        batches[i].glyphs.clear();
        batches[i].places.clear();
    }
}

void ByteView::PaintStyledRow(QPainter &p, std::vector<GlyphBatch> &batches, int top,
                              const std::vector<Segment> &segments) const {
    const QPalette &pal = palette();
    for (const Segment &s : segments) {
        if (s.style.Plain()) {
            p.setPen(pal.color(QPalette::Text));
            DrawChars(p, batches, top, s.from, s.to, s.x0, 0);
            continue;
        }
        // Selected, a segment keeps its attributes but reads as selected text does.
        QColor ink = s.selected ? pal.color(QPalette::Text) : ColoursOf(s.style).foreground;
        p.setPen(ink);
        const double baseY = top + ascent_;
        if (s.style.attributes & TextStyle::Italic) p.setTransform(QTransform(1, 0, -kSlant, 1, kSlant * baseY, 0));
        DrawChars(p, batches, top, s.from, s.to, s.x0, 0);
        // Bold is the glyphs again a pixel on, so every advance stays as measured.
        if (s.style.attributes & TextStyle::Bold) DrawChars(p, batches, top, s.from, s.to, s.x0, 1);
        p.resetTransform();
        const QFontMetricsF fm(viewport()->font());
        const double thick = std::max(1.0, std::round(fm.lineWidth()));
        const QRectF line(kMargin + s.x0, 0, s.x1 - s.x0, thick);
        if (s.style.attributes & TextStyle::Underline)
            p.fillRect(line.translated(0, std::round(baseY + fm.underlinePos())), ink);
        if (s.style.attributes & TextStyle::Strike)
            p.fillRect(line.translated(0, std::round(baseY - fm.strikeOutPos())), ink);
    }
    p.setPen(pal.color(QPalette::Text));
}

void ByteView::PaintCaret(QPainter &p, int first, int last) const {
    const QPalette &pal = palette();
    if (hasFocus() && caretOn_ && !keysToOwner_) {  // a terminal's hidden cursor shows nothing
        const int row = RowOfCaret();
        if (row >= first && row <= last) {
            const double x = std::min<double>(kMargin + XOf(row, caret_), viewport()->width() - 1);
            const int top = (row - first) * lineHeight_;
            p.fillRect(QRectF(x, top, 1, lineHeight_), pal.color(QPalette::Text));
        }
    }
}


// As drawText would draw it, except that glyphs from fallback fonts (the CJK
// ones) sit on whole pixels, each glyph keeping its place within half a pixel.
// Drawn at a fraction of a pixel, a glyph is rasterised once for each of four
// fractions; random bytes shown as text bring all 21,000 ideographs, and about
// 0.7 CPU-s of rasterising each time.
void ByteView::DrawRun(QPainter &p, QPointF baseline, const QString &text) const {
    QTextLayout layout(text, viewport()->font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (QGlyphRun &glyphs : layout.glyphRuns()) {
        QList<QPointF> at = glyphs.positions();
        const bool snap = glyphs.rawFont() != face_;
        for (QPointF &pt : at) {
            pt.setY(0);
            if (snap) pt.setX(std::round(baseline.x() + pt.x()) - baseline.x());
        }
        glyphs.setPositions(at);
        p.drawGlyphRun(baseline, glyphs);
    }
}

// Glyphs at the places the layout gave them, as DrawRun draws them but
// without laying them out again: laying out asks the font for each glyph's
// advance, and a CJK face answers each time by loading the glyph (about a
// fifth of the cost of random bytes shown as text); shaping plain text is
// most of the rest of a frame. Where wholePixels, places are snapped in place.
void ByteView::DrawGlyphs(QPainter &p, QPointF baseline, const QRawFont &face, const QList<quint32> &glyphs,
                          QList<QPointF> &places, bool wholePixels) const {
    if (wholePixels)
        for (QPointF &pt : places) pt.setX(std::round(baseline.x() + pt.x()) - baseline.x());
    QGlyphRun run;
    run.setRawFont(face);
    run.setGlyphIndexes(glyphs);
    run.setPositions(places);
    const QFont &f = viewport()->font();
    run.setUnderline(f.underline());
    run.setOverline(f.overline());
    run.setStrikeOut(f.strikeOut());
    p.drawGlyphRun(baseline, run);
}

// Each stretch of a row's characters of one style, and whether it is selected.
std::vector<ByteView::Segment> ByteView::Segments(std::size_t begin, std::size_t end, std::size_t selFrom,
                                                  std::size_t selTo) const {
    std::vector<Segment> segments;
    const std::vector<DisplayModel::StyleRun> &runs = model_.StyleRuns();
    int run = model_.RunAt(begin);
    double x = 0;
    for (std::size_t at = begin; at < end;) {
        while (std::size_t(run + 1) < runs.size() && runs[std::size_t(run + 1)].begin <= at) ++run;
        const TextStyle style = run < 0 ? TextStyle{} : runs[std::size_t(run)].style;
        const bool selected = at >= selFrom && at < selTo;
        if (segments.empty() || !(segments.back().style == style) || segments.back().selected != selected)
            segments.push_back({at, at, x, x, style, selected});
        const int length = model_.CharAt(at).length;
        x = Advance(at, x);
        at += std::size_t(length);
        segments.back().to = at;
        segments.back().x1 = x;
    }
    return segments;
}

ByteView::Colours ByteView::ColoursOf(const TextStyle &style) const {
    const QPalette &pal = palette();
    const auto resolve = [](TextColour c, const QColor &own) { return c.IsDefault() ? own : QColor::fromRgb(c.ToRgb()); };
    Colours c{resolve(style.foreground, pal.color(QPalette::Text)), resolve(style.background, pal.color(QPalette::Base))};
    if (style.attributes & TextStyle::Inverse) std::swap(c.foreground, c.background);
    if (style.attributes & TextStyle::Faint)
        c.foreground = QColor::fromRgbF((c.foreground.redF() + c.background.redF()) / 2,
                                        (c.foreground.greenF() + c.background.greenF()) / 2,
                                        (c.foreground.blueF() + c.background.blueF()) / 2);
    return c;
}
