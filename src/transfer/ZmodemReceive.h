// SPDX-License-Identifier: MIT
#pragma once

#include "transfer/ModemReceive.h"
#include "transfer/ZmodemFrames.h"

namespace zmodem {

// What the owner makes of a file the far end offers.
struct FileStart {
    QString why;         // not empty: the transfer ends for it
    bool skip = false;   // the file is passed over (ZSKIP) and the batch goes on
    qint64 from = 0;     // where the data starts: the length of a copy resumed
};

// Where received files go; begin is told whether the sender asks for crash recovery.
struct Sink {
    std::function<FileStart(const modem::Header &, bool resume)> begin;
    std::function<QString(QByteArrayView)> write;
    std::function<QString()> finish;
    std::function<void()> discard;
};

// A ZMODEM batch received: ZRINIT (full duplex, 32-bit CRC offered), each
// ZFILE answered with ZRPOS or ZSKIP, data taken as it streams, a spoiled
// subpacket answered with ZRPOS where the good data ends, ZFIN and "OO" at the end.
class Receiver : public modem::Engine {
public:
    explicit Receiver(Sink sink, Timing timing = {});

    void Start(qint64 nowMs) override;
    void Feed(QByteArrayView bytes, qint64 nowMs) override;
    void Tick(qint64 nowMs) override;
    int Files() const { return files_; }
    int Skipped() const { return skipped_; }

private:
    enum class State { WaitFile, Init, FileInfo, WaitData, Data, Closing };
    void Handle(Reader::Event event, qint64 nowMs);
    void OnHeader(const Head &h, qint64 nowMs);
    void OnData(qint64 nowMs);
    void SendInit(qint64 nowMs);
    void SendPos(qint64 nowMs);
    void Error(qint64 nowMs);
    void FinishFile(qint64 nowMs);
    void Stop(modem::Outcome::Result result, qint64 nowMs, const QString &why = {});
    void Plan();
    void Stopped() override;

    Sink sink_;
    Timing timing_;
    Reader reader_;
    State state_ = State::WaitFile;
    bool open_ = false;      // a file is begun in the sink
    bool resync_ = false;    // a ZRPOS went out for an error: old data still comes
    bool infoAgain_ = false; // a ZFILE repeated for the file begun: our ZRPOS was lost
    uint8_t conversion_ = 0;
    qint64 pos_ = 0;
    qint64 done_ = 0;        // bytes of the files before this one
    qint64 heardMs_ = 0, dueMs_ = 0;
    int errors_ = 0;
    int files_ = 0, skipped_ = 0;
    int os_ = 0;  // the sender's "OO" after ZFIN
};

}  // namespace zmodem
