// SPDX-License-Identifier: MIT
#pragma once

#include "transfer/Modem.h"

#include <vector>

namespace modem {

// A file to send: its bytes are read in order, a block at a time.
struct Outgoing {
    QString name;      // YMODEM's header carries it
    qint64 size = 0;
    qint64 mtime = 0;  // seconds since 1970, 0 when unknown
    // Up to max bytes into to; 0 at the end, -1 on an error (errorText says which).
    std::function<qint64(char *to, qint64 max)> read;
    std::function<QString()> errorText;
};

// XMODEM (one file) or a YMODEM batch, sent as the receiver asks: NAK for
// the 8-bit checksum, 'C' for CRC, 'G' (YMODEM) for blocks without answers.
class Sender : public Engine {
public:
    // oneK: XMODEM-1K; YMODEM always sends 1K blocks.
    Sender(Protocol protocol, bool oneK, std::vector<Outgoing> files);

    void Start(qint64 nowMs) override;
    void Feed(QByteArrayView bytes, qint64 nowMs) override;
    void Tick(qint64 nowMs) override;
    bool Streaming() const { return streaming_; }
    int FileIndex() const { return file_; }

private:
    enum class State { WaitAsk, WaitHeaderAck, WaitDataAsk, WaitAck, Stream, WaitEotAck, WaitCloseAck };
    void OnAsk(char ask, qint64 nowMs);
    void SendHeader(qint64 nowMs);
    bool NextBlock(qint64 nowMs);  // false when the file is at its end or failed
    void SendFrame(qint64 nowMs);
    void SendEot(qint64 nowMs);
    void Pump(qint64 nowMs);
    void Retry(qint64 nowMs);
    void Accepted(qint64 nowMs);
    void FileDone(qint64 nowMs);
    void Unconfirmed(qint64 nowMs);

    Protocol protocol_;
    bool oneK_;
    std::vector<Outgoing> files_;
    int file_ = 0;
    State state_ = State::WaitAsk;
    Check check_ = Check::Crc;
    bool streaming_ = false;
    bool pendingCan_ = false;
    uint8_t number_ = 1;
    int errors_ = 0;  // of the block now
    int silentEots_ = 0;
    qint64 fileSent_ = 0, blockBytes_ = 0;
    qint64 askSinceMs_ = 0;
    QByteArray frame_;
    QByteArray data_;
};

}  // namespace modem
