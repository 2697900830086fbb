// SPDX-License-Identifier: MIT
#include "app/FormLayout.h"

#include <QFrame>
#include <QWidget>

namespace {
constexpr const char *kDock = "serovikDock";
}

void Place(QWidget *control, QRect rect, Dock dock) {
    control->setGeometry(rect);
    control->setProperty(kDock, int(dock));
}

void DockChildren(QWidget *parent) {
    const auto *frame = qobject_cast<QFrame *>(parent);
    QRect free = frame ? frame->contentsRect() : parent->rect();
    const QObjectList children = parent->children();
    for (Dock pass : {Dock::Bottom, Dock::Left, Dock::Client}) {
        for (QObject *o : children) {
            auto *w = qobject_cast<QWidget *>(o);
            if (!w || w->isWindow() || Dock(w->property(kDock).toInt()) != pass) continue;
            switch (pass) {
            case Dock::Bottom:
                w->setGeometry(free.left(), free.bottom() + 1 - w->height(), free.width(), w->height());
                free.setBottom(free.bottom() - w->height());
                break;
            case Dock::Left:
                w->setGeometry(free.left(), free.top(), w->width(), free.height());
                free.setLeft(free.left() + w->width());
                break;
            default:
                w->setGeometry(free);
                break;
            }
        }
    }
    for (QObject *o : children)
        if (auto *w = qobject_cast<QWidget *>(o); w && !w->isWindow()) DockChildren(w);
}
