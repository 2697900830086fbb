// SPDX-License-Identifier: MIT
#include "port/PortNames.h"

#include <QFile>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <algorithm>

namespace {

bool IsUsbAdapter(const ListedPort &port) {
    static const QRegularExpression usb(QStringLiteral("USB|ACM|usbserial|usbmodem"));
    return port.hasVendor || usb.match(port.name).hasMatch();
}

// ttyS2 before ttyS10: compare the digit runs as numbers.
bool NaturalLess(const QString &a, const QString &b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype i2 = i, j2 = j;
            while (i2 < a.size() && a[i2].isDigit()) ++i2;
            while (j2 < b.size() && b[j2].isDigit()) ++j2;
            const qulonglong x = a.mid(i, i2 - i).toULongLong(), y = b.mid(j, j2 - j).toULongLong();
            if (x != y) return x < y;
            i = i2;
            j = j2;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

QStringList &CommandLinePorts() {
    static QStringList devices;
    return devices;
}

// "loop" means the built-in loopback wherever a device is named; source
// tells the user where the name came from.
PortDevice Named(const QString &value, const QString &source) {
    PortDevice d;
    d.path = value;
    d.loopback = value == QLatin1String("loop");
    d.description = QStringLiteral("%1 (%2)").arg(d.loopback ? QStringLiteral("内置回环") : value, source);
    return d;
}

std::function<QString(int)> &PortMappings() {
    static std::function<QString(int)> mapping;
    return mapping;
}

}  // namespace

void SetCommandLinePorts(const QStringList &devices) { CommandLinePorts() = devices; }
int CommandLinePortCount() { return int(CommandLinePorts().size()); }
void SetPortMappings(std::function<QString(int)> mapping) { PortMappings() = std::move(mapping); }


QStringList ConsoleTtyNames() {
#ifdef Q_OS_LINUX
    QFile f(QStringLiteral("/sys/class/tty/console/active"));
    if (f.open(QIODevice::ReadOnly))
        return QString::fromLocal8Bit(f.readAll()).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
#endif
    return {};
}

QList<ListedPort> SystemPorts() {
    QList<ListedPort> out;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos)
        out.append({info.portName(), info.systemLocation(), info.description(), info.hasVendorIdentifier()});
    return out;
}

QList<ListedPort> OrderPorts(QList<ListedPort> ports, const QStringList &consoleNames) {
    ports.erase(std::remove_if(ports.begin(), ports.end(),
                               [&](const ListedPort &p) { return consoleNames.contains(p.name); }),
                ports.end());
    std::stable_sort(ports.begin(), ports.end(), [](const ListedPort &a, const ListedPort &b) {
        const bool ua = IsUsbAdapter(a), ub = IsUsbAdapter(b);
        if (ua != ub) return ua;
        return NaturalLess(a.name, b.name);
    });
    return ports;
}

PortDevice ResolvePort(int n, const std::function<QList<ListedPort>()> &listPorts) {
    return ResolvePortMapped(n, PortMappings(), listPorts);
}

PortDevice ResolvePortMapped(int n, const std::function<QString(int)> &mapping,
                             const std::function<QList<ListedPort>()> &listPorts) {
    PortDevice d;
    if (n < 1 || n > kMaxCommPort) return d;
    if (n <= CommandLinePorts().size()) return Named(CommandLinePorts()[n - 1], QStringLiteral("命令行"));
    const QByteArray variable = "SEROVIK_COM" + QByteArray::number(n);
    if (qEnvironmentVariableIsSet(variable.constData()))
        {
        const QString value = qEnvironmentVariable(variable.constData());
        return Named(value, QString::fromLatin1(variable) + (value == QLatin1String("loop") ? QStringLiteral("=loop") : QString()));
    }
    if (mapping) {
        if (const QString mapped = mapping(n); !mapped.isEmpty())
            return Named(mapped, QStringLiteral("端口映射"));
    }
#ifdef Q_OS_WIN
    Q_UNUSED(listPorts);
    d.path = QStringLiteral("COM%1").arg(n);
    d.description = d.path;
#else
    const QList<ListedPort> ports = OrderPorts(listPorts(), ConsoleTtyNames());
    if (n <= ports.size()) {
        const ListedPort &p = ports[n - 1];
        d.path = p.location;
        d.description = p.description.isEmpty() ? d.path : QStringLiteral("%1 (%2)").arg(d.path, p.description);
    }
#endif
    return d;
}
