// SPDX-License-Identifier: MIT
// What a terminal's screen needs of the view: a grid of cells, a cursor of
// its own, and keys that go to the owner instead of editing.
#include "view/ByteView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

void ByteView::SetCellGrid(const QFont &monospace, std::function<int(char32_t)> columns) {
    grid_ = CellGrid{monospace, std::move(columns)};
    ApplyFont();
}

void ByteView::ClearCellGrid() {
    if (!grid_) return;
    grid_.reset();
    ApplyFont();
}

QSize ByteView::GridSize() const {
    if (!grid_) return {};
    // The far end would redraw its screen each time the bar comes or goes,
    // or a find bar opens over the bottom rows.
    int width = viewport()->width();
    const QScrollBar *bar = verticalScrollBar();
    if (!bar->isVisibleTo(this)) width -= bar->sizeHint().width();
    const int height = viewport()->height() + viewportMargins().bottom();
    return {std::max(1, (width - 2 * kMargin) / grid_->cell), std::max(1, height / lineHeight_)};
}

void ByteView::NoteGrid() {
    const QSize size = GridSize();
    if (size == notedGrid_) return;
    notedGrid_ = size;
    if (!size.isEmpty()) emit gridResized(size.height(), size.width());
}

double ByteView::CellWidth() const { return grid_ ? grid_->cell : std::max(1.0, widths_.Of(U'0')); }

QRect ByteView::TerminalCursorRect() const {
    const std::size_t at = SnapToBoundary(std::min(*terminalCursor_, model_.Size()));
    const int row = model_.RowOf(at);
    const double x = XOf(row, at);
    // A character of no width (or none: the row's end) still gets a cell.
    double width = at < ContentEnd(row) ? Advance(at, x) - x : 0;
    if (width <= 0) width = CellWidth();
    const int left = int(std::lround(kMargin + x));
    return QRect(left, (row - TopRow()) * lineHeight_, std::max(1, int(std::lround(kMargin + x + width)) - left),
                 lineHeight_);
}

void ByteView::PaintTerminalCursor(QPainter &p) {
    cursorRow_ = model_.RowOf(std::min(*terminalCursor_, model_.Size()));
    const QRect r = TerminalCursorRect();
    if (hasFocus()) {
        // Inverts what is drawn there, whatever its colours.
        p.save();
        p.setCompositionMode(QPainter::CompositionMode_Difference);
        p.fillRect(r, Qt::white);
        p.restore();
    } else {
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
}

void ByteView::UpdateRow(int row) {
    const int top = TopRow();
    if (row < top || row > top + VisibleRows()) return;
    viewport()->update(QRect(0, (row - top) * lineHeight_, viewport()->width(), lineHeight_));
}

void ByteView::SetTerminalCursor(std::optional<std::size_t> offset) {
    if (offset == terminalCursor_) return;
    // The caret steps aside for the cursor and comes back after it.
    if (offset.has_value() != terminalCursor_.has_value()) UpdateRow(RowOfCaret());
    if (terminalCursor_) UpdateRow(cursorRow_);
    terminalCursor_ = offset;
    if (offset) UpdateRow(model_.RowOf(std::min(*offset, model_.Size())));
    RestartBlink();
}

void ByteView::SetKeysToOwner(bool on) {
    keysToOwner_ = on;
    UpdateRow(RowOfCaret());
}

void ByteView::ScrollToEnd() {
    if (follow_) return;
    follow_ = true;
    SyncScrollBar();
}

// Every key is the owner's, before any shortcut of the window (Ctrl+F is a
// byte for the far end here) and before Tab moves the focus; only the menu
// key still opens the context menu.
bool ByteView::KeyToOwner(QKeyEvent *e) {
    const int key = e->key();
    if (key == Qt::Key_Menu) return false;
    e->accept();
    if (e->type() == QEvent::ShortcutOverride) return true;
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    const bool ctrlShift = mods == (Qt::ControlModifier | Qt::ShiftModifier);
    if (ctrlShift && key == Qt::Key_C) {
        Copy();
        return true;
    }
    // Shift+Insert pastes the clipboard, as in xterm.
    if ((ctrlShift && key == Qt::Key_V) || (mods == Qt::ShiftModifier && key == Qt::Key_Insert)) {
        const QString text = QGuiApplication::clipboard()->text();
        if (!text.isEmpty()) emit pasteRequested(text);
        return true;
    }
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock: return true;  // a modifier alone types nothing
    default: break;
    }
    emit keyTyped(key, e->modifiers(), e->text());
    return true;
}
