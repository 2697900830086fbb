// SPDX-License-Identifier: MIT
#include "transfer/ModemSend.h"

#include <algorithm>

namespace modem {

namespace {

// YMODEM-G hands blocks to the port while less than this waits in it: the
// line stays full, and a cancel is heard soon.
constexpr qint64 kStreamQueue = 4096;

}  // namespace

Sender::Sender(Protocol protocol, bool oneK, std::vector<Outgoing> files)
    : protocol_(protocol), oneK_(oneK || protocol == Protocol::Ymodem), files_(std::move(files)) {}

void Sender::Start(qint64 nowMs) {
    startMs_ = askSinceMs_ = nowMs;
    state_ = State::WaitAsk;
    deadline_ = nowMs + kStartLimitMs;
    if (!files_.empty()) {
        progress_.file = files_[0].name;
        progress_.total = files_[0].size;
    }
}

void Sender::Feed(QByteArrayView bytes, qint64 nowMs) {
    for (const char c : bytes) {
        if (finished_) return;
        if (c == kCan) {
            if (pendingCan_) return End(Outcome::CancelledByFar, nowMs);
            pendingCan_ = true;
            continue;
        }
        pendingCan_ = false;
        switch (state_) {
        case State::WaitAsk:
        case State::WaitDataAsk:
            if (c == kNak || c == kAskCrc || (c == kAskG && protocol_ == Protocol::Ymodem)) OnAsk(c, nowMs);
            break;
        case State::WaitHeaderAck:
            // A receiver that skips the ACK and asks for the data straight away.
            if (c == kAck) {
                state_ = State::WaitDataAsk;
                askSinceMs_ = nowMs;
                deadline_ = nowMs + kStartLimitMs;
            } else if (c == kAskG && streaming_) {
                OnAsk(c, nowMs);
            } else if (c == kNak) {
                Retry(nowMs);
            }
            break;
        case State::WaitAck:
            if (c == kAck) Accepted(nowMs);
            else if (c == kNak) Retry(nowMs);
            // 'C' here is the receiver asking again before it saw block 1.
            break;
        case State::Stream: break;
        case State::WaitEotAck:
            if (c == kAck) FileDone(nowMs);
            else if (c == kNak) SendEot(nowMs);  // YMODEM receivers NAK the first EOT
            break;
        case State::WaitCloseAck:
            if (c == kAck) End(Outcome::Done, nowMs);
            else if (c == kNak) Retry(nowMs);
            break;
        }
    }
    if (state_ == State::Stream) Pump(nowMs);
}

void Sender::OnAsk(char ask, qint64 nowMs) {
    check_ = ask == kNak ? Check::Sum : Check::Crc;
    if (ask == kAskG) streaming_ = true;
    errors_ = 0;
    if (protocol_ == Protocol::Ymodem && state_ == State::WaitAsk) return SendHeader(nowMs);
    // The file's data begins.
    fileSent_ = 0;
    number_ = 1;
    progress_.block = 1;
    if (!NextBlock(nowMs)) return;
    if (streaming_) {
        state_ = State::Stream;
        SendFrame(nowMs);
        return Pump(nowMs);
    }
    state_ = State::WaitAck;
    SendFrame(nowMs);
}

void Sender::SendHeader(qint64 nowMs) {
    QByteArray header;
    if (file_ < int(files_.size())) {
        const Outgoing &f = files_[size_t(file_)];
        header = f.name.toUtf8();
        header.append('\0');
        header.append(QByteArray::number(f.size) + ' ' + QByteArray::number(f.mtime, 8));
        header.append('\0');
        state_ = State::WaitHeaderAck;
    } else {
        state_ = State::WaitCloseAck;  // the empty block 0 ends the batch
    }
    number_ = 0;
    progress_.block = 0;
    frame_ = Frame(0, header, header.size() > 128 ? 1024 : 128, check_, '\0');
    SendFrame(nowMs);
}

bool Sender::NextBlock(qint64 nowMs) {
    const Outgoing &f = files_[size_t(file_)];
    const qint64 left = f.size - fileSent_;
    const int size = oneK_ && left > 896 ? 1024 : 128;
    data_.resize(size);
    qint64 got = 0;
    const qint64 want = std::min<qint64>(size, std::max<qint64>(left, 0));
    while (got < want) {
        const qint64 n = f.read ? f.read(data_.data() + got, want - got) : 0;
        if (n < 0) {
            Fail(f.errorText ? f.errorText() : QString(), nowMs);
            return false;
        }
        if (n == 0) break;
        got += n;
    }
    if (got < want) {
        // The receiver was told the size (YMODEM) or the user expects it whole.
        Fail(QStringLiteral("文件在发送中变小了"), nowMs);
        return false;
    }
    if (got == 0) {
        SendEot(nowMs);
        return false;
    }
    blockBytes_ = got;
    frame_ = Frame(number_, QByteArrayView(data_.constData(), got), size, check_);
    return true;
}

void Sender::SendFrame(qint64 nowMs) {
    Put(frame_);
    deadline_ = nowMs + kAnswerMs;
}

void Sender::SendEot(qint64 nowMs) {
    if (state_ == State::WaitEotAck && ++errors_ > kMaxRetries) {
        Put(Abort());
        return End(Outcome::TooManyErrors, nowMs);
    }
    if (state_ != State::WaitEotAck) errors_ = 0;
    state_ = State::WaitEotAck;
    Put(QByteArrayView(&kEot, 1));
    deadline_ = nowMs + kAnswerMs;
}

void Sender::Pump(qint64 nowMs) {
    while (!finished_ && state_ == State::Stream && queued() < kStreamQueue) {
        fileSent_ += blockBytes_;
        progress_.bytes += blockBytes_;
        ++number_;
        ++progress_.block;
        if (!NextBlock(nowMs)) return;
        SendFrame(nowMs);
    }
    if (state_ == State::Stream) deadline_ = nowMs;  // the owner calls again as the port drains
}

void Sender::Retry(qint64 nowMs) {
    if (++errors_ > kMaxRetries) {
        if (state_ == State::WaitCloseAck) return Unconfirmed(nowMs);
        Put(Abort());
        return End(Outcome::TooManyErrors, nowMs);
    }
    ++progress_.retries;
    SendFrame(nowMs);
}

void Sender::Accepted(qint64 nowMs) {
    errors_ = 0;
    fileSent_ += blockBytes_;
    progress_.bytes += blockBytes_;
    ++number_;
    ++progress_.block;
    if (NextBlock(nowMs)) SendFrame(nowMs);
}

void Sender::FileDone(qint64 nowMs) {
    if (protocol_ == Protocol::Xmodem) return End(Outcome::Done, nowMs);
    ++file_;
    state_ = State::WaitAsk;
    askSinceMs_ = nowMs;
    deadline_ = nowMs + kStartLimitMs;
    if (file_ < int(files_.size())) {
        progress_.file = files_[size_t(file_)].name;
        progress_.total = files_[size_t(file_)].size;
    }
}

void Sender::Tick(qint64 nowMs) {
    if (finished_ || nowMs < deadline_) return;
    switch (state_) {
    case State::WaitAsk:
    case State::WaitDataAsk:
        if (nowMs - askSinceMs_ >= kStartLimitMs) {
            Put(Abort());
            return End(Outcome::NoAnswer, nowMs);
        }
        break;
    case State::Stream: return Pump(nowMs);
    case State::WaitEotAck:
        // XMODEM's EOT is sent once more, as a lone byte is easily lost.
        if (protocol_ == Protocol::Xmodem && ++silentEots_ >= 2) return Unconfirmed(nowMs);
        return SendEot(nowMs);
    // Every file was acknowledged: a receiver silent after the batch's end
    // block has gone, done.
    case State::WaitCloseAck: return Unconfirmed(nowMs);
    case State::WaitHeaderAck:
    case State::WaitAck: return Retry(nowMs);
    }
}

void Sender::Unconfirmed(qint64 nowMs) {
    outcome_.unconfirmed = true;
    End(Outcome::Done, nowMs);
}

}  // namespace modem
