// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QObject>

class SendPath;

// --send: the bytes go out once, through the send path, the first time the
// port is open (at once if it already is; a network port may answer later).
class StartSend : public QObject {
    Q_OBJECT
public:
    StartSend(SendPath &path, QByteArray bytes, QObject *parent);
    // The port opened: sent, if not yet.
    void PortOpened();

private:
    SendPath &path_;
    QByteArray bytes_;
    bool sent_ = false;
};
