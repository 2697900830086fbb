// SPDX-License-Identifier: MIT
#pragma once

#include "view/DisplayModel.h"
#include "view/FrameClock.h"
#include "text/TextCodec.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QColor>
#include <QElapsedTimer>
#include <QRawFont>

#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

class QMenu;

// An editable, wrapping text view of a byte string (a DisplayModel) that
// draws only the rows in sight. The program may append to the model as fast
// as bytes come and call ContentChanged(); the view catches up at most once a
// frame, with the model's state of that moment.
//
// Its members are defined by job: ByteView.cpp (making it, focus, blink),
// ByteViewText.cpp (text in and out), ByteViewFrames.cpp (frame pacing and
// the scroll bar), ByteViewGeometry.cpp (boundaries and places in rows),
// ByteViewPaint.cpp (painting), ByteViewGlyphs.cpp (font and glyph lookup),
// ByteViewEditing.cpp (keys, mouse, clipboard, context menu),
// ByteViewTerminal.cpp (the cell grid, the terminal cursor, keys to the owner).
class ByteView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit ByteView(QWidget *parent = nullptr);

    DisplayModel &Model() { return model_; }
    const DisplayModel &Model() const { return model_; }

    // The content as text, and set from text (the program's own changes).
    QString Text() const;
    void SetText(const QString &text);
    // Set from bytes as they stand (the program's change: no edited()).
    void SetBytes(std::string_view bytes);
    void Clear();
    // How the bytes read as text, typed and pasted text included; the bytes
    // themselves stay as they are.
    void SetCodec(const TextCodec &codec);
    const TextCodec &Codec() const { return model_.Codec(); }
    // Whether Tab types a tab (the default) or moves the focus on.
    void SetTabsTyped(bool typed) { tabsTyped_ = typed; }

    // The model was changed by the program; repaint by the next frame.
    void ContentChanged();
    // The same, drawn at the next turn of the loop whatever the frames'
    // pace: a change the user waits on.
    void ContentChangedNow();
    // Brings scroll bar and caret in line with the model now, as a frame would.
    void SyncNow();
    // Runs at each frame before the view looks at the model: an owner that
    // puts its content in lazily (a terminal screen) does it there.
    void SetBeforeFrame(std::function<void()> beforeFrame) { beforeFrame_ = std::move(beforeFrame); }
    // While held, new content never scrolls the view (a find bar keeps its
    // match in sight); otherwise the view follows the end unless scrolled away.
    void HoldScroll(bool hold);
    // Leaves a strip below the rows for a bar over the view's bottom edge.
    void ReserveBottom(int pixels);

    // What the view draws: the first row in sight, how many fit, and the
    // text of a row as drawn (a tab stays a tab; CRs and line feeds draw nothing).
    int TopRow() const;
    int VisibleRows() const;
    QString RowText(int row) const;
    double RowWidth(int row) const;  // by the view's own metrics

    std::size_t CursorOffset() const { return caret_; }
    std::size_t AnchorOffset() const { return anchor_; }
    void SetCursor(std::size_t offset, bool keepAnchor = false);
    QString SelectedText() const;
    QByteArray SelectedBytes() const;

    // For a terminal's screen, all off at start.
    // A grid of cells: drawn in the monospace font, each character columns(u)
    // cells wide (0, 1 or 2; a cell is the advance of '0' on whole pixels) and
    // drawn at the left edge of its cells, whatever font draws it. Rows wrap
    // by the same widths.
    void SetCellGrid(const QFont &monospace, std::function<int(char32_t)> columns);
    void ClearCellGrid();
    bool HasCellGrid() const { return grid_.has_value(); }
    // Columns (width) and rows (height) of whole cells that fit in the view
    // now, whether the scroll bar shows or not and under a bar over the
    // bottom edge too; empty without a grid.
    QSize GridSize() const;
    // A block over the character at offset (past the row's end at the end of
    // the model), hollow without the focus; it stands instead of the caret.
    void SetTerminalCursor(std::optional<std::size_t> offset);
    std::optional<std::size_t> TerminalCursor() const { return terminalCursor_; }
    // While on, the user cannot edit the content: keys and input-method text
    // go to keyTyped() instead, but for Ctrl+Shift+C (copies) and Ctrl+Shift+V
    // (pasteRequested()). Selecting and copying work as ever.
    void SetKeysToOwner(bool on);
    bool KeysToOwner() const { return keysToOwner_; }
    // The user holds the mouse button down to select.
    bool Selecting() const { return selecting_; }
    // The view shows the end again and follows it.
    void ScrollToEnd();

signals:
    // The user changed the content (typing, pasting, cutting, deleting).
    void edited();
    // The context menu is about to show: its owner may add entries of its own.
    void menuAboutToShow(QMenu *menu);
    // The grid's size changed (a resize, another font).
    void gridResized(int rows, int columns);
    // A key while keys go to the owner; an input method's text comes as key 0.
    void keyTyped(int key, Qt::KeyboardModifiers modifiers, const QString &text);
    void pasteRequested(const QString &clipboardText);

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void changeEvent(QEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void inputMethodEvent(QInputMethodEvent *e) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void timerEvent(QTimerEvent *e) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void ApplyFont();
    void NoteGrid();
    double CellWidth() const;
    QRect TerminalCursorRect() const;  // in the viewport
    void PaintTerminalCursor(QPainter &p);
    void UpdateRow(int row);
    bool KeyToOwner(QKeyEvent *e);
    void DrawRun(QPainter &p, QPointF baseline, const QString &text) const;
    void DrawGlyphs(QPainter &p, QPointF baseline, const QRawFont &face, const QList<quint32> &glyphs,
                    QList<QPointF> &places, bool wholePixels) const;
    // The face (an index into faces_) and glyph a character is drawn with,
    // as Qt's own fallback picks them; face kLaidOut: laid out as text.
    struct Glyph {
        int face;
        quint32 index;
    };
    static constexpr int kLaidOut = -1;
    Glyph GlyphOf(char32_t u) const;
    // A stretch of a row drawn in one style: bytes [from, to), x0 to x1 in the row.
    struct Segment {
        std::size_t from, to;
        double x0, x1;
        TextStyle style;
        bool selected;
    };
    std::vector<Segment> Segments(std::size_t begin, std::size_t end, std::size_t selFrom, std::size_t selTo) const;
    // One face's glyphs of a row and their places, drawn in one go.
    struct GlyphBatch {
        QList<quint32> glyphs;
        QList<QPointF> places;
    };
    // The characters of bytes [fromAt, toAt) of the row at top, from x, dx pixels on.
    void DrawChars(QPainter &p, std::vector<GlyphBatch> &batches, int top, std::size_t fromAt, std::size_t toAt,
                   double x, double dx) const;
    void PaintStyledRow(QPainter &p, std::vector<GlyphBatch> &batches, int top,
                        const std::vector<Segment> &segments) const;
    void PaintCaret(QPainter &p, int first, int last) const;
    struct Colours {
        QColor foreground, background;
    };
    Colours ColoursOf(const TextStyle &style) const;
    static constexpr double kSlant = 0.2;  // italic: the shear of glyphs drawn upright
    void FindIdeographFace(const QFont &f);
    void SyncScrollBar();
    void Frame();
    void ScrollToCaret();
    void KeepCaretInContent();
    void RestartBlink();

    std::size_t NextBoundary(std::size_t offset) const;
    std::size_t PrevBoundary(std::size_t offset) const;
    std::size_t SnapToBoundary(std::size_t offset) const;
    std::size_t ContentEnd(int row) const;  // the row's end before its line break
    double Advance(std::size_t at, double x) const;
    double XOf(int row, std::size_t offset) const;
    std::size_t OffsetAtX(int row, double x) const;
    std::size_t OffsetAt(QPoint point) const;
    int RowOfCaret() const;

    void Insert(const QByteArray &bytes);
    void InsertText(const QString &text);
    void DeleteSelection();
    void Copy() const;
    void Paste();
    void SelectAll();
    bool HasSelection() const { return caret_ != anchor_; }

    DisplayModel model_;
    GlyphWidths widths_;
    QRawFont face_;  // the font's own face; fallback glyphs are drawn on whole pixels
    QRawFont ideographFace_;          // the fallback face of every ideograph, if one is
    QList<quint32> ideographGlyphs_;  // its glyph of each ideograph; empty: lay them out
    // Each character's face and glyph, looked up once. A fallback face is kept
    // for the view's life: its glyphs stay rasterised in its cache, where a
    // fresh layout of each run would load them again.
    mutable QList<QRawFont> faces_;  // [0]: the font's own face, then the fallbacks met
    mutable std::vector<Glyph> glyphs_;                   // the characters of the BMP
    mutable std::unordered_map<char32_t, Glyph> farGlyphs_;  // the rest
    static constexpr int kUnknown = -2;
    int lineHeight_ = 13;
    int ascent_ = 10;
    static constexpr int kMargin = 2;

    std::size_t caret_ = 0, anchor_ = 0;
    double goalX_ = -1;      // kept while moving up and down
    bool follow_ = true;     // the view keeps the end in sight while the user has not scrolled away
    bool held_ = false;
    bool syncing_ = false;
    uint64_t shownRevision_ = ~uint64_t(0);
    // What the last frame asked to be drawn: the model's generation and rows.
    // While the generation holds, a frame scrolls the pixels already drawn and
    // paints only the rows that may have changed.
    uint64_t drawnGeneration_ = ~uint64_t(0);
    int drawnRows_ = 0;
    bool flood_ = false;  // the last frame brought more new rows than fit in sight
    uint64_t caretRevision_ = 0;  // the content's revision the caret was last kept inside
    FrameClient frames_;
    std::function<void()> beforeFrame_;
    QElapsedTimer lastFrame_;
    QBasicTimer blink_;
    bool caretOn_ = true;
    bool tabsTyped_ = true;

    struct CellGrid {
        QFont font;
        std::function<int(char32_t)> columns;
        int cell = 8;
    };
    std::optional<CellGrid> grid_;
    QSize notedGrid_;  // the size gridResized() last told
    std::optional<std::size_t> terminalCursor_;
    int cursorRow_ = -1;  // where the terminal cursor was last drawn
    bool keysToOwner_ = false;
    bool selecting_ = false;
    // The last text selected, for a middle click where the system has no
    // primary selection of its own.
    QString primary_;
    void NoteSelection();
};
