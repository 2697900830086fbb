// SPDX-License-Identifier: MIT
#include "app/StartSend.h"

#include "transmit/SendPath.h"

// Sends its bytes at most once; sent_ is set before the send, so a call arriving during it does
// nothing.
StartSend::StartSend(SendPath &path, QByteArray bytes, QObject *parent)
    : QObject(parent), path_(path), bytes_(std::move(bytes)) {
    if (path_.PortOpen()) PortOpened();
}

void StartSend::PortOpened() {
    if (sent_ || !path_.PortOpen()) return;
    sent_ = true;
    path_.Send(bytes_, SendSource::Manual);
}
