// SPDX-License-Identifier: MIT
// The view's construction, its content as a whole, focus and the caret's blink.
#include "view/ByteView.h"

#include "view/FrameScrollBar.h"
#include "text/GbkText.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QStyleHints>

ByteView::ByteView(QWidget *parent) : QAbstractScrollArea(parent), frames_(this, [this] { Frame(); }) {
    setVerticalScrollBar(new FrameScrollBar(Qt::Vertical, this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    ApplyFont();
}

void ByteView::Clear() {
    model_.Clear();
    ContentChanged();
}

// The program changes the content between frames (a clear may take all of it);
// the caret and the selection must stay inside it before a key acts on them.
void ByteView::KeepCaretInContent() {
    if (caretRevision_ == model_.Revision()) return;
    caretRevision_ = model_.Revision();
    caret_ = SnapToBoundary(std::min(caret_, model_.Size()));
    anchor_ = SnapToBoundary(std::min(anchor_, model_.Size()));
}

void ByteView::changeEvent(QEvent *e) {
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) ApplyFont();
}

namespace {

// Ctrl with a letter is a shortcut (Ctrl+F finds), even where the key event
// carries the letter; Ctrl with Alt is AltGr on some keyboards, which types.
bool CtrlOnly(const QKeyEvent *k) {
    const Qt::KeyboardModifiers mods = k->modifiers();
    return (mods & Qt::ControlModifier) && !(mods & Qt::AltModifier);
}

}  // namespace

bool ByteView::event(QEvent *e) {
    if (keysToOwner_ && (e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride) &&
        KeyToOwner(static_cast<QKeyEvent *>(e)))
        return true;
    // Tab and Shift+Tab type a tab here instead of moving the focus.
    if (e->type() == QEvent::KeyPress && tabsTyped_) {
        auto *k = static_cast<QKeyEvent *>(e);
        if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) && !(k->modifiers() & Qt::ControlModifier)) {
            InsertText(QStringLiteral("\t"));
            return true;
        }
    }
    if (e->type() == QEvent::ShortcutOverride) {
        auto *k = static_cast<QKeyEvent *>(e);
        if (k->matches(QKeySequence::Copy) || k->matches(QKeySequence::Paste) || k->matches(QKeySequence::Cut) ||
            k->matches(QKeySequence::SelectAll) || (!k->text().isEmpty() && k->text()[0].isPrint() && !CtrlOnly(k))) {
            e->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

void ByteView::RestartBlink() {
    caretOn_ = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    // A terminal cursor stands still.
    if (hasFocus() && flash > 0 && !terminalCursor_) blink_.start(flash / 2, this);
    else blink_.stop();
}

void ByteView::focusInEvent(QFocusEvent *e) {
    QAbstractScrollArea::focusInEvent(e);
    RestartBlink();
    viewport()->update();
}

void ByteView::focusOutEvent(QFocusEvent *e) {
    QAbstractScrollArea::focusOutEvent(e);
    blink_.stop();
    viewport()->update();
}

void ByteView::timerEvent(QTimerEvent *e) {
    if (e->timerId() != blink_.timerId()) return QAbstractScrollArea::timerEvent(e);
    caretOn_ = !caretOn_;
    viewport()->update();
}
