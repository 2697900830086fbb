// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

// What a file dialog is asked; the hooks answer with the chosen path or nothing.
struct FileRequest {
    QString filter;         // e.g. "Text File(*.txt)|*.txt"
    QString proposedName;   // file name the dialog starts with, may be empty
    QString defaultSuffix;  // added when the user types a name without one
};

// What a one-line input dialog asks.
struct InputRequest {
    QString title, label;
    QString text;  // what the field starts with
};

// A small dialog of one choice among several, with a check box under them
// when check is not empty.
struct ChoiceRequest {
    QString title, label;
    QStringList choices;
    int current = 0;
    QString check;
    bool checked = false;
};
struct Choice {
    int index = 0;
    bool checked = false;
};

// Every modal box and file dialog of the program goes through these hooks.
// The defaults are the real Qt boxes; tests put their own in place.
struct Prompts {
    // A modal box with the text, the title, one OK button and no icon.
    std::function<void(const QString &text, const QString &title)> message;
    // The same box with a second, smaller text under the first (the reason).
    std::function<void(const QString &text, const QString &title, const QString &detail)> detailedMessage;
    // The error report's modal box: stop icon, the message, one OK button.
    std::function<void(const QString &message)> error;
    std::function<std::optional<QString>(const FileRequest &)> openFile;
    std::function<std::optional<QString>(const FileRequest &)> saveFile;
    // A one-line input dialog with OK and Cancel: the text entered, or nothing.
    std::function<std::optional<QString>(const InputRequest &)> input;
    // Closes the message box on screen with this text and title, as its OK
    // button would; nothing when there is none.
    std::function<void(const QString &text, const QString &title)> dismissMessage;
    // A question with Yes and No (No the default): whether Yes was chosen.
    std::function<bool(const QString &text, const QString &title)> question;
    // A folder dialog starting at start: the folder chosen, or nothing.
    std::function<std::optional<QString>(const QString &title, const QString &start)> folder;
    // The choice made and OK pressed, or nothing for Cancel.
    std::function<std::optional<Choice>(const ChoiceRequest &)> choose;
    // An open dialog that takes one or more files: those chosen, none for Cancel.
    std::function<QStringList(const FileRequest &)> openFiles;
};

Prompts &ActivePrompts();
Prompts RealPrompts();

// Title of the error box: the application's name.
inline constexpr const char *kErrorTitle = "Serovik";

// Shows a message box. While the same box (text and title) is still on screen,
// for instance under a timer that keeps firing inside its nested loop, it is
// not opened again: the calling event is abandoned instead (throws Abandoned).
void ShowMessage(const QString &text, const QString &title);
// The same with a detail under the text; it is the same box to the rule above
// and to DismissMessage.
void ShowMessage(const QString &text, const QString &title, const QString &detail);
// Closes the message box with this text and title if one is on screen (its
// ShowMessage then returns as if OK were pressed); says whether there was one.
bool DismissMessage(const QString &text, const QString &title);
// Shows the error box, with the same rule for a message already on screen.
void ShowError(const QString &message);
// How many boxes are open now (nested), for tests and diagnostics.
int OpenBoxCount();
