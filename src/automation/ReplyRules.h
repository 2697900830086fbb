// SPDX-License-Identifier: MIT
#pragma once

#include "automation/Pattern.h"
#include "receive/LineStamps.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct AutoReplyRule {
    Pattern pattern;
    // The reply's bytes for a match's captures; nothing when they cannot be
    // made (the content, once the captures are in, is not hex).
    std::function<std::optional<QByteArray>(const QStringList &captures)> reply;
    int delayMs = 0;
    bool once = false;  // fires once, then stays off until the rules are set again
    bool enabled = true;
};

// Automatic replies: received bytes are cut into units, lines (ended by LF,
// CR LF or CR) or, while the display frames them, frames (ended by a quiet
// gap); each enabled rule answers each match its pattern has in a unit, the
// search going on after a match's end, so a stream that never ends a line
// (binary requests shown as text) or two requests in one frame are each
// answered. Text and hex rules fire as soon as the bytes hold their pattern,
// all of them found in one pass over the bytes; a regex waits for the unit's
// end, which for a frame is the gap with nothing new, timed here so the last
// frame is not held until more bytes come.
//
// Only what arrives is matched. What comes back at once exactly as it was
// sent (a far end that echoes) is the program's own and is not matched
// either: a reply that matches its own pattern does not loop. A rule that
// fires more than kLoopFires times running, each time on what holds a reply
// sent in the second before (an echo that comes late or changed), is paused.
//
// Replies go out in order, each once the line holds no more than
// kQueuedBytes; replies waiting beyond kWaitingBytes are dropped and counted.
class ReplyRules : public QObject {
    Q_OBJECT
public:
    // What comes back as sent has this long to begin, and each piece of it
    // this long after the last.
    static constexpr int kEchoWindowMs = 50;
    // A reply waits while the line still holds more than this.
    static constexpr qint64 kQueuedBytes = 4096;
    // Replies made but not yet sent, beyond which the next is dropped (one
    // always may wait, whatever its size).
    static constexpr qint64 kWaitingBytes = 64 * 1024;
    static constexpr int kLoopFires = 20;
    // A regex's time on one take, past which it skips the rest of the take
    // (as it does once the engine's step limit stopped it on the take).
    static constexpr int kRegexBudgetMs = 8;

    explicit ReplyRules(QObject *parent = nullptr);
    ~ReplyRules() override;

    // Where replies go (the wiring: the send path, as automatic replies). A
    // Failure it throws makes failed().
    std::function<void(const QByteArray &bytes)> send;
    // The gap that ends a frame, in ms, as the display frames (0: lines).
    std::function<int()> frameGapMs;
    // What the line still holds of what was sent.
    std::function<qint64()> queued;

    // Once-rules are armed again, paused rules go on, counts start again, and
    // replies still waiting are dropped.
    void SetRules(std::vector<AutoReplyRule> rules);
    const std::vector<AutoReplyRule> &Rules() const { return rules_; }
    // A once-rule that fired is no longer armed.
    bool Armed(int rule) const { return armed_.at(std::size_t(rule)); }
    // Fired too often on its own replies, and off until the rules are set again.
    bool Paused(int rule) const { return paused_.at(std::size_t(rule)); }
    // Units a regex rule could not be matched against in time.
    int CutShort(int rule) const { return cutShort_.at(std::size_t(rule)); }
    // Replies dropped because the far end did not read.
    qint64 Dropped() const { return dropped_; }

    // Received bytes, as the receive path's listeners get them. Never sends
    // from here (the caller is the receive path, mid-take): a reply goes out
    // from the event loop, right after.
    void Feed(const QByteArray &bytes, TakenAt at);
    // Bytes another feature sent: if they come back at once as they went,
    // they are not matched.
    void NoteSent(QByteArrayView bytes);
    // The line starts again (the port closed or opened): the unit under way,
    // replies still waiting and any echo awaited are dropped.
    void Reset();

signals:
    // The rule matched; its reply goes out after its delay.
    void fired(int rule);
    void replied(int rule, const QByteArray &bytes);
    void failed(int rule, const QString &message);
    void paused(int rule);
    void cutShort(int rule);
    void dropped(qint64 count);

private:
    struct Automaton;
    struct Candidate {
        std::size_t rule;
        qsizetype start;  // in the stream
    };

    void Take(QByteArrayView bytes, TakenAt at);
    QByteArray WithoutEcho(const QByteArray &bytes);
    void ReleaseEcho();
    void AppendToUnit(QByteArrayView bytes);
    void MatchEarly();
    void Try(std::size_t rule, qsizetype start);
    void TryPending(qsizetype end);
    void EndUnit();
    bool Live(std::size_t rule) const;
    void Fire(std::size_t rule, const QStringList &captures, QByteArrayView matched, bool regex);
    bool LooksLikeOwnReply(QByteArrayView matched, bool regex) const;
    void Drain();
    void Deliver(std::size_t rule, const QByteArray &bytes);
    void AppendToStream(QByteArrayView bytes);
    void ClearStream();

    std::vector<AutoReplyRule> rules_;
    std::vector<bool> armed_;
    std::vector<bool> paused_;
    std::vector<int> cutShort_;
    std::unique_ptr<Automaton> automaton_;  // the text and hex rules, as one
    std::vector<std::size_t> plain_;        // hex of "??" alone: searched one by one
    std::vector<std::size_t> regex_;
    std::vector<qsizetype> from_;           // where each rule's next match may begin
    std::vector<std::size_t> touched_;      // the rules whose from_ the unit moved
    std::vector<Candidate> pending_;        // found, the rest of the match not come yet
    QByteArray unit_;        // the line or frame under way, for the regex rules
    // What the text and hex rules search: the frame, or in lines all that
    // came, line ends too; positions count from its first byte.
    QByteArray stream_;
    qsizetype base_ = 0;     // the stream's bytes dropped from its front
    qsizetype scanned_ = 0;  // the stream's bytes searched (in stream_)
    int state_ = 0;          // the automaton's, after the scanned bytes
    bool framed_ = false;    // the unit is a frame
    bool afterCr_ = false;   // an LF next ends nothing: CR LF is one line end
    std::optional<qint64> lastNs_;
    TakenAt lastAt_;
    QTimer gap_;
    uint64_t generation_ = 0;  // replies waiting from before a Reset are dropped
    // Sent bytes awaited back: how many came so far, and until when the rest may.
    QByteArray echo_;
    qsizetype echoed_ = 0;
    qint64 echoDeadlineNs_ = 0;
    QTimer echoTimer_;
    // Regex time spent on this take, per rule, and the rules cut short on it.
    std::vector<qint64> regexNs_;
    std::vector<bool> cutThisTake_;
    // The replies of the last second, and each rule's fires on what held one.
    std::deque<std::pair<qint64, QByteArray>> recent_;
    std::vector<int> ownFires_;
    std::vector<qint64> lastOwnNs_;
    // Replies due, waiting for the line to take them.
    std::deque<std::pair<std::size_t, QByteArray>> outbox_;
    qint64 waitingBytes_ = 0;  // made and not yet sent: in the outbox or in their delay
    qint64 dropped_ = 0;
    QTimer drain_;
};
