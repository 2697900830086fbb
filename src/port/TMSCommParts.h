// SPDX-License-Identifier: MIT
// What the files of TMSComm share: the device side (TMSComm.cpp), its
// opening (TMSCommOpen.cpp) and the network side (TMSCommNet.cpp).
#pragma once

#include "port/TMSComm.h"

#include <QSerialPort>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tmscomm {

// What the control holds for the poll at least. Far above the 2048 bytes of
// InBufferSize the form asks for, so a tick never finds the buffer the
// bottleneck; bounded, so a paused display cannot make the program grow
// without end (the kernel's buffer and the line then hold back the rest, as a
// full buffer would).
constexpr qint64 kReadBufferCap = 4 * 1024 * 1024;

inline QString PortLabel(int n) { return QStringLiteral("COM%1").arg(n); }

inline QString LoopbackHasNoLines() { return QStringLiteral("内置回环设备没有调制解调器信号线"); }

// What a QSerialPort error tells the control. Every error is named here, and
// only here; an open's failure is put in words by OpenFailureReason.
enum class Trouble {
    None,     // no fault, or a wait that ran out
    Gone,     // the device is no longer there
    Line,     // a read or write failed: the device may have gone
    Refused,  // the driver refused a request; the port goes on
};

inline Trouble TroubleOf(QSerialPort::SerialPortError error) {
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
inline QString TakeError(QSerialPort &serial) {
    const QString why = serial.errorString();
    serial.clearError();
    return why;
}

// How long opening waits for the system before the window goes on without
// its answer: an open that answers at once still looks like one step.
constexpr std::chrono::milliseconds kOpenWait{200};

}  // namespace tmscomm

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
