// SPDX-License-Identifier: MIT
#include "transfer/ZmodemReceive.h"

#include <algorithm>

namespace zmodem {

using modem::Outcome;

// Receives a batch of files over ZMODEM, driven by its caller: Start sends the first invitation,
// Feed takes bytes, Tick takes the time. Feed runs each byte through reader_, and Handle passes
// headers to OnHeader and subpackets to OnData, which hand the file to the callbacks in sink_.
// state_ tells what is awaited, open_ whether a file is under way, and pos_ how far its data is
// good; each request for data names pos_. After an error resync_ stays set until data from exactly
// that position arrives, so leftovers of the old stream are passed over.
Receiver::Receiver(Sink sink, Timing timing) : sink_(std::move(sink)), timing_(timing) {}

void Receiver::Start(qint64 nowMs) {
    startMs_ = heardMs_ = nowMs;
    SendInit(nowMs);
    Plan();
}

// ZRINIT does three jobs: it invites the first file, confirms a finished one, and is repeated when
// no answer comes.
void Receiver::SendInit(qint64 nowMs) {
    state_ = State::WaitFile;
    reader_.Hunt();
    Put(HexHeader(Head::Flags(ZRINIT, kCanFdx | kCanOvIo | kCanFc32)));
    dueMs_ = nowMs + timing_.answerMs;
}

// Asks for data from pos_ on. It both accepts a new file and recovers from errors; the reader
// hunts because whatever is still on its way will be sent again.
void Receiver::SendPos(qint64 nowMs) {
    state_ = State::WaitData;
    reader_.Hunt();
    Put(HexHeader(Head::At(ZRPOS, pos_)));
    dueMs_ = nowMs + timing_.answerMs;
}

void Receiver::Plan() {
    if (finished_) return;
    // The earlier of the next repeat and the limit on silence. With the default timing and no byte
    // after a start at 0, Tick repeats at 10 s, 20 s and so on, and gives up at 60 s.
    deadline_ = std::min(dueMs_, heardMs_ + timing_.limitMs);
}

void Receiver::Stop(Outcome::Result result, qint64 nowMs, const QString &why) {
    Put(Abort());
    End(result, nowMs, why);
}

void Receiver::Feed(QByteArrayView bytes, qint64 nowMs) {
    if (finished_ || bytes.isEmpty()) return;
    heardMs_ = nowMs;
    // After a ZRPOS the old data still comes: only the ZDATA asked for puts the time off.
    if ((state_ == State::WaitData || state_ == State::Data) && !resync_) dueMs_ = nowMs + timing_.answerMs;
    for (const char c : bytes) {
        // os_ lasts between calls, so the two letters may come in separate reads.
        if (state_ == State::Closing && c == 'O' && ++os_ >= 2) return End(Outcome::Done, nowMs);
        const Reader::Event e = reader_.Put(c);
        if (e != Reader::Event::None) Handle(e, nowMs);
        // An event can end the transfer; the bytes after it are not ours to read.
        if (finished_) return;
    }
    Plan();
}

void Receiver::Handle(Reader::Event event, qint64 nowMs) {
    switch (event) {
    // A spoiled header gets no answer: the time for a repeat runs on and Tick asks again.
    case Reader::Event::None: case Reader::Event::BadHeader: return;
    case Reader::Event::Cancel: return End(Outcome::CancelledByFar, nowMs);
    case Reader::Event::Header: return OnHeader(reader_.Header(), nowMs);
    case Reader::Event::Data: return OnData(nowMs);
    case Reader::Event::BadData:
        if (state_ == State::Data) return Error(nowMs);
        if (state_ == State::FileInfo || state_ == State::Init) {
            ++progress_.retries;
            // Back to what was awaited before the header, as ZNAK makes the sender repeat header
            // and data together.
            state_ = open_ ? State::WaitData : State::WaitFile;
            Put(HexHeader(Head::At(ZNAK, 0)));
            dueMs_ = nowMs + timing_.answerMs;
        }
        return;
    }
}

void Receiver::OnHeader(const Head &h, qint64 nowMs) {
    switch (h.type) {
    case ZRQINIT:
        // In other states this is a late repeat of a request already answered.
        if (state_ == State::WaitFile) SendInit(nowMs);
        return;
    case ZSINIT:
        state_ = State::Init;
        reader_.ExpectData();
        return;
    case ZFILE:
        if (state_ == State::Closing) return;
        // Our ZRPOS was lost: the sender offers the file begun once more.
        infoAgain_ = open_;
        conversion_ = h.F0();
        state_ = State::FileInfo;
        reader_.ExpectData();
        return;
    case ZDATA:
        if (!open_) return;
        if (h.Pos() != pos_) {
            // After a gap: ask where ours ends. One from before our ZRPOS is
            // old news; asking again for each would send the sender back each time.
            if (!resync_) Error(nowMs);
            return;
        }
        resync_ = false;
        state_ = State::Data;
        reader_.ExpectData();
        return;
    case ZEOF:
        if (!open_) {
            if (state_ == State::WaitFile) SendInit(nowMs);  // our ZRINIT after the file was lost
            return;
        }
        // The sender's end must match the bytes stored. With 3000 stored, a ZEOF at 3000 finishes
        // the file; one at 4000 shows a gap, and the data from 3000 on is asked for again.
        if (h.Pos() == pos_) return FinishFile(nowMs);
        // An old ZEOF still on its way after a ZRPOS is no news.
        if (!resync_) Error(nowMs);
        return;
    case ZFIN:
        // The file under way had no matching ZEOF, so it is incomplete.
        if (open_) return Stop(Outcome::Failed, nowMs, QStringLiteral("对方在文件传完前结束了传输"));
        state_ = State::Closing;
        reader_.Hunt();
        Put(HexHeader(Head::At(ZFIN, 0)));
        // "OO" ends it; a sender that sends none is waited for a second.
        dueMs_ = nowMs + std::min<qint64>(1000, timing_.answerMs);
        return;
    case ZCHALLENGE: {
        // The four bytes go back as they came; only the type changes.
        Head reply = h;
        reply.type = ZACK;
        Put(HexHeader(reply));
        return;
    }
    case ZFREECNT: Put(HexHeader(Head::At(ZACK, 0))); return;
    case ZCOMMAND: return Stop(Outcome::Failed, nowMs, QStringLiteral("对方要求在本机执行命令, 已拒绝"));
    case ZABORT: case ZFERR: case ZCAN: return Stop(Outcome::CancelledByFar, nowMs);
    case ZNAK:
        // The sender could not read our last header, so the one that fits the state is sent again.
        if (state_ == State::WaitFile) SendInit(nowMs);
        else if (open_) SendPos(nowMs);
        return;
    default: return;
    }
}

void Receiver::OnData(qint64 nowMs) {
    // A view into the reader's buffer: it must be used up before the next byte is put.
    const QByteArrayView data = reader_.Data();
    if (state_ == State::Init) {
        // The sender's attention string: nothing here interrupts a sender.
        Put(HexHeader(Head::At(ZACK, 0)));
        state_ = open_ ? State::WaitData : State::WaitFile;
        return;
    }
    if (state_ == State::FileInfo) {
        // The sink has this file open already. begin is not called again, and the sender is told
        // to go on from pos_.
        if (infoAgain_) return SendPos(nowMs);
        std::optional<modem::Header> header = modem::ParseHeader(data);
        if (!header) {
            // No name's end at all: not a file's header.
            header = modem::Header{data.toByteArray(), std::nullopt, 0, {}};
        }
        const FileStart start = sink_.begin ? sink_.begin(*header, conversion_ == kConvResume) : FileStart{};
        // The callback may have ended the transfer itself.
        if (finished_) return;
        if (!start.why.isEmpty()) return Stop(Outcome::Failed, nowMs, start.why);
        if (start.skip) {
            ++skipped_;
            state_ = State::WaitFile;
            reader_.Hunt();
            Put(HexHeader(Head::At(ZSKIP, 0)));
            dueMs_ = nowMs + timing_.answerMs;
            return;
        }
        open_ = true;
        // Not 0 when the sink resumes a partial file; those bytes count in the progress as well.
        pos_ = start.from;
        errors_ = 0;
        resync_ = false;
        progress_.file = QString::fromUtf8(header->name);
        progress_.total = header->size.value_or(-1);
        progress_.block = 0;
        progress_.bytes = done_ + pos_;
        return SendPos(nowMs);
    }
    if (state_ != State::Data) return;
    if (const QString why = sink_.write ? sink_.write(data) : QString(); !why.isEmpty())
        return Stop(Outcome::Failed, nowMs, why);
    // Moved on only after the sink took the bytes, so a position we send never covers data that
    // was not stored.
    pos_ += data.size();
    progress_.bytes = done_ + pos_;
    ++progress_.block;
    // One good subpacket clears the count, so the limit is on errors in a row, not on those of the
    // whole file.
    errors_ = 0;
    const char end = reader_.End();
    // The two tests overlap on kCrcW, which both wants an answer and ends the frame. After kCrcG
    // and kCrcQ the state stays Data, in step with the reader.
    if (end == kCrcQ || end == kCrcW) Put(HexHeader(Head::At(ZACK, pos_)));
    if (end == kCrcE || end == kCrcW) state_ = State::WaitData;  // a header comes next
}

// A spoiled subpacket or a gap: the sender goes back to where the good data ends.
void Receiver::Error(qint64 nowMs) {
    ++progress_.retries;
    if (++errors_ > modem::kMaxRetries) return Stop(Outcome::TooManyErrors, nowMs);
    resync_ = true;
    SendPos(nowMs);
}

void Receiver::FinishFile(qint64 nowMs) {
    const QString why = sink_.finish ? sink_.finish() : QString();
    // Closed before the result is looked at: the sink has finished with the file, so Stopped must
    // not discard it.
    open_ = false;
    if (!why.isEmpty()) return Stop(Outcome::Failed, nowMs, why);
    ++files_;
    // done_ holds the bytes of the files before this one, and the progress adds pos_ to it.
    done_ += pos_;
    pos_ = 0;
    SendInit(nowMs);
}

void Receiver::Tick(qint64 nowMs) {
    if (finished_ || nowMs < deadline_) return;
    // Tested before the silence limit: each file was finished before ZFIN was accepted, so a
    // missing "OO" still ends as Done.
    if (state_ == State::Closing) return End(Outcome::Done, nowMs);
    if (nowMs - heardMs_ >= timing_.limitMs) return Stop(Outcome::NoAnswer, nowMs);
    if (nowMs >= dueMs_) {
        switch (state_) {
        case State::WaitFile: SendInit(nowMs); break;
        case State::Init: case State::FileInfo:
            if (open_) SendPos(nowMs);
            else SendInit(nowMs);
            break;
        // Silence during a file counts as an error, so repeated requests without good data in
        // between run into the retry limit too.
        case State::WaitData: case State::Data: Error(nowMs); break;
        case State::Closing: break;
        }
    }
    Plan();
}

void Receiver::Stopped() {
    if (outcome_.result == Outcome::Cancelled) Put(QByteArray(8, '\b'));
    if (open_ && sink_.discard) sink_.discard();
    // Cleared so that a second call does not discard again.
    open_ = false;
}

}  // namespace zmodem
