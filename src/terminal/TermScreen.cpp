// SPDX-License-Identifier: MIT
// The grid and libvterm's state callbacks that write it.
#include "terminal/TermScreen.h"

#include "terminal/CellColumns.h"
#include "terminal/TermGrid.h"
#include "text/TextCodec.h"

#include <QChar>
#include <QList>

#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

// Code points up to U+FFFF give one QChar and those above give two: U+1F600 becomes D83D DE00. An
// index into text is therefore not an index into the result, and neither is a screen column.
QString TermLine::Text() const {
    QString s;
    s.reserve(qsizetype(text.size()));
    for (char32_t u : text) {
        if (u < 0x10000) {
            s += QChar(char16_t(u));
        } else {
            s += QChar(QChar::highSurrogate(u));
            s += QChar(QChar::lowSurrogate(u));
        }
    }
    return s;
}

struct TermScreen::Callbacks {
    // The user pointer is the TermScreen that the constructor registers with libvterm, which is
    // why the class can be neither copied nor assigned.
    static TermScreen &Of(void *user) { return *static_cast<TermScreen *>(user); }

    // A position outside the grid or a glyph with no first character is ignored but still reported
    // as handled.
    static int OnPutGlyph(VTermGlyphInfo *info, VTermPos pos, void *user) {
        TermScreen &t = Of(user);
        Grid &g = *t.grid_;
        if (pos.row < 0 || pos.row >= g.rows || pos.col < 0 || pos.col >= g.columns || !info->chars[0]) return 1;
        // A wide glyph in the last column is stored one column wide: with 80 columns at column 79,
        // min(2, 1) is 1. The write of the right half below then never leaves the row.
        const int width = std::min(std::clamp(info->width, 1, 2), g.columns - pos.col);
        Cell *row = g.Row(pos.row);
        // Half of a wide character overwritten takes the other half with it.
        if (row[pos.col].ch == kWideRest && pos.col > 0) Blank(row[pos.col - 1]);
        // The cell just past the glyph can be the right half of a character whose left half is now
        // gone. With a wide character in columns 4 and 5, a narrow one put at 4 blanks 5.
        if (pos.col + width < g.columns && row[pos.col + width].ch == kWideRest) Blank(row[pos.col + width]);
        Cell &c = row[pos.col];
        c.ch = info->chars[0];
        // chars[0] is the base and what follows are its marks, ended by a zero. A cell that
        // already has a pool entry writes over it. A list that fills all kMaxMarks places has no
        // closing zero, so a reader must stop at kMaxMarks too, as ReadCells does.
        if (info->chars[1]) {
            if (!c.marks) c.marks = t.NewMarks();  // may move the pool, so before it is written
            char32_t *marks = t.MarksOf(c);
            int k = 0;
            for (; k < kMaxMarks && info->chars[k + 1]; ++k) marks[k] = info->chars[k + 1];
            if (k < kMaxMarks) marks[k] = 0;
        } else {
            c.marks = 0;
        }
        c.pen = t.pen_;
        // Protection comes with the glyph and is not part of pen_, so it is added to the cell's
        // copy only.
        if (info->protected_cell) c.pen.flags |= kProtected;
        if (width == 2) {
            row[pos.col + 1].ch = kWideRest;
            row[pos.col + 1].marks = 0;
            row[pos.col + 1].pen = c.pen;
        }
        t.lastPut_ = {t.grid_, pos.row, pos.col, width};
        // Text mostly lands in a row already marked, and this test spares the call. With nothing
        // marked the range is 0 to 0, which no row is inside, so Damage is called.
        if (pos.row < t.damageFirst_ || pos.row >= t.damageEnd_) t.Damage(pos.row, pos.row + 1);
        return 1;
    }
    static int OnMoveCursor(VTermPos pos, VTermPos, int visible, void *user) {
        TermScreen &t = Of(user);
        t.cursorRow_ = pos.row;
        t.cursorColumn_ = pos.col;
        t.cursorVisible_ = visible;
        t.cursorMoved_ = true;
        // A character put in the last column leaves the cursor on it, so its record survives for
        // marks that come late. Any other position ends that.
        if (pos.row != t.lastPut_.row || pos.col != t.lastPut_.column) t.lastPut_ = {};
        return 1;
    }
    static int OnScrollRect(VTermRect rect, int downward, int rightward, void *user) {
        Scroll(Of(user), rect, downward, rightward);
        return 1;
    }
    static int OnErase(VTermRect rect, int selective, void *user) {
        Erase(Of(user), rect, selective);
        return 1;
    }
    static int OnInitPen(void *) { return 1; }
    static int OnPenAttr(VTermAttr attr, VTermValue *value, void *user) {
        TermScreen &t = Of(user);
        auto set = [&t](uint8_t flag, bool on) {
            if (on) t.pen_.flags |= flag;
            else t.pen_.flags &= uint8_t(~flag);
        };
        switch (attr) {
        case VTERM_ATTR_BOLD: set(TermStyle::Bold, value->boolean); break;
        // libvterm gives a number for the kind of underline; every kind but zero becomes the one
        // flag.
        case VTERM_ATTR_UNDERLINE: set(TermStyle::Underline, value->number != 0); break;
        case VTERM_ATTR_ITALIC: set(TermStyle::Italic, value->boolean); break;
        case VTERM_ATTR_BLINK: set(TermStyle::Blink, value->boolean); break;
        case VTERM_ATTR_REVERSE: set(kReverse, value->boolean); break;
        case VTERM_ATTR_STRIKE: set(TermStyle::Strike, value->boolean); break;
        // Faint travels as a font number, so choosing any other font turns it off.
        case VTERM_ATTR_FONT: set(TermStyle::Faint, value->number == kFaintFont); break;
        case VTERM_ATTR_FOREGROUND: {
            const TermColor c = ColorOf(t, value->color, TermColor::DefaultForeground);
            t.pen_.fgKind = c.kind;
            t.pen_.fg = c.rgb;
            break;
        }
        case VTERM_ATTR_BACKGROUND: {
            const TermColor c = ColorOf(t, value->color, TermColor::DefaultBackground);
            t.pen_.bgKind = c.kind;
            t.pen_.bg = c.rgb;
            break;
        }
        default: return 0;
        }
        return 1;
    }
    // Titles, the bell and the rest are swallowed; libvterm keeps its modes
    // only when told the property was taken.
    static int OnTermProp(VTermProp prop, VTermValue *value, void *user) {
        TermScreen &t = Of(user);
        if (prop == VTERM_PROP_ALTSCREEN) {
            t.alternate_ = value->boolean;
            // grid_ must follow alternate_, since the other callbacks write wherever grid_ points.
            // The grids themselves are not copied, so the main screen's cells wait untouched
            // meanwhile.
            t.grid_ = t.alternate_ ? t.alternateGrid_.get() : t.main_.get();
            t.switched_ = true;
            t.Damage(0, t.rows_);
        } else if (prop == VTERM_PROP_CURSORVISIBLE) {
            t.cursorVisible_ = value->boolean;
            t.cursorMoved_ = true;
        } else if (prop == VTERM_PROP_REVERSE) {
            // No cell is changed here. ReadCells applies the inversion when a row is read, so
            // every row has to be read again.
            t.reverseScreen_ = value->boolean;
            t.Damage(0, t.rows_);
        }
        return 1;
    }
    static int OnBell(void *) { return 1; }
    static int OnResize(int rows, int columns, VTermPos *delta, void *user) {
        ResizeGrids(Of(user), rows, columns, delta);
        return 1;
    }
    // A double-width line shows only its left half.
    static int OnLineInfo(int row, const VTermLineInfo *now, const VTermLineInfo *before, void *user) {
        TermScreen &t = Of(user);
        if (now->doublewidth != before->doublewidth || now->doubleheight != before->doubleheight) {
            t.Damage(row, row + 1);
            // With 80 columns this erases columns 40 to 79.
            if (now->doublewidth) Erase(t, {row, row + 1, t.columns_ / 2, t.columns_}, 0);
        }
        return 1;
    }
    static void OnOutput(const char *s, std::size_t len, void *user) {
        // While a key is being turned into bytes, libvterm's output is that key's bytes and goes
        // to capture_. At other times it is an answer to the far end and joins replies_.
        TermScreen &t = Of(user);
        (t.capture_ ? *t.capture_ : t.replies_).append(s, qsizetype(len));
    }

    static int OnUnknownCsi(const char *leader, const long args[], int count, const char *, char command, void *user) {
        // The sequence counts as handled whether or not Answer knows it.
        Of(user).Answer(leader, args, count, command);
        return 1;
    }
    static int OnUnknownOsc(const char *command, std::size_t length, void *user) {
        Of(user).AnswerColour(command, length);
        return 1;
    }

    static void Blank(Cell &c) { c.Blank(); }
    static void ReadCells(const TermScreen &t, const Cell *cells, int count, TermLine &line);
    static TermColor ColorOf(const TermScreen &t, const VTermColor &c, TermColor::Kind fallback);
    static void Scroll(TermScreen &t, VTermRect rect, int downward, int rightward);
    static void Erase(TermScreen &t, VTermRect rect, int selective);
    static void ResizeGrids(TermScreen &t, int rows, int columns, VTermPos *delta);

    static const VTermStateCallbacks kState;
    static const VTermParserCallbacks kUnknown;
};

// Filled by position, so the entries must keep the order of the struct's fields; a null slot
// leaves that kind of input alone.
const VTermParserCallbacks TermScreen::Callbacks::kUnknown = {
    nullptr, nullptr, nullptr, OnUnknownCsi, OnUnknownOsc, nullptr, nullptr,
};

// Filled by position as well. The null slot is moverect: libvterm turns to it only when scrollrect
// declines, and OnScrollRect always accepts.
const VTermStateCallbacks TermScreen::Callbacks::kState = {
    OnPutGlyph, OnMoveCursor, OnScrollRect, nullptr, OnErase, OnInitPen, OnPenAttr, OnTermProp, OnBell, OnResize,
    OnLineInfo,
};

// The codec is kept by address and must outlive its use here. The grids are built and grid_ is set
// before any callback is registered, because Start makes libvterm call back into this object at
// once.
TermScreen::TermScreen(int rows, int columns, const TextCodec &codec)
    : codec_(&codec), rows_(std::max(rows, 1)), columns_(std::max(columns, kMinColumns)),
      main_(std::make_unique<Grid>(rows_, columns_)), alternateGrid_(std::make_unique<Grid>(rows_, columns_)),
      grid_(main_.get()) {
    vt_ = vterm_new(rows_, columns_);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &Callbacks::OnOutput, this);
    state_ = vterm_obtain_state(vt_);
    vterm_state_set_callbacks(state_, &Callbacks::kState, this);
    vterm_state_set_unrecognised_fallbacks(state_, &Callbacks::kUnknown, this);
    // The indexed colours are turned into RGB once, so that ColorOf has only to look them up.
    palette_.resize(256);
    for (int i = 0; i < 256; ++i) {
        VTermColor c;
        vterm_state_get_palette_color(state_, i, &c);
        vterm_state_convert_color_to_rgb(state_, &c);
        palette_[std::size_t(i)] = qRgb(c.rgb.red, c.rgb.green, c.rgb.blue);
    }
    // The grey ramp as xterm has it, which a far end set for xterm-256color
    // expects; libvterm's own steps differ.
    for (int i = 0; i < 24; ++i) palette_[std::size_t(232 + i)] = qRgb(8 + 10 * i, 8 + 10 * i, 8 + 10 * i);
    utf8_.reserve(8192);
    Start();
}

// This frees state_ too, which belongs to vt_.
TermScreen::~TermScreen() { vterm_free(vt_); }

// The order matters: turning the alternate screen off goes through OnTermProp and points grid_ at
// the main screen, so the hard reset that follows erases that one, while the other grid is
// replaced outright.
void TermScreen::Start() {
    // libvterm's reset leaves the alternate screen and inverse video as they were.
    VTermValue off;
    off.boolean = 0;
    vterm_state_set_termprop(state_, VTERM_PROP_ALTSCREEN, &off);
    vterm_state_set_termprop(state_, VTERM_PROP_REVERSE, &off);
    pen_ = Pen{};
    lastPut_ = {};
    vterm_state_reset(state_, 1);
    *alternateGrid_ = Grid(rows_, columns_);
    // The pool may be emptied only now that no cell of either grid refers to it.
    markPool_.clear();
    heldCount_ = 0;
    seq_ = Seq::Ground;
    lastGlyph_.clear();
    afterNonAscii_ = false;
    charsetChosen_ = false;
    leftRightMargins_ = false;
    replies_.clear();
    cursorRow_ = cursorColumn_ = 0;
    cursorVisible_ = true;
    alternate_ = false;
    // The callbacks run above have marked rows and the cursor as changed. That is dropped here, so
    // a caller that wants a repaint must ask for it, as Reset does.
    damageFirst_ = damageEnd_ = 0;
    cursorMoved_ = switched_ = false;
}

void TermScreen::Reset() {
    Start();
    Damage(0, rows_);
    cursorMoved_ = true;
    EmitDamage();
}

void TermScreen::ClearScreen() {
    // A sequence begun is cut short, so that libvterm is between sequences.
    const char *clear = seq_ == Seq::Ground ? "\x1b[H\x1b[2J" : "\x18\x1b[H\x1b[2J";
    // The bytes go straight to libvterm and not through Feed, so the record of where the sequence
    // stands is set by hand. The erase arrives at OnErase, not at Scroll, so nothing is sent to
    // the scrollback, and the blanks take the current pen.
    seq_ = Seq::Ground;
    vterm_input_write(vt_, clear, std::strlen(clear));
    lastPut_ = {};
    EmitDamage();
}

// fallback says both which default to test for and what to return. A default colour is returned
// with rgb 0, so two pens that both use it compare equal.
TermColor TermScreen::Callbacks::ColorOf(const TermScreen &t, const VTermColor &c, TermColor::Kind fallback) {
    if (fallback == TermColor::DefaultForeground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c))
        return {fallback};
    return {TermColor::Rgb,
            VTERM_COLOR_IS_INDEXED(&c) ? t.palette_[c.indexed.idx] : qRgb(c.rgb.red, c.rgb.green, c.rgb.blue)};
}

// What libvterm moves: whole rows by their names where the rect spans the
// width, cells otherwise; what comes in is erased with the pen. Rows that
// leave the top of the main screen go to the scrollback first.
void TermScreen::Callbacks::Scroll(TermScreen &t, VTermRect rect, int downward, int rightward) {
    Grid &g = *t.grid_;
    rect.start_row = std::max(rect.start_row, 0);
    rect.end_row = std::min(rect.end_row, g.rows);
    rect.start_col = std::max(rect.start_col, 0);
    rect.end_col = std::min(rect.end_col, g.columns);
    const int height = rect.end_row - rect.start_row, width = rect.end_col - rect.start_col;
    // Nothing to move means no damage either, and lastPut_ stays.
    if (height <= 0 || width <= 0 || (downward == 0 && rightward == 0)) return;
    t.Damage(rect.start_row, rect.end_row);
    t.lastPut_ = {};
    const bool fullWidth = rect.start_col == 0 && rect.end_col == g.columns;
    // A scroll region that begins below the top row, or one narrower than the screen, loses its
    // lines without telling the scrollback.
    const bool offTheTop = downward > 0 && rightward == 0 && fullWidth && rect.start_row == 0;
    if (offTheTop && t.grid_ == t.main_.get() && t.onScrolledOff && t.scrolledOffWanted_) {
        // downward may be larger than the rect, so only rows that exist are read. They go out
        // before anything moves, oldest first, through the one reused pushed_.
        for (int r = 0; r < std::min(downward, height); ++r) {
            ReadCells(t, g.Row(r), g.columns, t.pushed_);
            t.onScrolledOff(t.pushed_);
        }
    }
    VTermRect vacated = rect;
    // When the distance covers the whole rect no cell survives, and the rotation and copying below
    // would reach outside it.
    if (std::abs(downward) >= height || std::abs(rightward) >= width) {
        Erase(t, rect, 0);
        return;
    }
    if (rightward == 0 && fullWidth) {
        // Only the row names turn. Rows a b c d scrolled by 1 become b c d a, and by -1 become d a
        // b c; the row that left is reused at the far side and erased below.
        auto first = g.order.begin() + rect.start_row, last = g.order.begin() + rect.end_row;
        std::rotate(first, downward > 0 ? first + downward : last + downward, last);
    } else {
        // A positive rightward moves the content left. With a width of 10 and rightward 3, seven
        // cells are copied from start_col + 3 to start_col; with -3 they go the other way.
        const int columns = width - std::abs(rightward);
        const int from = rect.start_col + std::max(rightward, 0), to = rect.start_col + std::max(-rightward, 0);
        auto move = [&](int r) {
            const Cell *src = g.Row(r + downward) + from;
            Cell *dst = g.Row(r) + to;
            // Source and destination overlap when the move stays within one row, hence memmove.
            std::memmove(static_cast<void *>(dst), src, std::size_t(columns) * sizeof(Cell));
        };
        // Each row must be read before it is overwritten. Moving up by 1, row 0 takes row 1 and so
        // on downwards; moving down, the loop starts from the bottom.
        if (downward >= 0)
            for (int r = rect.start_row; r < rect.end_row - downward; ++r) move(r);
        else
            for (int r = rect.end_row - 1; r >= rect.start_row - downward; --r) move(r);
    }
    // In rows 0 to 24 (end excluded), a downward of 1 leaves row 23 to erase and a downward of -1
    // leaves row 0.
    if (downward > 0) vacated.start_row = rect.end_row - downward;
    else if (downward < 0) vacated.end_row = rect.start_row - downward;
    if (rightward > 0) vacated.start_col = rect.end_col - rightward;
    else if (rightward < 0) vacated.end_col = rect.start_col - rightward;
    Erase(t, vacated, 0);
}

// Erased cells take the pen's colours, as a terminal's erase does.
void TermScreen::Callbacks::Erase(TermScreen &t, VTermRect rect, int selective) {
    Grid &g = *t.grid_;
    rect.start_row = std::max(rect.start_row, 0);
    rect.end_row = std::min(rect.end_row, g.rows);
    rect.start_col = std::max(rect.start_col, 0);
    rect.end_col = std::min(rect.end_col, g.columns);
    if (rect.start_row >= rect.end_row || rect.start_col >= rect.end_col) return;
    t.lastPut_ = {};
    Cell blank;
    blank.pen = t.pen_;
    for (int r = rect.start_row; r < rect.end_row; ++r) {
        Cell *row = g.Row(r);
        if (!selective) {
            // Filled row by row, since after a scroll neighbouring rows need not be neighbours in
            // storage.
            std::fill(row + rect.start_col, row + rect.end_col, blank);
            continue;
        }
        for (int c = rect.start_col; c < rect.end_col; ++c)
            if (!(row[c].pen.flags & kProtected)) row[c] = blank;
    }
    t.Damage(rect.start_row, rect.end_row);
}

// Fewer rows on the main screen push its top rows off, down to the cursor
// or the last row that shows anything, as libvterm's own screen did.
void TermScreen::Callbacks::ResizeGrids(TermScreen &t, int rows, int columns, VTermPos *delta) {
    t.lastPut_ = {};
    // Scroll works on grid_, so rows are pushed off only while the main screen is the one in use.
    if (!t.alternate_ && rows < t.main_->rows) {
        VTermPos cursor;
        vterm_state_get_cursorpos(t.state_, &cursor);
        int r = t.main_->rows - 1;
        while (r >= rows && t.main_->Blank(r) && r != cursor.row) --r;
        // From 24 rows to 20 with the cursor in row 22 and row 23 blank, r stops at 22 and 3 rows
        // go. If all below the new height is blank and without the cursor, r ends at rows - 1 and
        // over is 0.
        const int over = r + 1 - rows;
        if (over > 0) {
            // This must come before the grids are resized, while the rows to be pushed still
            // exist. The delta then tells libvterm to move its cursor up by as much: 22 becomes
            // 19.
            Scroll(t, {0, t.main_->rows, 0, t.main_->columns}, over, 0);
            delta->row -= over;
        }
    }
    t.main_->Resize(rows, columns);
    t.alternateGrid_->Resize(rows, columns);
}


// Only the pointer changes: cells already written stay as they are, and Reread is what converts
// them.
void TermScreen::SetCodec(const TextCodec &codec) { codec_ = &codec; }

// One range covers everything: rows 2 and 10 marked separately are reported as 2 to 11, end
// excluded. An empty range is one whose first row is not below its end.
void TermScreen::Damage(int firstRow, int endRow) {
    firstRow = std::max(firstRow, 0);
    endRow = std::min(endRow, rows_);
    if (firstRow >= endRow) return;
    if (damageFirst_ >= damageEnd_) {
        damageFirst_ = firstRow;
        damageEnd_ = endRow;
    } else {
        damageFirst_ = std::min(damageFirst_, firstRow);
        damageEnd_ = std::max(damageEnd_, endRow);
    }
}

// marks counts entries from 1, with 0 for a cell that has none, so this must not be called for
// such a cell. The pointer holds only until NewMarks next moves or rebuilds the pool.
char32_t *TermScreen::MarksOf(const Cell &c) { return markPool_.data() + std::size_t(c.marks - 1) * kMaxMarks; }
const char32_t *TermScreen::MarksOf(const Cell &c) const {
    return markPool_.data() + std::size_t(c.marks - 1) * kMaxMarks;
}

// Cells overwritten and erased leave their entries behind: once the pool
// holds twice what both screens could, the live ones are gathered.
uint32_t TermScreen::NewMarks() {
    // At 24 by 80 the limit is 4 * 1920 + 64 = 7744 entries, while both screens together have 3840
    // cells. At least half the pool is therefore free after gathering, which keeps the gathering
    // rare.
    const std::size_t most = 4 * std::size_t(main_->rows) * std::size_t(main_->columns) + 64;
    if (markPool_.size() / kMaxMarks >= most) {
        std::vector<char32_t> live;
        for (Grid *g : {main_.get(), alternateGrid_.get()})
            for (Cell &c : g->cells)
                if (c.marks) {
                    // The marks are read through the cell's old number before that is replaced.
                    // Taking the size after the insert gives the new number, counted from 1.
                    const char32_t *m = MarksOf(c);
                    live.insert(live.end(), m, m + kMaxMarks);
                    c.marks = uint32_t(live.size() / kMaxMarks);
                }
        markPool_ = std::move(live);
    }
    // The new entry is filled with zeros, so it reads as having no marks until the caller writes
    // them.
    markPool_.resize(markPool_.size() + kMaxMarks);
    return uint32_t(markPool_.size() / kMaxMarks);
}

// When only the cursor or the screen in use changed, the range reported is empty.
void TermScreen::EmitDamage() {
    if (damageFirst_ >= damageEnd_ && !cursorMoved_ && !switched_) return;
    TermDamage d;
    d.firstRow = damageFirst_;
    d.endRow = std::max(damageEnd_, damageFirst_);
    d.cursor = cursorMoved_;
    d.screenSwitched = switched_;
    // The record is cleared before the listener is called, so nothing is reported twice.
    damageFirst_ = damageEnd_ = 0;
    cursorMoved_ = switched_ = false;
    if (onDamage) onDamage(d);
}

void TermScreen::Resize(int rows, int columns) {
    rows = std::max(rows, 1);
    columns = std::max(columns, kMinColumns);
    if (rows == rows_ && columns == columns_) return;
    // libvterm calls OnResize from within this call, while rows_ and columns_ still hold the old
    // size. Rows pushed off reach onScrolledOff here, before the damage is reported.
    vterm_set_size(vt_, rows, columns);
    rows_ = rows;
    columns_ = columns;
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    // libvterm 0.1.4 keeps a scroll region that now reaches past the bottom,
    // and then moves rows by a negative size, and a saved cursor past it,
    // which DECRC (ESC 8) then uses to reach outside the screen. The region
    // becomes the whole screen, as xterm makes it at a resize, and the cursor
    // saved is where the cursor stays. A sequence begun is cut short, so that
    // libvterm is between sequences.
    char reset[48];
    // Setting the region sends the cursor home, so it is put back next, counted from 1, and only
    // then saved with ESC 7. The literal is split before the 7 because "\x1b7" would be read as
    // one hexadecimal escape.
    const int n = std::snprintf(reset, sizeof reset, "%s\x1b[r\x1b[%d;%dH\x1b" "7", seq_ == Seq::Ground ? "" : "\x18",
                                pos.row + 1, pos.col + 1);
    seq_ = Seq::Ground;
    vterm_input_write(vt_, reset, std::size_t(n));
    cursorRow_ = pos.row;
    cursorColumn_ = pos.col;
    // Everything is marked, replacing what the callbacks recorded against the old size.
    damageFirst_ = 0;
    damageEnd_ = rows_;
    cursorMoved_ = true;
    EmitDamage();
}

void TermScreen::Callbacks::ReadCells(const TermScreen &t, const Cell *cells, int count, TermLine &line) {
    line.Clear();
    const bool reverseScreen = t.reverseScreen_;
    auto resolve = [reverseScreen](const Pen &p) {
        TermStyle s;
        s.foreground = {TermColor::Kind(p.fgKind), p.fg};
        s.background = {TermColor::Kind(p.bgKind), p.bg};
        // An inverse cell on an inverse screen shows as normal: the colours are swapped only when
        // exactly one of the two is set.
        if (bool(p.flags & kReverse) != reverseScreen) std::swap(s.foreground, s.background);
        // The pen's inverse and protected flags mean nothing in a TermStyle and would make equal
        // styles differ.
        s.flags = p.flags & kShownFlags;
        return s;
    };
    // Trailing cells that draw nothing are left out.
    int end = count;
    while (end > 0) {
        const Cell &c = cells[end - 1];
        // The right half of a wide character must stay, or the line would end in the middle of it.
        if (c.ch == kWideRest || (c.ch != 0 && c.ch != ' ') || c.marks) break;
        const TermStyle s = resolve(c.pen);
        // The test is on the resolved style, so an inverse blank, whose background is the
        // display's text colour, is kept as something drawn.
        if (s.background.kind != TermColor::DefaultBackground || (s.flags & (TermStyle::Underline | TermStyle::Strike)))
            break;
        --end;
    }
    // A style is resolved only where the stored one differs from the cell before.
    int column = 0;
    // Written by index into room for a character a cell, grown only for marks;
    // a run's end is set when the next begins.
    line.text.resize(std::size_t(end));
    line.widths.resize(std::size_t(end));
    std::size_t n = 0;
    // Uses column and n as they stand at the call, so it must run before the next run is added and
    // before the next cell is counted.
    auto closeRun = [&] {
        if (line.runs.empty()) return;
        TermLine::Run &run = line.runs.back();
        run.columns = column - run.column;
        run.end = int(n);
    };
    const Pen *last = nullptr;
    for (int i = 0; i < end; ++i) {
        const Cell &c = cells[i];
        if (!last || !(c.pen == *last)) {
            last = &c.pen;
            const TermStyle s = resolve(c.pen);
            // Different pens can resolve to the same style, for example when only protection
            // differs, and then the run goes on.
            if (line.runs.empty() || !(line.runs.back().style == s)) {
                closeRun();
                line.runs.push_back({column, 0, int(n), int(n), s});
            }
        }
        const bool wide = c.ch != kWideRest && i + 1 < count && cells[i + 1].ch == kWideRest;
        // An erased cell, or the right half of a wide character whose left went, shows as a space.
        const bool blank = c.ch == 0 || c.ch == kWideRest;
        // The replacement is made only in the line; the cell keeps its own value.
        line.text[n] = blank ? U' ' : TextCodec::IsEscape(c.ch) ? kReplacement : c.ch;
        line.widths[n++] = wide ? 2 : 1;
        if (c.marks && !blank) {
            const char32_t *marks = t.MarksOf(c);
            int k = 0;
            while (k < kMaxMarks && marks[k]) ++k;
            // Room for the marks and for every cell still to come, with one to spare: for end 5, i
            // 2, n 3 and two marks it is 3 + 2 + 3 = 8, where 7 will do.
            const std::size_t room = n + std::size_t(k) + std::size_t(end - i);
            if (line.text.size() < room) {
                line.text.resize(room);
                line.widths.resize(room);
            }
            for (int m = 0; m < k; ++m) {
                line.text[n] = marks[m];
                line.widths[n++] = 0;
            }
        }
        column += wide ? 2 : 1;
        // A wide character steps over its right half, which has no entry of its own in text.
        i += wide;
    }
    // The last run has no successor to close it. On a line with no runs this does nothing.
    closeRun();
    line.text.resize(n);
    line.widths.resize(n);
    line.columns = column;
}

// A row outside the screen gives an empty line, so a caller need not check first.
void TermScreen::ReadRow(int row, TermLine &line) const {
    if (row < 0 || row >= rows_) {
        line.Clear();
        return;
    }
    Callbacks::ReadCells(*this, grid_->Row(row), columns_, line);
}

// Makes new storage at each call; a loop over rows does better with ReadRow and one line kept.
TermLine TermScreen::Row(int row) const {
    TermLine line;
    ReadRow(row, line);
    return line;
}


// Queries libvterm does not answer: the text area's size (CSI 18 t) and
// the terminal's name and version (XTVERSION); and ED 3, marked above.
void TermScreen::Answer(const char *leader, const long *args, int count, char command) {
    const bool noLeader = !leader || !*leader;
    const bool greater = leader && std::strcmp(leader, ">") == 0;
    // CSI_ARG removes the flag bit libvterm keeps in an argument when a sub-parameter follows,
    // which would spoil the comparisons.
    const long first = count > 0 ? CSI_ARG(args[0]) : long(CSI_ARG_MISSING);
    if (noLeader && command == 't' && first == 18) {
        char reply[48];
        // Rows come before columns: a screen of 24 by 80 answers ESC [ 8 ; 24 ; 80 t.
        const int n = std::snprintf(reply, sizeof reply, "\x1b[8;%d;%dt", rows_, columns_);
        replies_.append(reply, n);
    } else if (greater && command == 'q' && (first == 0 || first == long(CSI_ARG_MISSING))) {
        replies_.append("\x1bP>|Serovik " SEROVIK_VERSION "\x1b\\");
    } else if (greater && command == 'J' && first == 3) {
        // Called at once, and not kept for the end of the Feed, so that it falls between the lines
        // scrolled off before and after it.
        if (onClearScrolledOff) onClearScrolledOff();
    }
}

// OSC 10 and 11 with "?" ask the text and background colours; one sequence
// may ask both ("10;?;?"), as xterm reads it.
void TermScreen::AnswerColour(const char *command, std::size_t length) {
    const QByteArray text(command, qsizetype(length));
    const QList<QByteArray> parts = text.split(';');
    bool ok = false;
    // An empty or non-numeric first part leaves ok false and nothing is answered.
    int which = parts.value(0).toInt(&ok);
    if (!ok || (which != 10 && which != 11)) return;
    // The number goes up with each part, answered or not: "11;?" asks the background, and in
    // "10;red;?" only 11 is answered. A part that would fall to 12 ends the loop.
    for (qsizetype i = 1; i < parts.size() && which <= 11; ++i, ++which) {
        if (parts[i] != "?") continue;
        const QRgb c = which == 10 ? foreground_ : background_;
        char reply[48];
        // The reply has 16 bits a channel, and multiplying by 0x101 repeats the byte: 0xAB becomes
        // abab, and 0xFF becomes the full ffff.
        const int n = std::snprintf(reply, sizeof reply, "\x1b]%d;rgb:%04x/%04x/%04x\x1b\\", which,
                                    qRed(c) * 0x101, qGreen(c) * 0x101, qBlue(c) * 0x101);
        replies_.append(reply, n);
    }
}
