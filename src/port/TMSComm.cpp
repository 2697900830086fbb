// SPDX-License-Identifier: MIT
#include "port/TMSComm.h"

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

namespace {

// What the control holds for the poll at least. Far above the 2048 bytes of
// InBufferSize the form asks for, so a tick never finds the buffer the
// bottleneck; bounded, so a paused display cannot make the program grow
// without end (the kernel's buffer and the line then hold back the rest, as a
// full buffer would).
constexpr qint64 kReadBufferCap = 4 * 1024 * 1024;

QString PortLabel(int n) { return QStringLiteral("COM%1").arg(n); }

QString LoopbackHasNoLines() { return QStringLiteral("内置回环设备没有调制解调器信号线"); }

// What a QSerialPort error tells the control. Every error is named here, and
// only here; an open's failure is put in words by OpenFailureReason.
enum class Trouble {
    None,     // no fault, or a wait that ran out
    Gone,     // the device is no longer there
    Line,     // a read or write failed: the device may have gone
    Refused,  // the driver refused a request; the port goes on
};

Trouble TroubleOf(QSerialPort::SerialPortError error) {
    switch (error) {
        case QSerialPort::NoError:
        case QSerialPort::TimeoutError: return Trouble::None;
        case QSerialPort::ResourceError: return Trouble::Gone;
        case QSerialPort::ReadError:
        case QSerialPort::WriteError: return Trouble::Line;
        case QSerialPort::DeviceNotFoundError:
        case QSerialPort::PermissionError:
        case QSerialPort::OpenError:
        case QSerialPort::NotOpenError:
        case QSerialPort::UnsupportedOperationError:
        case QSerialPort::UnknownError: break;
    }
    return Trouble::Refused;
}

// The last error's words, and the error cleared: it is reported once.
QString TakeError(QSerialPort &serial) {
    const QString why = serial.errorString();
    serial.clearError();
    return why;
}

// How long opening waits for the system before the window goes on without
// its answer: an open that answers at once still looks like one step.
constexpr std::chrono::milliseconds kOpenWait{200};

}  // namespace

// One device being opened, on a thread of its own.
struct TMSComm::OpenJob {
    QString node;  // what QSerialPort opens
    std::mutex mutex;
    std::condition_variable answered;
    // Under mutex:
    bool done = false;     // the system answered
    bool dropped = false;  // nobody takes the answer: the thread closes what it opened
    QSerialPort *serial = nullptr;  // opened, and handed to the control's thread
    QString failure;                // why it did not open
};

TMSComm::TMSComm(QObject *parent) : QObject(parent), loop_(new Loopback(qsizetype(kReadBufferCap), this)) {
    connect(loop_, &Loopback::Arrived, this, [this](qsizetype waiting) {
        if (open_) Arrived(waiting);
    });
#ifdef Q_OS_UNIX
    // One watcher for the control's whole life: it follows the open device's
    // node, and the folder it is listed in, for a device that is unlinked.
    watcher_ = new QFileSystemWatcher(this);
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, [this] { CheckLine(); });
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { CheckLine(); });
#endif
}

TMSComm::~TMSComm() {
    CloseDevice();
    // Never waits for an open the system has not answered: its thread ends
    // whenever the system does.
    for (const std::shared_ptr<OpenJob> &job : QList(jobs_)) Drop(job);
}

void TMSComm::RequireOpen(const char *what) const {
    if (pending_) throw Failure(QStringLiteral("%1: 串口正在打开, 系统尚未应答").arg(QString::fromLatin1(what)));
    if (!open_) throw Failure(QStringLiteral("%1: 串口未打开").arg(QString::fromLatin1(what)));
}

void TMSComm::SetCommPort(int port) {
    if (open_) throw Failure(QStringLiteral("串口已打开, 不能更改串口号"));
    if (port != commPort_) LeavePending();
    if (port < 1 || port > kMaxCommPort) throw Failure(QStringLiteral("无效的串口号: %1").arg(port));
    commPort_ = port;
}

void TMSComm::SetSettings(const QByteArray &settings) {
    const auto parsed = ParseSettings(settings);
    if (!parsed) throw SettingsRejected(QStringLiteral("无效的设置: \"%1\"").arg(QString::fromLatin1(settings)));
    if (open_) {
        ApplyLine(*parsed, line_);
        taken_ = *parsed;
        takenText_ = settings;
    }
    line_ = *parsed;
    settingsText_ = settings;
}

void TMSComm::SetPortOpen(bool open) {
    if (!open) LeavePending();
    if (open == open_) {
        if (open) throw Failure(QStringLiteral("%1 已打开").arg(PortLabel(commPort_)));
        return;
    }
    if (open) {
        OpenDevice();
    } else if (keeps_ > 0 && (serial_ || net_) && !lossPending_) {
        // Closed to the program, kept open underneath (see KeepDevice).
        EndHold();
        open_ = false;
        DropWaiting(false);
        if (hangup_) hangup_->setEnabled(false);
    } else {
        CloseDevice();
    }
}

void TMSComm::LetGoIfClosed() {
    if (!open_ && (serial_ || (net_ && !netWaiting_))) CloseDevice();
}

const PortDevice &TMSComm::Device() const {
    static const PortDevice none;
    return open_ ? device_ : none;
}

void TMSComm::SetHandshaking(int mode) {
    if (mode != comNone && mode != comXOnXoff && mode != comRTS)
        throw Failure(QStringLiteral("无效的 Handshaking: %1").arg(mode));
    if (open_ && net_) {
        net_->SetFlow(mode == comRTS ? NetLine::Flow::RtsCts : mode == comXOnXoff ? NetLine::Flow::XonXoff
                                                                                   : NetLine::Flow::None);
    } else if (open_ && !device_.loopback) {
        ApplyHandshaking(mode);
    }
    handshaking_ = mode;
}

void TMSComm::SetDTREnable(bool on) {
    if (net_) {
        if (open_ && noModemLines_.isEmpty()) net_->SetDtr(on);
        dtr_ = on;
        return;
    }
    if (open_ && !device_.loopback && noModemLines_.isEmpty() && !serial_->setDataTerminalReady(on)) {
        throw Failure(QStringLiteral("%1 的驱动不接受 DTR 的设置: %2").arg(PortLabel(commPort_), TakeError(*serial_)));
    }
    dtr_ = on;
}

void TMSComm::SetRTSEnable(bool on) {
    if (net_) {
        if (open_ && noModemLines_.isEmpty() && handshaking_ != comRTS) net_->SetRts(on);
        rts_ = on;
        return;
    }
    if (open_ && !device_.loopback && noModemLines_.isEmpty() && handshaking_ != comRTS &&
        !serial_->setRequestToSend(on)) {
        throw Failure(QStringLiteral("%1 的驱动不接受 RTS 的设置: %2").arg(PortLabel(commPort_), TakeError(*serial_)));
    }
    rts_ = on;
}

TMSComm::ModemInputs TMSComm::Inputs() const {
    RequireOpen("Inputs");
    if (!noModemLines_.isEmpty()) throw Failure(noModemLines_);
    if (net_) {
        const NetLine::Modem m = net_->ModemState();
        return {m.cts, m.dsr, m.dcd, m.ri};
    }
    if (!serial_) throw Failure(LoopbackHasNoLines());
    const QSerialPort::PinoutSignals pins = serial_->pinoutSignals();
    if (serial_->error() != QSerialPort::NoError) throw Failure(TakeError(*serial_));
    return {pins.testFlag(QSerialPort::ClearToSendSignal), pins.testFlag(QSerialPort::DataSetReadySignal),
            pins.testFlag(QSerialPort::DataCarrierDetectSignal), pins.testFlag(QSerialPort::RingIndicatorSignal)};
}

void TMSComm::SendBreak(int ms) {
    RequireOpen("Break");
    if (breakOn_) return;
    if (net_) {
        if (!net_->CarriesLine()) throw Failure(NoBreak());
        net_->SetBreak(true);
        breakOn_ = true;
        QTimer::singleShot(ms, this, [this, held = QPointer<NetLine>(net_)] {
            if (held) held->SetBreak(false);
            breakOn_ = false;
        });
        return;
    }
    if (!device_.loopback && !serial_->setBreakEnabled(true)) {
        throw Failure(QStringLiteral("%1 不能发送 Break: %2").arg(PortLabel(commPort_), TakeError(*serial_)));
    }
    breakOn_ = true;
    // A timer, not a wait: the window goes on while the line is held.
    QTimer::singleShot(ms, this, [this, held = QPointer<QSerialPort>(serial_)] {
        if (held) {
            held->setBreakEnabled(false);
            held->clearError();
        }
        breakOn_ = false;
    });
}

void TMSComm::SetInputLen(int n) {
    if (n < 0) throw Failure(QStringLiteral("无效的 InputLen: %1").arg(n));
    inputLen_ = n;
}
// The read buffer is this size where it is above kReadBufferCap.
void TMSComm::SetInBufferSize(int n) {
    if (open_) throw Failure(QStringLiteral("串口已打开, 不能更改接收缓冲区大小"));
    if (n <= 0) throw Failure(QStringLiteral("无效的接收缓冲区大小: %1").arg(n));
    inBufferSize_ = n;
}
void TMSComm::SetOutBufferSize(int n) {
    if (open_) throw Failure(QStringLiteral("串口已打开, 不能更改发送缓冲区大小"));
    if (n <= 0) throw Failure(QStringLiteral("无效的发送缓冲区大小: %1").arg(n));
    // Ignored: QSerialPort's write buffer grows as it must, so no send waits for room.
}
void TMSComm::SetInputMode(int mode) {
    if (mode != comInputModeText && mode != comInputModeBinary)
        throw Failure(QStringLiteral("无效的 InputMode: %1").arg(mode));
    // Ignored: Input yields bytes in either mode, the binary mode's array, as the program reads it.
}
void TMSComm::SetRThreshold(int n) {
    if (n < 0) throw Failure(QStringLiteral("无效的 RThreshold: %1").arg(n));
    rThreshold_ = n;
}
void TMSComm::SetSThreshold(int n) {
    if (n < 0) throw Failure(QStringLiteral("无效的 SThreshold: %1").arg(n));
    // Ignored: this driver raises no notification for room to send, whatever the threshold.
}

// Decided when the bytes arrive, not when the notification is delivered: a
// poll that took them meanwhile still hears of them.
void TMSComm::Arrived(qint64 waiting) {
    if (rThreshold_ > 0 && waiting >= rThreshold_) emit OnComm();
}

int TMSComm::InBufferCount() {
    if (!open_) return 0;
    if (held_) {
        EndHold();
        // What came during the hold is still the system's: take it in to count it.
        if (serial_->bytesAvailable() == 0) serial_->waitForReadyRead(0);
        if (!open_) return 0;  // the line went away meanwhile
    }
    const qint64 n = net_ ? net_->Available() : device_.loopback ? loop_->Available() : serial_->bytesAvailable();
    return int(qMin<qint64>(n, std::numeric_limits<int>::max()));
}

void TMSComm::SetInBufferCount(int n) {
    if (n != 0) throw Failure(QStringLiteral("InBufferCount 只能设为 0"));
    if (!open_) return;
    EndHold();
    if (net_) {
        net_->DiscardInput();
    } else if (device_.loopback) {
        loop_->DiscardInput();
    } else {
        serial_->clear(QSerialPort::Input);
    }
}

int TMSComm::OutBufferCount() const {
    if (!open_) return 0;
    // Everything the loopback holds is still on its way back, so a sender
    // that waits for a line to drain waits for the loopback too.
    const qint64 n = net_ ? net_->ToWrite() : device_.loopback ? loop_->Pending() : serial_->bytesToWrite();
    return int(qMin<qint64>(n, std::numeric_limits<int>::max()));
}

void TMSComm::SetOutBufferCount(int n) {
    if (n != 0) throw Failure(QStringLiteral("OutBufferCount 只能设为 0"));
    if (!open_) return;
    if (net_) net_->DiscardOutput();
    else if (device_.loopback) loop_->DiscardOutput();
    else serial_->clear(QSerialPort::Output);
}

QByteArray TMSComm::Input() {
    RequireOpen("Input");
    return InputUpTo(inputLen_ == 0 ? std::numeric_limits<int>::max() : inputLen_);
}

QByteArray TMSComm::InputUpTo(qsizetype max, QList<qsizetype> &datagramStarts) {
    RequireOpen("Input");
    if (net_) return net_->Read(max, &datagramStarts);
    return InputUpTo(max);
}

QByteArray TMSComm::InputUpTo(qsizetype max) {
    RequireOpen("Input");
    if (net_) return net_->Read(max);
    if (device_.loopback) return loop_->Read(max);
    EndHold();
    // Take in what the system holds now, so one tick drains all of it.
    if (serial_->bytesAvailable() < max) serial_->waitForReadyRead(0);
    if (!open_) return {};  // the line went away while reading
    // As much as there is: asked for max, Qt would make room for all of it.
    QByteArray out = serial_->read(std::min<qint64>(max, serial_->bytesAvailable()));
    if (out.isEmpty() && TroubleOf(serial_->error()) != Trouble::None) CheckLine();
    return out;
}

void TMSComm::HoldNotifications() {
    if (!open_ || held_ || !reads_ || !reads_->isEnabled()) return;
    reads_->setEnabled(false);
    held_ = true;
}

void TMSComm::EndHold() {
    if (!held_) return;
    held_ = false;
    if (reads_) reads_->setEnabled(true);
}

void TMSComm::SetOutput(const QByteArray &bytes) {
    RequireOpen("Output");
    if (net_) {
        QString why;
        if (!net_->Write(bytes, &why)) throw Failure(QStringLiteral("%1 写入失败: %2").arg(PortLabel(commPort_), why));
        return;
    }
    if (device_.loopback) {
        loop_->Write(bytes);
        return;
    }
    if (serial_->write(bytes) != bytes.size()) {
        const QString why = serial_->errorString();
        CheckLine();
        throw Failure(QStringLiteral("%1 写入失败: %2").arg(PortLabel(commPort_), why));
    }
}

void TMSComm::FollowDevice(const QString &from, const QString &to) {
    movedFrom_ = from == to ? QString() : from;
    movedTo_ = from == to ? QString() : to;
}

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

// DTR and RTS as asked, where the device has them.
void TMSComm::ApplyModemLines() {
    noModemLines_.clear();
    if (net_) {
        if (!net_->CarriesLine()) {
            noModemLines_ = QStringLiteral("网络端口 %1 只传数据, 没有调制解调器信号线").arg(net_->Url().Text());
            return;
        }
        net_->SetDtr(dtr_);
        if (handshaking_ != comRTS) net_->SetRts(rts_);
        return;
    }
    if (device_.loopback) {
        noModemLines_ = LoopbackHasNoLines();
        return;
    }
    serial_->clearError();
    serial_->pinoutSignals();
    if (serial_->error() != QSerialPort::NoError) {
        // A pseudo-terminal: "Inappropriate ioctl for device". No failure, just no lines.
        noModemLines_ = TakeError(*serial_);
        return;
    }
    serial_->setDataTerminalReady(dtr_);
    if (handshaking_ != comRTS) serial_->setRequestToSend(rts_);
    serial_->clearError();
}

void TMSComm::ApplyHandshaking(int mode) {
    static constexpr QSerialPort::FlowControl kFlow[] = {QSerialPort::NoFlowControl, QSerialPort::SoftwareControl,
                                                          QSerialPort::HardwareControl};
    QString why;
    if (serial_->setFlowControl(kFlow[mode])) {
        // Taken with success is not yet taken: the driver may keep it off.
        const std::optional<DriverLine> runs = ReadDriverLine(*serial_);
        if (!runs || runs->flow == kFlow[mode]) {
            // Leaving RTS/CTS hands RTS back to the program.
            if (mode != comRTS && handshaking_ == comRTS && noModemLines_.isEmpty()) serial_->setRequestToSend(rts_);
            serial_->clearError();
            return;
        }
        why = QStringLiteral("%1 的驱动未接受%2").arg(PortLabel(commPort_), FlowWords(kFlow[mode]));
    } else {
        why = QStringLiteral("%1 的驱动不接受该流控方式: %2").arg(PortLabel(commPort_), serial_->errorString());
    }
    serial_->clearError();
    serial_->setFlowControl(kFlow[handshaking_]);
    serial_->clearError();
    throw Failure(why);
}

void TMSComm::CloseDevice() {
    if (!open_ && !serial_ && !net_) return;
    DropWaiting(true);
    open_ = false;
    lossPending_ = false;  // the loss was of the device closed here
    breakOn_ = false;
    held_ = false;
    roundedRate_ = 0;
    reads_ = nullptr;
    loop_->TakeAll();
    if (net_) {
        net_->disconnect(this);
        net_->Finish();
        net_ = nullptr;
        netWaiting_ = false;
    }
    if (hangup_) {
        hangup_->setEnabled(false);
        hangup_->deleteLater();
        hangup_ = nullptr;
    }
    if (watcher_) {
        const QStringList watched = watcher_->files() + watcher_->directories();
        if (!watched.isEmpty()) watcher_->removePaths(watched);
    }
    if (serial_) {
        serial_->disconnect(this);
        // What was written is on its way: hand the kernel what it takes now
        // (without waiting), instead of dropping it with the port's buffer.
        if (serial_->bytesToWrite() > 0) serial_->flush();
        serial_->close();
        // Closing may be asked from inside one of the port's own signals.
        serial_->deleteLater();
        serial_ = nullptr;
    }
    device_ = PortDevice{};
}

// Every close goes through here first, so nothing that came leaves unseen.
void TMSComm::DropWaiting(bool systemToo) {
    QByteArray waiting;
    if (net_) {
        waiting = systemToo ? net_->TakeAll() : net_->Read(std::numeric_limits<qint64>::max());
    } else if (device_.loopback) {
        waiting = loop_->TakeAll();
    } else if (serial_) {
        EndHold();
        // A read for a close wakes nobody (the window may be going).
        const QSignalBlocker quiet(serial_);
        waiting = serial_->readAll();
        if (systemToo && serial_->waitForReadyRead(0)) waiting += serial_->readAll();
    }
    if (!waiting.isEmpty()) emit Dropping(waiting);
}

// The settings asked for, onto a device that runs at back. Settings the
// device refuses are forgotten; if even the fallback was refused (another
// device took it), the plainest line is next.
void TMSComm::TakeLine(const LineSettings &back) {
    try {
        ApplyLine(line_, back);
    } catch (const SettingsRejected &) {
        if (line_ == taken_) {
            taken_ = LineSettings{};
            takenText_ = "9600,N,8,1";
        }
        line_ = taken_;
        settingsText_ = takenText_;
        throw;
    }
    taken_ = line_;
    takenText_ = settingsText_;
}

// back: what the line runs at now, and is put back to, as far as the driver
// allows, when it refuses s.
void TMSComm::ApplyLine(const LineSettings &s, const LineSettings &back) {
    if (device_.loopback) return;
    // The server answers later; a refusal comes as LineRefused.
    if (net_) return net_->SetLine(s);
    const LineSettings old = back;
    // Only what changes: the driver took the rest already (and a pseudo-terminal,
    // which drops odd parity, refuses it when asked for it again).
    const bool ok = (s.baud == old.baud || serial_->setBaudRate(s.baud)) &&
                    (s.dataBits == old.dataBits || serial_->setDataBits(s.dataBits)) &&
                    (s.parity == old.parity || serial_->setParity(s.parity)) &&
                    (s.stopBits == old.stopBits || serial_->setStopBits(s.stopBits));
    QString why;
    if (ok) {
        // A driver may take a request with success and keep something else (a
        // pseudo-terminal drops even parity on some kernels and refuses it on
        // others): what it keeps is what it took.
        const QString dropped = NotTaken(s);
        if (dropped.isEmpty()) return;
        why = QStringLiteral("%1 的驱动未接受%2").arg(PortLabel(commPort_), dropped);
    } else {
        const QString asked = LineWords(s, old);
        why = QStringLiteral("%1 的驱动不接受%2: %3")
                  .arg(PortLabel(commPort_), asked.isEmpty() ? QStringLiteral("该设置") : asked, TakeError(*serial_));
    }
    // Put back what the line had, field by field, as far as the driver allows.
    serial_->setBaudRate(old.baud);
    serial_->setDataBits(old.dataBits);
    serial_->setParity(old.parity);
    serial_->setStopBits(old.stopBits);
    serial_->clearError();
    NotTaken(old);  // the rate the line is back at
    throw SettingsRejected(why);
}

// What of `asked` the driver kept otherwise, in the user's words; empty when
// it kept it all, or cannot be asked. Notes a rate the driver rounded.
QString TMSComm::NotTaken(const LineSettings &asked) {
    roundedRate_ = 0;
    const std::optional<DriverLine> runs = ReadDriverLine(*serial_);
    if (!runs) return {};
    if (runs->line.baud != 0 && runs->line.baud != asked.baud) roundedRate_ = runs->line.baud;
    return LineWords(asked, runs->line);
}

bool TMSComm::LineGone() const {
    if (!serial_) return false;
#ifdef Q_OS_UNIX
    // Windows' COMn is no file to look for: there only the error tells.
    if (!QFile::exists(device_.path)) return true;
    pollfd p{int(serial_->handle()), POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return true;
#endif
    return TroubleOf(serial_->error()) == Trouble::Gone;
}

// In the system's words where it gave any; a node that is gone says it best.
QString TMSComm::LossCause() const {
#ifdef Q_OS_UNIX
    if (!QFile::exists(device_.path)) return QStringLiteral("设备已移除");
#endif
    if (serial_->error() != QSerialPort::NoError) return serial_->errorString();
    return QStringLiteral("线路已挂断 (hang-up)");
}

// Called on every hint that the device went away. Closes once and reports once;
// the close itself waits for the event loop, as it may be asked from inside
// one of the port's own signals.
void TMSComm::CheckLine() {
    if (!serial_ || lossPending_ || device_.loopback) return;
    if (!LineGone()) {
        serial_->clearError();
        return;
    }
    lossPending_ = true;
    lossReason_ = QStringLiteral("%1 (%2): %3").arg(PortLabel(commPort_), device_.path, LossCause());
    serial_->disconnect(this);
    if (hangup_) hangup_->setEnabled(false);
    if (!open_) return;  // kept from a close: the next open finds it gone
    QTimer::singleShot(0, this, [this] {
        if (!open_ || !lossPending_) return;
        CloseDevice();
        emit PortLost();
    });
}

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
