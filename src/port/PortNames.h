// SPDX-License-Identifier: MIT
#pragma once

#include <QSerialPortInfo>
#include <QString>
#include <QStringList>

// What COMn stands for on this machine, looked up when the port opens.
struct PortDevice {
    QString path;         // device to open; empty when COMn names nothing here
    QString description;  // for the user: where the name came from
    bool loopback = false;
};

inline constexpr int kMaxCommPort = 16;

// SEROVIK_COMn if set ("loop" for the built-in loopback); on Windows the
// system's COMn; elsewhere the n-th listed serial device, USB and ACM adapters
// first, never the kernel console.
PortDevice ResolvePort(int n);

// The ordering rule on its own, for any list of ports and console names.
QList<QSerialPortInfo> OrderPorts(QList<QSerialPortInfo> ports, const QStringList &consoleNames);

// The tty names that are the kernel's console now (Linux); empty elsewhere.
QStringList ConsoleTtyNames();
