// SPDX-License-Identifier: MIT
#include "commands/CommandAutomation.h"

#include "base/ErrorReport.h"
#include "base/TerminalState.h"
#include "commands/CommandBook.h"
#include "commands/CommandSend.h"
#include "commands/CommandWindow.h"
#include "receive/DisplayFormat.h"
#include "receive/LineStamps.h"
#include "receive/ReceivePath.h"
#include "text/TextCodec.h"
#include "transmit/DecimalSend.h"
#include "transmit/SendPath.h"
#include "transmit/SendRefusal.h"

namespace {

PatternText PatternOf(PatternKind kind, const QString &pattern) {
    return PatternText{PatternText::Kind(int(kind)), pattern};
}

}  // namespace

CommandAutomation::CommandAutomation(CommandBook &book, CommandWindow &window, ReceivePath &receive,
                                     SendPath &path, std::function<const TextCodec &()> codec, QObject *parent)
    : QObject(parent), book_(book), window_(window), path_(path), codec_(std::move(codec)) {
    // A refused reply is the rule's failure, shown under the rules.
    rules_.send = [&path](const QByteArray &bytes) {
        path.Require(SendSource::AutoReply, QStringLiteral("发送回复"));
        path.Send(bytes, SendSource::AutoReply);
    };
    rules_.queued = [&path] { return path.Queued(); };
    rules_.frameGapMs = [&receive] {
        const ReceiveFormatter &f = receive.Formatter();
        return FrameGapFor(Terminal.Show_Type, f.FrameGapMs(), f.Stamps());
    };
    runner_.send = [&path](const QByteArray &bytes) {
        // The port closed under a run: the entry's refusal, as the step's failure.
        path.Require(SendSource::Sequence, QStringLiteral("发送命令"));
        path.Send(bytes, SendSource::Sequence);
    };
    runner_.busy = [&path] { return path.HeldAgainst(SendSource::Sequence); };
    runner_.queued = [&path] { return path.Queued(); };

    // Paused or not, the engines hear every take while they have work.
    receive.Listen(
        [this](const QByteArray &bytes, TakenAt at) {
            if (anyEnabled_) rules_.Feed(bytes, at);
            runner_.Feed(bytes, at);
        },
        [this] { return Listening(); });
    receive.WantAtOnce([this] { return anyEnabled_; });
    // What the program sends itself and the far end echoes is not matched.
    // Replies note their own sends.
    connect(&path, &SendPath::sent, this, [this](QByteArrayView bytes, SendSource source) {
        if (source != SendSource::AutoReply && source != SendSource::Transfer && anyEnabled_) rules_.NoteSent(bytes);
    });

    notes_.setSingleShot(true);
    notes_.setInterval(100);
    connect(&notes_, &QTimer::timeout, this, [this] { Guarded([&] { ShowNotes(); }); });
    const auto note = [this] {
        if (!notes_.isActive()) notes_.start();
    };
    connect(&rules_, &ReplyRules::paused, this, note);
    connect(&rules_, &ReplyRules::cutShort, this, note);
    connect(&rules_, &ReplyRules::dropped, this, note);
    connect(&rules_, &ReplyRules::failed, this, [this](int rule, const QString &message) {
        window_.ShowRuleProblem(QStringLiteral("规则 %1: %2").arg(rule + 1).arg(message));
    });
    connect(&runner_, &SequenceRunner::stepStarted, this, [this](int step, int) { window_.ShowRunning(group_, step); });
    connect(&runner_, &SequenceRunner::stepSent, this, [this](int step) {
        const bool waits = group_ >= 0 && step < book_.Group(group_).entries.size() &&
                           book_.Group(group_).entries[step].wait.has_value();
        window_.ShowStep(group_, step, waits ? QStringLiteral("已发送, 等待回复") : QStringLiteral("已发送"));
    });
    connect(&runner_, &SequenceRunner::stepHeld, this, [this](int step) {
        window_.ShowStep(group_, step, QStringLiteral("等待: %1").arg(path_.HolderText()));
    });
    connect(&runner_, &SequenceRunner::stepMatched, this, [this](int step, int ms) {
        window_.ShowStep(group_, step, QStringLiteral("匹配 (%1 ms)").arg(ms));
    });
    connect(&runner_, &SequenceRunner::stepTimedOut, this, [this](int step) {
        const bool goOn = group_ >= 0 && step < book_.Group(group_).entries.size() &&
                          book_.Group(group_).entries[step].wait &&
                          book_.Group(group_).entries[step].wait->continueOnTimeout;
        window_.ShowStep(group_, step, goOn ? QStringLiteral("超时, 继续") : QStringLiteral("超时, 停止"));
    });
    connect(&runner_, &SequenceRunner::stepFailed, this, [this](int step, const QString &message) {
        window_.ShowStep(group_, step, QStringLiteral("失败: %1").arg(message));
    });
    const auto ended = [this] {
        group_ = -1;
        window_.ShowRunning(-1);
    };
    connect(&runner_, &SequenceRunner::finished, this, ended);
    connect(&runner_, &SequenceRunner::stopped, this, ended);

    connect(&window, &CommandWindow::runRequested, this, &CommandAutomation::Run);
    connect(&window, &CommandWindow::stopRequested, this, &CommandAutomation::Stop);
    window.SetPatternCheck([this](PatternKind kind, const QString &pattern) {
        return Pattern::Compile(PatternOf(kind, pattern), codec_()).Error();
    });
    connect(&book, &CommandBook::changed, this, &CommandAutomation::BuildRules);
    BuildRules();
}

CommandAutomation::~CommandAutomation() = default;

bool CommandAutomation::Running() const { return runner_.Running(); }

bool CommandAutomation::Listening() const { return anyEnabled_ || runner_.Running(); }

// Set again only when the rules changed: a once-rule that fired stays spent
// while the user edits entries.
void CommandAutomation::BuildRules() {
    const QList<ReplyRule> &rules = book_.List().rules;
    if (rulesBuilt_ && rules == built_) return;
    rulesBuilt_ = true;
    built_ = rules;
    const TextCodec &codec = codec_();
    std::vector<AutoReplyRule> made;
    made.reserve(std::size_t(rules.size()));
    QStringList problems;
    anyEnabled_ = false;
    for (int r = 0; r < rules.size(); ++r) {
        const ReplyRule &rule = rules[r];
        AutoReplyRule m;
        m.pattern = Pattern::Compile(PatternOf(rule.kind, rule.pattern), codec);
        m.delayMs = rule.delayMs;
        m.once = rule.once;
        m.enabled = rule.enabled && m.pattern.Valid();
        if (rule.enabled && !m.pattern.Valid())
            problems += QStringLiteral("规则 %1: %2").arg(r + 1).arg(m.pattern.Error());
        // The reply means what an entry's content means, the captures put in first.
        m.reply = [this, reply = rule.reply](const QStringList &captures) -> std::optional<QByteArray> {
            Payload p = reply;
            p.content = ExpandCaptures(reply.content, captures);
            ComposedPayload composed = ComposePayload(p, codec_());
            switch (composed.problem) {
            case ComposedPayload::None: return std::move(composed.bytes);
            case ComposedPayload::NotHex: return std::nullopt;
            case ComposedPayload::NotANumber: throw Failure(QStringLiteral("回复的内容不能发送: 不是合法数字"));
            case ComposedPayload::TooLarge: throw Failure(QStringLiteral("回复的内容不能发送: 数值溢出"));
            case ComposedPayload::IsScript: return std::nullopt;
            }
            return std::nullopt;
        };
        anyEnabled_ = anyEnabled_ || m.enabled;
        made.push_back(std::move(m));
    }
    rules_.SetRules(std::move(made));
    window_.ShowRuleProblem(problems.join(QLatin1Char('\n')));
    ShowNotes();
}

void CommandAutomation::ShowNotes() {
    notes_.stop();
    QStringList notes;
    for (int r = 0; r < int(rules_.Rules().size()); ++r) {
        if (rules_.Paused(r))
            notes += QStringLiteral("规则 %1 连续 %2 次回应了自己刚发出的回复 (对方延迟或改动后回显), 已暂停; "
                                    "修改规则或重新勾选“启用”后恢复")
                         .arg(r + 1)
                         .arg(ReplyRules::kLoopFires + 1);
        if (const int cut = rules_.CutShort(r))
            notes += QStringLiteral("规则 %1 的正则表达式匹配太慢, 被中止 %2 次 (这些行或帧未作匹配)").arg(r + 1).arg(cut);
    }
    if (const qint64 dropped = rules_.Dropped())
        notes += QStringLiteral("%1 次回复因对方未读取而丢弃").arg(dropped);
    window_.ShowRuleNote(notes.join(QLatin1Char('\n')));
}

void CommandAutomation::Run(int g) {
    if (g < 0 || g >= book_.List().groups.size()) return;
    // Refused only for a closed port: while the line is held, the first step waits.
    path_.RequirePort(QStringLiteral("发送命令"));
    const CommandGroup &group = book_.Group(g);
    const TextCodec &codec = codec_();
    std::vector<SequenceStep> steps;
    steps.reserve(std::size_t(group.entries.size()));
    for (const CommandEntry &entry : group.entries) {
        // Refused before anything goes, with the boxes an entry's send shows.
        ComposedPayload composed = ComposePayload(entry.payload, codec);
        switch (composed.problem) {
        case ComposedPayload::NotHex: return SayNotHex();
        case ComposedPayload::NotANumber: return SayBadDecimal(DecimalEntry::NotDigit);
        case ComposedPayload::TooLarge: return SayBadDecimal(DecimalEntry::Overflow);
        case ComposedPayload::IsScript:
            throw Failure(
                QStringLiteral("命令 \"%1\" 是脚本, 不能作为序列的一步; 请用它的 \"发送\" 运行").arg(entry.name));
        case ComposedPayload::None: break;
        }
        SequenceStep step;
        step.bytes = [bytes = std::move(composed.bytes)]() -> std::optional<QByteArray> { return bytes; };
        step.delayMs = entry.delayMs;
        if (entry.wait) {
            step.wait = Pattern::Compile(PatternOf(entry.wait->kind, entry.wait->pattern), codec);
            step.timeoutMs = entry.wait->timeoutMs;
            step.continueOnTimeout = entry.wait->continueOnTimeout;
        }
        steps.push_back(std::move(step));
    }
    runner_.Stop();
    group_ = g;
    const QString error = runner_.Start(std::move(steps), group.repeat);
    if (!error.isEmpty()) {
        group_ = -1;
        throw Failure(error);
    }
}

void CommandAutomation::Stop() { runner_.Stop(); }

void CommandAutomation::PortOpened() {
    // A settings change reopens an open port: the line goes on, a run too.
    rules_.Reset();
    if (open_) return;
    open_ = true;
    runner_.Stop();
    StartOnOpen();
}

void CommandAutomation::PortClosed() {
    open_ = false;
    rules_.Reset();
    runner_.Stop();
}

void CommandAutomation::StartOnOpen() {
    const QList<CommandGroup> &groups = book_.List().groups;
    for (int g = 0; g < groups.size(); ++g)
        if (groups[g].runOnOpen) return Run(g);
}
