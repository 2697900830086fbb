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

// The options and what each one says in --help.
struct Grammar {
    QCommandLineParser parser;
    const QCommandLineOption log{QStringLiteral("log"), QStringLiteral("Append every received byte to FILE."),
                                 QStringLiteral("FILE")};
    const QCommandLineOption baud{QStringList{QStringLiteral("b"), QStringLiteral("baud")},
                                  QStringLiteral("Start at baud rate RATE instead of 9600."), QStringLiteral("RATE")};
    const QCommandLineOption parity{QStringLiteral("parity"),
                                    QStringLiteral("Start with parity none, odd, even, mark or space."),
                                    QStringLiteral("PARITY")};
    const QCommandLineOption dataBits{QStringLiteral("data-bits"), QStringLiteral("Start with 5, 6, 7 or 8 data bits."),
                                      QStringLiteral("BITS")};
    const QCommandLineOption stopBits{QStringLiteral("stop-bits"), QStringLiteral("Start with 1 or 2 stop bits."),
                                      QStringLiteral("BITS")};
    const QCommandLineOption flow{QStringLiteral("flow"),
                                  QStringLiteral("Flow control for this run: none, rtscts or xonxoff."),
                                  QStringLiteral("FLOW")};
    const QCommandLineOption profile{QStringLiteral("profile"),
                                     QStringLiteral("Start with the saved profile NAME; the options above go over it. "
                                                    "With --list: list the ports as that profile maps them."),
                                     QStringLiteral("NAME")};
    const QCommandLineOption list{QStringLiteral("list"), QStringLiteral("Print what each COMn stands for, and end.")};

    Grammar() {
        parser.setApplicationDescription(QStringLiteral("Serovik: a serial-port terminal."));
        parser.addHelpOption();
        parser.addVersionOption();
        for (const QCommandLineOption *o : {&log, &baud, &parity, &dataBits, &stopBits, &flow, &profile, &list})
            parser.addOption(*o);
        parser.addPositionalArgument(
            QStringLiteral("device"),
            QStringLiteral("Serial devices for COM1, COM2, … in that order: a path such as /dev/ttyUSB0, loop for "
                           "the built-in loopback, or a network port: rfc2217://HOST:PORT, tcp://HOST:PORT, "
                           "tcp-listen://[ADDRESS:]PORT, udp://HOST:PORT[?local=PORT]. They come before the "
                           "SEROVIK_COMn variables."),
            QStringLiteral("[device...]"));
    }
};

// What the parsed options ask for, and the first mistake among them.
CommandLine Read(const Grammar &g) {
    const QCommandLineParser &parser = g.parser;
    const QCommandLineOption &log = g.log, &baud = g.baud, &parity = g.parity, &dataBits = g.dataBits,
                             &stopBits = g.stopBits, &flow = g.flow, &profile = g.profile, &list = g.list;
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
    if (parser.isSet(profile)) {
        out.profile = parser.value(profile);
        if (out.profile.isEmpty()) fail(QStringLiteral("--profile needs a name."));
    }
    return out;
}

// Qt's own options for a GUI program (QGuiApplication, QApplication, the xcb
// platform), which it takes off the command line before we see it.
bool NamesQtGuiOption(const QStringList &arguments) {
    static const QStringList kNames{
        QStringLiteral("platform"), QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
        QStringLiteral("plugin"),   QStringLiteral("qwindowgeometry"),    QStringLiteral("qwindowicon"),
        QStringLiteral("qwindowtitle"), QStringLiteral("reverse"),        QStringLiteral("session"),
        QStringLiteral("display"),  QStringLiteral("geometry"),           QStringLiteral("name"),
        QStringLiteral("title"),    QStringLiteral("visual"),             QStringLiteral("style"),
        QStringLiteral("stylesheet"), QStringLiteral("widgetcount"),      QStringLiteral("qmljsdebugger"),
        QStringLiteral("nograb"),   QStringLiteral("dograb"),             QStringLiteral("sync")};
    for (const QString &a : arguments.mid(1)) {
        if (a == QLatin1String("--")) break;
        if (!a.startsWith(QLatin1Char('-'))) continue;
        const QString name = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1).section(QLatin1Char('='), 0, 0);
        if (kNames.contains(name)) return true;
    }
    return false;
}

}  // namespace

CommandLine ParseCommandLine(const QStringList &arguments) {
    Grammar g;
    g.parser.process(arguments);
    return Read(g);
}

bool AnswersOnConsole(const QStringList &arguments, const std::function<bool(const QString &)> &isSaved) {
    // Qt's own options are for a window; Qt answers them as it always has.
    if (NamesQtGuiOption(arguments)) return false;
    Grammar g;
    // A parse that fails still marks the options it knew.
    const bool parsed = g.parser.parse(arguments);
    if (!parsed || g.parser.isSet(QStringLiteral("help")) || g.parser.isSet(QStringLiteral("help-all")) ||
        g.parser.isSet(QStringLiteral("version")) || g.parser.isSet(g.list))
        return true;
    const CommandLine command = Read(g);
    return !command.error.isEmpty() || (!command.profile.isEmpty() && !isSaved(command.profile));
}
