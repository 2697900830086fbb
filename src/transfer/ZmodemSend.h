// SPDX-License-Identifier: MIT
#pragma once

#include "transfer/ModemSend.h"
#include "transfer/ZmodemFrames.h"

#include <vector>

namespace zmodem {

// A file to send, and how to go back in it when the receiver asks (ZRPOS).
struct Source {
    modem::Outgoing file;
    std::function<bool(qint64 pos)> seek;
};

// A ZMODEM batch sent: "rz\r" and ZRQINIT (unless the receiver spoke
// first), ZFILE with name, size and time, the data streamed in 1 KiB
// subpackets (acknowledged windows when the receiver has a buffer limit),
// ZRPOS honoured for resume and recovery, ZEOF, ZFIN, "OO".
class Sender : public modem::Engine {
public:
    // answering: the receiver's ZRINIT has come already and is fed first.
    Sender(std::vector<Source> files, Timing timing = {}, bool answering = false);

    void Start(qint64 nowMs) override;
    void Feed(QByteArrayView bytes, qint64 nowMs) override;
    void Tick(qint64 nowMs) override;
    int FileIndex() const { return file_; }
    bool Crc32() const { return crc32_; }

private:
    enum class State { WaitInit, WaitPos, Stream, WaitAck, WaitEof, WaitFin };
    void OnHeader(const Head &h, qint64 nowMs);
    void SendFile(qint64 nowMs);
    void StreamFrom(qint64 pos, qint64 nowMs, bool seek);
    void Pump(qint64 nowMs);
    void NextFile(qint64 nowMs);
    void Wait(State state, qint64 nowMs);
    bool Retry(qint64 nowMs);  // false once there were too many
    void FileCrc(qint64 length);
    void Stop(modem::Outcome::Result result, qint64 nowMs, const QString &why = {});
    void Plan(qint64 nowMs);
    void Stopped() override;

    std::vector<Source> files_;
    Timing timing_;
    bool answering_;
    Reader reader_;
    State state_ = State::WaitInit;
    int file_ = 0;
    bool crc32_ = false, escape_ = false;
    qint64 window_ = 0;    // the receiver's buffer; 0 for a full stream
    qint64 pos_ = 0;       // the next byte of the file to send
    qint64 sinceAck_ = 0;  // bytes since the last ZCRCW, with a window
    qint64 done_ = 0;      // bytes of the files before this one
    qint64 acked_ = 0, ackedMs_ = 0;  // the last ZACK in the stream, and when
    bool windowed_ = true, acksSeen_ = false;
    qint64 waitMs_ = 0, dueMs_ = 0;
    qint64 lastPos_ = 0;  // of the last ZRPOS
    int errors_ = 0;
    QByteArray chunk_;
};

}  // namespace zmodem
