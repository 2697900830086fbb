// SPDX-License-Identifier: MIT
#include "automation/SequenceRunner.h"

#include "base/ErrorReport.h"
#include "transmit/TickSchedule.h"

#include <algorithm>

namespace {

constexpr int64_t kNsPerMs = 1'000'000;
// Steps with no delay go one after another; after this many the event loop
// gets its turn, so a run of them (or one repeated until stopped) never
// freezes the window.
constexpr int kInlineSteps = 64;

}  // namespace

SequenceRunner::SequenceRunner(QObject *parent) : QObject(parent) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        inline_ = 0;
        Guarded([&] { (this->*onTimer_)(); });
    });
}

SequenceRunner::~SequenceRunner() = default;

QString SequenceRunner::Start(std::vector<SequenceStep> steps, int repeat) {
    if (steps.empty()) return QStringLiteral("序列中没有步骤");
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (steps[i].wait && !steps[i].wait->Valid())
            return QStringLiteral("第 %1 步的等待: %2").arg(i + 1).arg(steps[i].wait->Error());
    Stop();
    steps_ = std::move(steps);
    repeat_ = std::max(0, repeat);
    running_ = true;
    step_ = 0;
    round_ = 0;
    inline_ = 0;
    heldBusy_ = false;
    toldHeld_ = false;
    ++generation_;
    anchorNs_ = SteadyNowNs();
    Begin();
    return {};
}

void SequenceRunner::Stop() {
    if (!running_) return;
    Halt();
    emit stopped();
}

void SequenceRunner::Halt() {
    running_ = false;
    waiting_ = false;
    stream_.reset();
    timer_.stop();
    ++generation_;
}

void SequenceRunner::Later(int ms, void (SequenceRunner::*what)()) {
    onTimer_ = what;
    timer_.start(std::max(0, ms));
}

void SequenceRunner::Begin() {
    const uint64_t generation = generation_;
    emit stepStarted(step_, round_);
    if (generation != generation_) return;
    dueNs_ = anchorNs_ + int64_t(std::max(0, steps_[std::size_t(step_)].delayMs)) * kNsPerMs;
    Arm();
}

// A timer to the due time, rounded up to the next millisecond: the schedule,
// not the timer, keeps the steps from drifting.
void SequenceRunner::Arm() {
    const int64_t now = SteadyNowNs();
    if (now >= dueNs_) {
        if (inline_ < kInlineSteps) {
            ++inline_;
            Due();
        } else {
            Later(0, &SequenceRunner::Due);
        }
        return;
    }
    Later(int((dueNs_ - now + kNsPerMs - 1) / kNsPerMs), &SequenceRunner::Due);
}

void SequenceRunner::Due() {
    const int64_t now = SteadyNowNs();
    if (now < dueNs_) return Arm();
    const bool held = busy && busy();
    if (held || (queued && queued() > kQueuedBytes)) {
        heldBusy_ = true;
        Later(kBusyPollMs, &SequenceRunner::Due);
        if (held && !toldHeld_) {
            toldHeld_ = true;
            emit stepHeld(step_);
        }
        return;
    }
    toldHeld_ = false;
    // After a step held or a stall the schedule starts again from now.
    const bool afresh = heldBusy_ || now - dueNs_ > int64_t(kStallMs) * kNsPerMs;
    heldBusy_ = false;
    const SequenceStep &step = steps_[std::size_t(step_)];
    const std::optional<QByteArray> bytes = step.bytes ? step.bytes() : std::nullopt;
    if (!bytes) return Fail(QStringLiteral("第 %1 步的内容不能发送: 不是有效的十六进制").arg(step_ + 1));
    try {
        if (send) send(*bytes);
    } catch (const Failure &f) {
        return Fail(f.Message());
    }
    sentNs_ = now;
    if (step.wait) {
        stream_.emplace(*step.wait);
        waiting_ = true;
    }
    const uint64_t generation = generation_;
    emit stepSent(step_);
    if (generation != generation_) return;
    if (waiting_) {
        if (step.timeoutMs > 0) Later(step.timeoutMs, &SequenceRunner::TimedOut);
        return;
    }
    anchorNs_ = afresh ? now : dueNs_;
    Next();
}

void SequenceRunner::Feed(const QByteArray &bytes, TakenAt) {
    if (!waiting_ || !stream_->Feed(bytes)) return;
    const int64_t now = SteadyNowNs();
    waiting_ = false;
    stream_.reset();
    anchorNs_ = now;
    Later(0, &SequenceRunner::Next);
    emit stepMatched(step_, int((now - sentNs_) / kNsPerMs));
}

void SequenceRunner::TimedOut() {
    waiting_ = false;
    stream_.reset();
    anchorNs_ = SteadyNowNs();
    const uint64_t generation = generation_;
    emit stepTimedOut(step_);
    if (generation != generation_) return;
    if (steps_[std::size_t(step_)].continueOnTimeout) Next();
    else Stop();
}

void SequenceRunner::Fail(const QString &message) {
    const int step = step_;
    Halt();
    emit stepFailed(step, message);
    emit stopped();
}

void SequenceRunner::Next() {
    if (++step_ == int(steps_.size())) {
        step_ = 0;
        ++round_;
        if (repeat_ > 0 && round_ >= repeat_) {
            Halt();
            step_ = int(steps_.size()) - 1;
            emit finished();
            return;
        }
    }
    Begin();
}
