// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

class TPanel;

// The RX and TX counters: RX counts the port's notifications, TX send
// operations, in the terminal state and on the counters' captions. The bytes
// behind them are written out only when a counter's tooltip is asked for, so
// counting costs nothing at the line's rate; a tooltip the counter already
// has (the capture log's file) follows on the next line.
class ByteCounts : public QObject {
public:
    ByteCounts(TPanel *rxCount, TPanel *txCount, QObject *parent = nullptr);

    // One notification, whatever it announces: one may announce many bytes.
    void CountNotification();
    // One send operation; the caption shows the count before it.
    void CountOperation();
    // Both counters, and the bytes behind them, back to 0.
    void Clear();

    void CountSent(qint64 n) { tx_ += n; }
    void CountReceived(qint64 n) { rx_ += n; }
    qint64 Received() const { return rx_; }
    qint64 Sent() const { return tx_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TPanel *rxCount_, *txCount_;
    qint64 rx_ = 0, tx_ = 0;  // since the last reset
};
