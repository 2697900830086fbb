// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// What COMn stands for on this machine, looked up when the port opens.
struct PortDevice {
    QString path;         // device to open; empty when COMn names nothing here
    QString description;  // for the user: where the name came from
    bool loopback = false;
};

// A serial device as the system lists it.
struct ListedPort {
    QString name;         // "ttyUSB0"
    QString location;     // "/dev/ttyUSB0"
    QString description;  // the driver's or the adapter's words, may be empty
    bool hasVendor = false;  // a USB vendor id is known
};

inline constexpr int kMaxCommPort = 16;

// The serial devices the system lists now, in its own order.
QList<ListedPort> SystemPorts();

// The devices named on the command line: the first stands for COM1, the
// second for COM2, and so on, ahead of SEROVIK_COMn. Empty: none named.
void SetCommandLinePorts(const QStringList &devices);
// How many COMn the command line names, COM1 on.
int CommandLinePortCount();

// The user's mapping of COMn to a device or URL (empty: none), asked by ResolvePort.
void SetPortMappings(std::function<QString(int)> mapping);

// A device named on the command line if there is one for COMn; else
// SEROVIK_COMn if set; else the user's mapping ("loop" for the built-in loopback); on Windows the
// system's COMn; elsewhere the n-th device of listPorts() after OrderPorts,
// never the kernel console. listPorts is asked only when needed.
PortDevice ResolvePort(int n, const std::function<QList<ListedPort>()> &listPorts = SystemPorts);
// The same with this mapping in place of the user's (--list runs without the window).
PortDevice ResolvePortMapped(int n, const std::function<QString(int)> &mapping,
                             const std::function<QList<ListedPort>()> &listPorts = SystemPorts);

// USB and ACM adapters first, then the rest, each group by name with numbers
// compared as numbers; the console names are left out.
QList<ListedPort> OrderPorts(QList<ListedPort> ports, const QStringList &consoleNames);

// The tty names that are the kernel's console now (Linux); empty elsewhere.
QStringList ConsoleTtyNames();
