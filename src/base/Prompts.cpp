// SPDX-License-Identifier: MIT
#include "base/Prompts.h"

#include "base/ErrorReport.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHash>
#include <QInputDialog>
#include <QMessageBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QVBoxLayout>

namespace {

// Puts real Qt dialogs behind the prompt hooks and keeps a message or error box from opening
// twice. ShowMessage and ShowError go through ShowOnce, which notes the box's key in OpenBoxes,
// calls the hook in ActivePrompts and drops the key when the hook returns. OpenBoxes is kept
// whichever hooks are in place, while ShownBoxes holds only the real message boxes, so that
// RealDismiss can reach one. Both sets are plain statics without a lock, so all of this belongs to
// the GUI thread. The real dialogs take the active window as parent, which puts a nested box over
// the one that led to it.
QWidget *BoxParent() { return QApplication::activeWindow(); }

// The 0x1f separators keep title and text apart: title "AB" with text "C" and title "A" with text
// "BC" give different keys. The leading M keeps a message from matching an error, whose key starts
// with E.
QString MessageKey(const QString &text, const QString &title) {
    return QStringLiteral("M\x1f") + title + QChar(0x1f) + text;
}

// The real message boxes being shown, so one can be closed from elsewhere.
QHash<QString, QPointer<QMessageBox>> &ShownBoxes() {
    static QHash<QString, QPointer<QMessageBox>> boxes;
    return boxes;
}

// The box lives on this stack frame, so its entry in ShownBoxes must go when the frame does;
// Forget does that even if exec is left by an exception. The detail is not part of the key.
void RealDetailedMessage(const QString &text, const QString &title, const QString &detail) {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, BoxParent());
    box.setInformativeText(detail);
    const QString key = MessageKey(text, title);
    ShownBoxes().insert(key, &box);
    struct Forget {
        QString key;
        ~Forget() { ShownBoxes().remove(key); }
    } forget{key};
    box.exec();
}

void RealMessage(const QString &text, const QString &title) { RealDetailedMessage(text, title, QString()); }

// Ends the nested loop of exec, so the RealDetailedMessage waiting in it returns. A key that is
// not there gives a null pointer and nothing happens.
void RealDismiss(const QString &text, const QString &title) {
    if (QMessageBox *box = ShownBoxes().value(MessageKey(text, title))) box->done(QMessageBox::Ok);
}

void RealError(const QString &message) {
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kErrorTitle), message, QMessageBox::Ok, BoxParent());
    box.exec();
}

// "Text File(*.txt)|*.txt" → "Text File(*.txt)": the pattern half is already in the caption.
QString QtFilter(const QString &filter) { return filter.section(QLatin1Char('|'), 0, 0); }

std::optional<QString> RunDialog(const FileRequest &request, QFileDialog::AcceptMode mode) {
    QFileDialog dialog(BoxParent());
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilter(QtFilter(request.filter));
    dialog.setDefaultSuffix(request.defaultSuffix);
    // The name of an existing file comes back without a question, so a caller that saves must deal
    // with overwriting itself.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (!request.proposedName.isEmpty()) dialog.selectFile(request.proposedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

QStringList RunFilesDialog(const FileRequest &request) {
    QFileDialog dialog(BoxParent());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter(QtFilter(request.filter));
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

std::optional<QString> RealInput(const InputRequest &request) {
    bool ok = false;
    const QString text =
        QInputDialog::getText(BoxParent(), request.title, request.label, QLineEdit::Normal, request.text, &ok);
    if (!ok) return std::nullopt;
    return text;
}

// Whatever ends the box other than Yes counts as false.
bool RealQuestion(const QString &text, const QString &title) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, BoxParent());
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

// Qt gives an empty string for Cancel, which becomes nothing here.
std::optional<QString> RealFolder(const QString &title, const QString &start) {
    const QString chosen = QFileDialog::getExistingDirectory(BoxParent(), title, start);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

std::optional<Choice> RealChoose(const ChoiceRequest &request) {
    QDialog dialog(BoxParent());
    dialog.setWindowTitle(request.title);
    auto *layout = new QVBoxLayout(&dialog);
    if (!request.label.isEmpty()) layout->addWidget(new QLabel(request.label, &dialog));
    auto *group = new QButtonGroup(&dialog);
    for (int i = 0; i < request.choices.size(); ++i) {
        auto *button = new QRadioButton(request.choices[i], &dialog);
        button->setChecked(i == request.current);
        // The id is the position in choices, so checkedId can be returned as the index.
        group->addButton(button, i);
        layout->addWidget(button);
    }
    QCheckBox *check = nullptr;
    if (!request.check.isEmpty()) {
        check = new QCheckBox(request.check, &dialog);
        check->setChecked(request.checked);
        layout->addWidget(check);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // checkedId is -1 when no button is checked, as when current is out of range; the answer is
    // then index 0. Without a check box, checked is false.
    return Choice{std::max(0, group->checkedId()), check && check->isChecked()};
}

// Boxes on screen now, keyed by what they show.
QSet<QString> &OpenBoxes() {
    static QSet<QString> boxes;
    return boxes;
}

// show runs a nested event loop, in which the same caller can come here again; the key must
// therefore be in the set before show starts. Release removes it on an exception too, otherwise
// that box could not be shown again.
template <class Show>
void ShowOnce(const QString &key, Show &&show) {
    if (OpenBoxes().contains(key)) throw Abandoned{};
    OpenBoxes().insert(key);
    struct Release {
        QString key;
        ~Release() { OpenBoxes().remove(key); }
    } release{key};
    show();
}

}  // namespace

Prompts RealPrompts() {
    Prompts p;
    p.message = RealMessage;
    p.detailedMessage = RealDetailedMessage;
    p.error = RealError;
    p.dismissMessage = RealDismiss;
    p.openFile = [](const FileRequest &r) { return RunDialog(r, QFileDialog::AcceptOpen); };
    p.saveFile = [](const FileRequest &r) { return RunDialog(r, QFileDialog::AcceptSave); };
    p.input = RealInput;
    p.question = RealQuestion;
    p.folder = RealFolder;
    p.choose = RealChoose;
    p.openFiles = RunFilesDialog;
    return p;
}

// Made from the real hooks at the first call; the reference lets a caller replace single hooks for
// all later calls.
Prompts &ActivePrompts() {
    static Prompts prompts = RealPrompts();
    return prompts;
}

void ShowMessage(const QString &text, const QString &title) {
    ShowOnce(MessageKey(text, title), [&] { ActivePrompts().message(text, title); });
}

void ShowMessage(const QString &text, const QString &title, const QString &detail) {
    ShowOnce(MessageKey(text, title), [&] {
        // Hooks that set only message still get the detail, as a further line of the text.
        if (ActivePrompts().detailedMessage) ActivePrompts().detailedMessage(text, title, detail);
        else ActivePrompts().message(text + QLatin1Char('\n') + detail, title);
    });
}

// Asks OpenBoxes, not ShownBoxes, so the answer also holds with replaced hooks, even when
// dismissMessage is not set.
bool DismissMessage(const QString &text, const QString &title) {
    if (!OpenBoxes().contains(MessageKey(text, title))) return false;
    if (ActivePrompts().dismissMessage) ActivePrompts().dismissMessage(text, title);
    return true;
}

void ShowError(const QString &message) {
    ShowOnce(QStringLiteral("E\x1f") + message, [&] { ActivePrompts().error(message); });
}

int OpenBoxCount() { return int(OpenBoxes().size()); }
