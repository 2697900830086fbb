// SPDX-License-Identifier: MIT
#pragma once

#include "transmit/SendHistory.h"

#include <QObject>

#include <functional>

class ByteView;
class Options;

// The send box's history: the texts the user sent, remembered in the
// options, and Ctrl+Up / Ctrl+Down or the menu putting one back into the box.
class SendBoxHistory : public QObject {
public:
    SendBoxHistory(ByteView *box, Options &options, QObject *parent = nullptr);

    // Runs before a text of the history replaces the box's: a change of the
    // user's, which leaves file mode as typing does.
    std::function<void()> leaveFileMode;

    // The user sent the box (a tick does not): it joins the history.
    void RememberSent();
    // +1 one older, -1 one newer.
    void Step(int direction);
    void Choose(const QByteArray &text);
    const QList<QByteArray> &Entries() const { return history_.Entries(); }

private:
    void PutIntoBox(const QByteArray &text);

    ByteView *box_;
    Options &options_;
    SendHistory history_;
};
