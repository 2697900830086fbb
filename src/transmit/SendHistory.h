// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

class TextCodec;

// The texts last sent with "发送" or Enter, newest first, kept as bytes, and
// the place Ctrl+Up / Ctrl+Down have stepped to.
class SendHistory {
public:
    static constexpr qsizetype kLimit = 20;
    // Longer texts (a loaded file, a pasted dump) are sent but not remembered:
    // the options file would grow by megabytes on every send.
    static constexpr qsizetype kLongestEntry = 64 * 1024;

    // Entries as stored: empty, over-long and repeated ones are dropped.
    explicit SendHistory(const QList<QByteArray> &entries = {});

    // A text was sent: it becomes the newest, once. False when nothing changed.
    bool Add(const QByteArray &text);
    const QList<QByteArray> &Entries() const { return entries_; }

    // One step older (+1) or newer (-1) from where the stepping stands; the
    // first step older keeps current, and stepping newer past the newest
    // entry gives it back. Nothing where there is no further to go.
    std::optional<QByteArray> Step(int direction, const QByteArray &current);
    // The user edited the box or sent it: the next step starts afresh.
    void StopStepping() { at_ = -1; }

private:
    QList<QByteArray> entries_;
    int at_ = -1;  // -1: the user's own text, not an entry
    QByteArray draft_;
};

// A history entry on one line of a menu, read as the send box reads it: line
// breaks as ↵, other control and stray bytes as ·, cut with an ellipsis; "&"
// kept literal.
QString HistoryLabel(const QByteArray &text, const TextCodec &codec, int maxChars = 40);
