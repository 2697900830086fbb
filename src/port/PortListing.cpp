// SPDX-License-Identifier: MIT
#include "port/PortListing.h"

#include <QFileInfo>
#include <QSerialPortInfo>

std::optional<UsbFacts> UsbFactsOf(const QString &path) {
    // Windows names its ports COMn, which are no files to follow.
    const QString real = QFileInfo(path).canonicalFilePath();
    const auto at = [&](const QSerialPortInfo &info) {
        if (info.portName() == path || info.systemLocation() == path) return true;
        return !real.isEmpty() && QFileInfo(info.systemLocation()).canonicalFilePath() == real;
    };
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        if (!at(info) || !info.hasVendorIdentifier()) continue;
        return UsbFacts{info.description(), info.vendorIdentifier(),
                        info.hasProductIdentifier() ? info.productIdentifier() : quint16(0), info.serialNumber()};
    }
    return std::nullopt;
}

PortDevice ListedDevice(int n, const QString &mapping) {
    return ResolvePortMapped(n, [&](int) { return mapping; });
}

QStringList ListPorts(const std::function<QString(int)> &mappingOf,
                      const std::function<std::optional<UsbFacts>(const QString &)> &usbOf) {
    QStringList lines;
    for (int n = 1; n <= kMaxCommPort; ++n) {
        const PortDevice d = ListedDevice(n, mappingOf(n));
        QString line = QStringLiteral("COM%1").arg(n).leftJustified(7);
        if (d.path.isEmpty()) {
            lines.append(line + QLatin1Char('-'));
            continue;
        }
        line += d.description;
        if (!d.loopback && !d.path.contains(QLatin1String("://")))
            if (const std::optional<UsbFacts> usb = usbOf(d.path)) {
                // The system's own listing already put the description in.
                if (!usb->description.isEmpty() && !d.description.contains(usb->description))
                    line += QStringLiteral("  ") + usb->description;
                line += QStringLiteral("  %1:%2").arg(usb->vendor, 4, 16, QLatin1Char('0')).arg(usb->product, 4, 16, QLatin1Char('0'));
                if (!usb->serialNumber.isEmpty()) line += QStringLiteral("  SN ") + usb->serialNumber;
            }
        lines.append(line);
    }
    return lines;
}
