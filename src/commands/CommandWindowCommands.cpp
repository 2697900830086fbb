// SPDX-License-Identifier: MIT
// The commands page: the groups' tabs, their entries and the sequence.
#include "commands/CommandWindow.h"

#include "base/ErrorReport.h"
#include "base/Prompts.h"
#include "commands/CommandBook.h"
#include "commands/CommandSend.h"
#include "commands/CommandWindowParts.h"
#include "text/TextCodec.h"

#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace CommandWindowParts;

namespace {

// Shows the command book as one tab per group and turns clicks, keys and drops into sends or edits
// of the book. The book owns order and content and the tables only mirror it, so an edit goes to
// book_ first, then FillGroup or BuildGroups redraws and SelectEntry sets the selection. Groups,
// entries, stored results and the running mark are tied together by plain indexes, so a change
// that shifts rows or tabs affects them all. CommandTable and SendButtonDelegate know nothing of
// the book: they call back through functions that BuildGroups sets.
const QString kSend = QStringLiteral("发送");
// The order must match the header labels and the strings FillGroup gives each item. SendButton
// stays last because the loops that set bold run from Name to Result.
enum Column { Name, Content, Note, Key, Result, SendButton };

// The send column: a button drawn in each row, pressed by a click on it.
class SendButtonDelegate : public QStyledItemDelegate {
public:
    std::function<void(int row)> pressed;
    using QStyledItemDelegate::QStyledItemDelegate;

    // The base class is not called, so no item text or selection is drawn here. A cell of 60 by 20
    // pixels gets a button of 56 by 18.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &) const override {
        QStyleOptionButton button;
        button.rect = option.rect.adjusted(2, 1, -2, -1);
        button.text = kSend;
        button.state = QStyle::State_Enabled | QStyle::State_Raised;
        const QWidget *w = option.widget;
        (w ? w->style() : QApplication::style())->drawControl(QStyle::CE_PushButton, &button, painter, w);
    }
    // FillGroup gives this column no text, so the width comes from the caption plus 24 pixels.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setWidth(option.fontMetrics.horizontalAdvance(kSend) + 24);
        return s;
    }
    // Acts on the release of the left button inside the cell. Everything else returns false and
    // stays with the view.
    bool editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto *m = static_cast<QMouseEvent *>(event);
            if (m->button() == Qt::LeftButton && option.rect.contains(m->position().toPoint()) && pressed) {
                const int row = index.row();
                Guarded([&] { pressed(row); });
                return true;
            }
        }
        return false;
    }
};

}  // namespace

// One group's entries: rows moved by drag or by Ctrl+Up / Ctrl+Down, Delete
// deletes, Enter or a double click sends.
class CommandTable : public QTreeWidget {
public:
    // Here to is the row's final index, counted after it has left from. dropEvent and the key
    // handler both keep to this.
    std::function<void(int from, int to)> move;
    std::function<void(int row)> send;
    std::function<void()> remove;

    explicit CommandTable(QWidget *parent) : QTreeWidget(parent) {
        setRootIsDecorated(false);
        setUniformRowHeights(true);
        // With a single selection the dragged row is the current one, which dropEvent relies on to
        // find from.
        setSelectionMode(QAbstractItemView::SingleSelection);
        setDragDropMode(QAbstractItemView::InternalMove);
        setDefaultDropAction(Qt::MoveAction);
        setHeaderLabels({QStringLiteral("名称"), QStringLiteral("内容"), QStringLiteral("选项"), QStringLiteral("按键"),
                         QStringLiteral("结果"), kSend});
        // The last column is the button, so the spare width goes to the content column instead.
        header()->setStretchLastSection(false);
        header()->setSectionResizeMode(Content, QHeaderView::Stretch);
        connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item, int column) {
            // Releases in the button column already send through the delegate, so a double click
            // there must not send again.
            if (column != SendButton && send) Guarded([&] { send(indexOfTopLevelItem(item)); });
        });
    }

protected:
    void keyPressEvent(QKeyEvent *e) override {
        // Enter on the keypad carries the keypad modifier. Without masking it, that key would fail
        // the test for no modifiers below.
        const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
        const int row = currentItem() ? indexOfTopLevelItem(currentItem()) : -1;
        // The key is taken even when the row is at an end or none is current, so the base class
        // never moves the current item on it.
        if (mods == Qt::ControlModifier && (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down)) {
            const int to = row + (e->key() == Qt::Key_Up ? -1 : 1);
            if (row >= 0 && to >= 0 && to < topLevelItemCount() && move) Guarded([&] { move(row, to); });
            return;
        }
        if (mods == Qt::NoModifier && e->key() == Qt::Key_Delete && row >= 0 && remove) return Guarded(remove);
        if (mods == Qt::NoModifier && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && row >= 0 && send)
            return Guarded([&] { send(row); });
        QTreeWidget::keyPressEvent(e);
    }

    // The list is the book's: the drop asks it to move the row, and the
    // table is filled again from it, instead of moving its own items.
    void dropEvent(QDropEvent *e) override {
        // A drag that ends as a move makes the source view remove the dragged row. Ignoring the
        // action prevents that, as the table has been refilled by then.
        e->setDropAction(Qt::IgnoreAction);
        e->accept();
        // The base handler is not called, so its tidying is done here: scrolling stops, the
        // dragging state ends and the repaint wipes the drop indicator.
        stopAutoScroll();
        setState(NoState);
        viewport()->update();
        if (e->source() != this || !currentItem() || !move) return;
        const int from = indexOfTopLevelItem(currentItem());
        const QModelIndex at = indexAt(e->position().toPoint());
        // This is first a gap between rows, then a final index. Row 1 dropped below row 3 gives 3,
        // then 4, then 3 once row 1 is taken out. Row 3 dropped above row 1 stays at 1. Empty
        // space means the end, and a drop on the row itself comes out equal to from and does
        // nothing.
        int to = at.isValid() ? at.row() : topLevelItemCount();
        if (at.isValid() && dropIndicatorPosition() == QAbstractItemView::BelowItem) ++to;
        if (to > from) --to;
        if (to != from) Guarded([&] { move(from, to); });
    }
};

// The command page: the groups' tabs, the entries' buttons, the sequence.
QWidget *CommandWindow::MakeCommandsPage() {
    auto *commands = new QWidget(sections);
    auto *commandsLayout = new QVBoxLayout(commands);
    groups = new QTabWidget(commands);
    // A tab's index is its group's index in the book, so tabs must not be dragged about.
    groups->setMovable(false);
    commandsLayout->addWidget(groups);
    auto *entryRow = new QHBoxLayout;
    addEntry = AddButton(QStringLiteral("添加(&A)..."), commands, entryRow);
    editEntry = AddButton(QStringLiteral("修改(&M)..."), commands, entryRow);
    duplicateEntry = AddButton(QStringLiteral("复制(&C)"), commands, entryRow);
    deleteEntry = AddButton(QStringLiteral("删除(&D)"), commands, entryRow);
    undo = AddButton(QStringLiteral("撤销删除(&U)"), commands, entryRow);
    moveUp = AddButton(QStringLiteral("上移"), commands, entryRow);
    moveDown = AddButton(QStringLiteral("下移"), commands, entryRow);
    moveUp->setToolTip(QStringLiteral("Ctrl+Up"));
    moveDown->setToolTip(QStringLiteral("Ctrl+Down"));
    entryRow->addStretch();
    commandsLayout->addLayout(entryRow);

    auto *groupRow = new QHBoxLayout;
    addGroup = AddButton(QStringLiteral("新建组(&G)..."), commands, groupRow);
    renameGroup = AddButton(QStringLiteral("重命名组(&R)..."), commands, groupRow);
    deleteGroup = AddButton(QStringLiteral("删除组(&L)"), commands, groupRow);
    groupRow->addStretch();
    exportList = AddButton(QStringLiteral("导出(&E)..."), commands, groupRow);
    importList = AddButton(QStringLiteral("导入(&I)..."), commands, groupRow);
    commandsLayout->addLayout(groupRow);

    auto *runRow = new QHBoxLayout;
    run = AddButton(QStringLiteral("运行"), commands, runRow);
    stop = AddButton(QStringLiteral("停止"), commands, runRow);
    auto *repeatLabel = new QLabel(QStringLiteral("重复次数(&N):"), commands);
    repeat = new QSpinBox(commands);
    repeat->setRange(0, 1'000'000'000);
    // The spin box shows this text at its minimum, so a repeat of 0 reads as running until
    // stopped.
    repeat->setSpecialValueText(QStringLiteral("直到停止"));
    repeatLabel->setBuddy(repeat);
    runRow->addWidget(repeatLabel);
    runRow->addWidget(repeat);
    runOnOpen = new QCheckBox(QStringLiteral("打开串口时运行(&P)"), commands);
    runRow->addWidget(runOnOpen);
    runRow->addStretch();
    commandsLayout->addLayout(runRow);
    return commands;
}

// A script goes to the runScript callback, trimmed, and is dropped if none is set. Other formats
// are sent with the codec that codec_ returns at that moment. Both indexes must be valid.
void CommandWindow::SendEntry(int g, int e) {
    const CommandEntry &entry = book_.Group(g).entries.at(e);
    if (entry.payload.format == PayloadFormat::Script) {
        if (runScript) runScript(entry.payload.content.trimmed());
        return;
    }
    SendPayload(path_, entry.payload, codec_());
}

int CommandWindow::CurrentGroup() const { return groups->currentIndex(); }
void CommandWindow::SetCurrentGroup(int g) { groups->setCurrentIndex(g); }

// The cast is unchecked and relies on BuildGroups adding only CommandTable pages. An index out of
// range gives null, so callers such as CurrentEntry rule out -1 first.
QTreeWidget *CommandWindow::Table(int g) const { return static_cast<QTreeWidget *>(groups->widget(g)); }

// Gives -1 both without a group and without a current row, so callers need only test the entry.
int CommandWindow::CurrentEntry() const {
    const int g = CurrentGroup();
    if (g < 0) return -1;
    QTreeWidget *t = Table(g);
    return t->currentItem() ? t->indexOfTopLevelItem(t->currentItem()) : -1;
}

// A bad group is ignored. A bad entry, such as the -1 left after deleting the last one, still
// switches the tab and updates the buttons.
void CommandWindow::SelectEntry(int g, int e) {
    if (g < 0 || g >= groups->count()) return;
    SetCurrentGroup(g);
    QTreeWidget *t = Table(g);
    if (e >= 0 && e < t->topLevelItemCount()) t->setCurrentItem(t->topLevelItem(e));
    ShowButtons();
}

void CommandWindow::BuildGroups() {
    // Read before the tabs go, since removing them changes the current index.
    const int current = CurrentGroup();
    while (groups->count() > 0) {
        QWidget *w = groups->widget(0);
        groups->removeTab(0);
        // removeTab only takes the page out of the widget, so the table has to be deleted
        // separately.
        delete w;
    }
    for (int g = 0; g < book_.List().groups.size(); ++g) {
        auto *table = new CommandTable(groups);
        auto *buttons = new SendButtonDelegate(table);
        table->setItemDelegateForColumn(SendButton, buttons);
        // The group of a table is its tab's index when it acts.
        auto group = [this, table] { return groups->indexOf(table); };
        buttons->pressed = [this, group](int row) { SendEntry(group(), row); };
        table->send = [this, group](int row) { SendEntry(group(), row); };
        table->move = [this, group](int from, int to) {
            const int g = group();
            book_.MoveEntry(g, from, to);
            FillGroup(g);
            SelectEntry(g, to);
        };
        table->remove = [this] { DeleteEntryClick(); };
        connect(table, &QTreeWidget::currentItemChanged, this, [this] { ShowButtons(); });
        groups->addTab(table, book_.Group(g).name);
        // Must follow addTab, because FillGroup finds the table and sets the caption through the
        // tab index.
        FillGroup(g);
    }
    // From no tabs, -1 becomes 0; with the last of three groups deleted, 2 becomes 1. The count is
    // tested first because clamp needs an upper bound not below the lower.
    if (groups->count() > 0) groups->setCurrentIndex(std::clamp(current, 0, groups->count() - 1));
    ShowGroupRun();
    ShowButtons();
}

// Keeps the current row by index, not by entry, so callers that insert or move an entry call
// SelectEntry afterwards.
void CommandWindow::FillGroup(int g) {
    QTreeWidget *t = Table(g);
    const int current = t->currentItem() ? t->indexOfTopLevelItem(t->currentItem()) : -1;
    t->setUpdatesEnabled(false);
    t->clear();
    QList<QTreeWidgetItem *> items;
    const QList<CommandEntry> &entries = book_.Group(g).entries;
    items.reserve(entries.size());
    // A group or step without a result yields an empty string here, not an error.
    const QHash<int, QString> results = results_.value(g);
    for (int e = 0; e < entries.size(); ++e) {
        const CommandEntry &entry = entries[e];
        auto *item = new QTreeWidgetItem(
            {entry.name, OneLine(entry.payload.content), PayloadNote(entry.payload), entry.key, results.value(e)});
        // Rows do not accept drops onto themselves, so the indicator falls above or below a row,
        // which is what dropEvent tests.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
        // ShowRunning touches only rows whose mark changes, so a refill during a run has to
        // restore the bold itself.
        if (g == runningGroup_ && e == runningStep_) {
            QFont bold = item->font(Name);
            bold.setBold(true);
            for (int c = Name; c <= Result; ++c) item->setFont(c, bold);
        }
        items.append(item);
    }
    t->addTopLevelItems(items);
    if (current >= 0 && current < items.size()) t->setCurrentItem(items[current]);
    t->setUpdatesEnabled(true);
    groups->setTabText(g, book_.Group(g).name);
}

void CommandWindow::ShowGroupRun() {
    const int g = CurrentGroup();
    // Showing another group's values must not look like an edit by the user, so the change signals
    // are held back.
    const QSignalBlocker a(repeat), b(runOnOpen);
    repeat->setValue(g >= 0 ? book_.Group(g).repeat : 1);
    runOnOpen->setChecked(g >= 0 && book_.Group(g).runOnOpen);
}

// For an insert, e is the index the new entry will get; otherwise it is the row to replace. The
// dialog opens without blocking and the book changes only when it is accepted.
void CommandWindow::OpenEntryDialog(int g, int e, const CommandEntry &start, bool insert) {
    auto *dialog = new EntryDialog(start, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->checkPattern = checkPattern_;
    dialog->keyTakenBy = [this, g, e, insert](const QString &key) {
        const auto at = book_.EntryOfKey(key);
        // An empty answer means the key is free. An entry being edited may keep its own key, and
        // an unnamed holder gets a placeholder so it is not mistaken for a free key.
        if (!at || (!insert && at->first == g && at->second == e)) return QString();
        const QString name = book_.Group(at->first).entries[at->second].name;
        return name.isEmpty() ? QStringLiteral("(无名)") : name;
    };
    connect(dialog, &QDialog::accepted, this, [this, dialog, g, e, insert] {
        Guarded([&] {
            // The indexes date from when the dialog opened, so the group is checked again on
            // acceptance, as is the row for a replacement.
            if (g >= book_.List().groups.size()) return;
            if (insert) book_.InsertEntry(g, e, dialog->Entry());
            else if (e < book_.Group(g).entries.size()) book_.ReplaceEntry(g, e, dialog->Entry());
            FillGroup(g);
            SelectEntry(g, e);
        });
    });
    dialog->open();
}

void CommandWindow::AddEntryClick() {
    // A first entry needs a group to go in.
    if (CurrentGroup() < 0) {
        book_.AddGroup(QStringLiteral("命令"));
        BuildGroups();
    }
    const int g = CurrentGroup();
    // Below the current row, so 2 gives 3; with none current, at the end, so 5 entries give 5.
    const int e = CurrentEntry() >= 0 ? CurrentEntry() + 1 : int(book_.Group(g).entries.size());
    OpenEntryDialog(g, e, CommandEntry{}, true);
}

void CommandWindow::EditEntryClick() {
    const int g = CurrentGroup(), e = CurrentEntry();
    if (e < 0) return;
    OpenEntryDialog(g, e, book_.Group(g).entries[e], false);
}

void CommandWindow::DuplicateEntryClick() {
    const int g = CurrentGroup(), e = CurrentEntry();
    if (e < 0) return;
    CommandEntry copy = book_.Group(g).entries[e];
    copy.key.clear();  // a key sends one entry
    book_.InsertEntry(g, e + 1, copy);
    FillGroup(g);
    SelectEntry(g, e + 1);
}

void CommandWindow::DeleteEntryClick() {
    const int g = CurrentGroup(), e = CurrentEntry();
    if (e < 0) return;
    book_.DeleteEntry(g, e);
    // Results are kept by row and the rows below move up, so they are dropped before FillGroup
    // reads them.
    results_.remove(g);
    FillGroup(g);
    // The entry that moved up is selected, or the new last one: deleting row 4 of 0 to 4 selects
    // 3.
    SelectEntry(g, std::min<int>(e, int(book_.Group(g).entries.size()) - 1));
}

void CommandWindow::MoveEntry(int by) {
    const int g = CurrentGroup(), e = CurrentEntry();
    const int to = e + by;
    if (e < 0 || to < 0 || to >= book_.Group(g).entries.size()) return;
    book_.MoveEntry(g, e, to);
    FillGroup(g);
    SelectEntry(g, to);
}

void CommandWindow::AddGroupClick() {
    const std::optional<QString> name = ActivePrompts().input(
        InputRequest{kTitle, QStringLiteral("新组的名称:"), QStringLiteral("组 %1").arg(book_.List().groups.size() + 1)});
    if (!name) return;
    book_.AddGroup(*name);
    BuildGroups();
    SetCurrentGroup(groups->count() - 1);
}

void CommandWindow::RenameGroupClick() {
    const int g = CurrentGroup();
    if (g < 0) return;
    const std::optional<QString> name =
        ActivePrompts().input(InputRequest{kTitle, QStringLiteral("组的名称:"), book_.Group(g).name});
    if (!name) return;
    book_.RenameGroup(g, *name);
    groups->setTabText(g, *name);
}

void CommandWindow::DeleteGroupClick() {
    const int g = CurrentGroup();
    if (g < 0) return;
    // Sent before the group is deleted, while runningGroup_ still matches the book's indexes.
    if (g == runningGroup_) emit stopRequested();
    book_.DeleteGroup(g);
    // Later groups move down by one index, so no group's stored results can be kept.
    results_.clear();
    BuildGroups();
}

// Called for every step: only the rows that change are touched, so a step
// costs the same in a group of a thousand entries as in one of two.
void CommandWindow::ShowRunning(int g, int step) {
    // The old position is kept so its bold can be cleared. A negative g only clears it.
    const int before = runningGroup_, beforeStep = runningStep_;
    runningGroup_ = g;
    runningStep_ = step;
    if (g >= 0 && g != before) {
        results_.remove(g);  // a new run starts with no results
        if (g < groups->count()) {
            QTreeWidget *t = Table(g);
            for (int e = 0; e < t->topLevelItemCount(); ++e) t->topLevelItem(e)->setText(Result, QString());
        }
    }
    const auto bold = [this](int group, int e, bool on) {
        if (group < 0 || group >= groups->count()) return;
        QTreeWidgetItem *item = Table(group)->topLevelItem(e);
        if (!item) return;
        QFont font = item->font(Name);
        font.setBold(on);
        for (int c = Name; c <= Result; ++c) item->setFont(c, font);
    };
    // Clearing comes first, so a step that repeats the same row ends up bold.
    bold(before, beforeStep, false);
    bold(g, step, true);
}

void CommandWindow::ShowStep(int g, int step, const QString &result) {
    // Stored before the tab is checked, so a later FillGroup can still show it.
    results_[g][step] = result;
    if (g < 0 || g >= groups->count()) return;
    QTreeWidget *t = Table(g);
    if (QTreeWidgetItem *item = t->topLevelItem(step)) item->setText(Result, result);
}
