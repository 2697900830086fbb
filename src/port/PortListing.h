// SPDX-License-Identifier: MIT
#pragma once

#include "port/PortNames.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What the system knows of a USB adapter.
struct UsbFacts {
    QString description;
    quint16 vendor = 0, product = 0;
    QString serialNumber;
};

// The USB adapter at a device path (a link such as /dev/serial/by-id/… is
// followed), or nothing when the system lists none there.
std::optional<UsbFacts> UsbFactsOf(const QString &path);

// What COMn stands for, found as opening it finds it, with this mapping
// (a device path or URL, or empty) as the user's.
PortDevice ListedDevice(int n, const QString &mapping);

// One line per COMn, COM1 to COM16: the name, what it stands for and where
// that came from, and for a USB adapter its description, VID:PID and serial number.
QStringList ListPorts(const std::function<QString(int)> &mappingOf,
                      const std::function<std::optional<UsbFacts>(const QString &)> &usbOf = UsbFactsOf);
