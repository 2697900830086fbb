// SPDX-License-Identifier: MIT
// The screens read again from their bytes in another encoding.
#include "terminal/TermScreen.h"

#include "terminal/CellColumns.h"
#include "terminal/TermGrid.h"
#include "text/TextCodec.h"

#include <algorithm>
#include <vector>

void TermScreen::Reread(const TextCodec &codec) {
    if (&codec == codec_) return;
    const TextCodec &from = *codec_;
    codec_ = &codec;
    heldCount_ = 0;
    for (Grid *g : {main_.get(), alternateGrid_.get()})
        for (int r = 0; r < g->rows; ++r) RereadRow(*g, r, from, codec);
    lastPut_ = {};
    Damage(0, rows_);
    EmitDamage();
}

void TermScreen::RereadRow(Grid &g, int row, const TextCodec &from, const TextCodec &to) {
    Cell *cells = g.Row(row);
    // The row's bytes in the encoding they came in, each with the cell it
    // came from; an erased cell and a character that was none stay as they are.
    struct Piece {
        uint8_t byte;
        int cell;
        char32_t kept;  // not 0: this character itself, no byte
    };
    std::vector<Piece> pieces;
    std::vector<Pen> pens(std::size_t(g.columns));
    bool past = false;
    for (int c = 0; c < g.columns; ++c) {
        const Cell &cell = cells[c];
        pens[std::size_t(c)] = cell.pen;
        if (cell.ch == kWideRest) continue;
        if (cell.ch == 0 || cell.ch == kReplacement) {
            pieces.push_back({0, c, cell.ch == 0 ? char32_t(kWideRest) : kReplacement});
            continue;
        }
        past = past || cell.ch >= 0x80 || cell.marks;
        if (TextCodec::IsEscape(cell.ch)) {
            pieces.push_back({uint8_t(cell.ch - TextCodec::Escape(0)), c, 0});
            continue;
        }
        std::u32string chars(1, cell.ch);
        if (cell.marks) {
            const char32_t *m = MarksOf(cell);
            for (int k = 0; k < kMaxMarks && m[k]; ++k) chars.push_back(m[k]);
        }
        const QByteArray bytes = from.FromText(QString::fromUcs4(chars.data(), qsizetype(chars.size())));
        for (char b : bytes) pieces.push_back({uint8_t(b), c, 0});
    }
    if (!past) return;  // ASCII reads the same in every encoding
    for (int c = 0; c < g.columns; ++c) cells[c].Blank();
    int column = 0, last = -1;
    for (std::size_t i = 0; i < pieces.size() && column < g.columns;) {
        const Piece &p = pieces[i];
        char32_t u = p.kept;
        std::size_t used = 1;
        if (!u) {
            uint8_t run[TextCodec::kMaxLength];
            std::size_t n = 0;
            for (; n < TextCodec::kMaxLength && i + n < pieces.size() && !pieces[i + n].kept; ++n)
                run[n] = pieces[i + n].byte;
            const TextCodec::Char ch = to.Decode(run, n);
            if (ch.length > 0) {
                u = ch.code;
                used = std::size_t(ch.length);
            } else {
                u = TextCodec::Escape(run[0]);  // cut short at the row's end: a stray byte
            }
            if (u >= 0x80 && u < 0xA0) u = kReplacement;
        }
        const int width = u == kWideRest ? 1 : CellColumns(u);
        if (width == 0 && u != kWideRest) {
            // A mark joins the character before it, as libvterm joins it.
            if (last >= 0 && cells[last].ch != 0) {
                Cell &base = cells[last];
                if (!base.marks) {
                    base.marks = NewMarks();
                    MarksOf(base)[0] = 0;
                }
                char32_t *m = MarksOf(base);
                int k = 0;
                while (k < kMaxMarks && m[k]) ++k;
                if (k < kMaxMarks) m[k++] = u;
                if (k < kMaxMarks) m[k] = 0;
            }
            i += used;
            continue;
        }
        if (column + width > g.columns) break;
        Cell &c = cells[column];
        c.ch = u == kWideRest ? 0 : u;
        c.pen = pens[std::size_t(p.cell)];
        if (width == 2) {
            cells[column + 1].ch = kWideRest;
            cells[column + 1].pen = c.pen;
        }
        last = column;
        column += width;
        i += used;
    }
    // What the row had past the characters read keeps its colours.
    for (int c = column; c < g.columns; ++c) cells[c].pen = pens[std::size_t(c)];
}
