// SPDX-License-Identifier: MIT
#include "receive/Counters.h"

#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

ByteCounts::ByteCounts(QWidget *rxCount, QWidget *txCount, QObject *parent)
    : QObject(parent), rxCount_(rxCount), txCount_(txCount) {
    rxCount->installEventFilter(this);
    txCount->installEventFilter(this);
}

bool ByteCounts::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::ToolTip || (watched != rxCount_ && watched != txCount_))
        return QObject::eventFilter(watched, event);
    auto *w = static_cast<QWidget *>(watched);
    QString tip = w == rxCount_ ? QStringLiteral("已接收 %1 字节").arg(rx_) : QStringLiteral("已发送 %1 字节").arg(tx_);
    if (!w->toolTip().isEmpty()) tip += QLatin1Char('\n') + w->toolTip();
    QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), tip, w);
    return true;
}
