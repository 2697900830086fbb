// SPDX-License-Identifier: MIT
#include "commands/CommandWindow.h"

#include "base/ErrorReport.h"
#include "base/Options.h"
#include "base/OwnWindow.h"
#include "base/Prompts.h"
#include "commands/CommandBook.h"
#include "commands/CommandWindowParts.h"
#include "log/SaveDisplay.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace CommandWindowParts;

namespace {

template <class Handler>
void OnClick(QPushButton *button, QObject *owner, Handler h) {
    QObject::connect(button, &QPushButton::clicked, owner, [h] { Guarded(h); });
}

// The name of the key an entry may send on, or "" for any other key.
QString KeyName(const QKeyEvent *k) {
    const Qt::KeyboardModifiers mods = k->modifiers() & ~Qt::KeypadModifier;
    const int key = k->key();
    if (mods == Qt::NoModifier && key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    if (mods == Qt::ControlModifier && key >= Qt::Key_1 && key <= Qt::Key_9)
        return QStringLiteral("Ctrl+%1").arg(key - Qt::Key_0);
    return {};
}

}  // namespace

CommandWindow::CommandWindow(CommandBook &book, SendPath &path, std::function<const TextCodec &()> codec,
                             Options &options, QWidget *mainWindow)
    : QWidget(mainWindow, Qt::Window),
      book_(book),
      path_(path),
      codec_(std::move(codec)),
      options_(options),
      mainWindow_(mainWindow) {
    setWindowTitle(kTitle);
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto *layout = new QVBoxLayout(this);
    problem = new QLabel(this);
    problem->setWordWrap(true);
    problem->setStyleSheet(QStringLiteral("color: #b00000"));
    problem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(problem);

    sections = new QTabWidget(this);
    layout->addWidget(sections);
    sections->addTab(MakeCommandsPage(), QStringLiteral("命令"));
    sections->addTab(MakeRulesPage(), QStringLiteral("自动回复"));
    ConnectControls();

    BuildGroups();
    FillRules();
    ShowProblem();
    resize(720, 420);
}

void CommandWindow::ConnectControls() {
    OnClick(addEntry, this, [this] { AddEntryClick(); });
    OnClick(editEntry, this, [this] { EditEntryClick(); });
    OnClick(duplicateEntry, this, [this] { DuplicateEntryClick(); });
    OnClick(deleteEntry, this, [this] { DeleteEntryClick(); });
    OnClick(undo, this, [this] { UndoClick(); });
    OnClick(moveUp, this, [this] { MoveEntry(-1); });
    OnClick(moveDown, this, [this] { MoveEntry(1); });
    OnClick(addGroup, this, [this] { AddGroupClick(); });
    OnClick(renameGroup, this, [this] { RenameGroupClick(); });
    OnClick(deleteGroup, this, [this] { DeleteGroupClick(); });
    OnClick(exportList, this, [this] { ExportClick(); });
    OnClick(importList, this, [this] { ImportClick(); });
    OnClick(run, this, [this] {
        if (CurrentGroup() >= 0) emit runRequested(CurrentGroup());
    });
    OnClick(stop, this, [this] { emit stopRequested(); });
    OnClick(addRule, this, [this] { AddRuleClick(); });
    OnClick(editRule, this, [this] { EditRuleClick(); });
    OnClick(deleteRule, this, [this] { DeleteRuleClick(); });
    connect(rules_, &QTreeWidget::currentItemChanged, this, [this] { ShowButtons(); });
    connect(rules_, &QTreeWidget::itemDoubleClicked, this, [this] { Guarded([this] { EditRuleClick(); }); });
    connect(repeat, &QSpinBox::valueChanged, this, [this](int) {
        Guarded([this] {
            if (CurrentGroup() >= 0) book_.SetGroupRun(CurrentGroup(), repeat->value(), runOnOpen->isChecked());
        });
    });
    connect(runOnOpen, &QCheckBox::clicked, this, [this] {
        Guarded([this] {
            if (CurrentGroup() >= 0) book_.SetGroupRun(CurrentGroup(), repeat->value(), runOnOpen->isChecked());
        });
    });
    connect(groups, &QTabWidget::currentChanged, this, [this] {
        ShowGroupRun();
        ShowButtons();
    });
    auto *undoKey = new QShortcut(QKeySequence::Undo, this);
    connect(undoKey, &QShortcut::activated, this, [this] { Guarded([this] { UndoClick(); }); });

    // An entry's key sends it from this window and from the main window,
    // once whatever has the focus there has let the key go by.
    installEventFilter(this);
    if (mainWindow_) mainWindow_->installEventFilter(this);

    connect(&book_, &CommandBook::changed, this, [this] {
        ShowProblem();
        ShowButtons();
    });
    // The program may end with the window open: its place is kept then too.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (isVisible()) options_.SetCommandWindowGeometry(saveGeometry());
    });
}

CommandWindow::~CommandWindow() = default;

void CommandWindow::AddEntry(QMenu *menu) {
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("命令列表(&O)...")), &QAction::triggered, this,
            [this] { Guarded([this] { Open(); }); });
}

void CommandWindow::Open() { ShowOwnWindow(*this, mainWindow_, options_.CommandWindowGeometry(), placed_); }

void CommandWindow::closeEvent(QCloseEvent *event) {
    options_.SetCommandWindowGeometry(saveGeometry());
    if (runningGroup_ >= 0) emit stopRequested();
    QWidget::closeEvent(event);
}

bool CommandWindow::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress && (watched == this || watched == mainWindow_)) {
        const QString name = KeyName(static_cast<QKeyEvent *>(event));
        if (const auto at = book_.EntryOfKey(name)) {
            Guarded([&] { SendEntry(at->first, at->second); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CommandWindow::ShowProblem() {
    QString text = book_.Store().Problem();
    if (!book_.Store().MovedAside().isEmpty())
        text = QStringLiteral("无法读取的命令列表文件已改名为 %1").arg(QDir::toNativeSeparators(book_.Store().MovedAside()));
    problem->setText(text);
    problem->setVisible(!text.isEmpty());
}

void CommandWindow::ShowButtons() {
    const bool group = CurrentGroup() >= 0;
    const bool entry = CurrentEntry() >= 0;
    addEntry->setEnabled(true);
    for (QPushButton *b : {editEntry, duplicateEntry, deleteEntry, moveUp, moveDown}) b->setEnabled(entry);
    for (QPushButton *b : {renameGroup, deleteGroup, run}) b->setEnabled(group);
    repeat->setEnabled(group);
    runOnOpen->setEnabled(group);
    undo->setEnabled(book_.CanUndoDelete());
    editRule->setEnabled(CurrentRule() >= 0);
    deleteRule->setEnabled(CurrentRule() >= 0);
}

void CommandWindow::UndoClick() {
    if (!book_.CanUndoDelete()) return;
    const int groupsBefore = int(book_.List().groups.size());
    const int g = book_.UndoDelete();
    if (book_.List().groups.size() != groupsBefore) BuildGroups();
    else if (g >= 0) FillGroup(g);
    FillRules();
    if (g >= 0) SetCurrentGroup(g);
    ShowButtons();
}

void CommandWindow::ExportClick() {
    const std::optional<QString> path = ActivePrompts().saveFile(
        FileRequest{QStringLiteral("JSON Files(*.json)|*.json"), QStringLiteral("commands.json"), QStringLiteral("json")});
    if (!path) return;
    WriteWholeFile(*path, WriteCommandList(book_.List()).toStdString());
}

void CommandWindow::ImportClick() {
    const std::optional<QString> path =
        ActivePrompts().openFile(FileRequest{QStringLiteral("JSON Files(*.json)|*.json"), QString(), QString()});
    if (!path) return;
    QFile file(*path);
    QString why;
    std::optional<CommandList> list;
    if (!file.open(QIODevice::ReadOnly)) why = file.errorString();
    else list = ReadCommandList(file.readAll(), &why);
    if (!list) throw Failure(QStringLiteral("无法导入 %1:\n%2").arg(QDir::toNativeSeparators(*path), why));
    const int first = int(book_.List().groups.size());
    const CommandBook::Appended left = book_.Append(std::move(*list));
    BuildGroups();
    FillRules();
    if (first < groups->count()) SetCurrentGroup(first);
    QStringList said;
    if (!left.keysTaken.isEmpty())
        said += QStringLiteral("这些命令的按键已被占用, 导入时不带按键: %1").arg(left.keysTaken.join(QStringLiteral(", ")));
    if (left.rulesSkipped)
        said += QStringLiteral("跳过了 %1 条与已有规则相同的规则").arg(left.rulesSkipped);
    if (!said.isEmpty()) ShowMessage(said.join(QLatin1Char('\n')), kTitle);
}
