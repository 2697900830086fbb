// SPDX-License-Identifier: MIT
#pragma once

#include <QSerialPort>
#include <QString>

// A process that holds a serial device's lock file.
struct LockHolder {
    qint64 pid = 0;  // 0: no lock file with a living process was found
    QString name;    // the process's name, when the system tells it
};

// The holder of node's lock file (LCK..name, in the folders where serial
// programs keep them).
LockHolder FindLockHolder(const QString &node);

// Why node would not open, in the system's words, and what the user can do
// about it: the dialout group for a permission, the holder for a taken port.
QString OpenFailureReason(const QString &node, QSerialPort::SerialPortError error, const QString &errorString);
