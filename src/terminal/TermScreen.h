// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QColor>
#include <QString>
#include <Qt>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TextCodec;
struct VTerm;
struct VTermState;

// A colour as drawn: the display's own text or background colour, or one of
// the far end's. Inverse video swaps them, so a cell's background can be the
// display's text colour.
struct TermColor {
    enum Kind : uint8_t { DefaultForeground, DefaultBackground, Rgb };
    Kind kind = DefaultForeground;
    QRgb rgb = 0;  // Rgb only

    bool IsDefault() const { return kind != Rgb; }
    QColor Resolve(const QColor &foreground, const QColor &background) const {
        return kind == Rgb ? QColor(rgb) : kind == DefaultForeground ? foreground : background;
    }
    bool operator==(const TermColor &) const = default;
};

struct TermStyle {
    enum Flag : uint8_t { Bold = 1, Faint = 2, Italic = 4, Underline = 8, Strike = 16, Blink = 32 };
    TermColor foreground{TermColor::DefaultForeground};
    TermColor background{TermColor::DefaultBackground};
    uint8_t flags = 0;

    bool Has(Flag f) const { return flags & f; }
    bool operator==(const TermStyle &) const = default;
};

// One row of the screen, or one line scrolled off it: its characters and the
// runs of one style over them. Trailing cells that draw nothing (blank, the
// default background, no underline) are left out; an erased cell inside the
// row is a space.
struct TermLine {
    struct Run {
        int column;   // the first column the run covers
        int columns;  // how many it covers
        int begin, end;  // its characters: text[begin, end)
        TermStyle style;
        bool operator==(const Run &) const = default;
    };
    std::u32string text;          // code points; combining marks follow their base
    std::vector<uint8_t> widths;  // columns of each code point of text: 1, 2 (wide), 0 (combining)
    std::vector<Run> runs;
    int columns = 0;  // the columns the line covers

    QString Text() const;
    bool operator==(const TermLine &) const = default;
    void Clear() {
        text.clear();
        widths.clear();
        runs.clear();
        columns = 0;
    }
};

// What changed in one Feed (or Resize): the rows to read again, and whether
// the cursor or the screen in use changed.
struct TermDamage {
    int firstRow = 0, endRow = 0;  // rows [firstRow, endRow) changed
    bool cursor = false;
    bool screenSwitched = false;  // the alternate screen came or went
};

// A key as typed: the key, its modifiers and the text it types (what
// QKeyEvent gives).
struct TermKey {
    int key = 0;  // Qt::Key
    Qt::KeyboardModifiers modifiers;
    QString text;
};

// The state of a terminal of rows x columns: libvterm's parser and state
// (modes, cursor, pen, character sets), over a grid of cells kept here,
// whose rows are moved by reference, so a line scrolled costs its columns,
// not the screen's. It is fed with the bytes of the line in the display's
// encoding. libvterm reads only UTF-8, so the bytes are read as characters by
// the codec first; a character cut at the end of one Feed waits for the next,
// so bytes split anywhere across reads make the same screen as in one read. A
// byte that is no character reaches the screen as U+FFFD; control bytes and
// sequences go as they are.
//
// libvterm 0.1.4 writes past its array on a CSI sequence of more than 16
// parameters, and on REP (CSI b) repeats for ever a character of no width or
// writes past the row a wide one: the parameters past 16 are dropped before
// it sees them, and REP is done here, by sending the character again. It
// keeps no faint attribute: faint is kept by marking the pen with the
// alternate font 1 (SGR 11), which a far end hardly ever asks for itself, so
// that saving and restoring the cursor keeps it too. It cannot tell a line
// that wrapped from one that ended, nor reflow on a change of width (a
// narrower screen cuts its rows). A combining mark that comes after its base
// character has moved on (in the last column, where the cursor stays) is
// joined here.
//
// In files as libvterm splits parser, state and screen: TermParser.cpp
// feeds libvterm, TermScreen.cpp keeps the grid its callbacks write,
// TermReread.cpp reads it again in another encoding, TermKeys.cpp sends keys.
class TermScreen {
public:
    TermScreen(int rows, int columns, const TextCodec &codec);
    ~TermScreen();
    TermScreen(const TermScreen &) = delete;
    TermScreen &operator=(const TermScreen &) = delete;

    // The listeners, called from within Feed and Resize; onScrolledOff and
    // onDamage must not feed the screen again.
    // Lines that scroll off the top of the main screen, oldest first (the
    // alternate screen scrolls none off).
    std::function<void(const TermLine &)> onScrolledOff;
    // Once at the end of a Feed or Resize that changed something.
    std::function<void(const TermDamage &)> onDamage;
    // What the terminal answers the far end (cursor position, device
    // attributes): at the end of the Feed that asked, all of its answers at once.
    std::function<void(QByteArrayView)> onReply;
    // ESC [ 3 J: the lines scrolled off so far are to go, told in order
    // among the lines that scroll off.
    std::function<void()> onClearScrolledOff;

    // The colours OSC 10 and 11 report, the display's own.
    void SetDefaultColours(QRgb foreground, QRgb background) {
        foreground_ = foreground;
        background_ = background;
    }

    // While not wanted, lines that scroll off are neither read nor told:
    // a listener that would drop them unseen (a flood past the display's
    // row limit) is spared building them.
    void SetScrolledOffWanted(bool wanted) { scrolledOffWanted_ = wanted; }

    void SetCodec(const TextCodec &codec);
    // Another encoding chosen by the user: the screens' characters are read
    // again from their bytes in the encoding they came in, as the display
    // reads its bytes again (a character that was no character stays U+FFFD).
    void Reread(const TextCodec &codec);
    const TextCodec &Codec() const { return *codec_; }

    void Feed(QByteArrayView bytes);
    // Keeps the screen's content as libvterm does; rows pushed off by fewer
    // rows go to onScrolledOff. The scroll region becomes the whole screen,
    // as xterm makes it, the saved cursor (ESC 7) the cursor, and a sequence
    // begun is cut short. A screen has at least one row and two columns (a
    // wide character must fit).
    void Resize(int rows, int columns);
    // Back to the power-on state: empty screens, default modes, held bytes dropped.
    void Reset();
    // The screen in use erased, the cursor home; modes stay.
    void ClearScreen();

    int Rows() const { return rows_; }
    int Columns() const { return columns_; }
    // Row r (0 at the top) of the screen in use, into line (whose storage is reused).
    void ReadRow(int row, TermLine &line) const;
    TermLine Row(int row) const;
    int CursorRow() const { return cursorRow_; }
    int CursorColumn() const { return cursorColumn_; }
    bool CursorVisible() const { return cursorVisible_; }
    bool AlternateScreen() const { return alternate_; }

    // The bytes a key sends, in the modes the far end set (application
    // cursor and keypad keys); empty for a key that sends nothing.
    QByteArray KeyBytes(const TermKey &key);
    QByteArray KeyBytes(int key, Qt::KeyboardModifiers modifiers, const QString &text = {}) {
        return KeyBytes(TermKey{key, modifiers, text});
    }
    // Pasted text as sent: line ends as CR, bracketed when the far end asked (mode 2004).
    QByteArray PasteBytes(const QString &text);
    // Backspace sends DEL (0x7F) unless set to send BS (0x08).
    void SetBackspaceSendsBs(bool bs) { backspaceBs_ = bs; }
    bool BackspaceSendsBs() const { return backspaceBs_; }

private:
    struct Callbacks;
    friend struct Callbacks;

    void Start();
    void Write(const char *bytes, std::size_t n);
    void Transcode(const uint8_t *p, std::size_t n);
    void AppendChar(char32_t u);
    void PassSequenceByte(uint8_t b);
    void Damage(int firstRow, int endRow);
    void EmitDamage();
    bool MayCombine(char32_t u);
    bool JoinLateMarks(const char32_t *marks, std::size_t n);

    VTerm *vt_ = nullptr;
    VTermState *state_ = nullptr;
    const TextCodec *codec_;
    int rows_, columns_;
    int cursorRow_ = 0, cursorColumn_ = 0;
    bool cursorVisible_ = true;
    bool alternate_ = false;
    bool backspaceBs_ = false;
    bool scrolledOffWanted_ = true;

    // The bytes of a character cut at the end of the last Feed.
    uint8_t held_[4] = {};
    std::size_t heldCount_ = 0;
    std::string utf8_;  // the Feed's bytes as libvterm reads them
    std::vector<std::size_t> cuts_;  // where utf8_ is written in two (see Feed)
    bool afterNonAscii_ = false;         // the last byte of utf8_ ends a character past ASCII
    bool charsetChosen_ = false;         // a character set was designated since the start
    bool glyphBefore_ = false;           // the last of utf8_ is a character put on the screen
    // Marks that begin a run of text in utf8_, written apart (see JoinLateMarks).
    struct LateMarks {
        std::size_t begin, end;           // in utf8_
        std::size_t firstChar, endChar;  // in lateChars_
    };
    std::vector<LateMarks> lateMarks_;
    std::u32string lateChars_;
    std::vector<uint64_t> combiningKnown_, combining_;  // bits by code point, see MayCombine

    // Where the sequence being passed on is (see PassSequenceByte).
    // Hidden: a string libvterm would show (SOS, PM, APC), dropped here;
    // HiddenEscape: an ESC in it, held until the next byte tells whether it ends it.
    enum class Seq : uint8_t { Ground, Escape, Csi, SubParameters, String, Hidden, HiddenEscape };
    Seq seq_ = Seq::Ground;
    std::string lastGlyph_;  // the last character put on the screen, as UTF-8
    int csiFirst_ = -1;      // the CSI sequence's first parameter, once a second began
    int separators_ = 0;     // of the CSI sequence's parameters so far
    bool dropping_ = false;  // a parameter past the limit
    bool sgrPlain_ = true;  // no private marker or intermediate so far
    int sgrParam_ = -1;     // the parameter being read; -1: none yet
    int sgrSkip_ = 0;       // parameters still to skip: a 38/48 colour's
    int sgrColour_ = 0;     // 1 after 38/48: the next parameter says how many follow
    int faint_ = -1;        // what the sequence set: -1 nothing, 0 off, 1 on

    // The rows changed since the last damage report.
    int damageFirst_ = 0, damageEnd_ = 0;
    bool cursorMoved_ = false, switched_ = false;

    QByteArray replies_;             // the answers of the Feed under way
    QByteArray *capture_ = nullptr;  // while a key is turned into bytes
    std::vector<QRgb> palette_;      // the 256 indexed colours
    TermLine pushed_;                // reused for each line scrolled off
    struct Grid;
    std::unique_ptr<Grid> main_, alternateGrid_;
    Grid *grid_ = nullptr;  // the screen in use
    // A style as a cell keeps it: flags past TermStyle's (inverse, protected) included.
    struct Pen {
        QRgb fg = 0, bg = 0;
        uint8_t fgKind = TermColor::DefaultForeground, bgKind = TermColor::DefaultBackground, flags = 0, spare = 0;
        bool operator==(const Pen &) const = default;
    };
    struct Cell;
    Pen pen_;  // what the next character is written with
    std::vector<char32_t> markPool_;  // the marks of cells that have some
    uint32_t NewMarks();
    char32_t *MarksOf(const Cell &c);
    const char32_t *MarksOf(const Cell &c) const;
    struct {
        const Grid *grid = nullptr;
        int row = 0, column = 0, width = 0;
    } lastPut_;  // the last character put, while the cursor has not left it
    bool reverseScreen_ = false;  // DECSCNM: every cell shown inverse
    bool leftRightMargins_ = false;  // DECLRMM (mode 69): ESC [ s sets margins then
    std::string csiText_;  // the CSI sequence's parameters and intermediates so far (a few)
    QRgb foreground_ = 0xFF000000, background_ = 0xFFFFFFFF;
    void Answer(const char *leader, const long *args, int count, char command);
    void AnswerColour(const char *command, std::size_t length);
    void RereadRow(Grid &g, int row, const TextCodec &from, const TextCodec &to);
};
