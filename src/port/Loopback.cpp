// SPDX-License-Identifier: MIT
#include "port/Loopback.h"

#include <QTimer>

Loopback::Loopback(qsizetype capacity, QObject *parent) : QObject(parent), capacity_(capacity) {}

void Loopback::Write(const QByteArray &bytes) {
    queue_.append(bytes);
    Move();
}

QByteArray Loopback::Read(qsizetype max) {
    QByteArray out = back_.left(max);
    back_.remove(0, out.size());
    Move();
    return out;
}

void Loopback::DiscardInput() {
    back_.clear();
    Move();
}

void Loopback::DiscardOutput() {
    queue_.clear();
    head_ = 0;
}

QByteArray Loopback::TakeAll() {
    // The queue would have come back too.
    QByteArray all = back_ + queue_.sliced(head_);
    back_.clear();
    DiscardOutput();
    return all;
}

// The far side takes what the near side has room for, as a port takes no
// more than its read buffer.
void Loopback::Move() {
    const qsizetype room = capacity_ - back_.size();
    const qsizetype waiting = OnItsWay();
    if (room <= 0 || waiting == 0) return;
    const qsizetype n = qMin(room, waiting);
    back_.append(queue_.constData() + head_, n);
    head_ += n;
    // Taken from the front without moving a large queue on every read.
    if (head_ == queue_.size()) DiscardOutput();
    else if (head_ > queue_.size() / 2) {
        queue_.remove(0, head_);
        head_ = 0;
    }
    QTimer::singleShot(0, this, [this, waiting = back_.size()] { emit Arrived(waiting); });
}
