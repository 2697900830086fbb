// SPDX-License-Identifier: MIT
#pragma once

#include "transmit/SendFrame.h"

#include <QObject>

#include <functional>

class ByteView;
class CornerNote;
class Options;
class QCheckBox;
class QMenu;
class QPushButton;
class QWidget;
class RawFileSend;
class SendBoxHistory;
class SendPath;

// The send box's own entries in its context menu (hex send, line ending,
// checksum, Enter to send, history, a file sent as it is), its keys, and the
// corner note and the send button's tooltip that show what a press sends.
class SendBoxMenu : public QObject {
public:
    // sendButton and decimal are "发送" and "DEC": Enter presses the one, and
    // the other overrides what the options shape. The options chosen here
    // are kept in options and given to path.
    SendBoxMenu(ByteView *box, QPushButton *sendButton, QCheckBox *decimal, Options &options, SendPath *path,
                SendBoxHistory *history, QWidget *window);

    // A press of "发送", for Enter.
    std::function<void()> send;

    void AddEntries(QMenu *menu);
    void SetSendSettings(const SendSettings &settings);
    void EnterSendsClick(bool on);
    void RawFileSendClick();
    RawFileSend *RawSend() const { return rawSend_; }
    // A press of "发送" the line's holder refused: the corner note says why
    // until the line is free, with no box per press.
    void SayRefused(const QString &why);

private:
    void ShowSendSettings();

    ByteView *box_;
    QPushButton *sendButton_;
    QCheckBox *decimal_;
    Options &options_;
    SendPath *path_;
    SendBoxHistory *history_;
    CornerNote *note_;
    RawFileSend *rawSend_;
    QString refused_;
};
