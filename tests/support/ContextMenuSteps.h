// SPDX-License-Identifier: MIT
// The display's context menu, opened with the mouse as a user opens it.
#pragma once

#include "view/ByteView.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>

struct MenuEntry {
    bool found = false;
    bool checked = false;
};

// Opens the menu and follows path, an entry of the menu then of its submenus
// by caption; chooses the last entry if pick, else only looks at it.
inline MenuEntry OpenMenuAt(ByteView *view, const QStringList &path, bool pick = true) {
    MenuEntry entry;
    QTimer::singleShot(0, view, [&] {
        auto *top = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!top) return;
        QMenu *menu = top;
        for (qsizetype i = 0; i < path.size() && menu; ++i) {
            QAction *hit = nullptr;
            for (QAction *a : menu->actions())
                if (a->text() == path[i]) hit = a;
            if (!hit) break;
            if (i + 1 < path.size()) {
                menu = hit->menu();
                continue;
            }
            entry = {true, hit->isChecked()};
            top->close();
            if (pick) hit->trigger();
            return;
        }
        top->close();
    });
    const QPoint at(10, 10);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &click);
    return entry;
}

// The captions of the menu's entries, a submenu's after its own as "caption/entry".
inline QStringList MenuCaptions(ByteView *view) {
    QStringList captions;
    QTimer::singleShot(0, view, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction *a : menu->actions()) {
            if (a->isSeparator()) continue;
            captions << a->text();
            if (a->menu())
                for (QAction *sub : a->menu()->actions()) captions << a->text() + '/' + sub->text();
        }
        menu->close();
    });
    const QPoint at(10, 10);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &click);
    return captions;
}

inline void ChooseEncoding(ByteView *display, const char *caption) {
    QVERIFY(OpenMenuAt(display, {QStringLiteral("编码(&E)"), QString::fromUtf8(caption)}).found);
}
