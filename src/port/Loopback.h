// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QObject>

// The built-in loopback device: what is written comes back to be read, in
// order. What comes back is bounded like a port's read buffer; the rest waits
// on its way until there is room. It has no line settings and no modem lines.
class Loopback : public QObject {
    Q_OBJECT
public:
    explicit Loopback(qsizetype capacity, QObject *parent = nullptr);

    void Write(const QByteArray &bytes);
    // Removes up to max bytes of what came back.
    QByteArray Read(qsizetype max);
    // What came back and waits to be read.
    qsizetype Available() const { return back_.size(); }
    // What is still on its way back, and what came back: all of it was sent
    // and is not through the line yet.
    qsizetype Pending() const { return back_.size() + OnItsWay(); }
    // Discards what came back; what was on its way comes in behind it.
    void DiscardInput();
    // Discards what is still on its way.
    void DiscardOutput();
    // Empties the device, handing back all it held (what came back first).
    QByteArray TakeAll();

signals:
    // One per arrival of bytes, delivered by the event loop like a port's;
    // waiting: what had come back by then.
    void Arrived(qsizetype waiting);

private:
    qsizetype OnItsWay() const { return queue_.size() - head_; }
    void Move();

    qsizetype capacity_;
    QByteArray back_;   // came back, for Read
    QByteArray queue_;  // sent, no room yet to come back, from head_ on
    qsizetype head_ = 0;
};
