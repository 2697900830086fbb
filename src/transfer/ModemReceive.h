// SPDX-License-Identifier: MIT
#pragma once

#include "transfer/Modem.h"

#include <optional>

namespace modem {

// What YMODEM's block 0 says of a file.
struct Header {
    QByteArray name;             // as sent: the owner makes it a bare name
    std::optional<qint64> size;  // the length, when given
    qint64 mtime = 0;            // seconds since 1970, 0 when not given
    QByteArray unreadableSize;   // a length field that is no length, as sent
};
// Block 0's data; nothing when it is not a header at all. An empty name ends the batch.
std::optional<Header> ParseHeader(QByteArrayView data);

// Where received bytes go. Each returns an empty text to go on, or why it
// cannot, which ends the transfer.
struct Sink {
    std::function<QString(const Header &)> begin;  // XMODEM: once, an empty header, at the first block
    std::function<QString(QByteArrayView)> write;
    // The file is complete: its end came, or all its header promised did
    // before the batch failed.
    std::function<QString()> finish;
    std::function<void()> discard;    // the file is abandoned
};

// XMODEM (one file) or a YMODEM batch received: asks 'C' for CRC first and,
// for XMODEM, falls back to NAK and the 8-bit checksum when no sender answers it.
class Receiver : public Engine {
public:
    // check: what to ask for first (XMODEM; YMODEM always asks CRC).
    // stripSub: XMODEM's trailing 0x1A padding of the last block is dropped.
    Receiver(Protocol protocol, Check check, bool stripSub, Sink sink);

    void Start(qint64 nowMs) override;
    void Feed(QByteArrayView bytes, qint64 nowMs) override;
    void Tick(qint64 nowMs) override;
    // Files completed so far.
    int Files() const { return files_; }

private:
    enum class Phase { Asking, Blocks };
    void Ask(qint64 nowMs);
    bool Parse(qint64 nowMs);  // false while more bytes are needed
    void Block(uint8_t number, QByteArrayView data, qint64 nowMs);
    void Begin(const Header &header, qint64 nowMs);
    void Repeated(qint64 nowMs);
    QString Close();
    void Eot(qint64 nowMs);
    void Error(qint64 nowMs, char ask = kNak);
    void Due(qint64 atMs);
    void Reply(char c);
    bool Deliver(QByteArrayView data, qint64 nowMs);
    bool Closed(const QString &why, qint64 nowMs);
    void Stopped() override;

    Protocol protocol_;
    Check check_;
    bool stripSub_;
    Sink sink_;
    Phase phase_ = Phase::Asking;
    bool wantHeader_;    // YMODEM: block 0 comes next
    bool open_ = false;  // a file is begun in the sink
    bool eotSeen_ = false;
    bool purging_ = false;  // what comes is dropped until the line is quiet
    uint8_t expected_ = 1;
    int errors_ = 0;
    int repeats_ = 0;  // of the last block taken
    int asks_ = 0;
    int files_ = 0;
    // Since the last block, header or EOT that was good: noise that never
    // makes one is no answer.
    qint64 heardMs_ = 0;
    qint64 purgeSinceMs_ = 0;
    qint64 lastByteMs_ = 0;
    QByteArray name_;  // YMODEM: of the file now, as its header gave it
    std::optional<qint64> left_;  // of the YMODEM file's length
    QByteArray buffer_;
    QByteArray held_;  // XMODEM's last block, until it is known to be the last
};

}  // namespace modem
