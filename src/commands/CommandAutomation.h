// SPDX-License-Identifier: MIT
#pragma once

#include "automation/ReplyRules.h"
#include "automation/SequenceRunner.h"
#include "commands/CommandList.h"

#include <QObject>
#include <QTimer>

#include <functional>

class CommandBook;
class CommandWindow;
class ReceivePath;
class SendPath;
class TextCodec;

// Joins the list to its engines: the book's enabled rules answer what
// arrives, a group's entries run as a sequence when the window asks, and the
// window is told each step's result and each rule's failure.
class CommandAutomation : public QObject {
    Q_OBJECT
public:
    // While another holds path's line (a transfer, a file going out), a
    // sequence's step waits and a reply is refused.
    CommandAutomation(CommandBook &book, CommandWindow &window, ReceivePath &receive, SendPath &path,
                      std::function<const TextCodec &()> codec, QObject *parent = nullptr);
    ~CommandAutomation() override;

    // The port opened from closed: what the line held is gone, and a group
    // marked to run on open starts.
    void PortOpened();
    // The port closed: a running sequence stops, replies waiting are dropped.
    void PortClosed();

    // Runs group g as a sequence. Refused as an entry's send is (port closed,
    // content that cannot be sent), or for a wait pattern that is not valid.
    void Run(int g);
    void Stop();
    bool Running() const;
    int RunningGroup() const { return group_; }
    // The engines, for a bench that times them.
    const SequenceRunner &Runner() const { return runner_; }
    const ReplyRules &Replies() const { return rules_; }

private:
    void BuildRules();
    void ShowNotes();
    void StartOnOpen();
    bool Listening() const;

    CommandBook &book_;
    CommandWindow &window_;
    SendPath &path_;
    std::function<const TextCodec &()> codec_;
    ReplyRules rules_;
    SequenceRunner runner_;
    QTimer notes_;  // the tab's notes, told at most every so often
    QList<ReplyRule> built_;  // the rules the engine has, as the list had them
    bool rulesBuilt_ = false;
    bool anyEnabled_ = false;
    bool open_ = false;
    int group_ = -1;
};
