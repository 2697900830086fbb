// SPDX-License-Identifier: MIT
#include "terminal/TermScreen.h"

#include "text/TextCodec.h"
#include "text/Utf8.h"

#include <QChar>

#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr uint32_t kWideRest = 0xFFFFFFFF;  // libvterm's cell right of a wide character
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
    case Qt::Key_Space: return 0x00;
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

struct TermScreen::Callbacks {
    static TermScreen &Of(void *user) { return *static_cast<TermScreen *>(user); }

    static int OnDamage(VTermRect rect, void *user) {
        Of(user).Damage(rect.start_row, rect.end_row);
        return 1;
    }
    static int OnMoveCursor(VTermPos pos, VTermPos, int visible, void *user) {
        TermScreen &t = Of(user);
        t.cursorRow_ = pos.row;
        t.cursorColumn_ = pos.col;
        t.cursorVisible_ = visible;
        t.cursorMoved_ = true;
        return 1;
    }
    // Titles, the bell and the rest are swallowed; libvterm keeps its modes
    // only when told the property was taken.
    static int OnTermProp(VTermProp prop, VTermValue *value, void *user) {
        TermScreen &t = Of(user);
        if (prop == VTERM_PROP_ALTSCREEN) {
            t.alternate_ = value->boolean;
            t.switched_ = true;
        } else if (prop == VTERM_PROP_CURSORVISIBLE) {
            t.cursorVisible_ = value->boolean;
            t.cursorMoved_ = true;
        }
        return 1;
    }
    static int OnBell(void *) { return 1; }
    static int OnPushLine(int cols, const VTermScreenCell *cells, void *user) {
        TermScreen &t = Of(user);
        if (!t.onScrolledOff) return 0;
        ReadCells(t, cells, cols, t.pushed_);
        t.onScrolledOff(t.pushed_);
        return 1;
    }
    // The display holds the scrollback: nothing comes back from it.
    static int OnPopLine(int, VTermScreenCell *, void *) { return 0; }
    static void OnOutput(const char *s, std::size_t len, void *user) {
        TermScreen &t = Of(user);
        (t.capture_ ? *t.capture_ : t.replies_).append(s, qsizetype(len));
    }

    static void ReadCells(const TermScreen &t, const VTermScreenCell *cells, int count, TermLine &line);

    static const VTermScreenCallbacks kScreen;
};

struct TermScreen::Cells {
    std::vector<VTermScreenCell> row;
};

const VTermScreenCallbacks TermScreen::Callbacks::kScreen = {
    OnDamage, nullptr, OnMoveCursor, OnTermProp, OnBell, nullptr, OnPushLine, OnPopLine,
};

TermScreen::TermScreen(int rows, int columns, const TextCodec &codec)
    : codec_(&codec), rows_(std::max(rows, 1)), columns_(std::max(columns, kMinColumns)), cells_(std::make_unique<Cells>()) {
    vt_ = vterm_new(rows_, columns_);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &Callbacks::OnOutput, this);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_set_callbacks(screen_, &Callbacks::kScreen, this);
    vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_CELL);
    vterm_screen_enable_altscreen(screen_, 1);
    VTermState *state = vterm_obtain_state(vt_);
    palette_.resize(256);
    for (int i = 0; i < 256; ++i) {
        VTermColor c;
        vterm_state_get_palette_color(state, i, &c);
        vterm_state_convert_color_to_rgb(state, &c);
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
    // libvterm's reset leaves the screen on the alternate buffer if it was there.
    VTermValue off;
    off.boolean = 0;
    vterm_state_set_termprop(vterm_obtain_state(vt_), VTERM_PROP_ALTSCREEN, &off);
    vterm_screen_reset(screen_, 1);
    heldCount_ = 0;
    seq_ = Seq::Ground;
    lastGlyph_.clear();
    afterNonAscii_ = false;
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

void TermScreen::SetCodec(const TextCodec &codec) { codec_ = &codec; }

void TermScreen::Feed(QByteArrayView bytes) {
    utf8_.clear();
    cuts_.clear();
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
    // Such a run is written in two.
    std::size_t from = 0;
    for (std::size_t cut : cuts_) {
        Write(utf8_.data() + from, cut - from);
        from = cut;
    }
    Write(utf8_.data() + from, utf8_.size() - from);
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
                if (afterNonAscii_ && j > i) cuts_.push_back(utf8_.size());
                afterNonAscii_ = false;
                utf8_.append(reinterpret_cast<const char *>(p + i), j - i);
                for (std::size_t k = j; k > i; --k)
                    if (p[k - 1] >= 0x20 && p[k - 1] < 0x7F) {
                        lastGlyph_.assign(1, char(p[k - 1]));
                        break;
                    }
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
    if (TextCodec::IsEscape(u) || (u >= 0x80 && u < 0xA0)) u = kReplacement;
    AppendUtf8(utf8_, u);
    afterNonAscii_ = seq_ == Seq::Ground;
    if (seq_ == Seq::Ground) {
        // What REP repeats: the last character with the marks that combine with it.
        const QChar::Category c = QChar::category(u);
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
    afterNonAscii_ = false;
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
        return;
    case Seq::Escape:
        if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_') {
            seq_ = Seq::String;  // OSC, DCS and the like: text that is never shown
        } else if (b == '[') {
            seq_ = Seq::Csi;
            separators_ = 0;
            csiFirst_ = -1;
            dropping_ = false;
            sgrPlain_ = true;
            sgrParam_ = -1;
            sgrSkip_ = sgrColour_ = 0;
            faint_ = -1;
        } else if (b >= 0x30) {
            seq_ = Seq::Ground;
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

void TermScreen::EmitDamage() {
    vterm_screen_flush_damage(screen_);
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
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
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

void TermScreen::Callbacks::ReadCells(const TermScreen &t, const VTermScreenCell *cells, int count, TermLine &line) {
    line.Clear();
    auto styleOf = [&t](const VTermScreenCell &c) {
        TermStyle s;
        if (!VTERM_COLOR_IS_DEFAULT_FG(&c.fg))
            s.foreground = {TermColor::Rgb, VTERM_COLOR_IS_INDEXED(&c.fg)
                                                ? t.palette_[c.fg.indexed.idx]
                                                : qRgb(c.fg.rgb.red, c.fg.rgb.green, c.fg.rgb.blue)};
        if (!VTERM_COLOR_IS_DEFAULT_BG(&c.bg))
            s.background = {TermColor::Rgb, VTERM_COLOR_IS_INDEXED(&c.bg)
                                                ? t.palette_[c.bg.indexed.idx]
                                                : qRgb(c.bg.rgb.red, c.bg.rgb.green, c.bg.rgb.blue)};
        if (c.attrs.reverse) std::swap(s.foreground, s.background);
        uint8_t f = 0;
        if (c.attrs.bold) f |= TermStyle::Bold;
        if (c.attrs.font == kFaintFont) f |= TermStyle::Faint;
        if (c.attrs.italic) f |= TermStyle::Italic;
        if (c.attrs.underline) f |= TermStyle::Underline;
        if (c.attrs.strike) f |= TermStyle::Strike;
        if (c.attrs.blink) f |= TermStyle::Blink;
        s.flags = f;
        return s;
    };
    // Trailing cells that draw nothing are left out.
    int end = count;
    while (end > 0) {
        const VTermScreenCell &c = cells[end - 1];
        if (c.chars[0] == kWideRest || (c.chars[0] != 0 && c.chars[0] != ' ')) break;
        if (VTERM_COLOR_IS_DEFAULT_BG(&c.bg) && !c.attrs.reverse && !c.attrs.underline && !c.attrs.strike) {
            --end;
            continue;
        }
        const TermStyle s = styleOf(c);
        if (s.background.kind != TermColor::DefaultBackground || (s.flags & (TermStyle::Underline | TermStyle::Strike)))
            break;
        --end;
    }
    // A cell's style is resolved only where its pen differs from the cell before.
    struct Pen {
        uint32_t attrs = 0, fg = 0, bg = 0;
        bool operator==(const Pen &) const = default;
    };
    auto penOf = [](const VTermScreenCell &c) {
        Pen p;
        static_assert(sizeof c.attrs <= sizeof p.attrs && sizeof c.fg == sizeof p.fg);
        std::memcpy(&p.attrs, &c.attrs, sizeof c.attrs);
        std::memcpy(&p.fg, &c.fg, sizeof p.fg);
        std::memcpy(&p.bg, &c.bg, sizeof p.bg);
        return p;
    };
    int column = 0;
    Pen lastPen;
    for (int i = 0; i < end; ++i) {
        const VTermScreenCell &c = cells[i];
        if (c.chars[0] == kWideRest) continue;
        const int width = std::max<int>(c.width, 1);
        const Pen pen = penOf(c);
        if (line.runs.empty() || !(pen == lastPen)) {
            lastPen = pen;
            const TermStyle s = styleOf(c);
            if (line.runs.empty() || !(line.runs.back().style == s)) {
                const int at = int(line.text.size());
                line.runs.push_back({column, 0, at, at, s});
            }
        }
        if (c.chars[0] == 0) {
            line.text.push_back(U' ');
            line.widths.push_back(1);
        } else {
            for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && c.chars[k]; ++k) {
                line.text.push_back(char32_t(c.chars[k]));
                line.widths.push_back(k == 0 ? uint8_t(width) : 0);
            }
        }
        TermLine::Run &run = line.runs.back();
        run.columns += width;
        run.end = int(line.text.size());
        column += width;
    }
    line.columns = column;
}

void TermScreen::ReadRow(int row, TermLine &line) const {
    if (row < 0 || row >= rows_) {
        line.Clear();
        return;
    }
    std::vector<VTermScreenCell> &cells = cells_->row;
    cells.resize(std::size_t(columns_));
    VTermPos pos{row, 0};
    for (pos.col = 0; pos.col < columns_; ++pos.col) vterm_screen_get_cell(screen_, pos, &cells[std::size_t(pos.col)]);
    Callbacks::ReadCells(*this, cells.data(), columns_, line);
}

TermLine TermScreen::Row(int row) const {
    TermLine line;
    ReadRow(row, line);
    return line;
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
        return viaVterm(m & Qt::KeypadModifier ? VTERM_KEY_KP_ENTER : VTERM_KEY_ENTER, VTERM_MOD_NONE);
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
