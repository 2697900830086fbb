// SPDX-License-Identifier: MIT
#pragma once

#include "automation/Pattern.h"
#include "receive/LineStamps.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

struct SequenceStep {
    // The step's bytes; nothing when they cannot be made (bad hex).
    std::function<std::optional<QByteArray>()> bytes;
    int delayMs = 0;  // before the step
    // A reply to wait for after the step, from the moment it was sent.
    std::optional<Pattern> wait;
    int timeoutMs = 1000;  // 0: no limit
    bool continueOnTimeout = false;
};

// Runs a group's steps in order, once, N times or until stopped. Each step's
// delay counts from the end of the step before (its due time, or when its
// wait ended), on the clock's schedule: a step a little late does not put off
// the ones after it. While busy() holds (a file is being sent), or the line
// still holds more than kQueuedBytes of what went before, a step that is due
// waits: a run faster than its line never piles up in memory.
class SequenceRunner : public QObject {
    Q_OBJECT
public:
    // Late by more than this, the schedule starts afresh from now instead of
    // sending the steps it missed in a burst (after a stall: a box, a busy machine).
    static constexpr int kStallMs = 100;
    // How often a held step looks again.
    static constexpr int kBusyPollMs = 10;
    static constexpr qint64 kQueuedBytes = 4096;

    explicit SequenceRunner(QObject *parent = nullptr);
    ~SequenceRunner() override;

    // Where the steps go (the wiring: the send path, as a sequence). A
    // Failure it throws stops the run with stepFailed().
    std::function<void(const QByteArray &bytes)> send;
    // Another holds the line: a due step waits, with stepHeld() once.
    std::function<bool()> busy;
    // Bytes written that have not left the port yet (the wiring: the send path's).
    std::function<qint64()> queued;

    // repeat: the runs of all steps, 0 until stopped. Empty, or the first
    // wait pattern that is not valid, in the user's words: then nothing starts.
    QString Start(std::vector<SequenceStep> steps, int repeat);
    // Ends the run where it stands; stopped() if it was running.
    void Stop();
    bool Running() const { return running_; }
    int Step() const { return step_; }
    int Round() const { return round_; }

    // Received bytes, as the receive path's listeners get them. Never sends
    // from here: the next step goes out from the event loop.
    void Feed(const QByteArray &bytes, TakenAt at);

signals:
    void stepStarted(int step, int round);  // its delay begins
    void stepSent(int step);
    void stepHeld(int step);  // due, it waits for the line's holder
    void stepMatched(int step, int afterMs);
    void stepTimedOut(int step);
    void stepFailed(int step, const QString &message);
    void finished();  // every run done
    void stopped();   // by Stop(), a timeout that stops, or a failure

private:
    void Begin();
    void Arm();
    void Due();
    void Next();
    void TimedOut();
    void Fail(const QString &message);
    void Halt();
    void Later(int ms, void (SequenceRunner::*what)());

    std::vector<SequenceStep> steps_;
    int repeat_ = 1;
    bool running_ = false;
    int step_ = 0;
    int round_ = 0;
    int64_t anchorNs_ = 0;  // when the step before ended, by the schedule
    int64_t dueNs_ = 0;
    int64_t sentNs_ = 0;
    int inline_ = 0;  // steps run one after another without the event loop
    bool waiting_ = false;
    bool heldBusy_ = false;  // the step due was held
    bool toldHeld_ = false;  // and stepHeld() said so
    std::optional<PatternStream> stream_;
    QTimer timer_;  // the step's due time, a busy poll, or its wait's timeout
    void (SequenceRunner::*onTimer_)() = nullptr;
    uint64_t generation_ = 0;
};
