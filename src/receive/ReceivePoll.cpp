// SPDX-License-Identifier: MIT
// The receive poll and the display's controls: clear, pause, formats.
#include "app/ErrorReport.h"
#include "app/TerminalState.h"
#include "app/Unit1.h"
#include "port/TMSComm.h"
#include "view/ByteView.h"
#include "log/CaptureLog.h"

#include <QCheckBox>
#include <QDateTime>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace {

// One tick takes at most this much work, so a flood never freezes the window;
// what is left waits for the next tick.
constexpr qint64 kTickBudgetNs = 4'000'000;
constexpr qsizetype kReadChunk = 64 * 1024;
// While bytes keep coming, they are taken this long after they announce
// themselves, the port's notifications held meanwhile: one wake-up takes what
// many writes brought. The display, a frame every 40 ms while it streams,
// shows them at most a frame later for it.
constexpr int kGatherMs = 16;
// Bytes that come this long after the last take begin a new stream: they are
// taken at once, so the first of them shows within a frame.
constexpr qint64 kQuietNs = qint64(kGatherMs) * 1'000'000;
// Only a trickle is gathered. A take this large means the system's buffer
// (4 KiB on a Linux tty) could fill within a gather, which would hold a fast
// line back; such a flood is taken a millisecond after it announces itself.
constexpr qsizetype kGatherBytes = 4096;

int MsUntil(qint64 deadlineNs, qint64 nowNs) {
    return int(std::max<qint64>(0, (deadlineNs - nowNs + 999'999) / 1'000'000));
}

}  // namespace

void TForm1::ConnectReceive() {
    On(Timer1, &QTimer::timeout, this, &TForm1::Poll_Receive);
    On(T_Clear, &QPushButton::clicked, this, &TForm1::T_ClearClick);
    On(T_Stop, &QPushButton::clicked, this, &TForm1::T_StopClick);
    On(T_TypeSet, &QCheckBox::clicked, this, &TForm1::T_TypeSetClick);
    On(T_Type_Hex, &QRadioButton::clicked, this, &TForm1::T_Type_HexClick);
    On(T_Type_Dec, &QRadioButton::clicked, this, &TForm1::T_Type_DecClick);
    // The limits also count what the user types, on the next tick with bytes waiting.
    connect(DISPLAY, &ByteView::edited, this, &TForm1::SchedulePoll);
    receiveClock_ = [this] { return TakenAt{clock_.nsecsElapsed(), QDateTime::currentMSecsSinceEpoch()}; };
    ConnectDisplayMenu();
}

void TForm1::SetReceiveClock(std::function<TakenAt()> clock) { receiveClock_ = std::move(clock); }

// While paused with a log on, the log takes the bytes as they come, so the
// line never backs up behind the display; the display keeps them for later.
void TForm1::TakeWhilePaused() {
    const qint64 start = clock_.nsecsElapsed();
    do {
        QByteArray chunk = MSComm1->InputUpTo(kReadChunk);
        if (chunk.isEmpty()) break;
        capture_->Append(chunk);
        CountReceivedBytes(chunk.size());
        held_.Hold(std::move(chunk), receiveClock_());
    } while (MSComm1->InBufferCount() > 0 && clock_.nsecsElapsed() - start < kTickBudgetNs);
}

// On the control's notification, and wherever bytes may wait: the next run
// of the poll, at once after a quiet spell, a little later while bytes stream.
void TForm1::SchedulePoll() {
    if (polling_) return;  // the poll arms what it needs at its end
    if (Timer1->isActive()) {
        // More came while a lead byte waits: its pair may be among it.
        if (leadWait_) {
            leadWait_ = false;
            Timer1->start(0);
        }
        return;
    }
    const bool streaming = takenNs_ > 0 && clock_.nsecsElapsed() - takenNs_ < kQuietNs;
    // Frames are cut by the gaps between takes: while the display frames,
    // bytes are taken as they come, as ever.
    const bool framing = FrameGapFor(Terminal.Show_Type, receive_.FrameGapMs(), receive_.Stamps()) > 0;
    if (!streaming) {
        Timer1->start(0);
    } else if (framing || !Terminal.Show_On || !Terminal.Port_Wanted || takenBytes_ >= kGatherBytes) {
        // A millisecond, as the poll's tick always was: the next write's
        // notification then mostly comes with the same wake-up.
        Timer1->start(1);
    } else {
        MSComm1->HoldNotifications();
        Timer1->start(kGatherMs);
    }
}

// Waits for a lead byte's second byte until leadDeadlineNs_.
void TForm1::WaitForLeadPair(qint64 nowNs) {
    const int ms = MsUntil(leadDeadlineNs_, nowNs);
    // A short wait needs no wake-up of its own for the pair: what came by its
    // end is taken in then.
    if (ms <= kGatherMs && takenBytes_ < kGatherBytes) MSComm1->HoldNotifications();
    Timer1->start(ms);
    leadWait_ = true;
}

// Every byte waiting is handled as one tick of its own would handle it. The
// poll sleeps while nothing waits; the control's notification wakes it.
void TForm1::Poll_Receive() {
    polling_ = true;
    const struct Done {
        bool &polling;
        ~Done() { polling = false; }
    } done{polling_};
    leadWait_ = false;
    const bool autoClear = T_AutoClear->isChecked();
    const bool waiting = MSComm1->InBufferCount() > 0;
    const bool showing = Terminal.Show_On && Terminal.Port_Wanted;
    if (!waiting && !(showing && !held_.Empty())) {
        if (receive_.LeadWaiting()) {
            // A lead byte waits for its second byte a few characters' time.
            const qint64 now = clock_.nsecsElapsed();
            if (now < leadDeadlineNs_) return WaitForLeadPair(now);
            receive_.FlushLead(DISPLAY->Model(), autoClear);
            DISPLAY->ContentChanged();
        }
        return;
    }
    if (!showing) {
        // Without a log the bytes stay in the control; only the limits apply.
        if (Terminal.Port_Wanted && capture_->Active()) TakeWhilePaused();
        receive_.ApplyLimits(DISPLAY->Model(), autoClear);
        DISPLAY->ContentChanged();
        if (MSComm1->InBufferCount() > 0 && capture_->Active()) Timer1->start(0);
        return;
    }
    const qint64 start = clock_.nsecsElapsed();
    takenBytes_ = 0;
    do {
        // What the paused display held back comes first; the log has it already.
        QByteArray chunk;
        TakenAt at;
        if (!held_.Empty()) {
            HeldBack::Chunk held = held_.Take();
            chunk = std::move(held.bytes);
            at = held.at;
        } else {
            chunk = MSComm1->InputUpTo(kReadChunk);
            if (chunk.isEmpty()) break;
            at = receiveClock_();
            capture_->Append(chunk);
            CountReceivedBytes(chunk.size());
            takenBytes_ += chunk.size();
        }
        receive_.Feed(DISPLAY->Model(), reinterpret_cast<const uint8_t *>(chunk.constData()), std::size_t(chunk.size()),
                      Terminal.Show_Type, autoClear, at);
    } while ((!held_.Empty() || MSComm1->InBufferCount() > 0) && clock_.nsecsElapsed() - start < kTickBudgetNs);
    takenNs_ = clock_.nsecsElapsed();
    if (!held_.Empty() || MSComm1->InBufferCount() > 0) {
        // Out of budget: the rest after the events that waited meanwhile.
        Timer1->start(0);
    } else if (receive_.LeadWaiting()) {
        const LineSettings &line = MSComm1->Line();
        const qint64 charNs = qint64(line.BitsPerCharacter()) * 1'000'000'000 / std::max(1, line.baud);
        leadDeadlineNs_ = takenNs_ + std::max<qint64>(2'000'000, 3 * charNs);
        WaitForLeadPair(takenNs_);
    }
    DISPLAY->ContentChanged();
}

void TForm1::T_ClearClick() {
    DISPLAY->Clear();
}

void TForm1::T_StopClick() {
    if (Terminal.Show_On) {
        if (MSComm1->PortOpen()) {
            const TMSComm::KeepDevice keep(*MSComm1);  // no DTR/RTS pulse for a pause
            MSComm1->SetPortOpen(false);
            MSComm1->SetPortOpen(true);
        }
        Terminal.Show_On = false;
        T_Stop->setText(QStringLiteral("继续显示"));
    } else {
        Terminal.Show_On = true;
        T_Stop->setText(QStringLiteral("停止显示"));
        SchedulePoll();
    }
}

void TForm1::T_TypeSetClick() {
    if (T_TypeSet->isChecked()) {
        T_Type_Hex->setEnabled(true);
        T_Type_Dec->setEnabled(true);
        Terminal.Show_Type = T_Type_Hex->isChecked() ? SHOW_HEX : SHOW_DEC;
    } else {
        T_Type_Hex->setEnabled(false);
        T_Type_Dec->setEnabled(false);
        Terminal.Show_Type = SHOW_RAW;
    }
}

void TForm1::T_Type_HexClick() { Terminal.Show_Type = T_Type_Hex->isChecked() ? SHOW_HEX : SHOW_DEC; }

void TForm1::T_Type_DecClick() { Terminal.Show_Type = T_Type_Hex->isChecked() ? SHOW_HEX : SHOW_DEC; }
