// SPDX-License-Identifier: MIT
#include "transfer/ModemReceive.h"

#include <QList>

#include <algorithm>

namespace modem {

namespace {

// CRC is asked this often before XMODEM falls back to the checksum.
constexpr int kCrcAsks = 3;

std::optional<qint64> Number(QByteArrayView field, int base) {
    bool ok = false;
    const qint64 n = field.toByteArray().toLongLong(&ok, base);
    if (!ok || n < 0) return std::nullopt;
    return n;
}

}  // namespace

std::optional<Header> ParseHeader(QByteArrayView data) {
    const qsizetype end = data.indexOf('\0');
    if (end < 0) return std::nullopt;
    Header h;
    h.name = data.first(end).toByteArray();
    QByteArrayView rest = data.sliced(end + 1);
    const qsizetype restEnd = rest.indexOf('\0');
    if (restEnd >= 0) rest = rest.first(restEnd);
    const QList<QByteArray> fields = rest.toByteArray().split(' ');
    if (!fields.isEmpty() && !fields[0].isEmpty()) {
        h.size = Number(fields[0], 10);
        if (!h.size) h.unreadableSize = fields[0];
    }
    if (fields.size() > 1) h.mtime = Number(fields[1], 8).value_or(0);
    return h;
}

Receiver::Receiver(Protocol protocol, Check check, bool stripSub, Sink sink)
    : protocol_(protocol),
      check_(protocol == Protocol::Ymodem ? Check::Crc : check),
      stripSub_(stripSub && protocol == Protocol::Xmodem),
      sink_(std::move(sink)),
      wantHeader_(protocol == Protocol::Ymodem) {}

void Receiver::Start(qint64 nowMs) {
    startMs_ = heardMs_ = nowMs;
    progress_.block = wantHeader_ ? 0 : 1;
    Ask(nowMs);
}

void Receiver::Reply(char c) { Put(QByteArrayView(&c, 1)); }

void Receiver::Due(qint64 atMs) { deadline_ = std::min(atMs, heardMs_ + kStartLimitMs); }

void Receiver::Ask(qint64 nowMs) {
    phase_ = Phase::Asking;
    if (protocol_ == Protocol::Xmodem && check_ == Check::Crc && asks_ >= kCrcAsks) check_ = Check::Sum;
    ++asks_;
    Reply(check_ == Check::Crc ? kAskCrc : kNak);
    Due(nowMs + kAskEveryMs);
}

void Receiver::Feed(QByteArrayView bytes, qint64 nowMs) {
    if (finished_ || bytes.isEmpty()) return;
    lastByteMs_ = nowMs;
    if (purging_) return Due(std::min(nowMs + kByteGapMs, purgeSinceMs_ + kAnswerMs));
    buffer_.append(bytes);
    while (!finished_ && !buffer_.isEmpty() && Parse(nowMs)) {
    }
    if (finished_) return;
    if (purging_) Due(std::min(nowMs + kByteGapMs, purgeSinceMs_ + kAnswerMs));
    else if (!buffer_.isEmpty()) Due(nowMs + kByteGapMs);  // the rest of a block, or a second CAN
}

bool Receiver::Parse(qint64 nowMs) {
    const char head = buffer_[0];
    if (head == kSoh || head == kStx) {
        const int size = head == kStx ? 1024 : 128;
        const int length = 3 + size + (check_ == Check::Crc ? 2 : 1);
        if (buffer_.size() < length) return false;
        const QByteArrayView frame = QByteArrayView(buffer_).first(length);
        const uint8_t number = uint8_t(frame[1]);
        const QByteArrayView data = frame.sliced(3, size);
        bool good = uint8_t(frame[2]) == uint8_t(255 - number);
        if (check_ == Check::Crc) good = good && Crc16Xmodem(data) == (uint8_t(frame[length - 2]) << 8 | uint8_t(frame[length - 1]));
        else good = good && Sum8(data) == uint8_t(frame[length - 1]);
        if (!good) {
            // What follows a bad block is of no use: it is sent again.
            buffer_.clear();
            Error(nowMs);
            return false;
        }
        const QByteArray copy = data.toByteArray();
        buffer_.remove(0, length);
        Block(number, copy, nowMs);
        return true;
    }
    if (head == kEot) {
        buffer_.remove(0, 1);
        Eot(nowMs);
        return true;
    }
    if (head == kCan) {
        if (buffer_.size() < 2) return false;
        if (buffer_[1] == kCan) {
            End(Outcome::CancelledByFar, nowMs);
            return false;
        }
    }
    // Not the start of a block: the rest of one whose first byte was lost,
    // or noise. Bytes of a block's data must not be taken for an EOT or a
    // start, so all is dropped until the sender waits for an answer.
    buffer_.clear();
    purging_ = true;
    purgeSinceMs_ = nowMs;
    Due(nowMs + kByteGapMs);
    return false;
}

void Receiver::Block(uint8_t number, QByteArrayView data, qint64 nowMs) {
    phase_ = Phase::Blocks;
    if (wantHeader_) {
        if (number != 0) return Error(nowMs);
        const std::optional<Header> header = ParseHeader(data);
        if (!header) return Error(nowMs);
        heardMs_ = nowMs;
        eotSeen_ = false;
        return Begin(*header, nowMs);
    }
    // YMODEM's block 0 among a file's blocks, where it is no block 256.
    if (protocol_ == Protocol::Ymodem && number == 0 && (expected_ != 0 || eotSeen_)) {
        if (const std::optional<Header> header = ParseHeader(data)) {
            // Asks queued on the line before the sender started make it send
            // its header again, once for each ask (a minute's worth at most).
            if (header->name == name_) {
                if (progress_.block > 1) return Repeated(nowMs);
                Reply(kAck);
                return Due(nowMs + kAnswerMs);
            }
            // The next file's header after our NAK of the EOT: the sender took
            // an earlier ACK for the EOT's. This file is at its end.
            if (eotSeen_) {
                eotSeen_ = false;
                heardMs_ = nowMs;
                if (const QString why = Close(); !why.isEmpty()) {
                    Closed(why, nowMs);
                    return;
                }
                return Begin(*header, nowMs);
            }
        }
    }
    eotSeen_ = false;
    if (number == uint8_t(expected_ - 1)) return Repeated(nowMs);  // our ACK was lost
    if (number != expected_) {
        Put(Abort());
        return End(Outcome::Failed, nowMs, QStringLiteral("块序号错乱 (期望第 %1 块, 收到第 %2 块)").arg(expected_).arg(number));
    }
    if (!open_) {
        if (const QString why = sink_.begin ? sink_.begin(Header{}) : QString(); !why.isEmpty()) {
            Put(Abort());
            return End(Outcome::Failed, nowMs, why);
        }
        open_ = true;
    }
    if (!Deliver(data, nowMs)) return;
    heardMs_ = nowMs;
    ++progress_.block;
    errors_ = 0;
    repeats_ = 0;
    ++expected_;
    Reply(kAck);
    Due(nowMs + kAnswerMs);
}

// A YMODEM header names the next file, or with no name ends the batch.
void Receiver::Begin(const Header &header, qint64 nowMs) {
    if (header.name.isEmpty()) {
        Reply(kAck);
        return End(Outcome::Done, nowMs);
    }
    progress_.file = QString::fromUtf8(header.name);
    progress_.total = header.size.value_or(-1);
    if (const QString why = sink_.begin ? sink_.begin(header) : QString(); !why.isEmpty()) {
        Put(Abort());
        return End(Outcome::Failed, nowMs, why);
    }
    open_ = true;
    name_ = header.name;
    left_ = header.size;
    wantHeader_ = false;
    expected_ = 1;
    errors_ = 0;
    repeats_ = 0;
    progress_.block = 1;
    Reply(kAck);
    // The data is asked for as the batch began.
    Reply(kAskCrc);
    Due(nowMs + kAnswerMs);
}

// A block sent again is answered again, but a sender that repeats without
// end is counted as erring.
void Receiver::Repeated(qint64 nowMs) {
    if (++repeats_ > kMaxRetries) return Error(nowMs);
    Reply(kAck);
    Due(nowMs + kAnswerMs);
}

// XMODEM holds each block back until the next shows it was not the last,
// for the padding; YMODEM cuts at the length its header gave.
bool Receiver::Deliver(QByteArrayView data, qint64 nowMs) {
    QByteArrayView out = data;
    QByteArray previous;
    if (stripSub_) {
        previous = std::exchange(held_, data.toByteArray());
        out = previous;
    } else if (left_) {
        out = data.first(std::min<qint64>(data.size(), *left_));
    }
    if (out.isEmpty()) return true;
    if (const QString why = sink_.write ? sink_.write(out) : QString(); !why.isEmpty()) return Closed(why, nowMs);
    if (left_) *left_ -= out.size();
    progress_.bytes += out.size();
    return true;
}

bool Receiver::Closed(const QString &why, qint64 nowMs) {
    Put(Abort());
    End(Outcome::Failed, nowMs, why);
    return false;
}

// The file now is at its end: what is held back goes out, and it is checked
// and closed. Why it cannot be, or an empty text.
QString Receiver::Close() {
    if (!held_.isEmpty()) {
        qsizetype n = held_.size();
        while (n > 0 && held_[n - 1] == kSub) --n;
        held_.truncate(n);
        const QByteArray last = std::exchange(held_, QByteArray());
        if (!last.isEmpty()) {
            if (const QString why = sink_.write ? sink_.write(last) : QString(); !why.isEmpty()) return why;
            progress_.bytes += last.size();
        }
    }
    if (left_ && *left_ > 0) return QStringLiteral("文件不完整: 还差 %1 字节").arg(*left_);
    if (!open_ && sink_.begin) {
        // An empty XMODEM file: no block came before the end.
        if (const QString why = sink_.begin(Header{}); !why.isEmpty()) return why;
        open_ = true;
    }
    const QString why = sink_.finish ? sink_.finish() : QString();
    open_ = false;
    if (why.isEmpty()) ++files_;
    return why;
}

void Receiver::Eot(qint64 nowMs) {
    if (wantHeader_) return Reply(kAck);  // the last file's EOT again: our ACK was lost
    heardMs_ = nowMs;
    // YMODEM's receiver answers the first EOT with NAK, so a noise byte is not taken for the end.
    if (protocol_ == Protocol::Ymodem && !eotSeen_) {
        eotSeen_ = true;
        Reply(kNak);
        Due(nowMs + kAnswerMs);
        return;
    }
    eotSeen_ = false;
    const QString why = Close();
    Reply(kAck);
    if (!why.isEmpty()) {
        Closed(why, nowMs);
        return;
    }
    if (protocol_ == Protocol::Xmodem) return End(Outcome::Done, nowMs);
    wantHeader_ = true;
    expected_ = 1;
    progress_.block = 0;
    left_.reset();
    errors_ = 0;
    asks_ = 0;
    Ask(nowMs);
}

void Receiver::Error(qint64 nowMs, char ask) {
    ++errors_;
    ++progress_.retries;
    if (errors_ > kMaxRetries) {
        Put(Abort());
        return End(Outcome::TooManyErrors, nowMs);
    }
    Reply(ask);
    Due(nowMs + kAnswerMs);
}

void Receiver::Tick(qint64 nowMs) {
    if (finished_ || nowMs < deadline_) return;
    if (nowMs - heardMs_ >= kStartLimitMs) {
        Put(Abort());
        return End(Outcome::NoAnswer, nowMs);
    }
    if (purging_) {
        // Noise that never stops: ask again all the same now and then.
        if (nowMs - lastByteMs_ < kByteGapMs && nowMs - purgeSinceMs_ < kAnswerMs) {
            Due(std::min(lastByteMs_ + kByteGapMs, purgeSinceMs_ + kAnswerMs));
            return;
        }
        purging_ = false;
        return phase_ == Phase::Asking ? Ask(nowMs) : Error(nowMs);
    }
    if (phase_ == Phase::Asking && buffer_.isEmpty()) return Ask(nowMs);
    if (!buffer_.isEmpty() && nowMs - lastByteMs_ < kByteGapMs) {
        Due(lastByteMs_ + kByteGapMs);
        return;
    }
    // A block cut short, a lone CAN, or silence where a block was due.
    buffer_.clear();
    if (phase_ == Phase::Asking) return Ask(nowMs);
    // A YMODEM sender that missed the ask for a file's data waits for another.
    const bool dataAsked = protocol_ == Protocol::Ymodem && !wantHeader_ && progress_.block == 1;
    Error(nowMs, dataAsked ? kAskCrc : kNak);
}

void Receiver::Stopped() {
    // All that the header promised is in: the file is kept, whatever ended the batch.
    if (open_ && outcome_.result != Outcome::Done && left_ && *left_ == 0 && sink_.finish) {
        open_ = false;
        if (sink_.finish().isEmpty()) ++files_;
    }
    if (open_ && outcome_.result != Outcome::Done && sink_.discard) sink_.discard();
    open_ = false;
}

}  // namespace modem
