// SPDX-License-Identifier: MIT
#include "extras/WindowExtras.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

LinkClicks::LinkClicks(QWidget *label) : QObject(label) { label->installEventFilter(this); }

bool LinkClicks::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        auto *e = static_cast<QMouseEvent *>(event);
        auto *label = static_cast<QWidget *>(watched);
        if (e->button() == Qt::LeftButton && label->rect().contains(e->position().toPoint())) emit clicked();
    }
    return false;
}

// A shown window keeps its platform window, which takes the new band at once
// (QWidget::setWindowFlags would hide it and make a new one).
void SetStaysOnTop(QWidget *window, bool on) {
    const Qt::WindowFlags flags = window->windowFlags().setFlag(Qt::WindowStaysOnTopHint, on);
    if (QWindow *handle = window->windowHandle()) {
        window->overrideWindowFlags(flags);
        handle->setFlags(flags);
    } else {
        window->setWindowFlags(flags);
    }
    if (window->isVisible()) window->raise();
}
