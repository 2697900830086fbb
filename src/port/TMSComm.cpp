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
    outBufferSize_ = n;
}
void TMSComm::SetInputMode(int mode) {
    if (mode != comInputModeText && mode != comInputModeBinary)
        throw Failure(QStringLiteral("无效的 InputMode: %1").arg(mode));
    inputMode_ = mode;
}
void TMSComm::SetRThreshold(int n) {
    if (n < 0) throw Failure(QStringLiteral("无效的 RThreshold: %1").arg(n));
    rThreshold_ = n;
}
void TMSComm::SetSThreshold(int n) {
    if (n < 0) throw Failure(QStringLiteral("无效的 SThreshold: %1").arg(n));
    sThreshold_ = n;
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
