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

void TMSComm::OpenDevice() {
    hungUp_ = false;
    lossReason_.clear();
    PortDevice device = ResolvePort(commPort_);
    if (!movedFrom_.isEmpty() && device.path == movedFrom_ && !device.loopback) {
        device.description = QStringLiteral("%1 (%2)").arg(movedTo_, device.description);
        device.path = movedTo_;
    }
    if (LooksLikePortUrl(device.path)) return OpenNet(device);
    if (net_) CloseDevice();
    if (serial_) {  // kept open from a close
        if (!device.loopback && device.path == device_.path && !lossPending_ && !LineGone()) {
            LeavePending();
            return OpenAgain();
        }
        CloseDevice();
    }
    if (device.path.isEmpty() || device.loopback) LeavePending();
    if (device.path.isEmpty())
        throw PortUnavailable(QStringLiteral("%1 没有对应的串口设备").arg(PortLabel(commPort_)));
    if (device.loopback) {
        device_ = device;
        loop_->TakeAll();
        ApplyModemLines();
        open_ = true;
        taken_ = line_;
        takenText_ = settingsText_;
        return;
    }

    QString node = device.path;
#ifdef Q_OS_UNIX
    // Open the node a link leads to: the lock file is named after the port
    // name, so a link would not see another program's lock on the node.
    // (A bare name such as "ttyUSB0" is QSerialPort's to place under /dev.)
    if (const QFileInfo link(device.path); link.isAbsolute() && !link.canonicalFilePath().isEmpty())
        node = link.canonicalFilePath();
#endif
    if (pending_ && pending_->node != node) LeavePending();
    // An open already under way was waited for when it began: asked for
    // again (another setting chosen meanwhile), it is not waited for again.
    const bool underWay = std::any_of(jobs_.cbegin(), jobs_.cend(), [&](const auto &j) { return j->node == node; });
    const std::shared_ptr<OpenJob> job = pending_ = JobFor(node);
    QSerialPort *serial = nullptr;
    QString why;
    {
        std::unique_lock lock(job->mutex);
        const auto wait = underWay ? std::chrono::milliseconds(0) : kOpenWait;
        if (!job->answered.wait_for(lock, wait, [&] { return job->done; })) return;
        job->dropped = true;  // taken here; a late Answered finds nothing
        serial = std::exchange(job->serial, nullptr);
        why = job->failure;
    }
    pending_.reset();
    jobs_.removeOne(job);
    if (!serial) throw PortUnavailable(QStringLiteral("%1 (%2): %3").arg(PortLabel(commPort_), device.path, why));
    serial->setParent(this);
    // Its notifiers re-arm on this thread by calls queued at the hand-over:
    // made now, so the port is as ready as one opened here.
    for (QObject *part : serial->findChildren<QObject *>()) QCoreApplication::sendPostedEvents(part, QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(serial, QEvent::MetaCall);
    serial->setReadBufferSize(qMax<qint64>(inBufferSize_, kReadBufferCap));

    serial_ = serial;
    device_ = device;
    open_ = true;
    lossPending_ = false;
    ApplyModemLines();
    try {
        TakeLine(LineSettings{});
    } catch (const SettingsRejected &) {
        CloseDevice();
        throw;
    }
    try {
        ApplyHandshaking(handshaking_);
    } catch (const Failure &f) {
        // Refused like a setting: the next open goes without it.
        CloseDevice();
        handshaking_ = comNone;
        throw SettingsRejected(f.Message());
    }
    WatchDevice();
}

// Arrivals, errors, and every sign that the open device went away.
void TMSComm::WatchDevice() {
    connect(serial_, &QSerialPort::readyRead, this, [this] {
        if (open_) Arrived(serial_->bytesAvailable());
    });
#ifdef Q_OS_UNIX
    // QSerialPort reads on a socket notifier of its own, its child; holding
    // the notifications turns it off for a while. Without one nothing is held.
    for (QSocketNotifier *n : serial_->findChildren<QSocketNotifier *>(Qt::FindDirectChildrenOnly))
        if (n->type() == QSocketNotifier::Read && n->socket() == serial_->handle()) reads_ = n;
#endif
    connect(serial_, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        if (const Trouble t = TroubleOf(e); t == Trouble::Gone || t == Trouble::Line) CheckLine();
    });
#ifdef Q_OS_UNIX
    // Neither Qt's errors nor one watcher is a sure sign that the device went
    // away (newer QtSerialPort reports nothing for a hung-up line, and inotify
    // says nothing when a pseudo-terminal or a link to the device goes). So
    // listen for all of them; none of them wakes the program while all is well.
    // A hang-up wakes an exception notifier; Qt's own read notifier is separate.
    hangup_ = new QSocketNotifier(serial_->handle(), QSocketNotifier::Exception, this);
    connect(hangup_, &QSocketNotifier::activated, this, [this] {
        // Only a hang-up is expected here; anything else would fire again and again.
        if (!LineGone()) hangup_->setEnabled(false);
        CheckLine();
    });
    watcher_->addPaths({device_.path, QFileInfo(device_.path).absolutePath()});
#endif
}

// An open of node under way, or a new one. A second open of a device the
// system has not answered for would only find it locked by the first.
std::shared_ptr<TMSComm::OpenJob> TMSComm::JobFor(const QString &node) {
    for (const std::shared_ptr<OpenJob> &job : std::as_const(jobs_))
        if (job->node == node) return job;
    auto job = std::make_shared<OpenJob>();
    job->node = node;
    jobs_.append(job);
    QThread *const home = thread();
    QThread *worker = QThread::create([this, job, home] {
        auto *serial = new QSerialPort;
        serial->setPortName(job->node);
        // Open at the line's plainest settings, then apply ours, so a driver
        // that refuses one of ours is not mistaken for a missing port.
        serial->setBaudRate(9600);
        serial->setDataBits(QSerialPort::Data8);
        serial->setParity(QSerialPort::NoParity);
        serial->setStopBits(QSerialPort::OneStop);
        serial->setFlowControl(QSerialPort::NoFlowControl);
        const bool opened = serial->open(QIODevice::ReadWrite);
        // A port starts empty: what came while nobody held it is gone, as on
        // a real line (a pseudo-terminal would keep it for us). Emptied here,
        // at the open: what the far end sends once it sees the line held is
        // the port's, however long the window takes to come for it.
        if (opened) serial->clear(QSerialPort::Input);
        const QString why = opened ? QString() : OpenFailureReason(job->node, serial->error(), serial->errorString());
        {
            // While not dropped, the control is there to be told.
            const std::lock_guard lock(job->mutex);
            if (!job->dropped) {
                if (opened) {
                    serial->moveToThread(home);
                    job->serial = std::exchange(serial, nullptr);
                }
                job->failure = why;
                job->done = true;
                job->answered.notify_all();
                QMetaObject::invokeMethod(this, [this, job] { Answered(job); }, Qt::QueuedConnection);
            }
        }
        delete serial;  // not handed over: closed on the thread it belongs to
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
    return job;
}

void TMSComm::Answered(const std::shared_ptr<OpenJob> &job) {
    if (job == pending_) emit OpenAnswered();
    else Drop(job);
}

// No one waits for the pending open any more. Unanswered, it closes itself
// once the system answers (unless it is asked for again by then).
void TMSComm::LeavePending() {
    if (netWaiting_) {
        netWaiting_ = false;
        net_->Finish();
        net_ = nullptr;
    }
    const std::shared_ptr<OpenJob> job = std::exchange(pending_, nullptr);
    if (!job) return;
    bool done = false;
    {
        const std::lock_guard lock(job->mutex);
        done = job->done;
    }
    if (done) Drop(job);
}

void TMSComm::Drop(const std::shared_ptr<OpenJob> &job) {
    QSerialPort *serial = nullptr;
    {
        const std::lock_guard lock(job->mutex);
        job->dropped = true;
        serial = std::exchange(job->serial, nullptr);
    }
    delete serial;
    jobs_.removeOne(job);
    if (pending_ == job) pending_.reset();
}

// The port opens again on the device a close kept: the settings asked for
// since are applied to it, and its modem lines are left as they are.
void TMSComm::OpenAgain() {
    open_ = true;
    try {
        TakeLine(taken_);
    } catch (const SettingsRejected &) {
        open_ = false;
        throw;
    }
    if (hangup_) hangup_->setEnabled(true);
    // What came while the port was closed raised no notification.
    if (const qint64 waiting = net_ ? net_->Available() : serial_->bytesAvailable(); waiting > 0)
        QTimer::singleShot(0, this, [this, waiting] {
            if (open_) Arrived(waiting);
        });
}
