// SPDX-License-Identifier: MIT
#include "transmit/CornerNote.h"

#include <QAbstractScrollArea>
#include <QEvent>

CornerNote::CornerNote(QAbstractScrollArea *area) : QLabel(area), area_(area) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAutoFillBackground(true);
    setMargin(1);
    hide();
    // The viewport is laid out after the area's own resize: follow it.
    area->viewport()->installEventFilter(this);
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
    if (watched == area_->viewport() && event->type() == QEvent::Resize) Place();
    return QLabel::eventFilter(watched, event);
}

void CornerNote::Place() {
    adjustSize();
    const QRect view = area_->viewport()->geometry();
    move(view.right() + 1 - width(), view.top());
    raise();
}
