// SPDX-License-Identifier: MIT
// The send box's context menu, driven as a user does: a right click, then
// one accelerator key per level.
#pragma once

#include "TransmitRig.h"

#include <QContextMenuEvent>
#include <QMenu>

// Opens the box's menu and presses keys, one per menu level ("LC": 行尾, then
// CR). True when the last key chose an entry and every menu closed.
inline bool PressInMenu(ByteView *box, const QString &keys) {
    bool chose = false;
    std::function<void(int)> press = [&](int i) {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu) return;
        if (i == keys.size()) {
            // A key that chose nothing left a menu open.
            while (auto *open = qobject_cast<QMenu *>(QApplication::activePopupWidget())) open->close();
            return;
        }
        QTest::keyClick(menu, keys[i].toLower().toLatin1());
        if (i + 1 == keys.size()) chose = !QApplication::activePopupWidget();
        QTimer::singleShot(0, box, [&press, i] { press(i + 1); });
    };
    QTimer::singleShot(0, box, [&] { press(0); });
    const QPoint at(10, 10);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, box->viewport()->mapToGlobal(at));
    QApplication::sendEvent(box->viewport(), &click);
    QCoreApplication::processEvents();
    return chose;
}

// The entries of the menu (or of its submenu reached by keys) as the user sees them.
struct MenuItem {
    QString text;
    bool checked, enabled;
};
inline QList<MenuItem> MenuItems(ByteView *box, const QString &keys = QString()) {
    QList<MenuItem> items;
    QTimer::singleShot(0, box, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        for (const QChar k : keys) {
            if (!menu) break;
            QMenu *sub = nullptr;
            for (QAction *a : menu->actions())
                if (a->menu() && a->text().contains(QStringLiteral("(&") + k.toUpper() + QLatin1Char(')'))) sub = a->menu();
            menu = sub;
        }
        if (menu)
            for (QAction *a : menu->actions())
                if (!a->isSeparator()) items.append({a->text(), a->isChecked(), a->isEnabled()});
        while (auto *open = qobject_cast<QMenu *>(QApplication::activePopupWidget())) open->close();
    });
    const QPoint at(10, 10);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, box->viewport()->mapToGlobal(at));
    QApplication::sendEvent(box->viewport(), &click);
    return items;
}
