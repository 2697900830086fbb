// SPDX-License-Identifier: MIT
#include "receive/Counters.h"

#include "base/Controls.h"
#include "base/TerminalState.h"

#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

namespace {
constexpr uint32_t kRxWrap = 9999999;
}  // namespace

ByteCounts::ByteCounts(TPanel *rxCount, TPanel *txCount, QObject *parent)
    : QObject(parent), rxCount_(rxCount), txCount_(txCount) {
    rxCount->installEventFilter(this);
    txCount->installEventFilter(this);
}

void ByteCounts::CountNotification() {
    if (++Terminal.RX_Total > kRxWrap) Terminal.RX_Total = 0;
    rxCount_->SetCaption(QStringLiteral("RX:") + QString::number(Terminal.RX_Total));
}

void ByteCounts::CountOperation() {
    const int32_t v = Terminal.TX_Total;
    Terminal.TX_Total = int32_t(uint32_t(v) + 1);  // wraps, never overflows
    txCount_->SetCaption(QStringLiteral("TX:") + QString::number(v));
}

void ByteCounts::Clear() {
    Terminal.RX_Total = 0;
    Terminal.TX_Total = 0;
    rxCount_->SetCaption(QStringLiteral("RX:0"));
    txCount_->SetCaption(QStringLiteral("TX:0"));
    rx_ = tx_ = 0;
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
