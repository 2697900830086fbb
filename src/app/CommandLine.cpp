// SPDX-License-Identifier: MIT
#include "app/CommandLine.h"

#include "port/PortNames.h"
#include "port/PortUrl.h"
#include "port/SettingsString.h"

#include <QCommandLineParser>

CommandLine ParseCommandLine(const QStringList &arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Serovik: a serial-port terminal."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption log(QStringLiteral("log"), QStringLiteral("Append every received byte to FILE."),
                                 QStringLiteral("FILE"));
    parser.addOption(log);
    const QCommandLineOption baud(QStringList{QStringLiteral("b"), QStringLiteral("baud")},
                                  QStringLiteral("Start at baud rate RATE instead of 9600."), QStringLiteral("RATE"));
    parser.addOption(baud);
    parser.addPositionalArgument(
        QStringLiteral("device"),
        QStringLiteral("Serial devices for COM1, COM2, … in that order: a path such as /dev/ttyUSB0, loop for "
                       "the built-in loopback, or a network port: rfc2217://HOST:PORT, tcp://HOST:PORT, "
                       "tcp-listen://[ADDRESS:]PORT, udp://HOST:PORT[?local=PORT]. They come before the "
                       "SEROVIK_COMn variables."),
        QStringLiteral("[device...]"));
    parser.process(arguments);

    CommandLine out;
    out.devices = parser.positionalArguments();
    out.logFile = parser.value(log);
    if (out.devices.size() > kMaxCommPort)
        out.error = QStringLiteral("Too many devices: %1 given, the ports go up to COM%2.")
                        .arg(out.devices.size())
                        .arg(kMaxCommPort);
    else if (out.devices.contains(QString()))
        out.error = QStringLiteral("A device name is empty.");
    else if (parser.values(log).size() > 1)
        out.error = QStringLiteral("--log given %1 times; the log goes to one file.").arg(parser.values(log).size());
    else if (parser.isSet(log) && out.logFile.isEmpty())
        out.error = QStringLiteral("--log needs a file name.");
    for (const QString &device : std::as_const(out.devices)) {
        QString why;
        if (out.error.isEmpty() && LooksLikePortUrl(device) && !ParsePortUrl(device, &why))
            out.error = QStringLiteral("%1: %2").arg(device, why);
    }
    if (parser.isSet(baud) && out.error.isEmpty()) {
        const std::optional<qint32> rate = ParseBaudRate(parser.value(baud).toLatin1());
        if (rate) out.baud = *rate;
        else out.error = QStringLiteral("--baud needs a whole number from 1 to 2147483647.");
    }
    return out;
}
