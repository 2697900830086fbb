// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

class QWidget;

// The bytes behind the RX and TX counters, which count notifications and
// sends. They are written out only when a counter's tooltip is asked for, so
// counting costs nothing at the line's rate; a tooltip the counter already
// has (the capture log's file) follows on the next line.
class ByteCounts : public QObject {
public:
    ByteCounts(QWidget *rxCount, QWidget *txCount, QObject *parent = nullptr);

    void CountSent(qint64 n) { tx_ += n; }
    void CountReceived(qint64 n) { rx_ += n; }
    void Reset() { rx_ = tx_ = 0; }
    qint64 Received() const { return rx_; }
    qint64 Sent() const { return tx_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *rxCount_, *txCount_;
    qint64 rx_ = 0, tx_ = 0;  // since the last reset
};
