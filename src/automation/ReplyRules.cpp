// SPDX-License-Identifier: MIT
#include "automation/ReplyRules.h"

#include "base/ErrorReport.h"
#include "transmit/TickSchedule.h"

#include <QElapsedTimer>

#include <algorithm>
#include <array>

namespace {

// A line that never ends (bytes shown as text that are not text) is matched
// on its last part: past this much, the oldest half goes.
constexpr qsizetype kUnitBytes = 64 * 1024;
constexpr qint64 kNsPerMs = 1'000'000;
constexpr qint64 kSecondNs = 1'000'000'000;
constexpr int kDrainPollMs = 2;
// The replies an echo is compared with: those of the last second, the last
// few, each as far as its first bytes.
constexpr std::size_t kRecentReplies = 32;
constexpr qsizetype kRecentBytes = 4096;

}  // namespace

// The literal part of every text and hex rule in one Aho-Corasick automaton
// over bytes: one step a byte, however many rules. A hit is a candidate,
// checked against the whole pattern (a hex pattern's "??" around its literal).
struct ReplyRules::Automaton {
    struct Node {
        std::vector<std::pair<uint8_t, int>> next;  // sorted by byte
        int fail = 0;
        int link = -1;  // the nearest node down the fail chain that ends a literal
        std::vector<std::size_t> rules;
    };
    std::vector<Node> nodes{Node{}};
    std::array<int, 256> root{};  // the root's step for every byte
    std::vector<qsizetype> reach;  // per rule: from the literal's end back to the match's start

    int Child(int s, uint8_t b) const {
        const auto &next = nodes[std::size_t(s)].next;
        const auto it = std::lower_bound(next.begin(), next.end(), std::pair<uint8_t, int>(b, -1));
        return it != next.end() && it->first == b ? it->second : -1;
    }
    int Step(int s, uint8_t b) const {
        for (;;) {
            if (s == 0) return root[b];
            const int t = Child(s, b);
            if (t >= 0) return t;
            s = nodes[std::size_t(s)].fail;
        }
    }
    void Add(std::size_t rule, QByteArrayView literal) {
        int s = 0;
        for (const char c : literal) {
            const auto b = uint8_t(c);
            int t = Child(s, b);
            if (t < 0) {
                t = int(nodes.size());
                auto &next = nodes[std::size_t(s)].next;
                next.insert(std::lower_bound(next.begin(), next.end(), std::pair<uint8_t, int>(b, -1)), {b, t});
                nodes.emplace_back();
            }
            s = t;
        }
        nodes[std::size_t(s)].rules.push_back(rule);
    }
    void Link() {
        std::vector<int> order;
        for (int b = 0; b < 256; ++b) root[std::size_t(b)] = 0;
        for (const auto &[b, t] : nodes[0].next) {
            root[b] = t;
            order.push_back(t);
        }
        for (std::size_t i = 0; i < order.size(); ++i) {
            const int u = order[i];
            for (const auto &[b, t] : nodes[std::size_t(u)].next) {
                const int f = Step(nodes[std::size_t(u)].fail, b);
                Node &n = nodes[std::size_t(t)];
                n.fail = f;
                n.link = nodes[std::size_t(f)].rules.empty() ? nodes[std::size_t(f)].link : f;
                order.push_back(t);
            }
        }
    }
};

ReplyRules::ReplyRules(QObject *parent) : QObject(parent), automaton_(std::make_unique<Automaton>()) {
    gap_.setSingleShot(true);
    gap_.setTimerType(Qt::PreciseTimer);
    connect(&gap_, &QTimer::timeout, this, [this] { Guarded([&] { EndUnit(); }); });
    echoTimer_.setSingleShot(true);
    connect(&echoTimer_, &QTimer::timeout, this, [this] { Guarded([&] { ReleaseEcho(); }); });
    drain_.setSingleShot(true);
    connect(&drain_, &QTimer::timeout, this, [this] { Guarded([&] { Drain(); }); });
}

ReplyRules::~ReplyRules() = default;

void ReplyRules::SetRules(std::vector<AutoReplyRule> rules) {
    ++generation_;
    rules_ = std::move(rules);
    const std::size_t n = rules_.size();
    armed_.assign(n, true);
    paused_.assign(n, false);
    cutShort_.assign(n, 0);
    from_.assign(n, 0);
    regexNs_.assign(n, 0);
    cutThisTake_.assign(n, false);
    ownFires_.assign(n, 0);
    lastOwnNs_.assign(n, 0);
    touched_.clear();
    automaton_ = std::make_unique<Automaton>();
    automaton_->reach.assign(n, 0);
    plain_.clear();
    regex_.clear();
    for (std::size_t r = 0; r < n; ++r) {
        const Pattern &p = rules_[r].pattern;
        if (!rules_[r].enabled || !p.Valid()) continue;
        if (p.PatternKind() == Pattern::Kind::Regex) {
            regex_.push_back(r);
            continue;
        }
        qsizetype offset = 0;
        const QByteArray literal = p.Literal(&offset);
        if (literal.isEmpty()) {
            plain_.push_back(r);
            continue;
        }
        automaton_->Add(r, literal);
        automaton_->reach[r] = offset + literal.size();
    }
    automaton_->Link();
    outbox_.clear();
    waitingBytes_ = 0;
    dropped_ = 0;
    drain_.stop();
    unit_.clear();
    ClearStream();
}

void ReplyRules::ClearStream() {
    stream_.clear();
    base_ = 0;
    scanned_ = 0;
    state_ = 0;
    pending_.clear();
    for (const std::size_t r : touched_) from_[r] = 0;
    touched_.clear();
}

void ReplyRules::Reset() {
    ++generation_;
    unit_.clear();
    ClearStream();
    afterCr_ = false;
    lastNs_.reset();
    gap_.stop();
    echo_.clear();
    echoed_ = 0;
    echoTimer_.stop();
    outbox_.clear();
    waitingBytes_ = 0;
    drain_.stop();
    recent_.clear();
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
    // The regex budget is the take's.
    for (const std::size_t r : regex_) regexNs_[r] = 0, cutThisTake_[r] = false;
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
        ClearStream();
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
        // Hex rules name bytes, a line end among them: the stream they search
        // goes on over lines.
        AppendToStream(bytes.sliced(i, 1));
        run = i + 1;
        if (crLf) continue;
        EndUnit();
        if (generation != generation_) return;
    }
    AppendToUnit(bytes.sliced(run));
    MatchEarly();
}

// The line's or frame's bytes: for the regex rules, and with the text and hex
// rules' stream.
void ReplyRules::AppendToUnit(QByteArrayView bytes) {
    if (bytes.isEmpty()) return;
    AppendToStream(bytes);
    if (regex_.empty()) return;
    unit_.append(bytes.data(), bytes.size());
    if (unit_.size() > kUnitBytes) unit_.remove(0, unit_.size() - kUnitBytes / 2);
}

// What the search has not reached goes in first: nothing is dropped unsearched,
// and past this much the oldest half goes.
void ReplyRules::AppendToStream(QByteArrayView bytes) {
    if (bytes.isEmpty()) return;
    if (stream_.size() + bytes.size() > kUnitBytes && scanned_ < stream_.size()) MatchEarly();
    stream_.append(bytes.data(), bytes.size());
    if (stream_.size() > kUnitBytes) {
        const qsizetype drop = std::min(stream_.size() - kUnitBytes / 2, scanned_);
        stream_.remove(0, drop);
        base_ += drop;
        scanned_ -= drop;
    }
}

bool ReplyRules::Live(std::size_t rule) const {
    return rules_[rule].enabled && armed_[rule] && !paused_[rule];
}

// Text and hex rules: each byte once through the automaton; a match found is
// answered at once, and the rule's search goes on after its end.
void ReplyRules::MatchEarly() {
    const uint64_t generation = generation_;
    const Automaton &a = *automaton_;
    const auto *b = reinterpret_cast<const uint8_t *>(stream_.constData());
    const bool any = a.nodes.size() > 1;
    const qsizetype before = scanned_;
    for (qsizetype i = scanned_; any && i < stream_.size(); ++i) {
        // scanned_ first: what a reply's signal does may end the unit.
        scanned_ = i + 1;
        state_ = a.Step(state_, b[i]);
        const Automaton::Node &node = a.nodes[std::size_t(state_)];
        for (int n = node.rules.empty() ? node.link : state_; n > 0; n = a.nodes[std::size_t(n)].link) {
            for (const std::size_t r : a.nodes[std::size_t(n)].rules) {
                const qsizetype start = base_ + i + 1 - a.reach[r];
                if (start < from_[r] || !Live(r)) continue;
                if (start + rules_[r].pattern.Length() > base_ + stream_.size()) pending_.push_back({r, start});
                else Try(r, start);
                if (generation != generation_) return;
            }
        }
        if (!pending_.empty()) {
            TryPending(base_ + i + 1);
            if (generation != generation_) return;
        }
    }
    for (const std::size_t r : plain_) {
        // All wildcards: every place fits, each after the last match.
        const qsizetype m = rules_[r].pattern.Length();
        qsizetype at = std::max(std::max(from_[r] - base_, qsizetype(0)), before - m + 1);
        for (; Live(r) && at >= 0 && at + m <= stream_.size(); at = std::max(at + 1, from_[r] - base_)) {
            Try(r, base_ + at);
            if (generation != generation_) return;
        }
    }
    scanned_ = stream_.size();
}

void ReplyRules::TryPending(qsizetype end) {
    const uint64_t generation = generation_;
    for (std::size_t k = 0; k < pending_.size();) {
        const Candidate c = pending_[k];
        if (c.start + rules_[c.rule].pattern.Length() > end) {
            ++k;
            continue;
        }
        pending_.erase(pending_.begin() + qsizetype(k));
        Try(c.rule, c.start);
        if (generation != generation_) return;
    }
}

void ReplyRules::Try(std::size_t rule, qsizetype start) {
    if (start < from_[rule] || start < base_ || !Live(rule)) return;
    const Pattern &p = rules_[rule].pattern;
    const QByteArrayView at = QByteArrayView(stream_).sliced(start - base_);
    std::optional<QStringList> captures = p.MatchAt(at, 0);
    if (!captures) return;
    if (from_[rule] == 0) touched_.push_back(rule);
    from_[rule] = start + p.Length();
    Fire(rule, *captures, at.first(p.Length()), false);
}

void ReplyRules::EndUnit() {
    const uint64_t generation = generation_;
    gap_.stop();
    MatchEarly();
    if (generation != generation_) return;
    // An empty line is a line; a frame is never empty.
    const bool unit = !framed_ || !unit_.isEmpty();
    for (std::size_t k = 0; unit && k < regex_.size(); ++k) {
        const std::size_t r = regex_[k];
        if (!Live(r)) continue;
        // Once the engine's limit stopped it, the rest of the take would too;
        // past the budget, the window would wait.
        if (cutThisTake_[r] || regexNs_[r] > kRegexBudgetMs * kNsPerMs) {
            ++cutShort_[r];
            if (!cutThisTake_[r]) emit cutShort(int(r));
            cutThisTake_[r] = true;
            if (generation != generation_) return;
            continue;
        }
        QElapsedTimer took;
        took.start();
        bool cut = false;
        const std::vector<QStringList> all = rules_[r].pattern.MatchAll(unit_, &cut);
        regexNs_[r] += took.nsecsElapsed();
        for (const QStringList &captures : all) {
            if (!Live(r)) break;
            Fire(r, captures, unit_, true);
            if (generation != generation_) return;
        }
        if (cut) {
            ++cutShort_[r];
            if (!cutThisTake_[r]) emit cutShort(int(r));
            cutThisTake_[r] = true;
            if (generation != generation_) return;
        }
    }
    unit_.clear();
    if (framed_) ClearStream();
}

// Text and hex: the bytes matched lie in a reply of the last second. Regex:
// the line holds one (its line end aside), as an echo with a prompt would.
bool ReplyRules::LooksLikeOwnReply(QByteArrayView matched, bool regex) const {
    for (const auto &[ns, reply] : recent_) {
        if (!regex) {
            if (!matched.isEmpty() && QByteArrayView(reply).contains(matched)) return true;
            continue;
        }
        QByteArrayView body(reply);
        while (!body.isEmpty() && (body.back() == '\n' || body.back() == '\r')) body.chop(1);
        if (!body.isEmpty() && matched.contains(body)) return true;
    }
    return false;
}

void ReplyRules::Fire(std::size_t rule, const QStringList &captures, QByteArrayView matched, bool regex) {
    const AutoReplyRule &r = rules_[rule];
    const int index = int(rule);
    if (!recent_.empty()) {
        const qint64 now = SteadyNowNs();
        while (!recent_.empty() && now - recent_.front().first > kSecondNs) recent_.pop_front();
        // A run of fires, each on what holds a reply of the second before,
        // is a loop through the far end, however slow its echo.
        if (LooksLikeOwnReply(matched, regex)) {
            if (now - lastOwnNs_[rule] > kSecondNs) ownFires_[rule] = 0;
            lastOwnNs_[rule] = now;
            if (++ownFires_[rule] > kLoopFires) {
                paused_[rule] = true;
                emit paused(index);
                return;
            }
        } else {
            ownFires_[rule] = 0;
        }
    }
    if (r.once) armed_[rule] = false;
    std::optional<QByteArray> bytes;
    QString why = QStringLiteral("回复的内容不能发送: 不是有效的十六进制");
    try {
        if (r.reply) bytes = r.reply(captures);
    } catch (const Failure &f) {
        why = f.Message();
    }
    if (bytes) {
        // The far end reads none of it: past the bound, the reply goes nowhere.
        if (waitingBytes_ > 0 && waitingBytes_ + bytes->size() > kWaitingBytes) {
            ++dropped_;
            emit dropped(dropped_);
            return;
        }
        waitingBytes_ += bytes->size();
        // Even with no delay, out from the event loop: the receive path is
        // mid-take, and a send it hears of (shown among what arrives) must
        // not take the next bytes before this take is shown.
        const uint64_t generation = generation_;
        QTimer::singleShot(std::max(0, r.delayMs), Qt::PreciseTimer, this,
                           [this, generation, rule, reply = std::move(*bytes)]() mutable {
                               Guarded([&] {
                                   if (generation != generation_) return;
                                   outbox_.emplace_back(rule, std::move(reply));
                                   Drain();
                               });
                           });
    }
    emit fired(index);
    if (!bytes) emit failed(index, why);
}

// Replies go in order, while the line holds no more than kQueuedBytes; the
// rest wait, as a sequence's steps do.
void ReplyRules::Drain() {
    const uint64_t generation = generation_;
    while (!outbox_.empty()) {
        if (queued && queued() > kQueuedBytes) {
            if (!drain_.isActive()) drain_.start(kDrainPollMs);
            return;
        }
        auto [rule, bytes] = std::move(outbox_.front());
        outbox_.pop_front();
        waitingBytes_ -= bytes.size();
        Deliver(rule, bytes);
        if (generation != generation_) return;
    }
}

void ReplyRules::Deliver(std::size_t rule, const QByteArray &bytes) {
    try {
        if (send) send(bytes);
    } catch (const Failure &f) {
        emit failed(int(rule), f.Message());
        return;
    }
    NoteSent(bytes);
    recent_.emplace_back(SteadyNowNs(), bytes.left(kRecentBytes));
    if (recent_.size() > kRecentReplies) recent_.pop_front();
    emit replied(int(rule), bytes);
}
