// SPDX-License-Identifier: MIT
#include "app/CommandLine.h"

#include "base/TerminalState.h"
#include "port/PortNames.h"
#include "port/PortUrl.h"
#include "port/SettingsString.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <utility>

namespace {

// One of a few words, in any case; what it stands for, or nothing.
template <class T, std::size_t N>
std::optional<T> Word(const QString &text, const std::pair<const char *, T> (&words)[N]) {
    // The first entry that matches wins and the whole text must match, so "Even" finds "even"
    // while "eve" finds nothing. The result is the entry's second half, not what the user typed.
    for (const auto &[word, value] : words)
        if (text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0) return value;
    return std::nullopt;
}

// The options and what each one says in --help (the manual page says the same).
struct Grammar {
    QCommandLineParser parser;
    QStringList arguments;  // as given, for the name an option was typed with
    // The same option objects are registered with the parser and handed back to it when values are
    // read, so each of these names is spelled in one place. Help, help-all and version are the
    // exception: the parser creates those itself, and they are looked up by name.
    const QCommandLineOption log{QStringLiteral("log"), QStringLiteral("把收到的每个字节追加到文件 FILE."),
                                 QStringLiteral("FILE")};
    const QCommandLineOption baud{QStringList{QStringLiteral("b"), QStringLiteral("baud")},
                                  QStringLiteral("以波特率 RATE 开始, 而非 9600."), QStringLiteral("RATE")};
    const QCommandLineOption parity{QStringLiteral("parity"),
                                    QStringLiteral("以校验位 none, odd, even, mark 或 space 开始."),
                                    QStringLiteral("PARITY")};
    const QCommandLineOption dataBits{QStringLiteral("data-bits"), QStringLiteral("以 5, 6, 7 或 8 个数据位开始."),
                                      QStringLiteral("BITS")};
    const QCommandLineOption stopBits{QStringLiteral("stop-bits"), QStringLiteral("以 1 或 2 个停止位开始."),
                                      QStringLiteral("BITS")};
    const QCommandLineOption flow{QStringLiteral("flow"),
                                  QStringLiteral("本次运行的流控: none, rtscts 或 xonxoff."),
                                  QStringLiteral("FLOW")};
    const QCommandLineOption profile{QStringLiteral("profile"),
                                     QStringLiteral("以保存的配置 NAME 开始, 或以路径给出的配置文件开始; 上面的选项"
                                                    "优先于它. 与 --list 同用: 按该配置的映射列出端口."),
                                     QStringLiteral("NAME|FILE")};
    const QCommandLineOption list{QStringLiteral("list"), QStringLiteral("列出每个 COMn 所指的设备, 然后结束.")};
    const QCommandLineOption script{QStringLiteral("script"), QStringLiteral("串口打开后运行 Lua 脚本 FILE."),
                                    QStringLiteral("FILE")};
    const QCommandLineOption exitAfter{QStringLiteral("exit"),
                                       QStringLiteral("与 --script 同用: 脚本结束时程序结束, 完成则退出码为 0, 否则为 1.")};
    // For scripts.
    const QCommandLineOption dtr{QStringLiteral("dtr"),
                                 QStringLiteral("本次运行打开串口时 DTR 为 on 或 off (off: 自动复位的板子不被复位)."),
                                 QStringLiteral("on|off")};
    const QCommandLineOption rts{QStringLiteral("rts"), QStringLiteral("本次运行打开串口时 RTS 为 on 或 off."),
                                 QStringLiteral("on|off")};
    const QCommandLineOption hex{QStringLiteral("hex"), QStringLiteral("以十六进制显示开始.")};
    const QCommandLineOption dec{QStringLiteral("dec"), QStringLiteral("以十进制显示开始.")};
    const QCommandLineOption stamps{QStringLiteral("stamps"), QStringLiteral("以时间戳开始 (本次运行).")};
    const QCommandLineOption send{QStringLiteral("send"),
                                  QStringLiteral("串口打开后发送一次 TEXT; \\r \\n \\t \\\\ 和 \\xHH 为对应的字节."),
                                  QStringLiteral("TEXT")};

    // The options have their values before this body runs, because they are initialised in their
    // declarations; the body only registers them.
    explicit Grammar(const QStringList &given) : arguments(given) {
        parser.setApplicationDescription(QStringLiteral("Serovik: 串口终端."));
        parser.addHelpOption();
        parser.addVersionOption();
        // The help text lists options in the order they are added. The text of --profile says that
        // the options above it take precedence, so the settings it means must stay ahead of it
        // here.
        for (const QCommandLineOption *o :
             {&log, &baud, &parity, &dataBits, &stopBits, &flow, &profile, &list, &script, &exitAfter})
            parser.addOption(*o);
        for (const QCommandLineOption *o : {&dtr, &rts, &hex, &dec, &stamps, &send}) parser.addOption(*o);
        parser.addPositionalArgument(
            QStringLiteral("device"),
            QStringLiteral("COM1, COM2, … 依次对应的串口设备: 路径如 /dev/ttyUSB0, loop 为内置回环, 或网络端口: "
                           "rfc2217://HOST:PORT, tcp://HOST:PORT, tcp-listen://[ADDRESS:]PORT, "
                           "udp://HOST:PORT[?local=PORT]. 它们优先于 SEROVIK_COMn 环境变量."),
            QStringLiteral("[device...]"));
    }

    // How the user wrote the option the last time it was given: "-b" or "--baud".
    QString Typed(const QCommandLineOption &option) const {
        // Later matches overwrite earlier ones, so "--baud 300 -b=x" yields "-b", the spelling
        // whose value the parser returns.
        QString typed;
        for (const QString &a : arguments.mid(1)) {
            // After a bare "--" the parser takes everything as devices, so nothing there can be
            // the spelling of an option.
            if (a == QLatin1String("--")) break;
            for (const QString &name : option.names()) {
                const QString dashed = (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
                // The equals sign is part of the test so that a longer word which merely begins
                // with an option's name does not count. "--baud=300" matches and gives "--baud",
                // without the value.
                if (a == dashed || a.startsWith(dashed + u'=')) typed = dashed;
            }
        }
        // With no match, as for a value glued on in "-b9600", the last name listed is used. For
        // baud that is the long one, "--baud".
        return typed.isEmpty() ? QStringLiteral("--") + option.names().constLast() : typed;
    }
};

// What the parsed options ask for, and the first mistake among them.
CommandLine Read(const Grammar &g) {
    const QCommandLineParser &parser = g.parser;
    const QCommandLineOption &log = g.log, &baud = g.baud, &parity = g.parity, &dataBits = g.dataBits,
                             &stopBits = g.stopBits, &flow = g.flow, &profile = g.profile, &list = g.list;
    // Reading goes on after a mistake, so other fields may be filled in even when error is set. A
    // caller has to look at error first.
    CommandLine out;
    out.devices = parser.positionalArguments();
    // value() returns the last value given and an empty string when there was none. That is why
    // isSet is asked as well below, to tell "--log=" from no --log at all.
    out.logFile = parser.value(log);
    out.list = parser.isSet(list);
    // Only the first mistake is kept, so the order of the checks in this function decides which
    // one the user reads when there are several.
    const auto fail = [&](const QString &error) {
        if (out.error.isEmpty()) out.error = error;
    };
    if (out.devices.size() > kMaxCommPort)
        fail(QStringLiteral("设备太多: 给了 %1 个, 端口只到 COM%2.").arg(out.devices.size()).arg(kMaxCommPort));
    else if (out.devices.contains(QString()))
        fail(QStringLiteral("有一个设备名为空."));
    else if (parser.values(log).size() > 1)
        fail(QStringLiteral("%1 给了 %2 次; 日志只写入一个文件.").arg(g.Typed(log)).arg(parser.values(log).size()));
    else if (parser.isSet(log) && out.logFile.isEmpty())
        fail(QStringLiteral("%1 需要一个文件名.").arg(g.Typed(log)));
    // Only names that look like a port URL are parsed here. Others, such as a device path, pass
    // without a check.
    for (const QString &device : std::as_const(out.devices)) {
        QString why;
        if (LooksLikePortUrl(device) && !ParsePortUrl(device, &why)) fail(QStringLiteral("%1: %2").arg(device, why));
    }
    if (parser.isSet(baud)) {
        // A rate that is refused leaves out.baud at 0, the same as when the option is absent; only
        // error tells the two apart.
        const std::optional<qint32> rate = ParseBaudRate(parser.value(baud).toLatin1());
        if (rate) out.baud = *rate;
        else fail(QStringLiteral("%1 须为 1 到 2147483647 之间的整数.").arg(g.Typed(baud)));
    }
    // The last one given counts, as for --baud.
    if (parser.isSet(parity)) {
        // The left word is what the user may type in any case, the right one the spelling stored
        // in the result: "Even" is stored as "EVEN".
        static const std::pair<const char *, const char *> kParities[] = {
            {"none", "NONE"}, {"odd", "ODD"}, {"even", "EVEN"}, {"mark", "MARK"}, {"space", "SPACE"}};
        if (const auto name = Word(parser.value(parity), kParities)) out.parity = *name;
        else fail(QStringLiteral("%1 须为 none, odd, even, mark 或 space.").arg(g.Typed(parity)));
    }
    if (parser.isSet(dataBits)) {
        // The number is matched as text and kept as text, so "7" is accepted and "07" is not.
        static const std::pair<const char *, const char *> kBits[] = {{"5", "5"}, {"6", "6"}, {"7", "7"}, {"8", "8"}};
        if (const auto bits = Word(parser.value(dataBits), kBits)) out.dataBits = *bits;
        else fail(QStringLiteral("%1 须为 5, 6, 7 或 8.").arg(g.Typed(dataBits)));
    }
    if (parser.isSet(stopBits)) {
        static const std::pair<const char *, const char *> kBits[] = {{"1", "1"}, {"2", "2"}};
        if (const auto bits = Word(parser.value(stopBits), kBits)) out.stopBits = *bits;
        else fail(QStringLiteral("%1 须为 1 或 2.").arg(g.Typed(stopBits)));
    }
    if (parser.isSet(flow)) {
        static const std::pair<const char *, Options::Flow> kFlows[] = {
            {"none", Options::Flow::None}, {"rtscts", Options::Flow::RtsCts}, {"xonxoff", Options::Flow::XonXoff}};
        // Word's answer is stored as it comes: an unknown word leaves flow empty, as if the option
        // were absent, and the next line turns that into a mistake.
        out.flow = Word(parser.value(flow), kFlows);
        if (!out.flow) fail(QStringLiteral("%1 须为 none, rtscts 或 xonxoff.").arg(g.Typed(flow)));
    }
    out.script = parser.value(g.script);
    out.exitAfterScript = parser.isSet(g.exitAfter);
    // An empty name after --script is reported first, so "--exit --script=" complains about the
    // missing file name and not about --exit. The second branch is for --exit without any
    // --script.
    if (parser.isSet(g.script) && out.script.isEmpty())
        fail(QStringLiteral("%1 需要脚本文件的名称.").arg(g.Typed(g.script)));
    else if (out.exitAfterScript && out.script.isEmpty())
        fail(QStringLiteral("%1 须与 --script FILE 同用.").arg(g.Typed(g.exitAfter)));
    if (parser.isSet(profile)) {
        out.profile = parser.value(profile);
        if (out.profile.isEmpty()) fail(QStringLiteral("%1 需要配置名称或配置文件的路径.").arg(g.Typed(profile)));
    }
    // For scripts.
    static const std::pair<const char *, bool> kOnOff[] = {{"on", true}, {"off", false}};
    // Each option is paired with the field it fills, so one loop body serves both lines. The
    // fields have three states: on, off, and empty when the option was not given.
    for (const auto &[option, line] : {std::pair{&g.dtr, &out.dtr}, std::pair{&g.rts, &out.rts}}) {
        if (!parser.isSet(*option)) continue;
        *line = Word(parser.value(*option), kOnOff);
        if (!*line) fail(QStringLiteral("%1 须为 on 或 off.").arg(g.Typed(*option)));
    }
    // Giving both is a mistake and leaves show empty, which is also its state when neither is
    // given.
    if (parser.isSet(g.hex) && parser.isSet(g.dec))
        fail(QStringLiteral("%1 与 %2 只能选一个.").arg(g.Typed(g.hex), g.Typed(g.dec)));
    else if (parser.isSet(g.hex))
        out.show = SHOW_HEX;
    else if (parser.isSet(g.dec))
        out.show = SHOW_DEC;
    out.stamps = parser.isSet(g.stamps);
    if (parser.isSet(g.send)) {
        QString why;
        // This call only checks the escapes; its bytes are thrown away. Whether an escape is valid
        // does not depend on the encoding, so UTF-8 will do here, and the text is kept as typed to
        // be decoded later with the encoding then in use.
        if (SendText(parser.value(g.send), [](QStringView t) { return t.toUtf8(); }, &why)) out.send = parser.value(g.send);
        else fail(QStringLiteral("%1: %2").arg(g.Typed(g.send), why));
    }
    return out;
}

// QCommandLineParser's own mistakes, in the program's words.
QString ParseMistake(const QCommandLineParser &parser) {
    // Unknown options are asked about first, and only the first of them is named. A one-letter
    // name gets one dash and a longer one gets two.
    if (!parser.unknownOptionNames().isEmpty()) {
        const QString name = parser.unknownOptionNames().constFirst();
        return QStringLiteral("未知的选项 %1%2.").arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name);
    }
    // Qt's own text, in whichever language it speaks now, with the option's name cut out.
    const auto named = [&](const char *text) -> QString {
        // Translating Qt's template gives the wording the parser used, and splitting it at the
        // placeholder leaves the text before and after the name. From "Missing value after
        // '--baud'." the cut returns "--baud".
        const QStringList around = QCoreApplication::translate("QCommandLineParser", text).split(QStringLiteral("%1"));
        const QString error = parser.errorText();
        // A translation without exactly one placeholder, or an error of another kind, gives an
        // empty name, and the caller tries the next template.
        if (around.size() != 2 || !error.startsWith(around[0]) || !error.endsWith(around[1])) return {};
        return error.mid(around[0].size(), error.size() - around[0].size() - around[1].size());
    };
    if (const QString name = named("Missing value after '%1'."); !name.isEmpty())
        return QStringLiteral("%1 后缺少值.").arg(name);
    if (const QString name = named("Unexpected value after '%1'."); !name.isEmpty())
        return QStringLiteral("%1 不带值.").arg(name);
    // Whatever matches neither template is shown in Qt's own words.
    return parser.errorText();
}

// Qt's own options for a GUI program (QGuiApplication, QApplication, the xcb
// platform), which it takes off the command line before we see it.
bool NamesQtGuiOption(const QStringList &arguments) {
    // The names are kept without dashes because Qt accepts these options with one dash or two.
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
        // Dashes and any value are stripped before the lookup, so "-platform" and "--platform=xcb"
        // both become "platform".
        const QString name = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1).section(QLatin1Char('='), 0, 0);
        if (kNames.contains(name)) return true;
    }
    return false;
}

}  // namespace

// Text between escapes goes through encode in whole stretches, while escaped bytes are appended
// directly: \xFF is the byte FF under any encoding. On failure the reason is written through why
// without a test, so why must point to a string.
std::optional<QByteArray> SendText(const QString &text, const std::function<QByteArray(QStringView)> &encode,
                                   QString *why) {
    QByteArray out;
    // At each new escape, everything before this index has already been put into out.
    qsizetype plain = 0;  // where the text not yet encoded begins
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\\') continue;
        out += encode(QStringView(text).mid(plain, i - plain));
        // A backslash at the very end gives a null character here. It matches no escape and
        // reaches the last branch, which has its own message for it.
        const QChar next = i + 1 < text.size() ? text[i + 1] : QChar();
        if (next == u'r' || next == u'n' || next == u't' || next == u'\\') {
            out += next == u'r' ? '\r' : next == u'n' ? '\n' : next == u't' ? '\t' : '\\';
            ++i;
        } else if (next == u'x') {
            bool ok = false;
            // mid() returns fewer characters near the end of the text, so "\x4" at the end gives
            // one digit. Then ok stays false and the escape is refused before digits[1] is
            // touched.
            const QString digits = text.mid(i + 2, 2);
            const uint byte = digits.size() == 2 ? digits.toUInt(&ok, 16) : 0;
            // The letter-or-number tests are needed because toUInt alone would also take a sign or
            // a space, as in "+5".
            if (!ok || !digits[0].isLetterOrNumber() || !digits[1].isLetterOrNumber()) {
                *why = QStringLiteral("\\x 后须跟两位十六进制数字");
                return std::nullopt;
            }
            out += char(byte);
            // For "\x41" at index 0, i becomes 3, the last digit; plain is then set to 4, and the
            // loop's own step continues there too.
            i += 3;
        } else {
            *why = next.isNull() ? QStringLiteral("末尾的 \\ 后缺少转义字符")
                                 : QStringLiteral("未知的转义 \\%1; 可用 \\r \\n \\t \\\\ 和 \\xHH").arg(next);
            return std::nullopt;
        }
        plain = i + 1;
    }
    // The stretch after the last escape has not been encoded yet. Without any escape this is the
    // whole text.
    return out + encode(QStringView(text).mid(plain));
}

CommandLine ParseCommandLine(const QStringList &arguments) {
    Grammar g(arguments);
    // --help, --help-all and --version end here, as Qt answers them.
    if (!g.parser.parse(arguments)) {
        CommandLine out;
        out.error = ParseMistake(g.parser);
        return out;
    }
    // process() prints the answer and ends the process for these options, so Read is reached only
    // when none of them was given.
    if (g.parser.isSet(QStringLiteral("help")) || g.parser.isSet(QStringLiteral("help-all")) ||
        g.parser.isSet(QStringLiteral("version")))
        g.parser.process(arguments);
    return Read(g);
}

bool AnswersOnConsole(const QStringList &arguments, const std::function<bool(const QString &)> &isSaved) {
    // Qt's own options are for a window; Qt answers them as it always has.
    if (NamesQtGuiOption(arguments)) return false;
    Grammar g(arguments);
    // A parse that fails still marks the options it knew.
    const bool parsed = g.parser.parse(arguments);
    // A failed parse is itself a mistake to be printed, so it counts as a console answer.
    // Returning here also keeps Read from running on options that did not parse.
    if (!parsed || g.parser.isSet(QStringLiteral("help")) || g.parser.isSet(QStringLiteral("help-all")) ||
        g.parser.isSet(QStringLiteral("version")) || g.parser.isSet(g.list))
        return true;
    const CommandLine command = Read(g);
    // Arguments that parse can still be wrong in their values, which Read finds. isSaved is asked
    // only when there is no such mistake and a profile was named.
    return !command.error.isEmpty() || (!command.profile.isEmpty() && !isSaved(command.profile));
}
