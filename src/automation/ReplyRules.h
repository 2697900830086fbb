// SPDX-License-Identifier: MIT
#pragma once

#include "automation/Pattern.h"
#include "receive/LineStamps.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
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
// gap); each enabled rule whose pattern a unit holds sends its reply, after
// its delay. A rule fires at most once a unit. Text and hex rules fire as soon
// as the unit holds their pattern (the whole unit could not say otherwise);
// a regex waits for the unit's end, which for a frame is the gap with nothing
// new, timed here so the last frame is not held until more bytes come.
//
// Only what arrives is matched. What comes back at once exactly as it was
// sent (a far end that echoes) is the program's own and is not matched
// either: a reply that matches its own pattern does not loop.
class ReplyRules : public QObject {
    Q_OBJECT
public:
    // What comes back as sent has this long to begin, and each piece of it
    // this long after the last.
    static constexpr int kEchoWindowMs = 50;

    explicit ReplyRules(QObject *parent = nullptr);

    // Where replies go (the wiring: the send path, as automatic replies). A
    // Failure it throws makes failed().
    std::function<void(const QByteArray &bytes)> send;
    // The gap that ends a frame, in ms, as the display frames (0: lines).
    std::function<int()> frameGapMs;

    // Once-rules are armed again, and replies still waiting are dropped.
    void SetRules(std::vector<AutoReplyRule> rules);
    const std::vector<AutoReplyRule> &Rules() const { return rules_; }
    // A once-rule that fired is no longer armed.
    bool Armed(int rule) const { return armed_.at(std::size_t(rule)); }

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

private:
    void Take(QByteArrayView bytes, TakenAt at);
    QByteArray WithoutEcho(const QByteArray &bytes);
    void ReleaseEcho();
    void AppendToUnit(QByteArrayView bytes);
    void MatchEarly();
    void EndUnit();
    void Fire(std::size_t rule, const QStringList &captures);
    void Deliver(std::size_t rule, const QByteArray &bytes);

    std::vector<AutoReplyRule> rules_;
    std::vector<bool> armed_;
    std::vector<bool> firedInUnit_;
    QByteArray unit_;
    qsizetype scanned_ = 0;  // the unit's bytes the early rules searched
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
};
