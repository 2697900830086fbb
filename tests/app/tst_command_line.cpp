// SPDX-License-Identifier: MIT
// The command line: what it asks for, how devices map to COMn, and a start-up
// that opens a device named on it.
#include "CleanStart.h"
#include "FormProbe.h"
#include "OptionsSandbox.h"
#include "PtyLine.h"
#include "TestPrompts.h"
#include "app/CommandLine.h"
#include "base/Options.h"
#include "app/ProfileStore.h"
#include "base/TerminalState.h"
#include "app/Unit1.h"
#include "port/PortListing.h"
#include "receive/ReceivePath.h"
#include "port/PortNames.h"

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The environment of a machine with no display, and its own configuration folder.
QProcessEnvironment Headless(const QString &configHome) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(QString::fromLatin1(name));
    env.insert("XDG_CONFIG_HOME", configHome);
    return env;
}

class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        CleanStart();
        SetCommandLinePorts({});
    }
    void cleanup() { SetCommandLinePorts({}); }

    void parse_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("devices");
        QTest::addColumn<QString>("log");
        QTest::addColumn<bool>("mistake");
        QTest::newRow("nothing") << QStringList{} << QStringList{} << "" << false;
        QTest::newRow("one device") << QStringList{"/dev/ttyUSB0"} << QStringList{"/dev/ttyUSB0"} << "" << false;
        QTest::newRow("devices keep their order")
            << QStringList{"/dev/ttyUSB1", "loop", "/dev/ttyACM0"} << QStringList{"/dev/ttyUSB1", "loop", "/dev/ttyACM0"}
            << "" << false;
        QTest::newRow("log before a device") << QStringList{"--log", "rx.bin", "/dev/ttyS1"}
                                             << QStringList{"/dev/ttyS1"} << "rx.bin" << false;
        QTest::newRow("log with =") << QStringList{"/dev/ttyS1", "--log=a b.log"} << QStringList{"/dev/ttyS1"}
                                    << "a b.log" << false;
        QTest::newRow("a device after -- may start with a dash")
            << QStringList{"--", "-odd"} << QStringList{"-odd"} << "" << false;
        QStringList sixteen, seventeen;
        for (int i = 1; i <= 17; ++i) (i <= 16 ? sixteen : seventeen) << QStringLiteral("/dev/pts/%1").arg(i);
        seventeen = sixteen + seventeen;
        QTest::newRow("sixteen devices") << sixteen << sixteen << "" << false;
        QTest::newRow("seventeen devices") << seventeen << QStringList{} << "" << true;
        QTest::newRow("network ports") << QStringList{"rfc2217://127.0.0.1:7001", "tcp-listen://4000"}
                                       << QStringList{"rfc2217://127.0.0.1:7001", "tcp-listen://4000"} << "" << false;
        QTest::newRow("a URL that does not parse") << QStringList{"/dev/ttyS0", "tcp://board"} << QStringList{} << ""
                                                   << true;
        QTest::newRow("empty device name") << QStringList{"/dev/ttyS0", ""} << QStringList{} << "" << true;
        QTest::newRow("empty log name") << QStringList{"--log="} << QStringList{} << "" << true;
        QTest::newRow("two logs") << QStringList{"--log", "a.log", "/dev/ttyS1", "--log=b.log"} << QStringList{} << ""
                                  << true;
    }
    void parse() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, devices);
        QFETCH(QString, log);
        QFETCH(bool, mistake);
        const CommandLine c = ParseCommandLine(QStringList{"serovik"} + arguments);
        QCOMPARE(!c.error.isEmpty(), mistake);
        if (mistake) return;
        QCOMPARE(c.devices, devices);
        QCOMPARE(c.logFile, log);
    }

    void baudOption_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("baud");  // 0: not given
        QTest::addColumn<bool>("mistake");
        QTest::newRow("not given") << QStringList{"/dev/ttyS1"} << 0 << false;
        QTest::newRow("--baud") << QStringList{"--baud", "115200", "/dev/ttyS1"} << 115200 << false;
        QTest::newRow("-b, a rate no list has") << QStringList{"-b", "74880"} << 74880 << false;
        QTest::newRow("--baud=") << QStringList{"--baud=3000000"} << 3000000 << false;
        QTest::newRow("largest") << QStringList{"-b", "2147483647"} << 2147483647 << false;
        QTest::newRow("zero") << QStringList{"-b", "0"} << 0 << true;
        QTest::newRow("negative") << QStringList{"--baud=-9600"} << 0 << true;
        QTest::newRow("not a number") << QStringList{"-b", "fast"} << 0 << true;
        QTest::newRow("above 2^31-1") << QStringList{"-b", "2147483648"} << 0 << true;
        QTest::newRow("empty") << QStringList{"--baud="} << 0 << true;
    }
    void baudOption() {
        QFETCH(QStringList, arguments);
        QFETCH(int, baud);
        QFETCH(bool, mistake);
        const CommandLine c = ParseCommandLine(QStringList{"serovik"} + arguments);
        QCOMPARE(!c.error.isEmpty(), mistake);
        if (!mistake) QCOMPARE(c.baud, baud);
    }

    // The line's other settings, flow control, a profile and --list: what each
    // takes (as the lists name it), and what it refuses.
    void lineOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("taken");  // parity,data,stop,flow,profile,list; "" refused
        QTest::newRow("none given") << QStringList{} << ",,,-,,0";
        QTest::newRow("even parity") << QStringList{"--parity", "even"} << "EVEN,,,-,,0";
        QTest::newRow("parity in capitals") << QStringList{"--parity=SPACE"} << "SPACE,,,-,,0";
        QTest::newRow("mark parity, 5 bits, 2 stop bits")
            << QStringList{"--parity=mark", "--data-bits", "5", "--stop-bits", "2"} << "MARK,5,2,-,,0";
        QTest::newRow("the last parity counts") << QStringList{"--parity=odd", "--parity=none"} << "NONE,,,-,,0";
        QTest::newRow("flow rtscts") << QStringList{"--flow", "rtscts"} << ",,,1,,0";
        QTest::newRow("flow xonxoff") << QStringList{"--flow=xonxoff"} << ",,,2,,0";
        QTest::newRow("flow none") << QStringList{"--flow=none"} << ",,,0,,0";
        QTest::newRow("profile with a device")
            << QStringList{"--profile", "lab 3", "/dev/ttyUSB0"} << ",,,-,lab 3,0";
        QTest::newRow("list") << QStringList{"--list", "loop"} << ",,,-,,1";
        QTest::newRow("parity by letter") << QStringList{"--parity=e"} << "";
        QTest::newRow("parity empty") << QStringList{"--parity="} << "";
        QTest::newRow("4 data bits") << QStringList{"--data-bits=4"} << "";
        QTest::newRow("9 data bits") << QStringList{"--data-bits", "9"} << "";
        QTest::newRow("8 data bits with a sign") << QStringList{"--data-bits=+8"} << "";
        QTest::newRow("1.5 stop bits") << QStringList{"--stop-bits=1.5"} << "";
        QTest::newRow("0 stop bits") << QStringList{"--stop-bits=0"} << "";
        QTest::newRow("flow hardware") << QStringList{"--flow=hardware"} << "";
        QTest::newRow("flow rts/cts") << QStringList{"--flow=rts/cts"} << "";
        QTest::newRow("profile without a name") << QStringList{"--profile="} << "";
        QTest::newRow("good values, then a bad baud") << QStringList{"--parity=odd", "-b", "0"} << "";
    }
    void lineOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, taken);
        const CommandLine c = ParseCommandLine(QStringList{"serovik"} + arguments);
        QCOMPARE(c.error.isEmpty(), !taken.isEmpty());
        if (taken.isEmpty()) return;
        const QString flow = c.flow ? QString::number(int(*c.flow)) : QStringLiteral("-");
        QCOMPARE(QStringList({QString::fromLatin1(c.parity), QString::fromLatin1(c.dataBits),
                              QString::fromLatin1(c.stopBits), flow, c.profile, QString::number(c.list)})
                     .join(','),
                 taken);
    }

    // The options for scripts: what each takes, and what it refuses, named as typed.
    void scriptOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("taken");  // dtr,rts,show,stamps,send bytes in hex; or the refusal
        QTest::newRow("none given") << QStringList{} << "-,-,-,0,-";
        QTest::newRow("dtr off, rts on") << QStringList{"--dtr", "off", "--rts=on"} << "0,1,-,0,-";
        QTest::newRow("in capitals") << QStringList{"--dtr=ON", "--rts", "Off"} << "1,0,-,0,-";
        QTest::newRow("the last one counts") << QStringList{"--dtr=on", "--dtr=off"} << "0,-,-,0,-";
        QTest::newRow("hex and stamps") << QStringList{"--hex", "--stamps"} << "-,-,1,1,-";
        QTest::newRow("dec") << QStringList{"--dec"} << "-,-,2,0,-";
        QTest::newRow("send with escapes") << QStringList{"--send", "AT\\r\\n"} << "-,-,-,0,41540d0a";
        QTest::newRow("send bytes") << QStringList{"--send=\\x00\\xFf\\t\\\\x"} << "-,-,-,0,00ff095c78";
        QTest::newRow("send nothing") << QStringList{"--send="} << "-,-,-,0,";
        QTest::newRow("dtr yes") << QStringList{"--dtr=yes"} << "--dtr 须为 on 或 off.";
        QTest::newRow("rts 1") << QStringList{"--rts", "1"} << "--rts 须为 on 或 off.";
        QTest::newRow("hex and dec") << QStringList{"--hex", "--dec"} << "--hex 与 --dec 只能选一个.";
        QTest::newRow("escape unknown") << QStringList{"--send", "\\e[0m"}
                                        << "--send: 未知的转义 \\e; 可用 \\r \\n \\t \\\\ 和 \\xHH";
        QTest::newRow("backslash at the end") << QStringList{"--send", "AT\\"} << "--send: 末尾的 \\ 后缺少转义字符";
        QTest::newRow("hex escape not hex") << QStringList{"--send", "\\xZZ"} << "--send: \\x 后须跟两位十六进制数字";
        QTest::newRow("hex escape with a sign") << QStringList{"--send", "\\x+1"} << "--send: \\x 后须跟两位十六进制数字";
        QTest::newRow("a value missing") << QStringList{"--dtr"} << "--dtr 后缺少值.";
        QTest::newRow("a value given to a flag") << QStringList{"--hex=1"} << "--hex 不带值.";
    }
    void scriptOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, taken);
        const CommandLine c = ParseCommandLine(QStringList{"serovik"} + arguments);
        if (!c.error.isEmpty()) {
            QCOMPARE(c.error, taken);
            return;
        }
        const auto flag = [](const std::optional<bool> &on) { return on ? QString::number(*on) : QStringLiteral("-"); };
        QString send = QStringLiteral("-");
        if (c.send) {
            QString why;
            send = QString::fromLatin1(SendText(*c.send, [](QStringView t) { return t.toUtf8(); }, &why)->toHex());
        }
        QCOMPARE(QStringList({flag(c.dtr), flag(c.rts), c.show ? QString::number(*c.show) : QStringLiteral("-"),
                              QString::number(c.stamps), send})
                     .join(','),
                 taken);
    }

    // A start for scripts: the lines as asked when the port opens, the
    // display as asked, and the text sent once, in the send box's encoding;
    // none of it remembered.
    void scriptStart() {
        OptionsSandbox sandbox;
        PtyLine line;
        line.Attach(1);
        TestPrompts prompts;
        {
            Options options;
            options.SetTextEncoding(Options::Encoding::Gbk);
        }
        FormStart start;
        start.dtr = false;
        start.rts = true;
        start.show = SHOW_HEX;
        start.stamps = true;
        start.send = QStringLiteral("中\\r\\n\\x01");
        TForm1 form(nullptr, start);
        QCOMPARE(prompts.boxes.size(), 0);
        QVERIFY(line.Held());
        QCOMPARE(line.Received(), QByteArray("\xd6\xd0\r\n\x01"));
        QVERIFY(!DtrOn(form));
        QVERIFY(RtsOn(form));
        QCOMPARE(Terminal.Show_Type, uint8_t(SHOW_HEX));
        QVERIFY(form.T_Type_Hex->isChecked());
        QVERIFY(Parts(form).Receive().Formatter().Stamps());
        QVERIFY(Parts(form).Opts().Dtr());
        QVERIFY(!Parts(form).Opts().Rts());
        QVERIFY(!Parts(form).Opts().Timestamps());
        // Sent once: a reopen sends nothing more.
        QTest::mouseClick(form.U_OPEN, Qt::LeftButton);
        QTest::mouseClick(form.U_OPEN, Qt::LeftButton);
        QVERIFY(PortIsOpen(form));
        QCOMPARE(line.Received(), QByteArray());
    }

    // A network port answers after the start-up: the text goes when it does.
    void scriptSendWaitsForTheOpen() {
        OptionsSandbox sandbox;
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        qputenv("SEROVIK_COM1", QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()).toLatin1());
        TestPrompts prompts;
        FormStart start;
        start.send = QStringLiteral("reset\\n");
        TForm1 form(nullptr, start);
        QVERIFY(server.waitForNewConnection(10000));
        QTcpSocket *peer = server.nextPendingConnection();
        QByteArray got;
        QTRY_VERIFY_WITH_TIMEOUT((got += peer->readAll()).size() >= 6, 10000);
        QCOMPARE(got, QByteArray("reset\n"));
        QCOMPARE(prompts.boxes.size(), 0);
    }

    // What each COMn stands for, the USB facts only where the system lists an
    // adapter at the path.
    void listing() {
        SetCommandLinePorts({"/dev/ttyACM0"});
        qputenv("SEROVIK_COM2", "/dev/serial/by-id/usb-FTDI_FT232R-if00");
        qputenv("SEROVIK_COM3", "loop");
        qputenv("SEROVIK_COM5", "/dev/ttyS9");
        // A variable stands ahead of the mapping: COM4 and COM6 are left to it.
        const QByteArray com4 = qgetenv("SEROVIK_COM4"), com6 = qgetenv("SEROVIK_COM6");
        qunsetenv("SEROVIK_COM4");
        qunsetenv("SEROVIK_COM6");
        const auto restore = qScopeGuard([&] {
            qputenv("SEROVIK_COM4", com4);
            qputenv("SEROVIK_COM6", com6);
        });
        const QHash<int, QString> mapping{{1, "tcp://127.0.0.1:1"}, {4, "rfc2217://127.0.0.1:7000"}, {6, "loop"}};
        const auto usb = [](const QString &path) -> std::optional<UsbFacts> {
            if (path == "/dev/ttyACM0") return UsbFacts{"Pico", 0x2e8a, 0x000a, ""};
            if (path.contains("FTDI")) return UsbFacts{"FT232R USB UART", 0x0403, 0x6001, "A50285BI"};
            return std::nullopt;
        };
        const QStringList lines = ListPorts([&](int n) { return mapping.value(n); }, usb);
        QCOMPARE(lines.size(), 16);
        QCOMPARE(lines.mid(0, 7),
                 (QStringList{"COM1   /dev/ttyACM0 (命令行)  Pico  2e8a:000a",
                              "COM2   /dev/serial/by-id/usb-FTDI_FT232R-if00 (SEROVIK_COM2)  FT232R USB UART  "
                              "0403:6001  SN A50285BI",
                              "COM3   内置回环 (SEROVIK_COM3=loop)", "COM4   rfc2217://127.0.0.1:7000 (端口映射)",
                              "COM5   /dev/ttyS9 (SEROVIK_COM5)", "COM6   内置回环 (端口映射)",
                              "COM7   /nonexistent/serovik-test-com7 (SEROVIK_COM7)"}));
    }

    // The program started with a rate opens the line at it, and U_Bond shows it.
    void programStartsAtTheRateGiven() {
        PtyLine line;
        QProcess p;
        p.start(QStringLiteral(SEROVIK_PROGRAM), {QStringLiteral("--baud"), QStringLiteral("230400"),
                                                  QString::fromLocal8Bit(line.path)});
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(line.Held(), 10000);
        QTRY_COMPARE(line.Speed(), speed_t(B230400));
        p.kill();
        p.waitForFinished();
    }

    void startUpRateShowsInTheList_data() {
        QTest::addColumn<QByteArray>("rate");
        QTest::addColumn<int>("index");
        QTest::newRow("an item") << QByteArray("921600") << 15;
        QTest::newRow("a rate no item names") << QByteArray("74880") << -1;
    }
    void startUpRateShowsInTheList() {
        QFETCH(QByteArray, rate);
        QFETCH(int, index);
        PtyLine line;
        line.Attach(1);
        Terminal.Baud_Text = rate;  // as the program entry sets it from --baud
        TestPrompts prompts;
        TForm1 form;
        QCOMPARE(prompts.boxes.size(), 0);
        QCOMPARE(form.U_Bond->currentText(), QString::fromLatin1(rate));
        QCOMPARE(form.U_Bond->currentIndex(), index);
        QCOMPARE(LineSettings(form), rate + ",N,8,1");
        QVERIFY(line.Held());
    }

    // Named devices come first; COMn beyond them still follow SEROVIK_COMn.
    void namedDevicesComeBeforeTheVariables() {
        qputenv("SEROVIK_COM1", "/dev/ttyS7");
        qputenv("SEROVIK_COM3", "loop");
        SetCommandLinePorts({"/dev/ttyUSB0", "loop"});
        QCOMPARE(ResolvePort(1).path, QStringLiteral("/dev/ttyUSB0"));
        QVERIFY(!ResolvePort(1).loopback);
        QVERIFY(ResolvePort(2).loopback);
        QVERIFY(ResolvePort(3).loopback);
        QCOMPARE(ResolvePort(4).path, QStringLiteral("/nonexistent/serovik-test-com4"));
    }

    void startUpOpensTheNamedDevice_data() {
        QTest::addColumn<bool>("present");
        QTest::newRow("named device present") << true;
        QTest::newRow("named device absent, variable points elsewhere") << false;
    }
    void startUpOpensTheNamedDevice() {
        QFETCH(bool, present);
        PtyLine named, other;
        other.Attach(1);  // never to be opened: the command line wins
        SetCommandLinePorts({present ? QString::fromLocal8Bit(named.path) : QStringLiteral("/nonexistent/ttyUSB9")});
        TestPrompts prompts;
        TForm1 form;
        QVERIFY(!other.Held());
        QCOMPARE(named.Held(), present);
        QCOMPARE(prompts.Messages(),
                 present ? QStringList{} : QStringList{"系统错误|该串口不存在或串口被占用!请检查..."});
        QCOMPARE(Terminal.Port_Wanted, present);
    }

    // The program itself: --help, --version and the mistakes answer on the
    // console, on a machine with no display.
    void program_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "Serovik " SEROVIK_VERSION "\n";
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "把收到的每个字节追加到文件 FILE.";
        QTest::newRow("--help names --baud") << QStringList{"--help"} << 0 << "-b, --baud <RATE>";
        QTest::newRow("-h among devices") << QStringList{"/dev/ttyUSB0", "-h"} << 0 << "--list";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 1 << "未知的选项 --bogus.";
        QTest::newRow("unknown option beside --version") << QStringList{"--bogus", "--version"} << 1
                                                         << "未知的选项 --bogus.";
        QTest::newRow("unknown short option") << QStringList{"-q"} << 1 << "未知的选项 -q.";
        QTest::newRow("a value missing") << QStringList{"/dev/ttyS1", "--log"} << 1 << "--log 后缺少值.";
        QTest::newRow("two logs") << QStringList{"--log=a.log", "--log=a.log"} << 1 << "--log 给了 2 次";
        QTest::newRow("--help names --list") << QStringList{"--help"} << 0 << "--list";
        QTest::newRow("--help names --send") << QStringList{"--help"} << 0 << "--send <TEXT>";
        // Each named as it was typed.
        QTest::newRow("bad rate as -b") << QStringList{"-b", "0"} << 1 << "-b 须为 1 到 2147483647 之间的整数.";
        QTest::newRow("bad rate as --baud") << QStringList{"--baud=fast"} << 1
                                            << "--baud 须为 1 到 2147483647 之间的整数.";
        QTest::newRow("bad parity") << QStringList{"--parity=bogus"} << 1 << "--parity 须为 none, odd, even, mark 或 space.";
        QTest::newRow("bad data bits") << QStringList{"--data-bits=9"} << 1 << "--data-bits 须为 5, 6, 7 或 8.";
        QTest::newRow("bad stop bits") << QStringList{"--stop-bits=1.5"} << 1 << "--stop-bits 须为 1 或 2.";
        QTest::newRow("bad flow") << QStringList{"--flow=cts"} << 1 << "--flow 须为 none, rtscts 或 xonxoff.";
        QTest::newRow("bad dtr") << QStringList{"--dtr", "low"} << 1 << "--dtr 须为 on 或 off.";
        QTest::newRow("bad rts") << QStringList{"--rts="} << 1 << "--rts 须为 on 或 off.";
        QTest::newRow("hex and dec") << QStringList{"--dec", "--hex"} << 1 << "--hex 与 --dec 只能选一个.";
        QTest::newRow("bad escape") << QStringList{"--send", "AT\\q"} << 1
                                    << "--send: 未知的转义 \\q; 可用 \\r \\n \\t \\\\ 和 \\xHH";
        QTest::newRow("short hex escape") << QStringList{"--send=\\x4"} << 1 << "--send: \\x 后须跟两位十六进制数字";
        QTest::newRow("a URL that does not parse") << QStringList{"tcp://board"} << 1 << "tcp://board: ";
        QTest::newRow("no profile saved") << QStringList{"--profile", "lab"} << 1
                                          << "没有名为 \"lab\" 的配置: 尚未保存任何配置";
        QTest::newRow("no profile file") << QStringList{"--profile", "./lab.ini"} << 1
                                         << "配置文件 ./lab.ini 不存在";
        QTest::newRow("--list") << QStringList{"--list"} << 0 << "COM16  ";
        QTest::newRow("--list, no profile saved") << QStringList{"--list", "--profile=lab"} << 1
                                                  << "没有名为 \"lab\" 的配置: 尚未保存任何配置";
    }
    void program() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        QTemporaryDir config;
        QProcess p;
        p.setProcessEnvironment(Headless(config.path()));
        p.start(QStringLiteral(SEROVIK_PROGRAM), arguments);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), exitCode);
        const QString out = QString::fromUtf8(exitCode == 0 ? p.readAllStandardOutput() : p.readAllStandardError());
        QVERIFY2(out.contains(says), qPrintable(out));
    }

    // The manual page's options and arguments say what --help says, word for word.
    void manualPageAgreesWithHelp() {
        QTemporaryDir config;
        QProcess p;
        p.setProcessEnvironment(Headless(config.path()));
        p.start(QStringLiteral(SEROVIK_PROGRAM), {QStringLiteral("--help")});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        // "  -b, --baud <RATE>      text", its text going on under it.
        QMap<QString, QString> help;
        QString last;
        for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
            static const QRegularExpression entry(QStringLiteral("^  (\\S.*?)\\s{2,}(\\S.*)$"));
            if (const QRegularExpressionMatch m = entry.match(line); m.hasMatch()) {
                last = m.captured(1).remove('<').remove('>');
                help[last] = m.captured(2);
            } else if (line.startsWith(QStringLiteral("    ")) && !last.isEmpty()) {
                help[last] += line.trimmed();
            } else {
                last.clear();
            }
        }
        QFile page(QStringLiteral(SEROVIK_MANUAL_PAGE));
        QVERIFY(page.open(QIODevice::ReadOnly));
        const auto plain = [](QString roff) {
            static const QRegularExpression macro(QStringLiteral("^\\.(B|I|BR) "));
            return roff.remove(macro).remove(QStringLiteral("\\fI")).remove(QStringLiteral("\\fR"))
                .remove(QStringLiteral("\\fB")).replace(QStringLiteral("\\-"), QStringLiteral("-"))
                .replace(QStringLiteral("\\e"), QStringLiteral("\\"));
        };
        QMap<QString, QString> manual;
        QString section, tag;
        bool tagNext = false;
        for (const QString &line : QString::fromUtf8(page.readAll()).split('\n')) {
            if (line.startsWith(QStringLiteral(".SH "))) {
                section = line.mid(4);
                tag.clear();
            } else if (section != QStringLiteral("OPTIONS") && section != QStringLiteral("ARGUMENTS")) {
                continue;
            } else if (line == QStringLiteral(".TP")) {
                tagNext = true;
            } else if (tagNext) {
                tag = plain(line);
                tagNext = false;
            } else if (!tag.isEmpty()) {
                manual[tag] += plain(line);
            }
        }
        const auto listed = [](const QMap<QString, QString> &entries) {
            QStringList out;
            for (auto it = entries.begin(); it != entries.end(); ++it)
                out << it.key() + QStringLiteral(" | ") + QString(it.value()).remove(QRegularExpression(QStringLiteral("\\s")));
            return out;
        };
        QVERIFY(help.size() > 15);
        QCOMPARE(listed(manual), listed(help));
    }

    // --profile at the start: its port and line, the options given going over them.
    void programStartsWithTheProfile_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("speed");
        QTest::addColumn<bool>("twoStopBits");
        QTest::newRow("the profile") << QStringList{"--profile", "rack 2"} << int(B230400) << true;
        QTest::newRow("options over it") << QStringList{"--stop-bits=1", "--profile=rack 2", "--baud", "57600"}
                                         << int(B57600) << false;
        // @file: a profile file outside the profiles folder, by its path.
        QTest::newRow("a profile file by its path") << QStringList{"--profile", "@file"} << int(B115200) << true;
    }
    void programStartsWithTheProfile() {
        QFETCH(QStringList, arguments);
        QFETCH(int, speed);
        QFETCH(bool, twoStopBits);
        PtyLine line, other;
        QTemporaryDir config;
        {
            Options options(config.filePath("Serovik/Serovik.conf"));
            Profile p;
            p.name = QStringLiteral("rack 2");
            p.port = 2;
            p.baud = "230400";
            p.stopBits = "2";
            Profile older;
            older.name = QStringLiteral("bench");
            ProfileStore store(options);
            store.Save(p);
            store.Save(older);
            QFile file(config.filePath("board.ini"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("# by hand\nport=COM2\nbaud=115200\nstop-bits=2\n");
        }
        arguments.replaceInStrings(QStringLiteral("@file"), config.filePath("board.ini"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", config.path());
        env.insert("SEROVIK_COM1", QString::fromLocal8Bit(other.path));
        env.insert("SEROVIK_COM2", QString::fromLocal8Bit(line.path));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(SEROVIK_PROGRAM), arguments);
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(line.Held(), 20000);
        QTRY_COMPARE(line.Speed(), speed_t(speed));
        QCOMPARE(line.TwoStopBits(), twoStopBits);
        QVERIFY(!other.Held());
        p.kill();
        p.waitForFinished();

        // A name not saved: the saved ones are named, and the program ends.
        p.start(QStringLiteral(SEROVIK_PROGRAM), {QStringLiteral("--profile=rack")});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY2(QString::fromUtf8(p.readAllStandardError()).contains("没有名为 \"rack\" 的配置; 已保存的配置: bench, rack 2"),
                 "the names saved");
    }

    // --list prints each COMn and ends, opening nothing and needing no
    // display; with --profile, as that profile maps them.
    void programListsThePorts_data() {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("com4");
        QTest::addColumn<QString>("com5");
        QTest::newRow("the options' mapping") << "" << "COM4   tcp://127.0.0.1:2000 (端口映射)"
                                              << "COM5   /nonexistent/serovik-test-com5 (SEROVIK_COM5)";
        // Its own port's mapping; COM4 keeps the user's.
        QTest::newRow("a profile's mapping") << "rack 2" << "COM4   tcp://127.0.0.1:2000 (端口映射)"
                                             << "COM5   rfc2217://127.0.0.1:7000 (端口映射)";
    }
    void programListsThePorts() {
        QFETCH(QString, profile);
        QFETCH(QString, com4);
        QFETCH(QString, com5);
        PtyLine line;
        QTemporaryDir config;
        {
            Options options(config.filePath("Serovik/Serovik.conf"));
            options.SetPortMapping(4, QStringLiteral("tcp://127.0.0.1:2000"));
            Profile rack;
            rack.name = QStringLiteral("rack 2");
            rack.port = 5;
            rack.mapping = QStringLiteral("rfc2217://127.0.0.1:7000");
            ProfileStore(options).Save(rack);
        }
        QProcessEnvironment env = Headless(config.path());
        env.insert("SEROVIK_COM2", QString::fromLocal8Bit(line.path));
        env.insert("SEROVIK_COM3", "loop");
        // Or it would stand ahead of the mapping.
        env.remove("SEROVIK_COM4");
        if (!profile.isEmpty()) env.remove("SEROVIK_COM5");
        QStringList arguments{QStringLiteral("--list"), QStringLiteral("/nonexistent/ttyUSB9")};
        if (!profile.isEmpty()) arguments << QStringLiteral("--profile") << profile;
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(SEROVIK_PROGRAM), arguments);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 16);
        QCOMPARE(lines.mid(0, 5), (QStringList{"COM1   /nonexistent/ttyUSB9 (命令行)",
                                               "COM2   " + QString::fromLocal8Bit(line.path) + " (SEROVIK_COM2)",
                                               "COM3   内置回环 (SEROVIK_COM3=loop)", com4, com5}));
        QCOMPARE(lines[15], QStringLiteral("COM16  /nonexistent/serovik-test-com16 (SEROVIK_COM16)"));
        QVERIFY(!line.Held());
    }

    void programOpensTheDeviceGiven() {
        PtyLine line;
        QProcess p;
        p.start(QStringLiteral(SEROVIK_PROGRAM), {QString::fromLocal8Bit(line.path)});
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(line.Held(), 20000);
        QCOMPARE(line.Speed(), speed_t(B9600));
        p.kill();
        p.waitForFinished();
    }

    // --log appends what the device sends, from the first byte on.
    void programLogsWhatTheDeviceSends() {
        PtyLine line;
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("rx.log"));
        {
            QFile earlier(log);
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write("earlier\n");
        }
        QProcess p;
        p.start(QStringLiteral(SEROVIK_PROGRAM), {QStringLiteral("--log"), log, QString::fromLocal8Bit(line.path)});
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(line.Held(), 20000);
        line.Send(QByteArrayView("\xd6\xd0\x80\xff\r\n", 6));
        const auto logged = [&] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        QTRY_COMPARE_WITH_TIMEOUT(logged(), QByteArray("earlier\n\xd6\xd0\x80\xff\r\n"), 20000);
        p.kill();
        p.waitForFinished();
    }

    // A log whose reader goes away (a FIFO, `| head`) is a failed write, not a
    // signal that ends the program: it goes on receiving.
    void programOutlivesTheLogsReader() {
        PtyLine line;
        QTemporaryDir dir;
        const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("rx.fifo")));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        QProcess p;
        p.start(QStringLiteral(SEROVIK_PROGRAM),
                {QStringLiteral("--log"), QFile::decodeName(fifo), QString::fromLocal8Bit(line.path)});
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(line.Held(), 20000);
        line.Send("first");
        QByteArray got;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                char buf[64];
                const ssize_t n = ::read(reader, buf, sizeof buf);
                if (n > 0) got.append(buf, n);
                return got == "first";
            }(),
            20000);
        ::close(reader);
        line.Send(QByteArray(10000, 'x'));
        // Killed by SIGPIPE, it would be gone within a tick of the poll.
        QVERIFY(!p.waitForFinished(2000));
        // Still draining the line: far more than the line buffers goes through.
        line.Send(QByteArray(1 << 20, 'y'));
        QCOMPARE(p.state(), QProcess::Running);
        QVERIFY(line.Held());
        p.kill();
        p.waitForFinished();
    }
};

QTEST_MAIN(CommandLineTest)
#include "tst_command_line.moc"
