// SPDX-License-Identifier: MIT
#pragma once

#include "receive/DisplayFormat.h"
#include "receive/HeldBack.h"
#include "receive/LineStamps.h"
#include "view/TextStyle.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>

#include <functional>
#include <vector>

class ByteView;
class QTimer;
class TMSComm;

// What arrives: takes the bytes off the port on a poll it schedules itself,
// and hands every piece, in order and with when it was taken, to its
// listeners, then to the display through its formatter. The display's format,
// pause and whether the port is wanted come from the terminal state.
class ReceivePath : public QObject {
    Q_OBJECT
public:
    // Told once per take, never per byte, so a listener costs nothing at the line's rate;
    // from a port of datagrams, once per datagram in the take, marked in at.
    using Listener = std::function<void(const QByteArray &bytes, TakenAt at)>;

    // poll: the single-shot timer whose timeout the owner connects to Poll().
    ReceivePath(TMSComm &port, QTimer &poll, ByteView &display, QObject *parent = nullptr);

    // wantsWhilePaused: whether the listener needs the bytes taken off the
    // port while the display is paused (a log does: the line must not back up
    // behind the display). Without one, a paused display leaves them in the port.
    // None of them hears a transfer's bytes.
    void Listen(Listener taken, std::function<bool()> wantsWhilePaused = {});
    // A listener of the raw line (a log, the counters): it hears every take,
    // a transfer's too.
    void ListenToLine(Listener taken, std::function<bool()> wantsWhilePaused = {});
    // While wants() holds (automatic replies answer what arrives), bytes are
    // taken as they come, never gathered for the display's frame: an answer
    // waits for no one.
    void WantAtOnce(std::function<bool()> wants) { atOnce_.push_back(std::move(wants)); }
    // When bytes are taken off the port (tests set a clock of their own).
    void SetClock(std::function<TakenAt()> clock) { clock_ = std::move(clock); }
    // Whether the display keeps to 62 rows.
    void SetAutoClear(std::function<bool()> autoClear) { autoClear_ = std::move(autoClear); }

    ReceiveFormatter &Formatter() { return formatter_; }
    // What the display would show as text can go elsewhere instead: a
    // terminal screen joined to the display. While active() holds and the
    // display shows text, each take goes to take(), in place of the
    // formatter, and a send shown among what arrives to echo().
    struct TextSink {
        std::function<bool()> active;
        std::function<void(const QByteArray &bytes, TakenAt at)> take;
        std::function<void(QByteArrayView sent, TakenAt at, const TextStyle &style)> echo;
    };
    void SetTextSink(TextSink sink) { sink_ = std::move(sink); }
    bool SinkTakesText() const;
    // While active() holds, every take goes to take() after the listeners, and
    // none of it to the display, paused or not: the bytes are a transfer's.
    // They are taken as soon as they come, as its answers are timed.
    struct Diversion {
        std::function<bool()> active;
        std::function<void(const QByteArray &bytes)> take;
    };
    void SetDiversion(Diversion diversion) { diversion_ = std::move(diversion); }
    bool Diverted() const { return diversion_.active && diversion_.active(); }
    // Sees each piece bound for the display first and gives back what the
    // display gets: a part may keep what belongs to it (a transfer's start).
    using Claim = std::function<QByteArray(const QByteArray &bytes)>;
    void SetClaim(Claim claim) { claim_ = std::move(claim); }
    void EchoToSink(QByteArrayView sent, const TextStyle &style) { sink_.echo(sent, clock_(), style); }
    // Now, by the clock bytes are taken with.
    TakenAt Now() const { return clock_(); }
    bool AutoClearOn() const { return AutoClear(); }
    const HeldBack &Held() const { return held_; }
    // Whether the poll sleeps, nothing it knows of left to take or show.
    bool Idle() const;

    // Every byte waiting is handled as one tick of its own would handle it.
    void Poll();
    // Arms the poll for bytes that may wait.
    void Schedule();
    // A paused display drops what the port holds; the bytes that come while
    // paused wait in the port, or, with a listener that wants them, here.
    void Pause();
    void Resume();
    // Bytes held for a character begun are shown as they stand.
    void FlushLead();

private:
    // Up to max bytes off the port, each piece with when it was taken: the
    // whole take, or on a port of datagrams one piece per datagram in it.
    template <typename Each>
    bool Take(qsizetype max, Each each);
    void TakeWhilePaused();
    void TakeDiverted();
    void WaitForLeadPair(qint64 nowNs);
    void Tell(const QByteArray &bytes, TakenAt at, bool diverted = false) const;
    bool WantedWhilePaused() const;
    bool AutoClear() const { return autoClear_ && autoClear_(); }

    TMSComm &port_;
    QTimer &poll_;
    ByteView &display_;
    ReceiveFormatter formatter_;
    struct Listening {
        Listener taken;
        bool line;  // hears a transfer's bytes too
    };
    std::vector<Listening> listeners_;
    std::vector<std::function<bool()>> pausedWants_;
    std::vector<std::function<bool()>> atOnce_;
    std::function<TakenAt()> clock_;
    std::function<bool()> autoClear_;
    TextSink sink_;
    Diversion diversion_;
    Claim claim_;
    HeldBack held_;  // taken off the port while paused with a listener that wants it
    QElapsedTimer steady_;
    qint64 leadDeadlineNs_ = 0;
    qint64 takenNs_ = 0;        // when the poll last took bytes off the port
    qsizetype takenBytes_ = 0;  // and how many
    bool polling_ = false;
    bool leadWait_ = false;  // the poll waits for a lead byte's pair
};
