// SPDX-License-Identifier: MIT
// The RX and TX counters.
#include "app/Controls.h"
#include "app/ErrorReport.h"
#include "app/TerminalState.h"
#include "app/Unit1.h"
#include "port/TMSComm.h"

#include <QHelpEvent>
#include <QPushButton>
#include <QToolTip>
#include <QTimer>

namespace {
constexpr uint32_t kRxWrap = 9999999;

// The byte counts are written out only when a tooltip is asked for, so
// counting costs nothing at the line's rate; a tooltip the counter already
// has (the capture log's file) follows on the next line.
class CounterTips : public QObject {
public:
    CounterTips(QObject *parent, const qint64 &rx, const qint64 &tx, QWidget *rxCount, QWidget *txCount)
        : QObject(parent), rx_(rx), tx_(tx), rxCount_(rxCount), txCount_(txCount) {
        rxCount->installEventFilter(this);
        txCount->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::ToolTip || (watched != rxCount_ && watched != txCount_))
            return QObject::eventFilter(watched, event);
        auto *w = static_cast<QWidget *>(watched);
        QString tip = w == rxCount_ ? QStringLiteral("已接收 %1 字节").arg(rx_) : QStringLiteral("已发送 %1 字节").arg(tx_);
        if (!w->toolTip().isEmpty()) tip += QLatin1Char('\n') + w->toolTip();
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), tip, w);
        return true;
    }

private:
    const qint64 &rx_, &tx_;
    QWidget *rxCount_, *txCount_;
};

}  // namespace

void TForm1::ConnectCounters() {
    On(MSComm1, &TMSComm::OnComm, this, &TForm1::MSComm1Comm);
    On(ClearTXRX, &QPushButton::clicked, this, &TForm1::ClearTXRXClick);
    new CounterTips(this, rxBytes_, txBytes_, RXCount, TXCount);
}

// Counts notifications, not bytes: one may announce many.
void TForm1::MSComm1Comm() {
    SchedulePoll();
    if (++Terminal.RX_Total > kRxWrap) Terminal.RX_Total = 0;
    RXCount->SetCaption(QStringLiteral("RX:") + QString::number(Terminal.RX_Total));
}

// The caption shows the count before this send.
void TForm1::Count_Transmission() {
    const int32_t v = Terminal.TX_Total;
    Terminal.TX_Total = int32_t(uint32_t(v) + 1);  // wraps, never overflows
    TXCount->SetCaption(QStringLiteral("TX:") + QString::number(v));
}

void TForm1::ClearTXRXClick() {
    Terminal.RX_Total = 0;
    Terminal.TX_Total = 0;
    RXCount->SetCaption(QStringLiteral("RX:0"));
    TXCount->SetCaption(QStringLiteral("TX:0"));
    rxBytes_ = txBytes_ = 0;
}

// The captions count notifications and sends; users also want the bytes.
void TForm1::CountSentBytes(qint64 n) { txBytes_ += n; }
void TForm1::CountReceivedBytes(qint64 n) { rxBytes_ += n; }

// While a log is on, the RX counter names its file.
void TForm1::ShowCaptureOnCounter(const QString &path) {
    RXCount->setToolTip(path.isEmpty() ? QString() : QStringLiteral("正在记录到 %1").arg(path));
}
