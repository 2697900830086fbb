// SPDX-License-Identifier: MIT
#pragma once

#include "transmit/SendPath.h"
#include "view/TextStyle.h"

#include <QObject>

class ByteView;
class Options;
class QColor;
class QMenu;
class ReceivePath;

// "显示发送": what the send path sends also shows in the display, among what
// arrives, in a colour of its own. The receive path's formatter puts it there
// as it puts received bytes, so it takes the display's format, stamps, frames
// and limits. Keys typed straight to the port are left to the far end's echo.
class SentEcho : public QObject {
    Q_OBJECT
public:
    SentEcho(SendPath &sends, ReceivePath &receive, ByteView &display, Options &options, QObject *parent = nullptr);

    bool On() const { return on_; }
    void SetOn(bool on);
    void AddEntry(QMenu *menu);

    // The sent bytes' style on a background: an orange, a colour none of the
    // 16 ANSI colours nor their bright forms comes near, dark on a light
    // background and light on a dark one.
    static TextStyle StyleOn(const QColor &background);

private:
    void Sent(QByteArrayView bytes, SendSource source);

    ReceivePath &receive_;
    ByteView &display_;
    Options &options_;
    bool on_ = false;
};
