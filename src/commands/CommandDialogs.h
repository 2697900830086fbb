// SPDX-License-Identifier: MIT
#pragma once

#include "commands/CommandList.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

// What a pattern's check says: empty when it compiles, else what is wrong.
using PatternCheck = std::function<QString(PatternKind kind, const QString &pattern)>;

// The fields of a payload: content, format, line ending, checksum.
struct PayloadFields {
    QPlainTextEdit *content;
    QComboBox *format, *ending, *checksum;
    QPushButton *browse = nullptr;  // an entry's: picks a script file for the content
};

// Edits one entry: its bytes, its key, and its step in the group's sequence
// (the delay before it and the wait after it).
class EntryDialog : public QDialog {
    Q_OBJECT
public:
    EntryDialog(const CommandEntry &entry, QWidget *parent);
    CommandEntry Entry() const;

    // Set by the window: the entry that already has this key, or "".
    std::function<QString(const QString &key)> keyTakenBy;
    PatternCheck checkPattern;

    QLineEdit *name;
    PayloadFields payload;
    QComboBox *key;
    QSpinBox *delay;
    QGroupBox *wait;
    QComboBox *waitKind;
    QLineEdit *waitPattern;
    QSpinBox *waitTimeout;
    QComboBox *onTimeout;

    void done(int result) override;

private:
    CommandEntry original_;
};

// Edits one automatic-reply rule.
class RuleDialog : public QDialog {
    Q_OBJECT
public:
    RuleDialog(const ReplyRule &rule, QWidget *parent);
    ReplyRule Rule() const;

    PatternCheck checkPattern;

    QCheckBox *enabled;
    QComboBox *kind;
    QLineEdit *pattern;
    PayloadFields reply;
    QSpinBox *delay;
    QCheckBox *once;

    void done(int result) override;

private:
    ReplyRule original_;
};

// How the list shows a payload's options, e.g. "HEX · CRC16", "DEC".
QString PayloadNote(const Payload &payload);
