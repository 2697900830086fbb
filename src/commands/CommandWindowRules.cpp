// SPDX-License-Identifier: MIT
// The automatic-reply page: the rules, their editor and what they ran into.
#include "commands/CommandWindow.h"

#include "base/ErrorReport.h"
#include "commands/CommandBook.h"
#include "commands/CommandWindowParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace CommandWindowParts;

// Builds the automatic-reply page and keeps its table in line with the rules in the book. Adding
// and editing go through a dialog that changes the book only when accepted, deleting acts at once,
// and each then calls FillRules to rebuild the rows. A row's index is its rule's index in the
// book. Two labels under the table hold a problem and a note, and both stay hidden while empty.
// The widget sections must exist before the page is made, as it is the parent.
QWidget *CommandWindow::MakeRulesPage() {
    auto *rulesPage = new QWidget(sections);
    auto *rulesLayout = new QVBoxLayout(rulesPage);
    rules_ = new QTreeWidget(rulesPage);
    rules_->setRootIsDecorated(false);
    rules_->setHeaderLabels({QStringLiteral("启用"), QStringLiteral("匹配方式"), QStringLiteral("收到"),
                             QStringLiteral("回复"), QStringLiteral("选项"), QStringLiteral("延时"),
                             QStringLiteral("一次")});
    rulesLayout->addWidget(rules_);
    rulesStatus = new QLabel(rulesPage);
    rulesStatus->setWordWrap(true);
    rulesStatus->setStyleSheet(QStringLiteral("color: #b00000"));
    rulesStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rulesStatus->hide();
    rulesLayout->addWidget(rulesStatus);
    rulesNote = new QLabel(rulesPage);
    rulesNote->setWordWrap(true);
    rulesNote->setStyleSheet(QStringLiteral("color: #805000"));
    rulesNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rulesNote->hide();
    rulesLayout->addWidget(rulesNote);
    auto *ruleRow = new QHBoxLayout;
    addRule = AddButton(QStringLiteral("添加规则(&W)..."), rulesPage, ruleRow);
    editRule = AddButton(QStringLiteral("修改规则(&Y)..."), rulesPage, ruleRow);
    deleteRule = AddButton(QStringLiteral("删除规则(&X)"), rulesPage, ruleRow);
    ruleRow->addStretch();
    rulesLayout->addLayout(ruleRow);
    return rulesPage;
}

int CommandWindow::CurrentRule() const {
    return rules_->currentItem() ? rules_->indexOfTopLevelItem(rules_->currentItem()) : -1;
}

// The selection is kept by index, so after a deletion the next rule becomes current, and none is
// restored if the last one went.
void CommandWindow::FillRules() {
    const int current = CurrentRule();
    rules_->clear();
    // The order must follow the numeric values of the rule's kind; a value outside the list shows
    // as empty text.
    const QStringList kinds{QStringLiteral("文本"), QStringLiteral("正则"), QStringLiteral("HEX")};
    for (const ReplyRule &r : book_.List().rules) {
        auto *item = new QTreeWidgetItem({r.enabled ? QStringLiteral("是") : QStringLiteral("否"),
                                          kinds.value(int(r.kind)), r.pattern, OneLine(r.reply.content),
                                          PayloadNote(r.reply), QStringLiteral("%1 ms").arg(r.delayMs),
                                          r.once ? QStringLiteral("是") : QStringLiteral("否")});
        rules_->addTopLevelItem(item);
    }
    if (current >= 0 && current < rules_->topLevelItemCount()) rules_->setCurrentItem(rules_->topLevelItem(current));
    ShowButtons();
}

void CommandWindow::OpenRuleDialog(int r, const ReplyRule &start, bool insert) {
    auto *dialog = new RuleDialog(start, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->checkPattern = checkPattern_;
    connect(dialog, &QDialog::accepted, this, [this, dialog, r, insert] {
        Guarded([&] {
            // Rules may have gone while the dialog was open, so the position is limited to the
            // end: 5 with three rules left inserts at 3. A replacement whose rule is gone is
            // skipped.
            if (insert) book_.InsertRule(std::min<int>(r, int(book_.List().rules.size())), dialog->Rule());
            else if (r < book_.List().rules.size()) book_.ReplaceRule(r, dialog->Rule());
            FillRules();
            // FillRules restores the earlier selection, so the added or edited row is chosen after
            // it.
            if (r < rules_->topLevelItemCount()) rules_->setCurrentItem(rules_->topLevelItem(r));
        });
    });
    dialog->open();
}

void CommandWindow::AddRuleClick() {
    // Goes below the current rule, or at the end when none is current.
    const int r = CurrentRule() >= 0 ? CurrentRule() + 1 : int(book_.List().rules.size());
    OpenRuleDialog(r, ReplyRule{}, true);
}

void CommandWindow::EditRuleClick() {
    const int r = CurrentRule();
    if (r < 0) return;
    OpenRuleDialog(r, book_.List().rules[r], false);
}

void CommandWindow::DeleteRuleClick() {
    const int r = CurrentRule();
    if (r < 0) return;
    book_.DeleteRule(r);
    FillRules();
}

void CommandWindow::ShowRuleNote(const QString &text) {
    rulesNote->setText(text);
    // An empty text hides the label, so the layout gives its space back to the table.
    rulesNote->setVisible(!text.isEmpty());
}

void CommandWindow::ShowRuleProblem(const QString &text) {
    rulesStatus->setText(text);
    rulesStatus->setVisible(!text.isEmpty());
}
