// SPDX-License-Identifier: MIT
// The command line: what it asks for, how devices map to COMn, and a start-up
// that opens a device named on it.
#include "FormProbe.h"
#include "PtyLine.h"
#include "TestPrompts.h"
#include "app/CommandLine.h"
#include "app/TerminalState.h"
#include "app/Unit1.h"
#include "port/PortNames.h"

#include <QComboBox>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        ResetTerminalState();
        IsolatePorts();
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

    // The program itself: --help and --version answer on the console, and a
    // device given to it is open once its window is up.
    void program_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "Serovik " SEROVIK_VERSION "\n";
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "Append every received byte to FILE.";
        QTest::newRow("--help names --baud") << QStringList{"--help"} << 0 << "-b, --baud <RATE>";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 1 << "Unknown option 'bogus'.";
        QTest::newRow("two logs") << QStringList{"--log=a.log", "--log=a.log"} << 1 << "--log given 2 times";
    }
    void program() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        QProcess p;
        p.start(QStringLiteral(SEROVIK_PROGRAM), arguments);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), exitCode);
        const QString out = QString::fromLocal8Bit(exitCode == 0 ? p.readAllStandardOutput() : p.readAllStandardError());
        QVERIFY2(out.contains(says), qPrintable(out));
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
