// SPDX-License-Identifier: MIT
#pragma once

#include "commands/CommandList.h"
#include "commands/CommandStore.h"

#include <QObject>

#include <optional>

// The list the program holds and its file: every change is saved at once.
// A failed save is reported and the change stays for the run.
class CommandBook : public QObject {
    Q_OBJECT
public:
    explicit CommandBook(const QString &file, QObject *parent = nullptr);

    const CommandList &List() const { return list_; }
    const CommandStore &Store() const { return store_; }
    const CommandGroup &Group(int g) const { return list_.groups[g]; }

    void AddGroup(const QString &name);
    void RenameGroup(int g, const QString &name);
    void SetGroupRun(int g, int repeat, bool runOnOpen);
    void DeleteGroup(int g);
    // What an append left out: one key, one entry, and no rule twice.
    struct Appended {
        QStringList keysTaken;  // the entries that came without their key: "F5 \"AT\""
        int rulesSkipped = 0;   // identical to one already there
    };
    // Appends the groups and rules; what is there stays. An entry whose key
    // is taken comes without it; a rule already there is not added again.
    Appended Append(CommandList more);

    void InsertEntry(int g, int at, const CommandEntry &entry);
    void ReplaceEntry(int g, int e, const CommandEntry &entry);
    void DeleteEntry(int g, int e);
    void MoveEntry(int g, int from, int to);

    void InsertRule(int at, const ReplyRule &rule);
    void ReplaceRule(int r, const ReplyRule &rule);
    void DeleteRule(int r);
    void MoveRule(int from, int to);

    // The last delete (an entry, a group or a rule) put back where it was.
    bool CanUndoDelete() const { return deleted_.has_value(); }
    // Which group the undo put something into (or back), -1 for a rule.
    int UndoDelete();

    // The entry a key sends, first in list order; nothing when no entry has it.
    std::optional<std::pair<int, int>> EntryOfKey(const QString &key) const;

signals:
    // The list changed; groupsChanged too when groups came, went or were renamed.
    void changed();
    void groupsChanged();

private:
    void Changed(bool groups);

    CommandStore store_;
    CommandList list_;
    struct Deleted {
        enum Kind { Entry, Group, Rule } kind;
        int group, index;
        CommandEntry entry;
        CommandGroup wholeGroup;
        ReplyRule rule;
    };
    std::optional<Deleted> deleted_;
};
