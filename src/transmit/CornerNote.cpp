// SPDX-License-Identifier: MIT
#include "transmit/CornerNote.h"

#include <QAbstractScrollArea>
#include <QEvent>

CornerNote::CornerNote(QAbstractScrollArea *area) : QLabel(area), viewport_(area->viewport()) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAutoFillBackground(true);
    setMargin(1);
    hide();
    // The viewport is laid out after the area's own resize: follow it.
    viewport_->installEventFilter(this);
}

// Greyed while "DEC" overrides what the note names.
void CornerNote::SetNote(const QString &text, bool applies) {
    setText(text);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(255, 255, 225));
    p.setColor(QPalette::WindowText, applies ? QColor(0, 0, 128) : QColor(128, 128, 128));
    setPalette(p);
    setVisible(!text.isEmpty());
    Place();
}

bool CornerNote::eventFilter(QObject *watched, QEvent *event) {
    // Events come while the area is being torn down too: touch only the viewport.
    if (watched == viewport_ && event->type() == QEvent::Resize) Place();
    return QLabel::eventFilter(watched, event);
}

void CornerNote::Place() {
    adjustSize();
    const QRect view = viewport_->geometry();
    move(view.right() + 1 - width(), view.bottom() + 1 - height());
    raise();
}
