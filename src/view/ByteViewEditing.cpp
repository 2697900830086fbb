// SPDX-License-Identifier: MIT
// Editing: the caret, selection, keys, the mouse, the clipboard and the context menu.
#include "view/ByteView.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QScrollBar>

namespace {

// A copy carries the bytes themselves beside the text, so pasting it back here
// gives exactly what was copied, lone CRs and stray bytes included.
const QString kBytesFormat = QStringLiteral("application/x-serovik-gbk");

// CR LF as a line feed, in one pass: QString::replace moves the rest of the
// text along again for every thousand it replaces, seconds for a million rows.
void CrLfToLf(QString &text) {
    QChar *const begin = text.data();
    const QChar *const end = begin + text.size();
    QChar *out = begin;
    for (const QChar *in = begin; in < end; ++in)
        if (*in != u'\r' || in + 1 == end || in[1] != u'\n') *out++ = *in;
    text.truncate(out - begin);
}

}  // namespace

void ByteView::SetCursor(std::size_t offset, bool keepAnchor) {
    KeepCaretInContent();
    caret_ = SnapToBoundary(std::min(offset, model_.Size()));
    if (!keepAnchor) anchor_ = caret_;
    ScrollToCaret();
    RestartBlink();
    viewport()->update();
}

QByteArray ByteView::SelectedBytes() const {
    const std::size_t size = model_.Size();
    const std::size_t from = std::min({caret_, anchor_, size}), to = std::min(std::max(caret_, anchor_), size);
    return QByteArray(model_.Bytes().data() + from, qsizetype(to - from));
}

void ByteView::ScrollToCaret() {
    const int row = RowOfCaret();
    QScrollBar *bar = verticalScrollBar();
    SyncScrollBar();
    if (row < bar->value()) bar->setValue(row);
    else if (row >= bar->value() + VisibleRows()) bar->setValue(row - VisibleRows() + 1);
}

void ByteView::Insert(const QByteArray &bytes) {
    if (keysToOwner_) return;
    KeepCaretInContent();
    const std::size_t from = std::min(caret_, anchor_), to = std::max(caret_, anchor_);
    model_.Replace(from, to, std::string_view(bytes.constData(), std::size_t(bytes.size())));
    shownRevision_ = caretRevision_ = model_.Revision();
    caret_ = anchor_ = SnapToBoundary(from + std::size_t(bytes.size()));
    goalX_ = -1;
    ScrollToCaret();
    RestartBlink();
    viewport()->update();
    emit edited();
}

void ByteView::DeleteSelection() {
    if (HasSelection()) Insert(QByteArray());
}

void ByteView::Copy() const {
    const QByteArray bytes = SelectedBytes();
    if (bytes.isEmpty()) return;
    QString text = Codec().ToText(bytes);
    CrLfToLf(text);
    auto *mime = new QMimeData;
    mime->setText(text);
    mime->setData(kBytesFormat, bytes);
    QGuiApplication::clipboard()->setMimeData(mime);
}

void ByteView::Paste() {
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    if (!mime) return;
    if (mime->hasFormat(kBytesFormat)) {
        const QByteArray bytes = mime->data(kBytesFormat);
        if (!bytes.isEmpty()) Insert(bytes);
        return;
    }
    const QString text = mime->text();
    if (!text.isEmpty()) InsertText(text);
}

void ByteView::SelectAll() {
    anchor_ = 0;
    caret_ = model_.Size();
    viewport()->update();
}

void ByteView::keyPressEvent(QKeyEvent *e) {
    KeepCaretInContent();
    if (e->matches(QKeySequence::Copy)) return Copy();
    if (e->matches(QKeySequence::Cut)) {
        Copy();
        return DeleteSelection();
    }
    if (e->matches(QKeySequence::Paste)) return Paste();
    if (e->matches(QKeySequence::SelectAll)) return SelectAll();

    const bool shift = e->modifiers() & Qt::ShiftModifier;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const int row = RowOfCaret();
    auto move = [&](std::size_t to) {
        goalX_ = -1;
        SetCursor(to, shift);
    };
    auto moveRows = [&](int rows) {
        if (goalX_ < 0) goalX_ = XOf(row, caret_);
        const double goal = goalX_;
        const int target = std::clamp(row + rows, 0, model_.RowCount() - 1);
        SetCursor(OffsetAtX(target, goal), shift);
        goalX_ = goal;
    };
    switch (e->key()) {
    case Qt::Key_Left: return move(HasSelection() && !shift ? std::min(caret_, anchor_) : PrevBoundary(caret_));
    case Qt::Key_Right: return move(HasSelection() && !shift ? std::max(caret_, anchor_) : NextBoundary(caret_));
    case Qt::Key_Up: return moveRows(-1);
    case Qt::Key_Down: return moveRows(1);
    case Qt::Key_PageUp: return moveRows(-VisibleRows());
    case Qt::Key_PageDown: return moveRows(VisibleRows());
    case Qt::Key_Home: return move(ctrl ? 0 : model_.RowBegin(row));
    case Qt::Key_End: return move(ctrl ? model_.Size() : ContentEnd(row));
    case Qt::Key_Backspace:
        if (!HasSelection()) anchor_ = PrevBoundary(caret_);
        return DeleteSelection();
    case Qt::Key_Delete:
        if (!HasSelection()) anchor_ = NextBoundary(caret_);
        return DeleteSelection();
    case Qt::Key_Return:
    case Qt::Key_Enter: return InsertText(QStringLiteral("\n"));
    default: break;
    }
    const QString text = e->text();
    if (!text.isEmpty() && !ctrl && text[0].isPrint()) return InsertText(text);
    QAbstractScrollArea::keyPressEvent(e);
}

void ByteView::inputMethodEvent(QInputMethodEvent *e) {
    if (keysToOwner_) {
        if (!e->commitString().isEmpty()) emit keyTyped(0, {}, e->commitString());
    } else if (!e->commitString().isEmpty()) {
        InsertText(e->commitString());
    }
    e->accept();
}

QVariant ByteView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled: return true;
    case Qt::ImCursorRectangle: {
        if (terminalCursor_) return TerminalCursorRect();
        const int row = RowOfCaret();
        return QRect(kMargin + int(XOf(row, caret_)), (row - TopRow()) * lineHeight_, 1, lineHeight_);
    }
    case Qt::ImFont: return viewport()->font();
    default: return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void ByteView::mousePressEvent(QMouseEvent *e) {
    if (e->button() == Qt::MiddleButton && keysToOwner_) {
        // As in an X terminal: the primary selection goes to the far end.
        const QClipboard *clipboard = QGuiApplication::clipboard();
        const QString text = clipboard->supportsSelection() ? clipboard->text(QClipboard::Selection) : primary_;
        if (!text.isEmpty()) emit pasteRequested(text);
        e->accept();
        return;
    }
    if (e->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(e);
    goalX_ = -1;
    selecting_ = true;
    SetCursor(OffsetAt(e->position().toPoint()), e->modifiers() & Qt::ShiftModifier);
}

void ByteView::mouseMoveEvent(QMouseEvent *e) {
    if (!(e->buttons() & Qt::LeftButton)) return;
    SetCursor(OffsetAt(e->position().toPoint()), true);
}

void ByteView::mouseReleaseEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(e);
    selecting_ = false;
    NoteSelection();
}

// What is selected becomes the primary selection, as X programs make it.
void ByteView::NoteSelection() {
    if (!HasSelection()) return;
    primary_ = SelectedText();
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection()) clipboard->setText(primary_, QClipboard::Selection);
}

void ByteView::wheelEvent(QWheelEvent *e) {
    // Scrolling back over a terminal's screen leaves the keys with it.
    if (keysToOwner_ && !hasFocus()) setFocus(Qt::MouseFocusReason);
    QAbstractScrollArea::wheelEvent(e);
}

void ByteView::mouseDoubleClickEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton) return;
    // A word: the run of characters around the click up to blanks and line ends.
    const std::size_t at = OffsetAt(e->position().toPoint());
    const int row = model_.RowOf(at);
    const std::string &b = model_.Bytes();
    auto blank = [&](std::size_t i) { return b[i] == ' ' || b[i] == '\t' || b[i] == '\r' || b[i] == '\n'; };
    std::size_t from = at, to = at;
    const std::size_t begin = model_.RowBegin(row), end = ContentEnd(row);
    while (from > begin && !blank(from - 1)) from = PrevBoundary(from);
    while (to < end && !blank(to)) to = NextBoundary(to);
    anchor_ = from;
    caret_ = to;
    viewport()->update();
    NoteSelection();
}

void ByteView::contextMenuEvent(QContextMenuEvent *e) {
    KeepCaretInContent();
    QMenu menu(this);
    const bool editable = !keysToOwner_;
    menu.addAction(QStringLiteral("剪切(&T)"), this, [this] {
            Copy();
            DeleteSelection();
        })->setEnabled(editable && HasSelection());
    menu.addAction(QStringLiteral("复制(&C)"), this, [this] { Copy(); })->setEnabled(HasSelection());
    menu.addAction(QStringLiteral("粘贴(&P)"), this, [this] { Paste(); })
        ->setEnabled(editable && !QGuiApplication::clipboard()->text().isEmpty());
    menu.addAction(QStringLiteral("删除(&D)"), this, [this] { DeleteSelection(); })
        ->setEnabled(editable && HasSelection());
    menu.addSeparator();
    menu.addAction(QStringLiteral("全选(&A)"), this, [this] { SelectAll(); })->setEnabled(!model_.Empty());
    emit menuAboutToShow(&menu);
    menu.exec(e->globalPos());
}
