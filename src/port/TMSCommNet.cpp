// SPDX-License-Identifier: MIT
#include "port/TMSComm.h"

#include "port/TMSCommParts.h"

#include "port/DriverLine.h"
#include "port/Loopback.h"
#include "port/NetLine.h"
#include "port/OpenFailure.h"
#include "port/PortUrl.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <QSerialPort>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#ifdef Q_OS_UNIX
#include <poll.h>
#endif

using namespace tmscomm;

// A network port: connecting never blocks. The first call starts it and
// returns with Opening() true; OpenAnswered() follows, and the next call
// takes the answer. A line kept from a close opens again at once.
void TMSComm::OpenNet(const PortDevice &device) {
    QString why;
    const std::optional<PortUrl> url = ParsePortUrl(device.path, &why);
    if (!url) {
        LeavePending();
        throw PortUnavailable(QStringLiteral("%1 (%2): %3").arg(PortLabel(commPort_), device.path, why));
    }
    if (pending_ || serial_) {
        // Not a network port before: what it was opening or kept goes.
        const std::shared_ptr<OpenJob> job = std::exchange(pending_, nullptr);
        if (job) Drop(job);
        if (serial_) CloseDevice();
    }
    if (net_ && (net_->Url() != *url || lossPending_)) CloseDevice();
    if (!net_) {
        net_ = new NetLine(*url, kReadBufferCap, this);
        netWaiting_ = true;
        connect(net_, &NetLine::Answered, this, [this] {
            if (netWaiting_) emit OpenAnswered();
        });
        connect(net_, &NetLine::Arrived, this, [this](qint64 waiting) {
            if (open_) Arrived(waiting);
        });
        connect(net_, &NetLine::Lost, this, &TMSComm::NetLost);
        connect(net_, &NetLine::Refused, this, &TMSComm::LineRefused);
        net_->Start();
        return;
    }
    if (net_->Connecting()) {
        netWaiting_ = true;
        return;
    }
    if (!net_->Ready()) {
        why = net_->Failure();
        hungUp_ = net_->HungUp();
        LeavePending();
        if (net_) CloseDevice();
        throw PortUnavailable(QStringLiteral("%1 (%2): %3").arg(PortLabel(commPort_), device.path, why));
    }
    if (!netWaiting_ && open_ == false && device_.path == device.path) return OpenAgain();
    netWaiting_ = false;
    device_ = device;
    open_ = true;
    lossPending_ = false;
    ApplyModemLines();
    TakeLine(LineSettings{});
    SetHandshaking(handshaking_);
}

// Dropped while open: a lost device, as an unplugged adapter is.
void TMSComm::NetLost(const QString &why) {
    if (lossPending_) return;
    lossPending_ = true;
    lossReason_ = QStringLiteral("%1 (%2): %3").arg(PortLabel(commPort_), device_.path, why);
    if (!open_) return;  // kept from a close: the next open finds it gone
    QTimer::singleShot(0, this, [this] {
        if (!open_ || !lossPending_) return;
        CloseDevice();
        emit PortLost();
    });
}

std::optional<qint64> TMSComm::Unacknowledged() const {
    if (open_ && net_) return net_->Unacknowledged();
    return std::nullopt;
}

QString TMSComm::NoBreak() const {
    return open_ && net_ && !net_->CarriesLine()
               ? QStringLiteral("网络端口 %1 只传数据, 不能发送 Break").arg(net_->Url().Text())
               : QString();
}

QString TMSComm::NetStatus() const { return net_ ? net_->Status() : QString(); }

bool TMSComm::RawNetwork() const { return net_ && !net_->CarriesLine(); }

bool TMSComm::Datagrams() const { return net_ && net_->Url().kind == PortUrl::Kind::Udp; }
