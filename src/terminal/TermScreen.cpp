// SPDX-License-Identifier: MIT
#include "terminal/TermScreen.h"

#include "terminal/CellColumns.h"
#include "text/TextCodec.h"
#include "text/Utf8.h"

#include <QChar>
#include <QList>

#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

constexpr char32_t kWideRest = 0xFFFFFFFF;  // the cell right of a wide character
constexpr char32_t kReplacement = 0xFFFD;
constexpr uint8_t kEsc = 0x1B;
constexpr int kFaintFont = 1;
// libvterm 0.1.4 keeps 16 parameters of a CSI sequence and writes past them.
constexpr std::size_t kMaxGlyphBytes = 16;
// libvterm 0.1.4 writes past a row of one column for a wide character.
constexpr int kMinColumns = 2;
constexpr int kMaxCsiParameters = 16;

void AppendUtf8(std::string &out, char32_t u) {
    char bytes[4];
    out.append(bytes, EncodeUtf8(u, bytes));
}

VTermModifier ToVtermModifier(Qt::KeyboardModifiers m) {
    int mod = VTERM_MOD_NONE;
    if (m & Qt::ShiftModifier) mod |= VTERM_MOD_SHIFT;
    if (m & Qt::AltModifier) mod |= VTERM_MOD_ALT;
    if (m & Qt::ControlModifier) mod |= VTERM_MOD_CTRL;
    return VTermModifier(mod);
}

VTermKey ToVtermKey(int key, bool keypad) {
    switch (key) {
    case Qt::Key_Up: return VTERM_KEY_UP;
    case Qt::Key_Down: return VTERM_KEY_DOWN;
    case Qt::Key_Left: return VTERM_KEY_LEFT;
    case Qt::Key_Right: return VTERM_KEY_RIGHT;
    case Qt::Key_Home: return VTERM_KEY_HOME;
    case Qt::Key_End: return VTERM_KEY_END;
    case Qt::Key_Insert: return VTERM_KEY_INS;
    case Qt::Key_Delete: return VTERM_KEY_DEL;
    case Qt::Key_PageUp: return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown: return VTERM_KEY_PAGEDOWN;
    default: break;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return VTermKey(VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1));
    if (!keypad) return VTERM_KEY_NONE;
    // The keypad's own keys, which the far end may switch to application keypad mode.
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return VTermKey(VTERM_KEY_KP_0 + (key - Qt::Key_0));
    switch (key) {
    case Qt::Key_Asterisk: return VTERM_KEY_KP_MULT;
    case Qt::Key_Plus: return VTERM_KEY_KP_PLUS;
    case Qt::Key_Comma: return VTERM_KEY_KP_COMMA;
    case Qt::Key_Minus: return VTERM_KEY_KP_MINUS;
    case Qt::Key_Period: return VTERM_KEY_KP_PERIOD;
    case Qt::Key_Slash: return VTERM_KEY_KP_DIVIDE;
    case Qt::Key_Enter: return VTERM_KEY_KP_ENTER;
    case Qt::Key_Equal: return VTERM_KEY_KP_EQUAL;
    default: return VTERM_KEY_NONE;
    }
}

// The control byte Ctrl with this key types, or -1.
int ControlByte(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return key - Qt::Key_A + 1;
    switch (key) {
    case Qt::Key_Space:
    case Qt::Key_2:
    case Qt::Key_At: return 0x00;
    case Qt::Key_Slash: return 0x1F;
    case Qt::Key_Question: return 0x7F;
    case Qt::Key_BracketLeft: return 0x1B;
    case Qt::Key_Backslash: return 0x1C;
    case Qt::Key_BracketRight: return 0x1D;
    case Qt::Key_AsciiCircum: return 0x1E;
    case Qt::Key_Underscore: return 0x1F;
    default: return -1;
    }
}

}  // namespace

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

namespace {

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

struct TermScreen::Callbacks {
    static TermScreen &Of(void *user) { return *static_cast<TermScreen *>(user); }

    static int OnPutGlyph(VTermGlyphInfo *info, VTermPos pos, void *user) {
        TermScreen &t = Of(user);
        Grid &g = *t.grid_;
        if (pos.row < 0 || pos.row >= g.rows || pos.col < 0 || pos.col >= g.columns || !info->chars[0]) return 1;
        const int width = std::min(std::clamp(info->width, 1, 2), g.columns - pos.col);
        Cell *row = g.Row(pos.row);
        // Half of a wide character overwritten takes the other half with it.
        if (row[pos.col].ch == kWideRest && pos.col > 0) Blank(row[pos.col - 1]);
        if (pos.col + width < g.columns && row[pos.col + width].ch == kWideRest) Blank(row[pos.col + width]);
        Cell &c = row[pos.col];
        c.ch = info->chars[0];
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
        if (info->protected_cell) c.pen.flags |= kProtected;
        if (width == 2) {
            row[pos.col + 1].ch = kWideRest;
            row[pos.col + 1].marks = 0;
            row[pos.col + 1].pen = c.pen;
        }
        t.lastPut_ = {t.grid_, pos.row, pos.col, width};
        if (pos.row < t.damageFirst_ || pos.row >= t.damageEnd_) t.Damage(pos.row, pos.row + 1);
        return 1;
    }
    static int OnMoveCursor(VTermPos pos, VTermPos, int visible, void *user) {
        TermScreen &t = Of(user);
        t.cursorRow_ = pos.row;
        t.cursorColumn_ = pos.col;
        t.cursorVisible_ = visible;
        t.cursorMoved_ = true;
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
        case VTERM_ATTR_UNDERLINE: set(TermStyle::Underline, value->number != 0); break;
        case VTERM_ATTR_ITALIC: set(TermStyle::Italic, value->boolean); break;
        case VTERM_ATTR_BLINK: set(TermStyle::Blink, value->boolean); break;
        case VTERM_ATTR_REVERSE: set(kReverse, value->boolean); break;
        case VTERM_ATTR_STRIKE: set(TermStyle::Strike, value->boolean); break;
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
            t.grid_ = t.alternate_ ? t.alternateGrid_.get() : t.main_.get();
            t.switched_ = true;
            t.Damage(0, t.rows_);
        } else if (prop == VTERM_PROP_CURSORVISIBLE) {
            t.cursorVisible_ = value->boolean;
            t.cursorMoved_ = true;
        } else if (prop == VTERM_PROP_REVERSE) {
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
            if (now->doublewidth) Erase(t, {row, row + 1, t.columns_ / 2, t.columns_}, 0);
        }
        return 1;
    }
    static void OnOutput(const char *s, std::size_t len, void *user) {
        TermScreen &t = Of(user);
        (t.capture_ ? *t.capture_ : t.replies_).append(s, qsizetype(len));
    }

    static int OnUnknownCsi(const char *leader, const long args[], int count, const char *, char command, void *user) {
        Of(user).Answer(leader, args, count, command);
        return 1;
    }
    static int OnUnknownOsc(const char *command, std::size_t length, void *user) {
        Of(user).AnswerColour(command, length);
        return 1;
    }

    static void Blank(Cell &c) {
        c.ch = 0;
        c.marks = 0;
    }
    static void ReadCells(const TermScreen &t, const Cell *cells, int count, TermLine &line);
    static TermColor ColorOf(const TermScreen &t, const VTermColor &c, TermColor::Kind fallback);
    static void Scroll(TermScreen &t, VTermRect rect, int downward, int rightward);
    static void Erase(TermScreen &t, VTermRect rect, int selective);
    static void ResizeGrids(TermScreen &t, int rows, int columns, VTermPos *delta);

    static const VTermStateCallbacks kState;
    static const VTermParserCallbacks kUnknown;
};

const VTermParserCallbacks TermScreen::Callbacks::kUnknown = {
    nullptr, nullptr, nullptr, OnUnknownCsi, OnUnknownOsc, nullptr, nullptr,
};

const VTermStateCallbacks TermScreen::Callbacks::kState = {
    OnPutGlyph, OnMoveCursor, OnScrollRect, nullptr, OnErase, OnInitPen, OnPenAttr, OnTermProp, OnBell, OnResize,
    OnLineInfo,
};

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

TermScreen::~TermScreen() { vterm_free(vt_); }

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
    seq_ = Seq::Ground;
    vterm_input_write(vt_, clear, std::strlen(clear));
    lastPut_ = {};
    EmitDamage();
}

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
    if (height <= 0 || width <= 0 || (downward == 0 && rightward == 0)) return;
    t.Damage(rect.start_row, rect.end_row);
    t.lastPut_ = {};
    const bool fullWidth = rect.start_col == 0 && rect.end_col == g.columns;
    const bool offTheTop = downward > 0 && rightward == 0 && fullWidth && rect.start_row == 0;
    if (offTheTop && t.grid_ == t.main_.get() && t.onScrolledOff && t.scrolledOffWanted_) {
        for (int r = 0; r < std::min(downward, height); ++r) {
            ReadCells(t, g.Row(r), g.columns, t.pushed_);
            t.onScrolledOff(t.pushed_);
        }
    }
    VTermRect vacated = rect;
    if (std::abs(downward) >= height || std::abs(rightward) >= width) {
        Erase(t, rect, 0);
        return;
    }
    if (rightward == 0 && fullWidth) {
        auto first = g.order.begin() + rect.start_row, last = g.order.begin() + rect.end_row;
        std::rotate(first, downward > 0 ? first + downward : last + downward, last);
    } else {
        const int columns = width - std::abs(rightward);
        const int from = rect.start_col + std::max(rightward, 0), to = rect.start_col + std::max(-rightward, 0);
        auto move = [&](int r) {
            const Cell *src = g.Row(r + downward) + from;
            Cell *dst = g.Row(r) + to;
            std::memmove(static_cast<void *>(dst), src, std::size_t(columns) * sizeof(Cell));
        };
        if (downward >= 0)
            for (int r = rect.start_row; r < rect.end_row - downward; ++r) move(r);
        else
            for (int r = rect.end_row - 1; r >= rect.start_row - downward; --r) move(r);
    }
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
    if (!t.alternate_ && rows < t.main_->rows) {
        VTermPos cursor;
        vterm_state_get_cursorpos(t.state_, &cursor);
        int r = t.main_->rows - 1;
        while (r >= rows && t.main_->Blank(r) && r != cursor.row) --r;
        const int over = r + 1 - rows;
        if (over > 0) {
            Scroll(t, {0, t.main_->rows, 0, t.main_->columns}, over, 0);
            delta->row -= over;
        }
    }
    t.main_->Resize(rows, columns);
    t.alternateGrid_->Resize(rows, columns);
}


void TermScreen::SetCodec(const TextCodec &codec) { codec_ = &codec; }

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
    for (int c = 0; c < g.columns; ++c) Callbacks::Blank(cells[c]);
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

void TermScreen::Feed(QByteArrayView bytes) {
    utf8_.clear();
    cuts_.clear();
    lateMarks_.clear();
    lateChars_.clear();
    glyphBefore_ = false;
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    std::size_t n = std::size_t(bytes.size());
    // A character begun in the last Feed: complete it with the first bytes of this one.
    while (heldCount_ > 0 && n > 0) {
        uint8_t joined[TextCodec::kMaxLength * 2];
        const std::size_t take = std::min<std::size_t>(n, TextCodec::kMaxLength);
        std::memcpy(joined, held_, heldCount_);
        std::memcpy(joined + heldCount_, p, take);
        const std::size_t total = heldCount_ + take;
        const TextCodec::Char c = codec_->Decode(joined, total);
        if (c.length == 0) {  // still cut short: all of it is held
            std::memcpy(held_ + heldCount_, p, take);
            heldCount_ += take;
            p += take;
            n -= take;
            break;
        }
        const std::size_t used = std::size_t(c.length);
        AppendChar(c.code);
        if (used >= heldCount_) {
            p += used - heldCount_;
            n -= used - heldCount_;
            heldCount_ = 0;
        } else {  // a stray byte: the rest of the held bytes begin again
            std::memmove(held_, held_ + used, heldCount_ - used);
            heldCount_ -= used;
        }
    }
    Transcode(p, n);
    // libvterm reads a run of text by its first byte: begun with a character
    // past ASCII, the ASCII after it skips the character set in use (DEC line
    // drawing, say), so the screen would depend on where reads were cut.
    // Once the far end has chosen a character set, such a run is written in
    // two; before, each write costs libvterm for nothing.
    std::size_t from = 0, cut = 0;
    auto writeTo = [&](std::size_t to) {
        for (; cut < cuts_.size() && cuts_[cut] <= to; ++cut) {
            Write(utf8_.data() + from, cuts_[cut] - from);
            from = cuts_[cut];
        }
        Write(utf8_.data() + from, to - from);
        from = to;
    };
    for (const LateMarks &m : lateMarks_) {
        writeTo(m.begin);
        if (!JoinLateMarks(lateChars_.data() + m.firstChar, m.endChar - m.firstChar))
            Write(utf8_.data() + m.begin, m.end - m.begin);
        from = m.end;
    }
    writeTo(utf8_.size());
    EmitDamage();
    // Answered once libvterm is done with the bytes, so the listener may feed
    // what comes back at once.
    if (!replies_.isEmpty()) {
        const QByteArray replies = std::exchange(replies_, {});
        if (onReply) onReply(replies);
    }
}

// Appends the bytes as libvterm reads them to utf8_, and holds a character cut at the end.
void TermScreen::Transcode(const uint8_t *p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const uint8_t b = p[i];
        if (b < 0x80) {
            if (seq_ == Seq::Ground) {
                // Plain text and controls go as they are, up to the next escape.
                const void *esc = std::memchr(p + i, kEsc, n - i);
                std::size_t end = esc ? std::size_t(static_cast<const uint8_t *>(esc) - p) : n;
                std::size_t j = i;
                while (j < end && p[j] < 0x80) ++j;
                if (afterNonAscii_ && j > i && charsetChosen_) cuts_.push_back(utf8_.size());
                afterNonAscii_ = false;
                utf8_.append(reinterpret_cast<const char *>(p + i), j - i);
                for (std::size_t k = j; k > i; --k)
                    if (p[k - 1] >= 0x20 && p[k - 1] < 0x7F) {
                        lastGlyph_.assign(1, char(p[k - 1]));
                        break;
                    }
                if (j > i) glyphBefore_ = p[j - 1] >= 0x20 && p[j - 1] < 0x7F;
                i = j;
                if (i < n && p[i] == kEsc) {
                    PassSequenceByte(kEsc);
                    ++i;
                }
            } else {
                PassSequenceByte(b);
                ++i;
            }
            continue;
        }
        const TextCodec::Char c = codec_->Decode(p + i, n - i);
        if (c.length == 0) {
            heldCount_ = n - i;
            std::memcpy(held_, p + i, heldCount_);
            return;
        }
        AppendChar(c.code);
        i += std::size_t(c.length);
    }
}

void TermScreen::AppendChar(char32_t u) {
    // Stray bytes and C1 controls show as the display shows them; libvterm
    // would take the controls for its own.
    // A stray byte is kept as its escape, drawn as U+FFFD (see ReadCells),
    // so that another encoding can read it again.
    if (u >= 0x80 && u < 0xA0) u = kReplacement;
    if (seq_ == Seq::Hidden) return;
    if (seq_ == Seq::HiddenEscape) {  // the string was cut short: the ESC goes on
        seq_ = Seq::Ground;
        PassSequenceByte(kEsc);
    }
    const std::size_t at = utf8_.size();
    AppendUtf8(utf8_, u);
    afterNonAscii_ = seq_ == Seq::Ground;
    if (seq_ == Seq::Ground) {
        const QChar::Category c = QChar::category(u);
        // A mark that begins a run of text may find its base where libvterm
        // no longer joins it (see JoinLateMarks): it goes apart.
        const bool lateMark = !glyphBefore_ || (!lateMarks_.empty() && lateMarks_.back().end == at);
        if (lateMark && MayCombine(u)) {
            if (lateMarks_.empty() || lateMarks_.back().end != at)
                lateMarks_.push_back({at, at, lateChars_.size(), lateChars_.size()});
            lateMarks_.back().end = utf8_.size();
            lateChars_.push_back(u);
            lateMarks_.back().endChar = lateChars_.size();
        }
        glyphBefore_ = true;
        // What REP repeats: the last character with the marks that combine with it.
        const bool mark = c == QChar::Mark_NonSpacing || c == QChar::Mark_Enclosing || c == QChar::Mark_SpacingCombining;
        if (!mark) lastGlyph_.clear();
        if (lastGlyph_.size() < kMaxGlyphBytes) AppendUtf8(lastGlyph_, u);
    } else if (seq_ != Seq::Escape && seq_ != Seq::String) {
        seq_ = Seq::Ground;  // a character ends a CSI sequence
    }
}

// Passes on a byte of an escape sequence, following the sequence as
// libvterm's parser does, for what libvterm 0.1.4 gets wrong: more than 16
// parameters in a CSI sequence write past its array (so the rest of them are
// dropped here, as terminals drop what is past their limit), REP can hang it
// or write past a row (so it is done here), and the SGR parameters that set and clear
// faint are ignored (so the alternate font that stands for faint is set after
// them). Where the two could disagree, this side sees more sequences than
// libvterm, never fewer.
void TermScreen::PassSequenceByte(uint8_t b) {
    // libvterm 0.1.4 ends SOS, PM and APC at their introducer and shows what
    // follows, so a string's text, controls and marks would reach the screen:
    // dropped here until ST, as xterm does. Nothing of it is written, so what
    // comes after joins what came before as if it had never been sent.
    if (seq_ == Seq::HiddenEscape) {
        seq_ = Seq::Ground;
        if (b == '\\') return;  // ST
        PassSequenceByte(kEsc);  // another ESC cuts the string short and begins a sequence
    }
    if (seq_ == Seq::Hidden) {
        if (b == kEsc)
            seq_ = Seq::HiddenEscape;
        else if (b == 0x07 || b == 0x18 || b == 0x1A)
            seq_ = Seq::Ground;
        return;
    }
    afterNonAscii_ = false;
    glyphBefore_ = false;
    utf8_.push_back(char(b));
    if (b == kEsc) {
        seq_ = Seq::Escape;
        return;
    }
    if (b == 0x07 && seq_ == Seq::String) {  // BEL ends a string as ST does
        seq_ = Seq::Ground;
        return;
    }
    if (b == 0x18 || b == 0x1A) {  // CAN and SUB cancel
        seq_ = Seq::Ground;
        return;
    }
    // Other controls are acted on inside a sequence without ending it; NUL and DEL are ignored.
    if (b < 0x20 || b == 0x7F) return;
    switch (seq_) {
    case Seq::Ground:
        return;
    case Seq::String:
    case Seq::Hidden:
    case Seq::HiddenEscape:
        return;
    case Seq::Escape:
        if (b == ']' || b == 'P') {
            seq_ = Seq::String;  // OSC and DCS: libvterm reads them to their end
        } else if (b == 'X' || b == '^' || b == '_') {
            seq_ = Seq::Hidden;  // libvterm takes ESC and the introducer as a sequence of their own
        } else if (b == '[') {
            seq_ = Seq::Csi;
            separators_ = 0;
            csiFirst_ = -1;
            dropping_ = false;
            sgrPlain_ = true;
            sgrParam_ = -1;
            sgrSkip_ = sgrColour_ = 0;
            faint_ = -1;
            csiText_.clear();
        } else if (b == 'c' && utf8_.size() >= 2 && uint8_t(utf8_[utf8_.size() - 2]) == kEsc) {
            // RIS: libvterm's reset keeps the alternate screen and inverse
            // video; both go first, so a board reset in vi or top leaves the
            // main screen.
            utf8_.pop_back();
            utf8_.append("[?1049l\x1b[?5l\x1b" "c");
            leftRightMargins_ = false;
            seq_ = Seq::Ground;
        } else if (b >= 0x30) {
            seq_ = Seq::Ground;
        } else {
            // ESC ( 0 and the like designate a character set; any
            // intermediate is taken for one, which only costs the cuts.
            charsetChosen_ = true;
        }
        // libvterm 0.1.4 takes ESC, intermediates, then [ for a CSI sequence too.
        return;
    case Seq::Csi:
    case Seq::SubParameters:
        break;
    }
    const bool parameter = (b >= '0' && b <= '9') || b == ';' || b == ':';
    if (parameter && (dropping_ || ((b == ';' || b == ':') && ++separators_ >= kMaxCsiParameters))) {
        dropping_ = true;
        utf8_.pop_back();
        return;
    }
    dropping_ = false;
    if (b < 0x40 && csiText_.size() < 8) csiText_.push_back(char(b));
    if ((b == ';' || b == ':') && separators_ == 1) csiFirst_ = sgrParam_;
    auto apply = [this](int v) {
        if (v < 0) v = 0;
        if (sgrColour_) {
            sgrColour_ = 0;
            sgrSkip_ = v == 5 ? 1 : v == 2 ? 3 : 0;
        } else if (sgrSkip_ > 0) {
            --sgrSkip_;
        } else if (v == 38 || v == 48 || v == 58) {
            sgrColour_ = 1;
        } else if (v == 2) {
            faint_ = 1;
        } else if (v == 22) {
            faint_ = 0;
        } else if (v == 0) {
            faint_ = -1;  // SGR 0 clears the font with the rest
        }
    };
    if (b >= '0' && b <= '9') {
        if (seq_ == Seq::Csi) sgrParam_ = std::min(std::max(sgrParam_, 0) * 10 + (b - '0'), 100000);
    } else if (b == ';') {
        if (seq_ == Seq::Csi) apply(sgrParam_);
        seq_ = Seq::Csi;
        sgrParam_ = -1;
    } else if (b == ':') {
        // 38:5:n and 38:2:r:g:b carry their colour in sub-parameters.
        if (seq_ == Seq::Csi && sgrSkip_ == 0 && !sgrColour_ && sgrParam_ != 38 && sgrParam_ != 48 && sgrParam_ != 58)
            apply(sgrParam_);
        seq_ = Seq::SubParameters;
        sgrParam_ = -1;
    } else if (b < 0x40) {
        sgrPlain_ = false;  // intermediates and private markers: ESC[>4;2m is no SGR
    } else {
        // REP: libvterm 0.1.4 repeats for ever a character of no width, and
        // writes past the row a wide one that does not fit. It gets a
        // sequence it swallows, then the character as often as asked, as if
        // sent again (as xterm takes REP).
        if (b == 'b' && sgrPlain_) {
            utf8_.back() = 'z';
            // No more than a row's worth: a few bytes must not make megabytes.
            const int count = std::clamp(separators_ == 0 ? sgrParam_ : csiFirst_, 1, columns_);
            if (!lastGlyph_.empty())
                for (int k = 0; k < count; ++k) utf8_ += lastGlyph_;
        }
        if (csiText_ == "?69" && (b == 'h' || b == 'l')) {
            leftRightMargins_ = b == 'h';
        } else if (csiText_.empty() && ((b == 's' && !leftRightMargins_) || b == 'u')) {
            // SCO save and restore: libvterm takes ESC [ s for DECSLRM (and
            // homes the cursor) even without left and right margins; as
            // xterm does, they are DECSC and DECRC then.
            utf8_.back() = 'z';
            utf8_.append(b == 's' ? "\x1b" "7" : "\x1b" "8");
        } else if (csiText_ == "3" && b == 'J') {
            // libvterm drops ED 3; a sequence of its own reaches the listener
            // in order, after the lines scrolled off before it.
            utf8_.append("\x1b[>3J");
        }
        if (b == 'm' && sgrPlain_) {
            if (seq_ == Seq::Csi) apply(sgrParam_);
            if (faint_ == 1)
                utf8_.append("\x1b[11m");
            else if (faint_ == 0)
                utf8_.append("\x1b[10m");
        }
        seq_ = Seq::Ground;
    }
}

// What libvterm takes for a combining mark: no columns of its own. Its
// table is older than Qt's (U+06DE is a mark to it), so it is asked, once
// per character of the Basic Multilingual Plane.
bool TermScreen::MayCombine(char32_t u) {
    if (u < 0x300) return false;
    if (u > 0xFFFF) return CellColumns(u) == 0;
    const std::size_t word = u / 64;
    const uint64_t bit = uint64_t(1) << (u % 64);
    if (combiningKnown_.empty()) {
        combiningKnown_.assign(1024, 0);
        combining_.assign(1024, 0);
    }
    if (!(combiningKnown_[word] & bit)) {
        combiningKnown_[word] |= bit;
        if (CellColumns(u) == 0) combining_[word] |= bit;
    }
    return combining_[word] & bit;
}

// libvterm joins a mark to its base only while the cursor stands past the
// base; after a base in the last column the cursor stays on it, and a mark
// in a later run of text (a later Feed, or after a sequence) was dropped.
// There it joins the base here.
bool TermScreen::JoinLateMarks(const char32_t *marks, std::size_t n) {
    if (lastPut_.grid != grid_) return false;
    // A double-width line ends halfway.
    const VTermLineInfo *line = vterm_state_get_lineinfo(state_, lastPut_.row);
    if (lastPut_.column + lastPut_.width < (line && line->doublewidth ? columns_ / 2 : columns_)) return false;
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    if (pos.row != lastPut_.row || pos.col != lastPut_.column) return false;
    Cell &c = grid_->Row(pos.row)[pos.col];
    if (c.ch == 0 || c.ch == kWideRest) return false;
    if (!c.marks) {
        c.marks = NewMarks();
        MarksOf(c)[0] = 0;
    }
    char32_t *joined = MarksOf(c);
    int k = 0;
    while (k < kMaxMarks && joined[k]) ++k;
    for (std::size_t i = 0; i < n && k < kMaxMarks; ++i) joined[k++] = marks[i];
    if (k < kMaxMarks) joined[k] = 0;
    Damage(pos.row, pos.row + 1);
    return true;
}

void TermScreen::Write(const char *bytes, std::size_t n) {
    if (n > 0) vterm_input_write(vt_, bytes, n);
}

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

char32_t *TermScreen::MarksOf(const Cell &c) { return markPool_.data() + std::size_t(c.marks - 1) * kMaxMarks; }
const char32_t *TermScreen::MarksOf(const Cell &c) const {
    return markPool_.data() + std::size_t(c.marks - 1) * kMaxMarks;
}

// Cells overwritten and erased leave their entries behind: once the pool
// holds twice what both screens could, the live ones are gathered.
uint32_t TermScreen::NewMarks() {
    const std::size_t most = 4 * std::size_t(main_->rows) * std::size_t(main_->columns) + 64;
    if (markPool_.size() / kMaxMarks >= most) {
        std::vector<char32_t> live;
        for (Grid *g : {main_.get(), alternateGrid_.get()})
            for (Cell &c : g->cells)
                if (c.marks) {
                    const char32_t *m = MarksOf(c);
                    live.insert(live.end(), m, m + kMaxMarks);
                    c.marks = uint32_t(live.size() / kMaxMarks);
                }
        markPool_ = std::move(live);
    }
    markPool_.resize(markPool_.size() + kMaxMarks);
    return uint32_t(markPool_.size() / kMaxMarks);
}

void TermScreen::EmitDamage() {
    if (damageFirst_ >= damageEnd_ && !cursorMoved_ && !switched_) return;
    TermDamage d;
    d.firstRow = damageFirst_;
    d.endRow = std::max(damageEnd_, damageFirst_);
    d.cursor = cursorMoved_;
    d.screenSwitched = switched_;
    damageFirst_ = damageEnd_ = 0;
    cursorMoved_ = switched_ = false;
    if (onDamage) onDamage(d);
}

void TermScreen::Resize(int rows, int columns) {
    rows = std::max(rows, 1);
    columns = std::max(columns, kMinColumns);
    if (rows == rows_ && columns == columns_) return;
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
    const int n = std::snprintf(reset, sizeof reset, "%s\x1b[r\x1b[%d;%dH\x1b" "7", seq_ == Seq::Ground ? "" : "\x18",
                                pos.row + 1, pos.col + 1);
    seq_ = Seq::Ground;
    vterm_input_write(vt_, reset, std::size_t(n));
    cursorRow_ = pos.row;
    cursorColumn_ = pos.col;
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
        if (bool(p.flags & kReverse) != reverseScreen) std::swap(s.foreground, s.background);
        s.flags = p.flags & kShownFlags;
        return s;
    };
    // Trailing cells that draw nothing are left out.
    int end = count;
    while (end > 0) {
        const Cell &c = cells[end - 1];
        if (c.ch == kWideRest || (c.ch != 0 && c.ch != ' ') || c.marks) break;
        const TermStyle s = resolve(c.pen);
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
            if (line.runs.empty() || !(line.runs.back().style == s)) {
                closeRun();
                line.runs.push_back({column, 0, int(n), int(n), s});
            }
        }
        const bool wide = c.ch != kWideRest && i + 1 < count && cells[i + 1].ch == kWideRest;
        // An erased cell, or the right half of a wide character whose left went, shows as a space.
        const bool blank = c.ch == 0 || c.ch == kWideRest;
        line.text[n] = blank ? U' ' : TextCodec::IsEscape(c.ch) ? kReplacement : c.ch;
        line.widths[n++] = wide ? 2 : 1;
        if (c.marks && !blank) {
            const char32_t *marks = t.MarksOf(c);
            int k = 0;
            while (k < kMaxMarks && marks[k]) ++k;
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
        i += wide;
    }
    closeRun();
    line.text.resize(n);
    line.widths.resize(n);
    line.columns = column;
}

void TermScreen::ReadRow(int row, TermLine &line) const {
    if (row < 0 || row >= rows_) {
        line.Clear();
        return;
    }
    Callbacks::ReadCells(*this, grid_->Row(row), columns_, line);
}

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
    const long first = count > 0 ? CSI_ARG(args[0]) : long(CSI_ARG_MISSING);
    if (noLeader && command == 't' && first == 18) {
        char reply[48];
        const int n = std::snprintf(reply, sizeof reply, "\x1b[8;%d;%dt", rows_, columns_);
        replies_.append(reply, n);
    } else if (greater && command == 'q' && (first == 0 || first == long(CSI_ARG_MISSING))) {
        replies_.append("\x1bP>|Serovik " SEROVIK_VERSION "\x1b\\");
    } else if (greater && command == 'J' && first == 3) {
        if (onClearScrolledOff) onClearScrolledOff();
    }
}

// OSC 10 and 11 with "?" ask the text and background colours; one sequence
// may ask both ("10;?;?"), as xterm reads it.
void TermScreen::AnswerColour(const char *command, std::size_t length) {
    const QByteArray text(command, qsizetype(length));
    const QList<QByteArray> parts = text.split(';');
    bool ok = false;
    int which = parts.value(0).toInt(&ok);
    if (!ok || (which != 10 && which != 11)) return;
    for (qsizetype i = 1; i < parts.size() && which <= 11; ++i, ++which) {
        if (parts[i] != "?") continue;
        const QRgb c = which == 10 ? foreground_ : background_;
        char reply[48];
        const int n = std::snprintf(reply, sizeof reply, "\x1b]%d;rgb:%04x/%04x/%04x\x1b\\", which,
                                    qRed(c) * 0x101, qGreen(c) * 0x101, qBlue(c) * 0x101);
        replies_.append(reply, n);
    }
}

QByteArray TermScreen::KeyBytes(const TermKey &k) {
    QByteArray out;
    const Qt::KeyboardModifiers m = k.modifiers;
    const bool ctrl = m & Qt::ControlModifier, alt = m & Qt::AltModifier;
    const bool printable = !k.text.isEmpty() && k.text[0].unicode() >= 0x20 && k.text[0].unicode() != 0x7F;
    // AltGr comes as Ctrl+Alt on Windows, with the character it types.
    const bool altGr = ctrl && alt && printable;
    const QByteArray escape = alt && !altGr ? QByteArray(1, char(kEsc)) : QByteArray();

    auto viaVterm = [&](VTermKey key, VTermModifier mod) {
        capture_ = &out;
        vterm_keyboard_key(vt_, key, mod);
        capture_ = nullptr;
        return out;
    };
    switch (k.key) {
    case Qt::Key_Return:
        return viaVterm(VTERM_KEY_ENTER, VTERM_MOD_NONE);  // CR, or CR LF in newline mode
    case Qt::Key_Enter:
        // libvterm's keypad Enter sends LF outside application keypad mode; xterm's sends Return's bytes.
        if (m & Qt::KeypadModifier) {
            viaVterm(VTERM_KEY_KP_ENTER, VTERM_MOD_NONE);
            if (out != "\n") return out;
            out.clear();
        }
        return viaVterm(VTERM_KEY_ENTER, VTERM_MOD_NONE);
    case Qt::Key_Backspace: return escape + char(backspaceBs_ ? 0x08 : 0x7F);
    case Qt::Key_Tab: return escape + '\t';
    case Qt::Key_Backtab: return viaVterm(VTERM_KEY_TAB, VTERM_MOD_SHIFT);
    case Qt::Key_Escape: return QByteArray(1, char(kEsc));
    default: break;
    }
    const VTermKey key = ToVtermKey(k.key, m & Qt::KeypadModifier);
    if (key != VTERM_KEY_NONE) return viaVterm(key, ToVtermModifier(m));
    if (ctrl && !altGr) {
        const int control = ControlByte(k.key);
        if (control >= 0) return escape + char(control);
    }
    if (printable) return escape + codec_->FromText(k.text);
    return out;
}

QByteArray TermScreen::PasteBytes(const QString &text) {
    QString body = text;
    body.replace(QLatin1String("\r\n"), QLatin1String("\r"));
    body.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    // The text cannot end the bracket early.
    body.remove(QLatin1String("\x1b[201~"));
    QByteArray out;
    capture_ = &out;
    vterm_keyboard_start_paste(vt_);
    out += codec_->FromText(body);
    vterm_keyboard_end_paste(vt_);
    capture_ = nullptr;
    return out;
}
