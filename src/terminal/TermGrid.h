// SPDX-License-Identifier: MIT
// The cells of TermScreen's grid, shared by the files that make it up:
// libvterm's callbacks (TermScreen.cpp), the pre-parser (TermParser.cpp) and
// the reading again in another encoding (TermReread.cpp).
#pragma once

#include "terminal/TermScreen.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

constexpr char32_t kWideRest = 0xFFFFFFFF;  // the cell right of a wide character
constexpr char32_t kReplacement = 0xFFFD;
constexpr uint8_t kEsc = 0x1B;
constexpr int kFaintFont = 1;
// libvterm 0.1.4 writes past a row of one column for a wide character.
constexpr int kMinColumns = 2;

// The flags of a cell's style past those TermStyle shows.
constexpr uint8_t kReverse = 0x40;    // inverse video, resolved when read
constexpr uint8_t kProtected = 0x80;  // DECSCA: kept by a selective erase
constexpr uint8_t kShownFlags = 0x3F;
// A cell keeps its character and this many marks combining with it, as libvterm's own screen did.
constexpr int kMaxMarks = 5;

}  // namespace

// Small, as rows are erased and written whole at the pace of a stream; the
// few marks live in a pool of their own.
struct TermScreen::Cell {
    char32_t ch = 0;     // 0: erased, shown as a space; kWideRest: right of a wide character
    uint32_t marks = 0;  // 0: none; else 1 + the entry in markPool_, 0 after the last unless full
    Pen pen;             // as written, inverse not yet applied

    void Blank() {
        ch = 0;
        marks = 0;
    }
};

// One screen's cells, row by row; a screen row names the stored row it
// shows, so a scroll moves names, not cells.
struct TermScreen::Grid {
    int rows = 0, columns = 0;
    std::vector<Cell> cells;
    std::vector<int> order;  // screen row -> stored row

    Grid(int r, int c) : rows(r), columns(c), cells(std::size_t(r) * std::size_t(c)), order(std::size_t(r)) {
        for (int i = 0; i < r; ++i) order[std::size_t(i)] = i;
    }
    Cell *Row(int r) { return cells.data() + std::size_t(order[std::size_t(r)]) * std::size_t(columns); }
    const Cell *Row(int r) const {
        return cells.data() + std::size_t(order[std::size_t(r)]) * std::size_t(columns);
    }
    bool Blank(int r) const {
        const Cell *row = Row(r);
        return std::all_of(row, row + columns, [](const Cell &c) { return c.ch == 0; });
    }
    // The same rows and columns at another size, the rest blank.
    void Resize(int r, int c) {
        Grid next(r, c);
        for (int i = 0; i < std::min(r, rows); ++i) std::copy_n(Row(i), std::min(c, columns), next.Row(i));
        *this = std::move(next);
    }
};
