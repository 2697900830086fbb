// SPDX-License-Identifier: MIT
#include "port/LostPort.h"

#include "base/ErrorReport.h"
#include "base/Prompts.h"
#include "base/TerminalState.h"
#include "port/Reconnect.h"
#include "port/TMSComm.h"

#include <utility>

LostPort::LostPort(TMSComm &comm, std::function<void()> showClosed, std::function<void()> reopen, QObject *parent)
    : QObject(parent), comm_(comm), wait_(new DeviceWait(this)), showClosed_(std::move(showClosed)),
      reopen_(std::move(reopen)) {
    connect(&comm, &TMSComm::PortLost, this, [this] { Guarded([this] { Lost(); }); });
    connect(wait_, &DeviceWait::Back, this, [this](const QString &path) { Guarded([&] { Back(path); }); });
}

void LostPort::Remember() { wait_->Remember(comm_.Device()); }

void LostPort::Stop() { wait_->Stop(); }

// The control has closed the port already.
void LostPort::Lost() {
    Terminal.Port_Wanted = false;
    showClosed_();
    wait_->Start();
    ShowMessage(kPortMissing, kSystemError, comm_.LossReason());
}

// Only a port left untouched since the loss opens again. Once it is open the
// box about the loss is stale; if it cannot be opened, the box says so (the
// one still up, or a new one) and the wait is over either way.
void LostPort::Back(const QString &path) {
    if (Terminal.Port_Wanted || comm_.PortOpen()) return;
    comm_.FollowDevice(ResolvePort(Terminal.Port_Number).path, path);
    reopening_ = true;
    reopen_();
    if (comm_.PortOpen()) DismissMessage(kPortMissing, kSystemError);
    if (reopening_) reopening_ = comm_.Opening();
}

bool LostPort::OpenFailed() {
    const bool ours = std::exchange(reopening_, false);
    if (!comm_.HungUp()) return true;
    if (!ours) wait_->Remember(ResolvePort(Terminal.Port_Number));
    wait_->Start();
    return !ours;
}

void LostPort::OpenAnswered() {
    if (!reopening_ || comm_.Opening()) return;
    reopening_ = false;
    if (comm_.PortOpen()) DismissMessage(kPortMissing, kSystemError);
}
