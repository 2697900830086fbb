// SPDX-License-Identifier: MIT
// What XMODEM and YMODEM share: the control bytes, the block frame, the
// checks, and how a transfer ends.
#pragma once

#include "transmit/Checksum.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>

namespace modem {

inline constexpr char kSoh = 0x01;  // a 128-byte block
inline constexpr char kStx = 0x02;  // a 1024-byte block
inline constexpr char kEot = 0x04;
inline constexpr char kAck = 0x06;
inline constexpr char kNak = 0x15;  // also the receiver's ask for the 8-bit checksum
inline constexpr char kCan = 0x18;
inline constexpr char kSub = 0x1A;  // the padding of a short last block
inline constexpr char kAskCrc = 'C';
inline constexpr char kAskG = 'G';  // YMODEM-G: blocks stream without answers

// Retries of one block, and how long each side waits, as the protocols have them.
inline constexpr int kMaxRetries = 10;
inline constexpr qint64 kStartLimitMs = 60'000;
inline constexpr qint64 kAnswerMs = 10'000;
inline constexpr qint64 kByteGapMs = 1'000;
inline constexpr qint64 kAskEveryMs = 3'000;

enum class Protocol { Xmodem, Ymodem };
enum class Check { Sum, Crc };

// SOH/STX, number, its complement, the data padded with pad to the block's
// size, then the check (CRC high byte first).
QByteArray Frame(uint8_t number, QByteArrayView data, int size, Check check, char pad = kSub);
// Enough CANs that a receiver or sender sees two in a row through a noisy line.
QByteArray Abort();

struct Progress {
    qint64 bytes = 0;  // file bytes through so far, over all files
    qint64 total = -1;  // of the file now, when known
    int block = 0;     // the number of the block now (not wrapped)
    int retries = 0;   // over the whole transfer
    QString file;      // the name of the file now, when known
};

struct Outcome {
    enum Result { Done, NoAnswer, TooManyErrors, CancelledByFar, Cancelled, Failed };
    Result result = Done;
    qint64 bytes = 0;
    qint64 ms = 0;
    int retries = 0;
    int block = 0;   // where TooManyErrors struck
    QString reason;  // for Failed
    // Done, though the receiver never answered the end: every file was
    // acknowledged, and a receiver that exits may lose its last answer.
    bool unconfirmed = false;
};

// One side of a transfer: bytes in, a clock in milliseconds, bytes out
// through send. Nothing here waits: the owner calls Tick() at Deadline().
class Engine {
public:
    virtual ~Engine() = default;
    std::function<void(QByteArrayView)> send;
    // Bytes handed to send that have not left the port yet (YMODEM-G keeps it low).
    std::function<qint64()> queued = [] { return qint64(0); };

    virtual void Start(qint64 nowMs) = 0;
    virtual void Feed(QByteArrayView bytes, qint64 nowMs) = 0;
    virtual void Tick(qint64 nowMs) = 0;
    // The user stops: the far end is told with CANs.
    void Cancel(qint64 nowMs);
    // Stops with a reason of the owner's (the port went away, a file cannot be written).
    void Fail(const QString &reason, qint64 nowMs, bool tellFarEnd = true);

    bool Finished() const { return finished_; }
    const Outcome &Result() const { return outcome_; }
    const Progress &Now() const { return progress_; }
    // When Tick() is due next; at or before now while there is work waiting.
    qint64 Deadline() const { return deadline_; }

protected:
    void Put(QByteArrayView bytes) {
        if (send) send(bytes);
    }
    void End(Outcome::Result result, qint64 nowMs, QString reason = {});
    virtual void Stopped() {}

    Progress progress_;
    Outcome outcome_;
    qint64 startMs_ = 0;
    qint64 deadline_ = 0;
    bool finished_ = false;
};

}  // namespace modem
