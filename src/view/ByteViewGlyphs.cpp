// SPDX-License-Identifier: MIT
// The font: advance widths, and the face and glyph each character is drawn with.
#include "view/ByteView.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QTextLayout>

#include <cmath>

void ByteView::ApplyFont() {
    QFont f = grid_ ? grid_->font : font();
    // Draw each character at its own advance, so rows come out as measured.
    f.setKerning(false);
    f.setStyleStrategy(QFont::PreferNoShaping);
    f.setHintingPreference(QFont::PreferNoHinting);
    viewport()->setFont(f);
    const QFontMetricsF fm(f);
    lineHeight_ = std::max(1, int(std::ceil(fm.lineSpacing())));
    ascent_ = int(std::ceil(fm.ascent()));
    // Ideographs the font's own face lacks come from one fallback, as a rule;
    // a face holding only some of them would mix two fonts' advances.
    face_ = QRawFont::fromFont(f);
    faces_ = {face_};
    glyphs_.assign(65536, Glyph{kUnknown, 0});
    farGlyphs_.clear();
    const bool faceHasIdeographs = face_.supportsCharacter(QChar(GlyphWidths::kIdeographFirst));
    if (grid_) {
        grid_->cell = std::max(1, int(std::lround(fm.horizontalAdvance(QLatin1Char('0')))));
        const double cell = grid_->cell;
        auto columns = [columns = grid_->columns](char32_t u) { return std::clamp(columns(u), 0, 2); };
        widths_.Reset([columns, cell](char32_t u) { return columns(u) * cell; }, 8 * cell,
                      [face = face_, faceHasIdeographs, columns,
                       first = columns(GlyphWidths::kIdeographFirst)](char32_t u) {
                          return face.supportsCharacter(u) == faceHasIdeographs && columns(u) == first;
                      });
    } else {
        widths_.Reset([fm](char32_t u) { return fm.horizontalAdvance(QString::fromUcs4(&u, 1)); },
                      8 * fm.averageCharWidth(), [face = face_, faceHasIdeographs](char32_t u) {
                          return face.supportsCharacter(u) == faceHasIdeographs;
                      });
    }
    FindIdeographFace(f);
    model_.SetWidths(&widths_);
    model_.SetWrapWidth(std::max(1, viewport()->width() - 2 * kMargin));
    shownRevision_ = ~uint64_t(0);
    ContentChanged();
    NoteGrid();
}

// The face and glyph Qt draws a character with: the font's own face, else the
// fallback it picks for the character alone, as the layout measured it. A
// character no font has (an emoji without an emoji font) keeps the missing
// glyph Qt draws for it, so it is not laid out again on every frame.
ByteView::Glyph ByteView::GlyphOf(char32_t u) const {
    Glyph &g = u < glyphs_.size() ? glyphs_[u] : farGlyphs_.try_emplace(u, Glyph{kUnknown, 0}).first->second;
    if (g.face != kUnknown) return g;
    g = {kLaidOut, 0};
    const QString text = QString::fromUcs4(&u, 1);
    const QList<quint32> own = face_.glyphIndexesForString(text);
    if (own.size() == 1 && own[0] != 0) return g = {0, own[0]};
    QTextLayout layout(text, viewport()->font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.size() != 1 || runs[0].glyphIndexes().size() != 1) return g;
    const QRawFont face = runs[0].rawFont();
    if (!face.isValid()) return g;
    // Faces are told apart by the font engine behind them, never by name: the
    // box face Qt falls back to where no font has a character has no family,
    // and asking it for one crashed.
    const qsizetype known = faces_.indexOf(face);
    if (known >= 0) return g = {int(known), runs[0].glyphIndexes()[0]};
    faces_.append(face);
    return g = {int(faces_.size() - 1), runs[0].glyphIndexes()[0]};
}

// Where one fallback face draws every ideograph at one advance, its glyphs are
// looked up once for all of them; otherwise ideographs are laid out as any text.
void ByteView::FindIdeographFace(const QFont &f) {
    ideographGlyphs_.clear();
    ideographFace_ = QRawFont();
    if (widths_.IdeographAdvance() < 0 || face_.supportsCharacter(QChar(GlyphWidths::kIdeographFirst))) return;
    QString block;
    for (char32_t u = GlyphWidths::kIdeographFirst; u <= GlyphWidths::kIdeographLast; ++u) block += QChar(char16_t(u));
    // The face Qt falls back to, for samples from across the block.
    QString samples;
    for (qsizetype i = 0; i < block.size(); i += 331) samples += block[i];
    QTextLayout layout(samples, f);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.size() != 1 || runs[0].glyphIndexes().size() != samples.size()) return;
    const QRawFont face = runs[0].rawFont();
    const QList<quint32> glyphs = face.glyphIndexesForString(block);
    if (glyphs.size() != block.size() || glyphs.contains(0u)) return;
    for (qsizetype i = 0; i < samples.size(); ++i)
        if (glyphs[i * 331] != runs[0].glyphIndexes()[i]) return;
    ideographFace_ = face;
    ideographGlyphs_ = glyphs;
}
