// SPDX-License-Identifier: MIT
// Painting the rows in sight, the selection and the caret.
#include "app/ByteView.h"

#include <QGlyphRun>
#include <QPainter>
#include <QPaintEvent>
#include <QTextLayout>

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
    for (int row = from; row <= to; ++row) {
        const int top = (row - first) * lineHeight_;
        const std::size_t begin = model_.RowBegin(row), end = ContentEnd(row);
        if (selTo > selFrom && selFrom <= end && selTo >= begin) {
            const double x0 = XOf(row, std::max(selFrom, begin));
            double x1 = XOf(row, std::min(selTo, end));
            if (selTo > end && row + 1 < model_.RowCount()) x1 += 4;  // the line break is selected too
            p.fillRect(QRectF(kMargin + x0, top, x1 - x0, lineHeight_), pal.color(QPalette::Highlight));
        }
        // Runs between tabs are drawn at the positions the layout gave them.
        QString run;
        double runX = 0, x = 0;
        // Runs of one kind: glyphs of one face (the font's own, or the fallback
        // Qt picks for them), or ideographs of their fallback face, all drawn
        // at the layout's places without laying them out again; or other
        // text, which Qt lays out.
        constexpr int kIdeographs = -3;
        int kind = kLaidOut;
        QList<quint32> glyphs;
        QList<QPointF> places;
        auto flush = [&] {
            const QPointF baseline(kMargin + runX, top + ascent_);
            if (kind == kLaidOut && !run.isEmpty()) DrawRun(p, baseline, run);
            if (kind != kLaidOut && !glyphs.isEmpty())
                DrawGlyphs(p, baseline, kind == kIdeographs ? ideographFace_ : faces_[kind], glyphs, places, kind != 0);
            run.clear();
            glyphs.clear();
            places.clear();
        };
        for (std::size_t at = begin; at < end;) {
            const DisplayModel::Char c = model_.CharAt(at);
            if (c.kind == DisplayModel::Char::Tab) {
                flush();
                runX = Advance(at, x);
            } else if (c.kind == DisplayModel::Char::Normal || c.kind == DisplayModel::Char::Blank) {
                const char32_t u = GlyphWidths::DisplayGlyph(c.code);
                Glyph g{kLaidOut, 0};
                if (!ideographGlyphs_.isEmpty() && GlyphWidths::IsIdeograph(u))
                    g = {kIdeographs, ideographGlyphs_[u - GlyphWidths::kIdeographFirst]};
                else
                    g = GlyphOf(u);
                const int k = g.face;
                const quint32 glyph = g.index;
                if (k != kind) flush();
                if (run.isEmpty() && glyphs.isEmpty()) {
                    runX = x;
                    kind = k;
                }
                if (k == kLaidOut) {
                    run += QString::fromUcs4(&u, 1);
                } else {
                    glyphs.push_back(glyph);
                    places.push_back(QPointF(x - runX, 0));
                }
            }
            x = Advance(at, x);
            at += std::size_t(c.length);
        }
        flush();
    }
    if (hasFocus() && caretOn_) {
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
// most of the rest of a frame.
void ByteView::DrawGlyphs(QPainter &p, QPointF baseline, const QRawFont &face, const QList<quint32> &glyphs,
                          QList<QPointF> places, bool wholePixels) const {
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
