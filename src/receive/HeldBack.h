// SPDX-License-Identifier: MIT
#pragma once

#include "receive/LineStamps.h"

#include <QByteArray>

#include <algorithm>
#include <deque>

// What a paused display holds back while the capture log takes the bytes off
// the port, with when each was taken. Bounded as the control's own buffer is
// for a paused display without a log; what does not fit is dropped from the
// display only.
class HeldBack {
public:
    static constexpr qsizetype kCapacity = 4 * 1024 * 1024;

    struct Chunk {
        QByteArray bytes;
        TakenAt at;
    };

    void Hold(QByteArray bytes, TakenAt at) {
        bytes.truncate(std::min(bytes.size(), kCapacity - size_));
        if (bytes.isEmpty()) return;
        size_ += bytes.size();
        chunks_.push_back({std::move(bytes), at});
    }
    bool Empty() const { return chunks_.empty(); }
    qsizetype Size() const { return size_; }
    Chunk Take() {
        Chunk c = std::move(chunks_.front());
        chunks_.pop_front();
        size_ -= c.bytes.size();
        return c;
    }

private:
    std::deque<Chunk> chunks_;
    qsizetype size_ = 0;
};
