// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <functional>

// The send box's own keys, watched on the box: Enter sends while the option
// says so (Ctrl+Enter and Shift+Enter still start a new line), and
// Ctrl+Up / Ctrl+Down step through the history.
class SendKeys : public QObject {
public:
    std::function<bool()> enterSends;
    std::function<void()> send;
    std::function<void(int direction)> stepHistory;  // +1 older, -1 newer

    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
