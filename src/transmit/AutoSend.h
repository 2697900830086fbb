// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include <functional>

class ByteView;
class FileMode;
class QCheckBox;
class QLineEdit;
class SendPath;
class SendTimer;

// Auto-send: while "AUTO" is checked, each tick of the send timer sends the
// box as a press of "发送" does, at the period field's pace. The same ticks
// carry file mode's steps while a file is sending.
class AutoSend : public QObject {
public:
    // send: the send box's send, as from a tick of auto-send. decimal: "DEC".
    AutoSend(SendPath &path, const ByteView &box, SendTimer &timer, FileMode &fileMode, QCheckBox &autoSend,
             QLineEdit &period, const QCheckBox &decimal, std::function<void()> send, QObject *parent = nullptr);

    // "AUTO" clicked: starts or stops the timer.
    void Click();
    // The period field's text changed, typed or set by the program.
    void PeriodChanged();
    // A tick of the send timer.
    void Tick();

private:
    void Step();
    qsizetype BoxSendSize();

    SendPath &path_;
    const ByteView &box_;
    SendTimer &timer_;
    FileMode &fileMode_;
    QCheckBox &autoSend_;
    QLineEdit &period_;
    const QCheckBox &decimal_;
    std::function<void()> send_;
};
