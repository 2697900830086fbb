// SPDX-License-Identifier: MIT
#include "automation/ReplyRules.h"

#include "app/ErrorReport.h"
#include "transmit/TickSchedule.h"

#include <algorithm>

namespace {

// A line that never ends (bytes shown as text that are not text) is matched
// on its last part: past this much, the oldest half goes.
constexpr qsizetype kUnitBytes = 64 * 1024;
constexpr qint64 kNsPerMs = 1'000'000;

}  // namespace

ReplyRules::ReplyRules(QObject *parent) : QObject(parent) {
    gap_.setSingleShot(true);
    gap_.setTimerType(Qt::PreciseTimer);
    connect(&gap_, &QTimer::timeout, this, [this] { Guarded([&] { EndUnit(); }); });
    echoTimer_.setSingleShot(true);
    connect(&echoTimer_, &QTimer::timeout, this, [this] { Guarded([&] { ReleaseEcho(); }); });
}

void ReplyRules::SetRules(std::vector<AutoReplyRule> rules) {
    ++generation_;
    rules_ = std::move(rules);
    armed_.assign(rules_.size(), true);
    firedInUnit_.assign(rules_.size(), false);
    scanned_ = 0;
}

void ReplyRules::Reset() {
    ++generation_;
    unit_.clear();
    scanned_ = 0;
    firedInUnit_.assign(rules_.size(), false);
    afterCr_ = false;
    lastNs_.reset();
    gap_.stop();
    echo_.clear();
    echoed_ = 0;
    echoTimer_.stop();
}

void ReplyRules::NoteSent(QByteArrayView bytes) {
    if (bytes.isEmpty()) return;
    if (echo_.isEmpty()) echoed_ = 0;
    echo_.append(bytes.data(), bytes.size());
    echoDeadlineNs_ = SteadyNowNs() + kEchoWindowMs * kNsPerMs;
    echoTimer_.start(kEchoWindowMs);
}

// Bytes that repeat what was sent are held until all of it came back; any
// other byte first shows they were the far end's own, and they are matched.
QByteArray ReplyRules::WithoutEcho(const QByteArray &bytes) {
    if (echo_.isEmpty()) return bytes;
    const qint64 now = SteadyNowNs();
    if (now > echoDeadlineNs_) {
        QByteArray held = echo_.left(echoed_);
        echo_.clear();
        echoed_ = 0;
        echoTimer_.stop();
        return held + bytes;
    }
    qsizetype i = 0;
    while (i < bytes.size() && echoed_ < echo_.size() && bytes[i] == echo_[echoed_]) ++i, ++echoed_;
    if (echoed_ == echo_.size()) {
        echo_.clear();
        echoed_ = 0;
        echoTimer_.stop();
        return bytes.mid(i);
    }
    if (i == bytes.size()) {
        echoDeadlineNs_ = now + kEchoWindowMs * kNsPerMs;
        echoTimer_.start(kEchoWindowMs);
        return {};
    }
    QByteArray out = echo_.left(echoed_) + bytes.mid(i);
    echo_.clear();
    echoed_ = 0;
    echoTimer_.stop();
    return out;
}

// The rest of what was sent never came back: what did was the far end's own.
void ReplyRules::ReleaseEcho() {
    const QByteArray held = echo_.left(echoed_);
    echo_.clear();
    echoed_ = 0;
    if (!held.isEmpty()) Take(held, lastAt_);
}

void ReplyRules::Feed(const QByteArray &bytes, TakenAt at) {
    lastAt_ = at;
    const QByteArray fresh = WithoutEcho(bytes);
    if (!fresh.isEmpty()) Take(fresh, at);
}

void ReplyRules::Take(QByteArrayView bytes, TakenAt at) {
    const uint64_t generation = generation_;
    const int gapMs = frameGapMs ? frameGapMs() : 0;
    const bool framed = gapMs > 0;
    if (framed != framed_) {
        EndUnit();
        if (generation != generation_) return;
        framed_ = framed;
        afterCr_ = false;
        lastNs_.reset();
    }
    if (framed) {
        // Bytes taken together came together: only the first can follow a
        // gap. A datagram is a unit of its own, whatever the gaps.
        const bool cut = at.datagram != TakenAt::Datagram::None
                             ? at.datagram == TakenAt::Datagram::Begins
                             : lastNs_ && at.steadyNs - *lastNs_ >= qint64(gapMs) * kNsPerMs;
        if (cut) {
            EndUnit();
            if (generation != generation_) return;
        }
        lastNs_ = at.steadyNs;
        AppendToUnit(bytes);
        MatchEarly();
        if (generation == generation_) gap_.start(gapMs);
        return;
    }
    qsizetype run = 0;  // where the bytes of the line under way begin
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\n' && c != '\r') {
            afterCr_ = false;
            continue;
        }
        const bool crLf = c == '\n' && afterCr_ && i == run;
        afterCr_ = c == '\r';
        AppendToUnit(bytes.sliced(run, i - run));
        run = i + 1;
        if (crLf) continue;
        EndUnit();
        if (generation != generation_) return;
    }
    AppendToUnit(bytes.sliced(run));
    MatchEarly();
}

void ReplyRules::AppendToUnit(QByteArrayView bytes) {
    unit_.append(bytes.data(), bytes.size());
    if (unit_.size() > kUnitBytes) {
        const qsizetype drop = unit_.size() - kUnitBytes / 2;
        unit_.remove(0, drop);
        scanned_ = std::max<qsizetype>(0, scanned_ - drop);
    }
}

// Text and hex rules: a match in part of the unit is a match in the whole
// unit, found sooner. Only what a match may take of the new bytes is searched.
void ReplyRules::MatchEarly() {
    const uint64_t generation = generation_;
    for (std::size_t r = 0; r < rules_.size(); ++r) {
        const AutoReplyRule &rule = rules_[r];
        if (!rule.enabled || !armed_[r] || firedInUnit_[r] || rule.pattern.PatternKind() == Pattern::Kind::Regex)
            continue;
        const qsizetype from = std::max<qsizetype>(0, scanned_ - rule.pattern.Length() + 1);
        if (std::optional<QStringList> captures = rule.pattern.MatchFrom(unit_, from)) {
            Fire(r, *captures);
            if (generation != generation_) return;
        }
    }
    scanned_ = unit_.size();
}

void ReplyRules::EndUnit() {
    const uint64_t generation = generation_;
    gap_.stop();
    // An empty line is a line; a frame is never empty.
    const bool unit = !framed_ || !unit_.isEmpty();
    for (std::size_t r = 0; unit && r < rules_.size(); ++r) {
        const AutoReplyRule &rule = rules_[r];
        if (!rule.enabled || !armed_[r] || firedInUnit_[r]) continue;
        if (std::optional<QStringList> captures = rule.pattern.Match(unit_)) {
            Fire(r, *captures);
            if (generation != generation_) return;
        }
    }
    unit_.clear();
    scanned_ = 0;
    std::fill(firedInUnit_.begin(), firedInUnit_.end(), false);
}

void ReplyRules::Fire(std::size_t rule, const QStringList &captures) {
    firedInUnit_[rule] = true;
    const AutoReplyRule &r = rules_[rule];
    if (r.once) armed_[rule] = false;
    std::optional<QByteArray> bytes;
    QString why = QStringLiteral("回复的内容不能发送: 不是有效的十六进制");
    try {
        if (r.reply) bytes = r.reply(captures);
    } catch (const Failure &f) {
        why = f.Message();
    }
    if (bytes) {
        // Even with no delay, out from the event loop: the receive path is
        // mid-take, and a send it hears of (shown among what arrives) must
        // not take the next bytes before this take is shown.
        const uint64_t generation = generation_;
        QTimer::singleShot(std::max(0, r.delayMs), Qt::PreciseTimer, this,
                           [this, generation, rule, reply = *bytes] {
                               Guarded([&] {
                                   if (generation == generation_) Deliver(rule, reply);
                               });
                           });
    }
    const int index = int(rule);
    emit fired(index);
    if (!bytes) emit failed(index, why);
}

void ReplyRules::Deliver(std::size_t rule, const QByteArray &bytes) {
    try {
        if (send) send(bytes);
    } catch (const Failure &f) {
        emit failed(int(rule), f.Message());
        return;
    }
    NoteSent(bytes);
    emit replied(int(rule), bytes);
}
