// SPDX-License-Identifier: MIT
#pragma once

#include "base/Prompts.h"

#include <QString>
#include <QStringList>

class QEventLoop;

// Answers the program's boxes in tests. Each box runs a short nested event
// loop of its own, as the real modal box does, so timers and notifications
// keep firing under it and re-entrancy shows.
struct TestPrompts {
    struct Box {
        QString text, title;  // title "" and text = message for the error box
        bool error = false;
        bool dismissed = false;  // closed by the program, not answered
        QString detail;          // the smaller text under a message, if any
    };
    QList<Box> boxes;
    int depth = 0, maxDepth = 0;
    int nestedMs = 0;  // how long each box stays open, unless the program closes it first
    // Questions asked ("title|text"), and what each is answered.
    QStringList questions;
    bool answer = false;

    TestPrompts();
    ~TestPrompts();  // puts the real prompts back

    QStringList Messages() const;  // "title|text" of each message box
    QStringList Errors() const;    // the error boxes' messages
    void Reset() { boxes.clear(); }

private:
    Prompts saved_;
    struct Shown {
        qsizetype index;  // into boxes
        QEventLoop *loop;
    };
    QList<Shown> shown_;  // boxes whose nested loop runs now, innermost last
    void Open(Box box);
    void Dismiss(const QString &text, const QString &title);
};
