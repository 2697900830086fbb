// SPDX-License-Identifier: MIT
#include "transmit/SendKeys.h"

#include <QKeyEvent>

bool SendKeys::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    // The keypad's Enter carries the keypad modifier; it is still a plain Enter.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (mods == Qt::NoModifier && enterSends && enterSends()) {
            send();
            return true;
        }
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (mods == Qt::ControlModifier && stepHistory) {
            stepHistory(key->key() == Qt::Key_Up ? 1 : -1);
            return true;
        }
        break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}
