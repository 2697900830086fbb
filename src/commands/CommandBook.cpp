// SPDX-License-Identifier: MIT
#include "commands/CommandBook.h"

#include "base/ErrorReport.h"
#include "base/Prompts.h"

#include <QSet>

CommandBook::CommandBook(const QString &file, QObject *parent) : QObject(parent), store_(file) {
    list_ = store_.Load();
}

// A failure of the save is said once per change, and the change stays for
// the run: the window goes on showing what the user did.
void CommandBook::Changed(bool groups) {
    try {
        store_.Save(list_);
    } catch (const Failure &f) {
        ShowError(f.Message());
    }
    emit changed();
    if (groups) emit groupsChanged();
}

void CommandBook::AddGroup(const QString &name) {
    CommandGroup g;
    g.name = name;
    list_.groups.append(g);
    Changed(true);
}

void CommandBook::RenameGroup(int g, const QString &name) {
    list_.groups[g].name = name;
    Changed(true);
}

void CommandBook::SetGroupRun(int g, int repeat, bool runOnOpen) {
    CommandGroup &group = list_.groups[g];
    if (group.repeat == repeat && group.runOnOpen == runOnOpen) return;
    group.repeat = repeat;
    group.runOnOpen = runOnOpen;
    Changed(false);
}

void CommandBook::DeleteGroup(int g) {
    deleted_ = Deleted{Deleted::Group, g, g, {}, list_.groups.takeAt(g), {}};
    Changed(true);
}

CommandBook::Appended CommandBook::Append(CommandList more) {
    Appended left;
    QSet<QString> keys;
    for (const CommandGroup &g : list_.groups)
        for (const CommandEntry &e : g.entries)
            if (!e.key.isEmpty()) keys.insert(e.key);
    for (CommandGroup &g : more.groups) {
        for (CommandEntry &e : g.entries) {
            if (e.key.isEmpty()) continue;
            if (keys.contains(e.key)) {
                left.keysTaken += QStringLiteral("%1 \"%2\"").arg(e.key, e.name);
                e.key.clear();
            } else {
                keys.insert(e.key);
            }
        }
    }
    const qsizetype had = list_.rules.size();
    for (const ReplyRule &r : more.rules) {
        if (list_.rules.contains(r)) ++left.rulesSkipped;
        else list_.rules.append(r);
    }
    list_.groups.append(more.groups);
    if (!more.groups.isEmpty() || list_.rules.size() != had) Changed(!more.groups.isEmpty());
    return left;
}

void CommandBook::InsertEntry(int g, int at, const CommandEntry &entry) {
    list_.groups[g].entries.insert(at, entry);
    Changed(false);
}

void CommandBook::ReplaceEntry(int g, int e, const CommandEntry &entry) {
    list_.groups[g].entries[e] = entry;
    Changed(false);
}

void CommandBook::DeleteEntry(int g, int e) {
    deleted_ = Deleted{Deleted::Entry, g, e, list_.groups[g].entries.takeAt(e), {}, {}};
    Changed(false);
}

void CommandBook::MoveEntry(int g, int from, int to) {
    if (from == to) return;
    list_.groups[g].entries.move(from, to);
    Changed(false);
}

void CommandBook::InsertRule(int at, const ReplyRule &rule) {
    list_.rules.insert(at, rule);
    Changed(false);
}

void CommandBook::ReplaceRule(int r, const ReplyRule &rule) {
    list_.rules[r] = rule;
    Changed(false);
}

void CommandBook::DeleteRule(int r) {
    deleted_ = Deleted{Deleted::Rule, -1, r, {}, {}, list_.rules.takeAt(r)};
    Changed(false);
}

void CommandBook::MoveRule(int from, int to) {
    if (from == to) return;
    list_.rules.move(from, to);
    Changed(false);
}

// Put back at its place, or at the end when what was before it went too.
int CommandBook::UndoDelete() {
    if (!deleted_) return -1;
    const Deleted d = std::move(*deleted_);
    deleted_.reset();
    switch (d.kind) {
    case Deleted::Entry: {
        if (d.group >= list_.groups.size()) return -1;
        QList<CommandEntry> &entries = list_.groups[d.group].entries;
        entries.insert(std::min<qsizetype>(d.index, entries.size()), d.entry);
        Changed(false);
        return d.group;
    }
    case Deleted::Group: {
        const int at = int(std::min<qsizetype>(d.index, list_.groups.size()));
        list_.groups.insert(at, d.wholeGroup);
        Changed(true);
        return at;
    }
    case Deleted::Rule:
        list_.rules.insert(std::min<qsizetype>(d.index, list_.rules.size()), d.rule);
        Changed(false);
        return -1;
    }
    return -1;
}

std::optional<std::pair<int, int>> CommandBook::EntryOfKey(const QString &key) const {
    if (key.isEmpty()) return std::nullopt;
    for (int g = 0; g < list_.groups.size(); ++g)
        for (int e = 0; e < list_.groups[g].entries.size(); ++e)
            if (list_.groups[g].entries[e].key == key) return std::pair{g, e};
    return std::nullopt;
}
