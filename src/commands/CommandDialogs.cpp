// SPDX-License-Identifier: MIT
#include "commands/CommandDialogs.h"

#include "base/Prompts.h"
#include "transmit/SendFrame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

const QString kTitle = QStringLiteral("命令列表");

QComboBox *Choices(QWidget *parent, const QStringList &captions, int current) {
    auto *box = new QComboBox(parent);
    box->addItems(captions);
    box->setCurrentIndex(current);
    return box;
}

QSpinBox *Millis(QWidget *parent, int value) {
    auto *spin = new QSpinBox(parent);
    spin->setRange(0, kMaxDelayMs);
    spin->setSuffix(QStringLiteral(" ms"));
    spin->setValue(value);
    return spin;
}

PayloadFields AddPayload(QFormLayout *form, QWidget *parent, const Payload &p, bool decimal) {
    PayloadFields f;
    f.content = new QPlainTextEdit(p.content, parent);
    f.content->setTabChangesFocus(true);
    QStringList formats{QStringLiteral("文本"), QStringLiteral("HEX")};
    if (decimal) formats << QStringLiteral("十进制 (DEC)") << QStringLiteral("脚本文件 (内容为 .lua 文件的路径)");
    f.format = Choices(parent, formats, int(p.format));
    f.ending = Choices(parent, {QStringLiteral("无"), QStringLiteral("CR"), QStringLiteral("LF"), QStringLiteral("CR+LF")},
                       int(p.ending));
    f.checksum = Choices(parent,
                         {QStringLiteral("无"), QStringLiteral("累加和 SUM8"), QStringLiteral("异或 XOR8"),
                          QStringLiteral("CRC-16/MODBUS")},
                         int(p.checksum));
    form->addRow(QStringLiteral("内容(&T):"), f.content);
    form->addRow(QStringLiteral("格式(&F):"), f.format);
    if (decimal) {
        // A script entry's content is a file's path: picked, not typed.
        f.browse = new QPushButton(QStringLiteral("选择脚本(&B)..."), parent);
        f.browse->setAutoDefault(false);
        form->addRow(QString(), f.browse);
        const auto show = [f] { f.browse->setVisible(PayloadFormat(f.format->currentIndex()) == PayloadFormat::Script); };
        QObject::connect(f.format, &QComboBox::currentIndexChanged, f.browse, show);
        show();
        QObject::connect(f.browse, &QPushButton::clicked, f.browse, [content = f.content] {
            const std::optional<QString> path = ActivePrompts().openFile(
                FileRequest{QStringLiteral("Lua 脚本(*.lua)|*.lua"), QString(), QStringLiteral("lua")});
            if (path) content->setPlainText(*path);
        });
    }
    form->addRow(QStringLiteral("行尾(&L):"), f.ending);
    form->addRow(QStringLiteral("校验(&S):"), f.checksum);
    return f;
}

Payload TakePayload(const PayloadFields &f) {
    return Payload{f.content->toPlainText(), PayloadFormat(f.format->currentIndex()),
                   Options::LineEnding(f.ending->currentIndex()), Options::Checksum(f.checksum->currentIndex())};
}

QStringList KindCaptions() {
    return {QStringLiteral("文本"), QStringLiteral("正则表达式"), QStringLiteral("HEX (?? 为任意字节)")};
}

QDialogButtonBox *AddButtons(QDialog *dialog, QVBoxLayout *layout) {
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return buttons;
}

// Empty when the pattern may be used; the message otherwise.
QString PatternProblem(const PatternCheck &check, PatternKind kind, const QString &pattern) {
    if (pattern.isEmpty()) return QStringLiteral("请输入要匹配的内容");
    return check ? check(kind, pattern) : QString();
}

}  // namespace

QString PayloadNote(const Payload &p) {
    if (p.format == PayloadFormat::Dec) return QStringLiteral("DEC");
    if (p.format == PayloadFormat::Script) return QStringLiteral("脚本");
    return SendNote(SendSettings{p.format == PayloadFormat::Hex, p.ending, p.checksum});
}

EntryDialog::EntryDialog(const CommandEntry &entry, QWidget *parent) : QDialog(parent), original_(entry) {
    setWindowTitle(QStringLiteral("命令"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    layout->addLayout(form);
    name = new QLineEdit(entry.name, this);
    form->addRow(QStringLiteral("名称(&N):"), name);
    payload = AddPayload(form, this, entry.payload, true);
    key = new QComboBox(this);
    key->addItem(QStringLiteral("无"), QString());
    for (const QString &k : CommandKeyNames()) key->addItem(k, k);
    key->setCurrentIndex(std::max(0, key->findData(entry.key)));
    form->addRow(QStringLiteral("按键(&K):"), key);
    delay = Millis(this, entry.delayMs);
    form->addRow(QStringLiteral("发送前延时(&D):"), delay);

    wait = new QGroupBox(QStringLiteral("发送后等待回复(&W)"), this);
    wait->setCheckable(true);
    wait->setChecked(entry.wait.has_value());
    const StepWait w = entry.wait.value_or(StepWait{});
    auto *waitForm = new QFormLayout(wait);
    waitKind = Choices(wait, KindCaptions(), int(w.kind));
    waitPattern = new QLineEdit(w.pattern, wait);
    waitTimeout = Millis(wait, w.timeoutMs);
    onTimeout = Choices(wait, {QStringLiteral("停止序列"), QStringLiteral("继续下一步")}, w.continueOnTimeout ? 1 : 0);
    waitForm->addRow(QStringLiteral("匹配方式:"), waitKind);
    waitForm->addRow(QStringLiteral("匹配内容(&P):"), waitPattern);
    waitForm->addRow(QStringLiteral("超时:"), waitTimeout);
    waitForm->addRow(QStringLiteral("超时后:"), onTimeout);
    layout->addWidget(wait);
    AddButtons(this, layout);
}

CommandEntry EntryDialog::Entry() const {
    CommandEntry e = original_;
    e.name = name->text();
    e.payload = TakePayload(payload);
    e.key = key->currentData().toString();
    e.delayMs = delay->value();
    if (wait->isChecked()) {
        StepWait w = original_.wait.value_or(StepWait{});
        w.kind = PatternKind(waitKind->currentIndex());
        w.pattern = waitPattern->text();
        w.timeoutMs = waitTimeout->value();
        w.continueOnTimeout = onTimeout->currentIndex() == 1;
        e.wait = w;
    } else {
        e.wait.reset();
    }
    return e;
}

// OK keeps the dialog open, with the reason said, while a field is wrong.
void EntryDialog::done(int result) {
    if (result == QDialog::Accepted) {
        const CommandEntry e = Entry();
        const QString holder = keyTakenBy && !e.key.isEmpty() ? keyTakenBy(e.key) : QString();
        if (!holder.isEmpty()) {
            key->setFocus();
            return ShowMessage(QStringLiteral("按键 %1 已经用于命令 \"%2\"").arg(e.key, holder), kTitle);
        }
        if (e.payload.format == PayloadFormat::Script && !QFileInfo(e.payload.content.trimmed()).isFile()) {
            payload.content->setFocus();
            return ShowMessage(QStringLiteral("找不到脚本文件 \"%1\"").arg(e.payload.content.trimmed()), kTitle);
        }
        if (e.wait) {
            const QString problem = PatternProblem(checkPattern, e.wait->kind, e.wait->pattern);
            if (!problem.isEmpty()) {
                waitPattern->setFocus();
                return ShowMessage(problem, kTitle);
            }
        }
    }
    QDialog::done(result);
}

RuleDialog::RuleDialog(const ReplyRule &rule, QWidget *parent) : QDialog(parent), original_(rule) {
    setWindowTitle(QStringLiteral("自动回复规则"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    layout->addLayout(form);
    enabled = new QCheckBox(QStringLiteral("启用(&E)"), this);
    enabled->setChecked(rule.enabled);
    form->addRow(enabled);
    kind = Choices(this, KindCaptions(), int(rule.kind));
    pattern = new QLineEdit(rule.pattern, this);
    form->addRow(QStringLiteral("匹配方式(&M):"), kind);
    form->addRow(QStringLiteral("收到(&P):"), pattern);
    auto *replyBox = new QGroupBox(QStringLiteral("回复"), this);
    auto *replyForm = new QFormLayout(replyBox);
    reply = AddPayload(replyForm, replyBox, rule.reply, false);
    layout->addWidget(replyBox);
    auto *more = new QFormLayout;
    layout->addLayout(more);
    delay = Millis(this, rule.delayMs);
    more->addRow(QStringLiteral("回复前延时(&D):"), delay);
    once = new QCheckBox(QStringLiteral("只回复一次(&O)"), this);
    once->setChecked(rule.once);
    more->addRow(once);
    AddButtons(this, layout);
}

ReplyRule RuleDialog::Rule() const {
    ReplyRule r = original_;
    r.enabled = enabled->isChecked();
    r.kind = PatternKind(kind->currentIndex());
    r.pattern = pattern->text();
    r.reply = TakePayload(reply);
    r.delayMs = delay->value();
    r.once = once->isChecked();
    return r;
}

void RuleDialog::done(int result) {
    if (result == QDialog::Accepted) {
        const ReplyRule r = Rule();
        const QString problem = PatternProblem(checkPattern, r.kind, r.pattern);
        if (!problem.isEmpty()) {
            pattern->setFocus();
            return ShowMessage(problem, kTitle);
        }
    }
    QDialog::done(result);
}
