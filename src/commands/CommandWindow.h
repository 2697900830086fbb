// SPDX-License-Identifier: MIT
#pragma once

#include "commands/CommandDialogs.h"

#include <QHash>
#include <QWidget>

#include <functional>

class CommandBook;
class CommandTable;
class Options;
class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;
class SendPath;
class TextCodec;

// "命令列表": the groups of entries as tabs, each entry a row with its own
// send button, and the automatic-reply rules. It keeps the list in the book
// (saved on every change); closing it keeps the list and stops a sequence.
//
// Sequences are run by CommandAutomation: the window asks with runRequested and
// stopRequested and shows what it is told with ShowRunning and ShowStep.
//
// CommandWindow.cpp holds the window, its keys and the list's files;
// CommandWindowCommands.cpp the commands page; CommandWindowRules.cpp the rules.
class CommandWindow : public QWidget {
    Q_OBJECT
public:
    CommandWindow(CommandBook &book, SendPath &path, std::function<const TextCodec &()> codec, Options &options,
                  QWidget *mainWindow);
    ~CommandWindow() override;

    // "命令列表(&O)..." for the send box's context menu.
    void AddEntry(QMenu *menu);
    void Open();

    // Sends entry e of group g as its button does; a script entry is
    // handed to runScript with its path.
    void SendEntry(int g, int e);
    std::function<void(const QString &path)> runScript;
    // The pattern check the editors use before OK; by default any pattern
    // that is not empty passes.
    void SetPatternCheck(PatternCheck check) { checkPattern_ = std::move(check); }

    int CurrentGroup() const;
    void SetCurrentGroup(int g);
    // The table of group g's entries.
    QTreeWidget *Table(int g) const;
    QTreeWidget *Rules() const { return rules_; }

    // The sequence of group g runs (its step at step) or none does (g = -1).
    void ShowRunning(int g, int step = -1);
    // What step did, e.g. "已发送", "匹配 (12 ms)", "超时".
    void ShowStep(int g, int step, const QString &result);
    // What went wrong with the rules (a pattern, a reply), under them; empty hides it.
    void ShowRuleProblem(const QString &text);
    // What the rules ran into while they answered (replies dropped, a rule
    // paused or cut short), under them; empty hides it.
    void ShowRuleNote(const QString &text);

    // Controls, for the keys a user presses and for tests.
    QTabWidget *sections, *groups;
    QLabel *problem;
    QPushButton *addEntry, *editEntry, *duplicateEntry, *deleteEntry, *undo, *moveUp, *moveDown;
    QPushButton *addGroup, *renameGroup, *deleteGroup, *exportList, *importList;
    QPushButton *run, *stop;
    QSpinBox *repeat;
    QCheckBox *runOnOpen;
    QPushButton *addRule, *editRule, *deleteRule;
    QLabel *rulesStatus, *rulesNote;

    void AddEntryClick();
    void EditEntryClick();
    void DuplicateEntryClick();
    void DeleteEntryClick();
    void UndoClick();
    void MoveEntry(int by);
    void AddGroupClick();
    void RenameGroupClick();
    void DeleteGroupClick();
    void ExportClick();
    void ImportClick();
    void AddRuleClick();
    void EditRuleClick();
    void DeleteRuleClick();

signals:
    void runRequested(int group);
    void stopRequested();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *MakeCommandsPage();
    QWidget *MakeRulesPage();
    void ConnectControls();
    void BuildGroups();
    void FillGroup(int g);
    void FillRules();
    void ShowGroupRun();
    void ShowProblem();
    void ShowButtons();
    int CurrentEntry() const;
    int CurrentRule() const;
    void SelectEntry(int g, int e);
    void OpenEntryDialog(int g, int e, const CommandEntry &start, bool insert);
    void OpenRuleDialog(int r, const ReplyRule &start, bool insert);

    CommandBook &book_;
    SendPath &path_;
    std::function<const TextCodec &()> codec_;
    Options &options_;
    QWidget *mainWindow_;
    QTreeWidget *rules_;
    PatternCheck checkPattern_;
    bool placed_ = false;
    int runningGroup_ = -1, runningStep_ = -1;
    QHash<int, QHash<int, QString>> results_;  // group → step → what it did
};
