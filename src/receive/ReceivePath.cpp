// SPDX-License-Identifier: MIT
#include "receive/ReceivePath.h"

#include "base/TerminalState.h"
#include "port/TMSComm.h"
#include "view/ByteView.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>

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

ReceivePath::ReceivePath(TMSComm &port, QTimer &poll, ByteView &display, QObject *parent)
    : QObject(parent), port_(port), poll_(poll), display_(display) {
    steady_.start();
    clock_ = [this] { return TakenAt{steady_.nsecsElapsed(), QDateTime::currentMSecsSinceEpoch()}; };
}

void ReceivePath::Listen(Listener taken, std::function<bool()> wantsWhilePaused) {
    listeners_.push_back({std::move(taken), false});
    if (wantsWhilePaused) pausedWants_.push_back(std::move(wantsWhilePaused));
}

void ReceivePath::ListenToLine(Listener taken, std::function<bool()> wantsWhilePaused) {
    listeners_.push_back({std::move(taken), true});
    if (wantsWhilePaused) pausedWants_.push_back(std::move(wantsWhilePaused));
}

void ReceivePath::Tell(const QByteArray &bytes, TakenAt at, bool diverted) const {
    for (const Listening &l : listeners_)
        if (l.line || !diverted) l.taken(bytes, at);
}

bool ReceivePath::WantedWhilePaused() const {
    return std::any_of(pausedWants_.begin(), pausedWants_.end(), [](const auto &wants) { return wants(); });
}

bool ReceivePath::SinkTakesText() const { return Terminal.Show_Type == SHOW_RAW && sink_.active && sink_.active(); }

bool ReceivePath::Idle() const { return !poll_.isActive(); }

template <typename Each>
bool ReceivePath::Take(qsizetype max, Each each) {
    QList<qsizetype> starts;
    QByteArray chunk = port_.InputUpTo(max, starts);
    if (chunk.isEmpty()) return false;
    TakenAt at = clock_();
    if (!port_.Datagrams()) {
        each(std::move(chunk), at);
        return true;
    }
    // The rest of a datagram begun in an earlier take comes first.
    const bool carriesOn = starts.isEmpty() || starts.front() > 0;
    if (carriesOn) starts.prepend(0);
    at.datagram = carriesOn ? TakenAt::Datagram::Continues : TakenAt::Datagram::Begins;
    for (qsizetype i = 0; i < starts.size(); ++i) {
        const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : chunk.size();
        each(starts.size() == 1 ? std::move(chunk) : chunk.mid(starts[i], end - starts[i]), at);
        at.datagram = TakenAt::Datagram::Begins;
    }
    return true;
}

// While paused with a listener that wants the bytes (a log), they are taken
// as they come, so the line never backs up behind the display; the display
// keeps them for later.
void ReceivePath::TakeWhilePaused() {
    const qint64 start = steady_.nsecsElapsed();
    do {
        const bool took = Take(kReadChunk, [this](QByteArray piece, TakenAt at) {
            Tell(piece, at);
            held_.Hold(std::move(piece), at);
        });
        if (!took) break;
    } while (port_.InBufferCount() > 0 && steady_.nsecsElapsed() - start < kTickBudgetNs);
}

void ReceivePath::TakeDiverted() {
    const qint64 start = steady_.nsecsElapsed();
    do {
        QByteArray chunk = port_.InputUpTo(kReadChunk);
        if (chunk.isEmpty()) break;
        Tell(chunk, clock_(), true);
        diversion_.take(chunk);
    } while (Diverted() && port_.InBufferCount() > 0 && steady_.nsecsElapsed() - start < kTickBudgetNs);
    if (port_.InBufferCount() > 0) poll_.start(0);
}

// On the port's notification, and wherever bytes may wait: the next run of
// the poll, at once after a quiet spell, a little later while bytes stream.
void ReceivePath::Schedule() {
    if (polling_) return;  // the poll arms what it needs at its end
    if (Diverted()) {
        poll_.start(0);
        return;
    }
    if (poll_.isActive()) {
        // More came while a lead byte waits: its pair may be among it.
        if (leadWait_) {
            leadWait_ = false;
            poll_.start(0);
        }
        return;
    }
    const bool streaming = takenNs_ > 0 && steady_.nsecsElapsed() - takenNs_ < kQuietNs;
    // Frames are cut by the gaps between takes: while the display frames,
    // bytes are taken as they come, as ever.
    const bool framing = FrameGapFor(Terminal.Show_Type, formatter_.FrameGapMs(), formatter_.Stamps()) > 0;
    const bool atOnce = std::any_of(atOnce_.begin(), atOnce_.end(), [](const auto &wants) { return wants(); });
    if (!streaming) {
        poll_.start(0);
    } else if (framing || atOnce || !Terminal.Show_On || !Terminal.Port_Wanted || takenBytes_ >= kGatherBytes) {
        // A millisecond, as the poll's tick always was: the next write's
        // notification then mostly comes with the same wake-up.
        poll_.start(1);
    } else {
        port_.HoldNotifications();
        poll_.start(kGatherMs);
    }
}

// Waits for a lead byte's second byte until leadDeadlineNs_.
void ReceivePath::WaitForLeadPair(qint64 nowNs) {
    const int ms = MsUntil(leadDeadlineNs_, nowNs);
    // A short wait needs no wake-up of its own for the pair: what came by its
    // end is taken in then.
    if (ms <= kGatherMs && takenBytes_ < kGatherBytes) port_.HoldNotifications();
    poll_.start(ms);
    leadWait_ = true;
}

// The poll sleeps while nothing waits; the port's notification wakes it.
void ReceivePath::Poll() {
    polling_ = true;
    const struct Done {
        bool &polling;
        ~Done() { polling = false; }
    } done{polling_};
    leadWait_ = false;
    if (Diverted()) return TakeDiverted();
    const bool autoClear = AutoClear();
    const bool waiting = port_.InBufferCount() > 0;
    const bool showing = Terminal.Show_On && Terminal.Port_Wanted;
    if (!waiting && !(showing && !held_.Empty())) {
        if (formatter_.LeadWaiting()) {
            // A lead byte waits for its second byte a few characters' time.
            const qint64 now = steady_.nsecsElapsed();
            if (now < leadDeadlineNs_) return WaitForLeadPair(now);
            formatter_.FlushLead(display_.Model(), autoClear);
            display_.ContentChanged();
        }
        return;
    }
    if (!showing) {
        // Unless a listener wants them, the bytes stay in the port; only the limits apply.
        if (Terminal.Port_Wanted && WantedWhilePaused()) TakeWhilePaused();
        formatter_.ApplyLimits(display_.Model(), autoClear);
        display_.ContentChanged();
        if (port_.InBufferCount() > 0 && WantedWhilePaused()) poll_.start(0);
        return;
    }
    const qint64 start = steady_.nsecsElapsed();
    takenBytes_ = 0;
    const auto show = [&](const QByteArray &taken, TakenAt at) {
        const QByteArray chunk = claim_ ? claim_(taken) : taken;
        if (chunk.isEmpty()) return;
        if (SinkTakesText()) {
            // A character the formatter held from before goes first, as it stood.
            if (formatter_.LeadWaiting()) formatter_.FlushLead(display_.Model(), autoClear);
            sink_.take(chunk, at);
        } else {
            formatter_.Feed(display_.Model(), reinterpret_cast<const uint8_t *>(chunk.constData()),
                            std::size_t(chunk.size()), Terminal.Show_Type, autoClear, at);
        }
    };
    do {
        // What the paused display held back comes first; the listeners have it already.
        if (!held_.Empty()) {
            const HeldBack::Chunk held = held_.Take();
            show(held.bytes, held.at);
            continue;
        }
        const bool took = Take(kReadChunk, [&](const QByteArray &piece, TakenAt at) {
            Tell(piece, at);
            takenBytes_ += piece.size();
            show(piece, at);
        });
        if (!took) break;
    } while ((!held_.Empty() || port_.InBufferCount() > 0) && steady_.nsecsElapsed() - start < kTickBudgetNs);
    takenNs_ = steady_.nsecsElapsed();
    if (!held_.Empty() || port_.InBufferCount() > 0) {
        // Out of budget: the rest after the events that waited meanwhile.
        poll_.start(0);
    } else if (formatter_.LeadWaiting()) {
        const LineSettings &line = port_.Line();
        const qint64 charNs = qint64(line.BitsPerCharacter()) * 1'000'000'000 / std::max(1, line.baud);
        leadDeadlineNs_ = takenNs_ + std::max<qint64>(2'000'000, 3 * charNs);
        WaitForLeadPair(takenNs_);
    }
    display_.ContentChanged();
}

void ReceivePath::Pause() {
    if (port_.PortOpen()) {
        const TMSComm::KeepDevice keep(port_);  // no DTR/RTS pulse for a pause
        port_.SetPortOpen(false);
        port_.SetPortOpen(true);
    }
    Terminal.Show_On = false;
}

void ReceivePath::Resume() {
    Terminal.Show_On = true;
    Schedule();
}

void ReceivePath::FlushLead() { formatter_.FlushLead(display_.Model(), AutoClear()); }
