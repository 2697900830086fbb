// SPDX-License-Identifier: MIT
#include "transfer/ZmodemSend.h"

#include <algorithm>

namespace zmodem {

using modem::Outcome;

namespace {

constexpr qint64 kSubpacket = 1024;
// Bytes waiting in the port: low, so a ZRPOS finds little sent in vain.
constexpr qint64 kStreamQueue = 4096;
// The system's buffers between the port and the far end hold many times
// the port's queue, all of it sent in vain when a ZRPOS comes: every few
// subpackets asks a ZACK (ZCRCQ), and no more than a window goes out
// unacknowledged. A receiver that never answers one gets a plain stream.
constexpr qint64 kAskAckEvery = 2048;
constexpr qint64 kWindow = 8192;
constexpr qint64 kFirstAckMs = 1000;
// ZFIN asked this often; the files are all acknowledged by then.
constexpr int kFinTries = 2;

}  // namespace

Sender::Sender(std::vector<Source> files, Timing timing, bool answering)
    : files_(std::move(files)), timing_(timing), answering_(answering) {}

void Sender::Start(qint64 nowMs) {
    startMs_ = nowMs;
    if (!files_.empty()) progress_.file = files_[0].file.name;
    // "rz\r" starts the receiver on a shell that waits for a command.
    if (!answering_) Put(QByteArray("rz\r") + HexHeader(Head::At(ZRQINIT, 0)));
    Wait(State::WaitInit, nowMs);
    Plan(nowMs);
}

void Sender::Wait(State state, qint64 nowMs) {
    state_ = state;
    waitMs_ = nowMs;
    dueMs_ = nowMs + timing_.answerMs;
}

void Sender::Plan(qint64 nowMs) {
    if (finished_) return;
    if (state_ == State::Stream) deadline_ = nowMs;  // the owner calls again as the port drains
    else deadline_ = std::min(dueMs_, waitMs_ + timing_.limitMs);
}

void Sender::Stop(Outcome::Result result, qint64 nowMs, const QString &why) {
    Put(Abort());
    End(result, nowMs, why);
}

void Sender::Feed(QByteArrayView bytes, qint64 nowMs) {
    if (finished_ || bytes.isEmpty()) return;
    if (state_ != State::Stream) waitMs_ = nowMs;
    for (const char c : bytes) {
        switch (reader_.Put(c)) {
        case Reader::Event::Cancel: return End(Outcome::CancelledByFar, nowMs);
        case Reader::Event::Header: OnHeader(reader_.Header(), nowMs); break;
        case Reader::Event::Data: break;  // a receiver sends none we need
        default: break;
        }
        if (finished_) return;
    }
    if (state_ == State::Stream) Pump(nowMs);
    Plan(nowMs);
}

void Sender::OnHeader(const Head &h, qint64 nowMs) {
    switch (h.type) {
    case ZRINIT:
        if (state_ == State::WaitInit) {
            crc32_ = h.F0() & kCanFc32;
            escape_ = h.F0() & kEscCtl;
            window_ = qint64(h.p[0]) | qint64(h.p[1]) << 8;
            return files_.empty() ? NextFile(nowMs) : SendFile(nowMs);
        }
        if (state_ == State::WaitEof) return NextFile(nowMs);
        return;  // a ZRINIT repeated while the ZFILE is on its way
    case ZRPOS:
        if (state_ == State::WaitInit || state_ == State::WaitFin) return;
        if (state_ != State::WaitPos) {
            ++progress_.retries;
            // Errors in a row count; a ZRPOS further on than the last means the data got through.
            if (h.Pos() > lastPos_) errors_ = 0;
            lastPos_ = h.Pos();
            if (!Retry(nowMs)) return;
        } else {
            lastPos_ = h.Pos();
        }
        return StreamFrom(h.Pos(), nowMs, true);
    case ZACK:
        if (state_ == State::WaitAck && h.Pos() == pos_) {
            errors_ = 0;
            StreamFrom(pos_, nowMs, false);
        } else if (state_ == State::Stream && h.Pos() > acked_ && h.Pos() <= pos_) {
            acksSeen_ = true;
            acked_ = h.Pos();
            ackedMs_ = nowMs;
        }
        return;
    case ZSKIP:
        if (state_ == State::WaitPos || state_ == State::Stream || state_ == State::WaitAck || state_ == State::WaitEof) {
            // Passed over: none of it counts as sent.
            state_ = State::WaitPos;
            return NextFile(nowMs);
        }
        return;
    case ZNAK:
        if (state_ == State::WaitPos) SendFile(nowMs);
        else if (state_ == State::WaitInit) Put(HexHeader(Head::At(ZRQINIT, 0)));
        return;
    case ZFIN:
        if (state_ == State::WaitFin) {
            Put("OO");
            End(Outcome::Done, nowMs);
        }
        return;
    case ZCHALLENGE: {
        Head reply = h;
        reply.type = ZACK;
        Put(HexHeader(reply));
        return;
    }
    case ZCRC:
        if (state_ == State::WaitPos) FileCrc(h.Pos());
        return;
    case ZFERR: return Stop(Outcome::Failed, nowMs, QStringLiteral("对方无法写入文件"));
    case ZABORT: case ZCAN: return Stop(Outcome::CancelledByFar, nowMs);
    default: return;
    }
}

void Sender::SendFile(qint64 nowMs) {
    const modem::Outgoing &f = files_[file_].file;
    progress_.file = f.name;
    progress_.total = f.size;
    qint64 left = 0;
    for (size_t i = size_t(file_); i < files_.size(); ++i) left += files_[i].file.size;
    QByteArray info = f.name.toUtf8();
    info.append('\0');
    info.append(QStringLiteral("%1 %2 %3 0 %4 %5")
                    .arg(f.size)
                    .arg(f.mtime, 0, 8)
                    .arg(0100644, 0, 8)
                    .arg(files_.size() - size_t(file_))
                    .arg(left)
                    .toLatin1());
    info.append('\0');
    Put(BinaryHeader(Head::Flags(ZFILE, kConvBinary), crc32_, escape_) + Subpacket(info, kCrcW, crc32_, escape_));
    Wait(State::WaitPos, nowMs);
}

// The receiver's copy so far is checked against ours (ZCRC): the CRC of
// our first length bytes (0: the whole file), before it resumes.
void Sender::FileCrc(qint64 length) {
    Source &s = files_[file_];
    uint32_t crc = 0xFFFFFFFF;
    if (length <= 0) length = s.file.size;
    if (s.seek && s.seek(0)) {
        char buffer[8192];
        for (qint64 n, left = length; left > 0 && (n = s.file.read(buffer, std::min<qint64>(left, sizeof buffer))) > 0;) {
            crc = ::Crc32(QByteArrayView(buffer, n), crc);
            left -= n;
        }
        s.seek(0);
    }
    pos_ = 0;
    Put(HexHeader(Head::At(ZCRC, qint64(~crc))));
}

void Sender::StreamFrom(qint64 pos, qint64 nowMs, bool seek) {
    Source &s = files_[file_];
    if (seek && pos != pos_) {
        if (pos < 0 || pos > s.file.size || !s.seek || !s.seek(pos))
            return Stop(Outcome::Failed, nowMs, QStringLiteral("对方要求从第 %1 字节接着发送, 无法定位").arg(pos));
    }
    pos_ = pos;
    sinceAck_ = 0;
    acked_ = pos;
    ackedMs_ = nowMs;
    progress_.bytes = done_ + pos_;
    Put(BinaryHeader(Head::At(ZDATA, pos_), crc32_, escape_));
    state_ = State::Stream;
    Pump(nowMs);
}

void Sender::Pump(qint64 nowMs) {
    Source &s = files_[file_];
    while (!finished_ && state_ == State::Stream && queued() < kStreamQueue) {
        if (windowed_ && pos_ - acked_ >= kWindow) {
            if (!acksSeen_ && nowMs - ackedMs_ >= kFirstAckMs) windowed_ = false;
            else break;
        }
        qint64 max = kSubpacket;
        if (window_ > 0) max = std::min(max, window_ - sinceAck_);
        chunk_.resize(max);
        const qint64 n = max > 0 ? s.file.read(chunk_.data(), max) : 0;
        if (n < 0) {
            const QString why = s.file.errorText ? s.file.errorText() : QStringLiteral("无法读取文件");
            return Stop(Outcome::Failed, nowMs, why);
        }
        const QByteArrayView data(chunk_.constData(), n);
        pos_ += n;
        sinceAck_ += n;
        const bool last = n < max || pos_ >= s.file.size;
        char end = kCrcG;
        if (last) end = kCrcE;
        else if (window_ > 0 && sinceAck_ >= window_) end = kCrcW;
        else if (windowed_ && pos_ / kAskAckEvery != (pos_ - n) / kAskAckEvery) end = kCrcQ;
        Put(Subpacket(data, end, crc32_, escape_));
        ++progress_.block;
        progress_.bytes = done_ + pos_;
        if (last) {
            Put(BinaryHeader(Head::At(ZEOF, pos_), crc32_, escape_));
            Wait(State::WaitEof, nowMs);
        } else if (end == kCrcW) {
            Wait(State::WaitAck, nowMs);
        }
    }
}

void Sender::NextFile(qint64 nowMs) {
    if (state_ == State::WaitEof) done_ += pos_;
    if (file_ + 1 < int(files_.size())) {
        ++file_;
        pos_ = 0;
        errors_ = 0;
        lastPos_ = 0;
        return SendFile(nowMs);
    }
    errors_ = 0;
    Put(HexHeader(Head::At(ZFIN, 0)));
    Wait(State::WaitFin, nowMs);
}

bool Sender::Retry(qint64 nowMs) {
    if (++errors_ > modem::kMaxRetries) {
        Stop(Outcome::TooManyErrors, nowMs);
        return false;
    }
    return true;
}

void Sender::Tick(qint64 nowMs) {
    if (finished_) return;
    if (state_ == State::Stream) {
        // A window whose ZACK is lost is sent again from where the last one said.
        if (windowed_ && pos_ - acked_ >= kWindow && acksSeen_ && nowMs - ackedMs_ >= timing_.answerMs) {
            ++progress_.retries;
            if (!Retry(nowMs)) return;
            StreamFrom(acked_, nowMs, true);
            return Plan(nowMs);
        }
        Pump(nowMs);
        return Plan(nowMs);
    }
    if (nowMs < deadline_) return;
    if (nowMs - waitMs_ >= timing_.limitMs) return Stop(Outcome::NoAnswer, nowMs);
    if (nowMs >= dueMs_) {
        dueMs_ = nowMs + timing_.answerMs;
        switch (state_) {
        case State::WaitInit: Put(HexHeader(Head::At(ZRQINIT, 0))); break;
        case State::WaitPos:
            ++progress_.retries;
            if (Retry(nowMs)) {
                const qint64 since = waitMs_;  // the far end's silence still counts
                SendFile(nowMs);
                waitMs_ = since;
            }
            break;
        case State::WaitAck: case State::WaitEof:
            // Our window's end or ZEOF went unheard: send again from there.
            ++progress_.retries;
            if (Retry(nowMs)) {
                const qint64 since = waitMs_;
                if (state_ == State::WaitEof) {
                    Put(BinaryHeader(Head::At(ZEOF, pos_), crc32_, escape_));
                } else {
                    const qint64 back = pos_ - sinceAck_;
                    StreamFrom(back, nowMs, true);
                }
                if (state_ != State::Stream) waitMs_ = since;
            }
            break;
        case State::WaitFin:
            if (++errors_ >= kFinTries) return End(Outcome::Done, nowMs);
            Put(HexHeader(Head::At(ZFIN, 0)));
            break;
        case State::Stream: break;
        }
    }
    Plan(nowMs);
}

void Sender::Stopped() {
    if (outcome_.result == Outcome::Cancelled) Put(QByteArray(8, '\b'));
}

}  // namespace zmodem
