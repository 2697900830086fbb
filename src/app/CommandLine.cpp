// SPDX-License-Identifier: MIT
#include "app/CommandLine.h"

#include "port/PortNames.h"
#include "port/PortUrl.h"
#include "port/SettingsString.h"

#include <QCommandLineParser>

#include <utility>

namespace {

// One of a few words, in any case; what it stands for, or nothing.
template <class T, std::size_t N>
std::optional<T> Word(const QString &text, const std::pair<const char *, T> (&words)[N]) {
    for (const auto &[word, value] : words)
        if (text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0) return value;
    return std::nullopt;
}

}  // namespace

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
    const QCommandLineOption parity(QStringLiteral("parity"),
                                    QStringLiteral("Start with parity none, odd, even, mark or space."),
                                    QStringLiteral("PARITY"));
    parser.addOption(parity);
    const QCommandLineOption dataBits(QStringLiteral("data-bits"), QStringLiteral("Start with 5, 6, 7 or 8 data bits."),
                                      QStringLiteral("BITS"));
    parser.addOption(dataBits);
    const QCommandLineOption stopBits(QStringLiteral("stop-bits"), QStringLiteral("Start with 1 or 2 stop bits."),
                                      QStringLiteral("BITS"));
    parser.addOption(stopBits);
    const QCommandLineOption flow(QStringLiteral("flow"),
                                  QStringLiteral("Flow control for this run: none, rtscts or xonxoff."),
                                  QStringLiteral("FLOW"));
    parser.addOption(flow);
    const QCommandLineOption profile(QStringLiteral("profile"),
                                     QStringLiteral("Start with the saved profile NAME; the options above go over it."),
                                     QStringLiteral("NAME"));
    parser.addOption(profile);
    const QCommandLineOption list(QStringLiteral("list"), QStringLiteral("Print what each COMn stands for, and end."));
    parser.addOption(list);
    const QCommandLineOption script(QStringLiteral("script"),
                                    QStringLiteral("Run the Lua script FILE once the port is open."),
                                    QStringLiteral("FILE"));
    parser.addOption(script);
    const QCommandLineOption exitAfter(
        QStringLiteral("exit"),
        QStringLiteral("With --script: end when the script ends, with exit code 0 if it finished, 1 otherwise."));
    parser.addOption(exitAfter);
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
    out.list = parser.isSet(list);
    const auto fail = [&](const QString &error) {
        if (out.error.isEmpty()) out.error = error;
    };
    if (out.devices.size() > kMaxCommPort)
        fail(QStringLiteral("Too many devices: %1 given, the ports go up to COM%2.")
                 .arg(out.devices.size())
                 .arg(kMaxCommPort));
    else if (out.devices.contains(QString()))
        fail(QStringLiteral("A device name is empty."));
    else if (parser.values(log).size() > 1)
        fail(QStringLiteral("--log given %1 times; the log goes to one file.").arg(parser.values(log).size()));
    else if (parser.isSet(log) && out.logFile.isEmpty())
        fail(QStringLiteral("--log needs a file name."));
    for (const QString &device : std::as_const(out.devices)) {
        QString why;
        if (LooksLikePortUrl(device) && !ParsePortUrl(device, &why)) fail(QStringLiteral("%1: %2").arg(device, why));
    }
    if (parser.isSet(baud)) {
        const std::optional<qint32> rate = ParseBaudRate(parser.value(baud).toLatin1());
        if (rate) out.baud = *rate;
        else fail(QStringLiteral("--baud needs a whole number from 1 to 2147483647."));
    }
    // The last one given counts, as for --baud.
    if (parser.isSet(parity)) {
        static const std::pair<const char *, const char *> kParities[] = {
            {"none", "NONE"}, {"odd", "ODD"}, {"even", "EVEN"}, {"mark", "MARK"}, {"space", "SPACE"}};
        if (const auto name = Word(parser.value(parity), kParities)) out.parity = *name;
        else fail(QStringLiteral("--parity needs none, odd, even, mark or space."));
    }
    if (parser.isSet(dataBits)) {
        static const std::pair<const char *, const char *> kBits[] = {{"5", "5"}, {"6", "6"}, {"7", "7"}, {"8", "8"}};
        if (const auto bits = Word(parser.value(dataBits), kBits)) out.dataBits = *bits;
        else fail(QStringLiteral("--data-bits needs 5, 6, 7 or 8."));
    }
    if (parser.isSet(stopBits)) {
        static const std::pair<const char *, const char *> kBits[] = {{"1", "1"}, {"2", "2"}};
        if (const auto bits = Word(parser.value(stopBits), kBits)) out.stopBits = *bits;
        else fail(QStringLiteral("--stop-bits needs 1 or 2."));
    }
    if (parser.isSet(flow)) {
        static const std::pair<const char *, Options::Flow> kFlows[] = {
            {"none", Options::Flow::None}, {"rtscts", Options::Flow::RtsCts}, {"xonxoff", Options::Flow::XonXoff}};
        out.flow = Word(parser.value(flow), kFlows);
        if (!out.flow) fail(QStringLiteral("--flow needs none, rtscts or xonxoff."));
    }
    out.script = parser.value(script);
    out.exitAfterScript = parser.isSet(exitAfter);
    if (parser.isSet(script) && out.script.isEmpty()) fail(QStringLiteral("--script needs a file name."));
    else if (out.exitAfterScript && out.script.isEmpty()) fail(QStringLiteral("--exit needs --script FILE."));
    if (parser.isSet(profile)) {
        out.profile = parser.value(profile);
        if (out.profile.isEmpty()) fail(QStringLiteral("--profile needs a name."));
    }
    return out;
}
