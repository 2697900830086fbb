// SPDX-License-Identifier: MIT
#include "CleanStart.h"
#include "FileFaults.h"
#include "NodeWatch.h"
#include "PortRig.h"
#include "TestPrompts.h"
#include "base/Controls.h"
#include "base/TerminalState.h"
#include "app/Unit1.h"
#include "log/CaptureMenu.h"
#include "port/PortList.h"
#include "port/SettingsString.h"
#include "port/TMSComm.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QFileInfo>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <unistd.h>

class PortCycleTest : public QObject {
    Q_OBJECT
private slots:
    void init() { CleanStart(); }

    void lineFollowsTheLists_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<bool>("typed");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<uint>("speed");
        QTest::addColumn<bool>("twoStop");
        QTest::newRow("choose 115200 baud") << "U_Bond" << false << "115200" << QByteArray("115200,N,8,1")
                                            << uint(B115200) << false;
        QTest::newRow("choose 110 baud") << "U_Bond" << false << "110" << QByteArray("110,N,8,1") << uint(B110)
                                         << false;
        QTest::newRow("choose 2 stop bits") << "U_Stop" << false << "2" << QByteArray("9600,N,8,2") << uint(B9600)
                                            << true;
        QTest::newRow("type 2 stop bits") << "U_Stop" << true << "2" << QByteArray("9600,N,8,2") << uint(B9600)
                                          << true;
    }

    void lineFollowsTheLists() {
        QFETCH(QString, list);
        QFETCH(bool, typed);
        QFETCH(QString, item);
        QFETCH(QByteArray, settings);
        QFETCH(uint, speed);
        QFETCH(bool, twoStop);
        PtyLine line;
        line.Attach(1);
        TestPrompts prompts;
        auto form = Start();
        QCOMPARE(line.Speed(), speed_t(B9600));
        QVERIFY(!line.TwoStopBits());
        if (typed) TypeInto(List(*form, list), item);
        else Choose(List(*form, list), item);
        QCOMPARE(prompts.boxes.size(), 0);
        QCOMPARE(LineSettings(*form), settings);
        QCOMPARE(line.Speed(), speed_t(speed));
        QCOMPARE(line.TwoStopBits(), twoStop);
        ExpectOpen(*form, line);
    }

    // A pseudo-terminal has no parity and only 8 data bits. Depending on the
    // kernel it refuses even parity and 6 or 7 data bits, or takes them and
    // keeps them off, as it does odd, space and mark parity and 5 data bits
    // on all of them: either way one box naming the setting. A refused setting
    // goes back out of the list and the state, so the next change is taken.
    void driverRefusals_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("shows");
        QTest::addColumn<QString>("words");
        QTest::newRow("even parity") << "U_Check" << "EVEN" << "NONE" << QStringLiteral("校验位 EVEN");
        QTest::newRow("7 data bits") << "U_Data" << "7" << "8" << QStringLiteral("数据位 7");
        QTest::newRow("odd parity") << "U_Check" << "ODD" << "NONE" << QStringLiteral("校验位 ODD");
        QTest::newRow("mark parity") << "U_Check" << "MARK" << "NONE" << QStringLiteral("校验位 MARK");
        QTest::newRow("5 data bits") << "U_Data" << "5" << "8" << QStringLiteral("数据位 5");
    }

    void driverRefusals() {
        QFETCH(QString, list);
        QFETCH(QString, item);
        QFETCH(QString, shows);
        QFETCH(QString, words);
        const QByteArray settings = "115200,N,8,1";
        PtyLine line;
        line.Attach(1);
        TestPrompts prompts;
        auto form = Start();
        Choose(form->U_Bond, QStringLiteral("115200"));
        Choose(List(*form, list), item, shows);
        QCOMPARE(prompts.Messages(), QStringList{kBadSettings});
        QVERIFY2(prompts.boxes[0].detail.contains(words), qPrintable(prompts.boxes[0].detail));
        QCOMPARE(prompts.Errors(), QStringList{});
        QCOMPARE(line.Line().c_cflag & (PARENB | CSIZE), tcflag_t(CS8));
        // Refused: the port opens again with the settings the control had.
        QCOMPARE(LineSettings(*form), settings);
        QCOMPARE(line.Speed(), speed_t(B115200));
        const QByteArray state = BuildSettingsString(Terminal.Baud_Text, Terminal.Parity_Text, Terminal.DataBits_Text,
                                                     Terminal.StopBits_Text);
        QCOMPARE(state, settings);
        ExpectOpen(*form, line);

        // Nothing refused stays behind to refuse the next change.
        prompts.Reset();
        Choose(form->U_Bond, QStringLiteral("19200"));
        QCOMPARE(prompts.boxes.size(), 0);
        QCOMPARE(LineSettings(*form), "19200" + settings.mid(6));
        QCOMPARE(line.Speed(), speed_t(B19200));
        QCOMPARE(List(*form, list)->currentText(), shows);
    }

    void controlAppliesSettingsToTheOpenPort() {
        PtyLine line;
        line.Attach(1);
        TMSComm comm;
        comm.SetPortOpen(true);
        comm.SetSettings("115200,N,8,2");
        QCOMPARE(line.Speed(), speed_t(B115200));
        QVERIFY(line.TwoStopBits());

        // The driver refuses: the open line keeps what it had.
        QVERIFY_THROWS_EXCEPTION(SettingsRejected, comm.SetSettings("9600,E,8,1"));
        QCOMPARE(comm.Settings(), QByteArray("115200,N,8,2"));
        QCOMPARE(line.Speed(), speed_t(B115200));
        QVERIFY(comm.PortOpen());
        // Linux has no 1.5 stop bits: taken with success, the line would get one.
        QVERIFY_THROWS_EXCEPTION(SettingsRejected, comm.SetSettings("115200,N,8,1.5"));
        QCOMPARE(comm.Settings(), QByteArray("115200,N,8,2"));
        QVERIFY(line.TwoStopBits());

        // While closed only the string can be checked; the driver refuses at
        // the open, which fails and leaves the control at what the driver last took.
        comm.SetPortOpen(false);
        comm.SetSettings("19200,E,8,1");
        QVERIFY_THROWS_EXCEPTION(SettingsRejected, comm.SetPortOpen(true));
        QVERIFY(!comm.PortOpen());
        QVERIFY(!line.Held());
        QCOMPARE(comm.Settings(), QByteArray("115200,N,8,2"));
        comm.SetPortOpen(true);
        QCOMPARE(line.Speed(), speed_t(B115200));
        QVERIFY(line.TwoStopBits());
    }

    // A settings change or a pause closes and reopens the port to the program,
    // but the device stays open underneath, so the driver never drops DTR and
    // RTS (it drops them at the last close); another port, or "关闭串口", lets go.
    void deviceStaysOpen_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("boxes");
        QTest::addColumn<int>("closes");
        QTest::newRow("baud chosen") << "baud" << 0 << 0;
        QTest::newRow("parity refused") << "parity" << 1 << 0;
        QTest::newRow("stop bits typed") << "stop" << 0 << 0;
        QTest::newRow("baud text erased") << "erase" << 1 << 0;
        QTest::newRow("display paused and resumed") << "pause" << 0 << 0;
        QTest::newRow("another port chosen") << "port" << 0 << 1;
        QTest::newRow("关闭串口 clicked") << "close" << 0 << 1;
    }

    void deviceStaysOpen() {
        QFETCH(QString, action);
        QFETCH(int, boxes);
        QFETCH(int, closes);
        PtyLine line, other;
        line.Attach(1);
        other.Attach(2);
        TestPrompts prompts;
        auto form = Start();
        NodeWatch watch(line.path);
        if (action == QLatin1String("baud")) Choose(form->U_Bond, QStringLiteral("115200"));
        if (action == QLatin1String("parity")) Choose(form->U_Check, QStringLiteral("EVEN"), QStringLiteral("NONE"));
        if (action == QLatin1String("stop")) TypeInto(form->U_Stop, QStringLiteral("2"));
        if (action == QLatin1String("erase")) TypeInto(form->U_Bond, QString());
        if (action == QLatin1String("pause")) {
            QTest::mouseClick(form->T_Stop, Qt::LeftButton);
            QTest::mouseClick(form->T_Stop, Qt::LeftButton);
        }
        if (action == QLatin1String("port")) Choose(form->U_Port, QStringLiteral("COM2"));
        if (action == QLatin1String("close")) QTest::mouseClick(form->U_OPEN, Qt::LeftButton);
        QCOMPARE(prompts.boxes.size(), boxes);
        QCOMPARE(prompts.Errors(), QStringList{});
        QTest::qWait(20);  // a close left to the event loop would come now
        watch.Take();
        QCOMPARE(watch.opens, 0);
        QCOMPARE(watch.closes, closes);
        QCOMPARE(line.Held(), closes == 0);
    }

    // The far end talks on at about 90 KB/s while the display is paused and
    // the baud rate changed again and again: every byte is in the capture log.
    void captureKeepsEveryByteAcrossPausesAndChanges() {
        PtyLine line;
        line.Attach(1);
        TestPrompts prompts;
        auto form = Start();
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("rx.bin"));
        QVERIFY(form->Capture().Start(log));
        QByteArray sent(96 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < sent.size(); ++i) sent[i] = char(i * 7 % 251);
        std::atomic<bool> done = false;
        std::thread far([&] {
            for (qsizetype at = 0; at < sent.size();) {
                const size_t chunk = size_t(qMin<qsizetype>(900, sent.size() - at));
                const ssize_t n = ::write(line.master, sent.constData() + at, chunk);
                if (n > 0) at += n;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            done = true;
        });
        for (int round = 0; round < 10 || !done; ++round) {
            QTest::mouseClick(form->T_Stop, Qt::LeftButton);
            QTest::qWait(15);
            QTest::mouseClick(form->T_Stop, Qt::LeftButton);
            Choose(form->U_Bond, round % 2 ? QStringLiteral("9600") : QStringLiteral("19200"));
            QTest::qWait(15);
        }
        far.join();
        QTRY_COMPARE(QFileInfo(log).size(), sent.size());
        form->Capture().Stop();
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == sent);
        QCOMPARE(prompts.boxes.size(), 0);
    }

    void openLineHasNoFlowControl() {
        PtyLine line;
        line.Attach(1);
        termios t = line.Line();
        t.c_cflag |= CRTSCTS;
        t.c_iflag |= IXON | IXOFF;
        ::tcsetattr(line.master, TCSANOW, &t);
        TestPrompts prompts;
        auto form = Start();
        // DTR and RTS cannot be set on a pseudo-terminal; that is no failure.
        QCOMPARE(prompts.boxes.size(), 0);
        ExpectOpen(*form, line);
        t = line.Line();
        QCOMPARE(t.c_cflag & CRTSCTS, tcflag_t(0));
        QCOMPARE(t.c_iflag & (IXON | IXOFF), tcflag_t(0));
    }

    // The box keeps its text and says the system's reason under it.
    void openClickWithPortUnavailable_data() {
        QTest::addColumn<QString>("why");
        QTest::addColumn<QStringList>("reason");
        QTest::newRow("device absent") << "absent" << QStringList{"No such file or directory"};
        QTest::newRow("held by another program")
            << "held" << QStringList{"Device or resource busy", "held by another program",
                                     QStringLiteral("进程 %1").arg(QCoreApplication::applicationPid())};
        QTest::newRow("not a serial device") << "file" << QStringList{"Inappropriate ioctl for device"};
        QTest::newRow("no permission")
            << "denied" << QStringList{"Permission denied", "dialout", "sudo usermod -aG dialout $USER", "重新登录"};
    }

    void openClickWithPortUnavailable() {
        QFETCH(QString, why);
        QFETCH(QStringList, reason);
        PtyLine line;
        line.Attach(1);
        TestPrompts prompts;
        auto form = Start();
        QTest::mouseClick(form->U_OPEN, Qt::LeftButton);
        ExpectClosed(*form);

        QSerialPort holder;
        QTemporaryFile file;
        if (why == QLatin1String("absent")) {
            IsolatePorts();
        } else if (why == QLatin1String("held")) {
            holder.setPortName(QString::fromLocal8Bit(line.path));
            QVERIFY(holder.open(QIODevice::ReadWrite));
        } else if (why == QLatin1String("file")) {
            QVERIFY(file.open());
            qputenv("SEROVIK_COM1", QFile::encodeName(file.fileName()));
        } else {
            QVERIFY(QFile::setPermissions(QString::fromLocal8Bit(line.path), {}));
        }
        // What the window shows while the box is up.
        QColor lamp;
        QString caption;
        const auto answer = ActivePrompts().detailedMessage;
        ActivePrompts().detailedMessage = [&](const QString &text, const QString &title, const QString &detail) {
            lamp = form->U_Status->Fill();
            caption = form->U_OPEN->text();
            answer(text, title, detail);
        };
        {
            const WithoutDacOverride asUser;  // root would open the node anyway
            QVERIFY(asUser.Ok() || ::geteuid() != 0);
            QTest::mouseClick(form->U_OPEN, Qt::LeftButton);
        }
        QCOMPARE(prompts.Messages(), QStringList{kMissing});
        const QString detail = prompts.boxes.constFirst().detail;
        for (const QString &words : reason) QVERIFY2(detail.contains(words), qPrintable(detail));
        QCOMPARE(lamp, QColor(Qt::red));
        QCOMPARE(caption, QStringLiteral("关闭串口"));
        ExpectClosed(*form);
    }

    void closeClickClosesAtOnce() {
        PtyLine line;
        line.Attach(1);
        TestPrompts prompts;
        auto form = Start();
        ExpectOpen(*form, line);
        QTest::mouseClick(form->U_OPEN, Qt::LeftButton);
        QVERIFY(!line.Held());
        ExpectClosed(*form);
        QCOMPARE(prompts.boxes.size(), 0);
    }

    void probeWhileClosed_data() {
        QTest::addColumn<bool>("present");
        QTest::newRow("COM3 present: opened and closed") << true;
        QTest::newRow("COM3 absent: reported") << false;
    }

    void probeWhileClosed() {
        QFETCH(bool, present);
        PtyLine com1, com3;
        com1.Attach(1);
        if (present) com3.Attach(3);
        NodeWatch watch(com3.path);
        TestPrompts prompts;
        auto form = Start();
        QTest::mouseClick(form->U_OPEN, Qt::LeftButton);
        Choose(form->U_Port, QStringLiteral("COM3"));
        QCOMPARE(Terminal.Port_Number, uint8_t(3));
        QCOMPARE(prompts.Messages(), present ? QStringList{} : QStringList{kMissing});
        QCOMPARE(prompts.Errors(), QStringList{});
        // Probed: opened, closed and opened again after the pause, on the one
        // open of the device, then let go.
        watch.Take();
        QCOMPARE(watch.opens, present ? 1 : 0);
        QCOMPARE(watch.closes, watch.opens);
        QVERIFY(!com3.Held());
        QVERIFY(!com1.Held());
        ExpectClosed(*form);
    }

    void erasedList_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("heldAfter");
        QTest::addColumn<QString>("recover");
        QTest::newRow("erased port name: error report") << "U_Port" << QStringList{"无效的串口号: 0"}
                                                        << QStringList{} << false << "COM1";
        QTest::newRow("erased baud: settings refused") << "U_Bond" << QStringList{} << QStringList{kBadSettings}
                                                       << true << "19200";
        QTest::newRow("erased stop bits: settings refused") << "U_Stop" << QStringList{} << QStringList{kBadSettings}
                                                            << true << "2";
    }

    void erasedList() {
        QFETCH(QString, list);
        QFETCH(QStringList, errors);
        QFETCH(QStringList, messages);
        QFETCH(bool, heldAfter);
        QFETCH(QString, recover);
        PtyLine line;
        line.Attach(1);
        TestPrompts prompts;
        auto form = Start();
        TypeInto(List(*form, list), QString());
        QCOMPARE(prompts.Errors(), errors);
        QCOMPARE(prompts.Messages(), messages);
        QCOMPARE(LineSettings(*form), QByteArray("9600,N,8,1"));
        QCOMPARE(line.Held(), heldAfter);
        // Neither failure changes what the user asked for.
        QVERIFY(Terminal.Port_Wanted);
        QCOMPARE(form->U_Status->Fill(), QColor(Qt::red));
        QCOMPARE(form->U_OPEN->text(), QStringLiteral("关闭串口"));

        prompts.Reset();
        Choose(List(*form, list), recover);
        QCOMPARE(prompts.boxes.size(), 0);
        ExpectOpen(*form, line);
    }

    // The far end goes away: one box that says why, the port closed; a new
    // line at the same name opens again on "打开串口".
    void unplugClosesOnceAndReplugReopens_data() {
        QTest::addColumn<QByteArray>("inFlight");
        QTest::addColumn<bool>("viaLink");  // the port is named by a link, and the link goes
        QTest::newRow("far end closed, idle") << QByteArray() << false;
        QTest::newRow("far end closed, bytes waiting") << QByteArray("hello") << false;
        QTest::newRow("link to the device removed") << QByteArray() << true;
    }

    void unplugClosesOnceAndReplugReopens() {
        QFETCH(QByteArray, inFlight);
        QFETCH(bool, viaLink);
        auto line = std::make_unique<PtyLine>();
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("ttyUSB-by-id"));
        if (viaLink) {
            QVERIFY(QFile::link(QString::fromLocal8Bit(line->path), link));
            qputenv("SEROVIK_COM1", QFile::encodeName(link));
        } else {
            line->Attach(1);
        }
        TestPrompts prompts;
        prompts.nestedMs = 50;  // timers keep running under the box
        auto form = Start();
        ExpectOpen(*form, *line);
        if (!inFlight.isEmpty()) line->Send(inFlight);
        const QString named = viaLink ? link : QString::fromLocal8Bit(line->path);
        if (viaLink) QVERIFY(QFile::remove(link));
        else line->Unplug();
        QTRY_COMPARE(prompts.Messages(), QStringList{kMissing});
        QCOMPARE(prompts.boxes.constFirst().detail, QStringLiteral("COM1 (%1): 设备已移除").arg(named));
        ExpectClosed(*form);
        // Nothing else comes of it: no flood of boxes, no error report.
        QTest::qWait(300);
        QCOMPARE(prompts.Messages(), QStringList{kMissing});
        QCOMPARE(prompts.Errors(), QStringList{});
        QCOMPARE(prompts.maxDepth, 1);

        line = std::make_unique<PtyLine>();
        line->Attach(1);
        prompts.Reset();
        QTest::mouseClick(form->U_OPEN, Qt::LeftButton);
        QCOMPARE(prompts.boxes.size(), 0);
        ExpectOpen(*form, *line);
        line->Send("again");
        QTRY_COMPARE(Terminal.RX_Total > 0, true);
    }

    // A reader that holds the notifications is woken by nothing while bytes
    // come; on its return it finds all of them, announced then, and after
    // that the notifications come again, also across a close the device outlives.
    void heldNotificationsEndWhenTheReaderReturns_data() {
        QTest::addColumn<QString>("back");
        QTest::addColumn<QByteArray>("left");  // what waits once more has come
        QTest::newRow("counting") << "count" << QByteArray("heldagain");
        QTest::newRow("taking") << "take" << QByteArray("again");
        QTest::newRow("pausing") << "pause" << QByteArray("again");
    }

    void heldNotificationsEndWhenTheReaderReturns() {
        QFETCH(QString, back);
        QFETCH(QByteArray, left);
        PtyLine line;
        line.Attach(1);
        TMSComm comm;
        comm.SetRThreshold(1);
        comm.SetPortOpen(true);
        QSignalSpy notified(&comm, &TMSComm::OnComm);
        comm.HoldNotifications();
        line.Send("held");
        QTest::qWait(50);
        QCOMPARE(notified.size(), 0);
        if (back == QLatin1String("count")) {
            QCOMPARE(comm.InBufferCount(), 4);
        } else if (back == QLatin1String("take")) {
            QCOMPARE(comm.InputUpTo(64), QByteArray("held"));
        } else {
            const TMSComm::KeepDevice keep(comm);
            comm.SetPortOpen(false);
            comm.SetPortOpen(true);
            // What the driver held stays for the reopen.
            QTRY_COMPARE(comm.InBufferCount(), 4);
            QCOMPARE(comm.InputUpTo(64), QByteArray("held"));
        }
        QCOMPARE(notified.size(), 1);
        line.Send("again");
        QTRY_COMPARE(notified.size(), 2);
        QCOMPARE(comm.InputUpTo(64), left);
    }

    void loopbackEchoesEveryWrite() {
        qputenv("SEROVIK_COM1", "loop");
        TMSComm comm;
        comm.SetInputLen(1);
        comm.SetRThreshold(1);
        comm.SetPortOpen(true);
        QSignalSpy notified(&comm, &TMSComm::OnComm);
        comm.SetOutput("A");
        comm.SetOutput("B");
        comm.SetOutput("CD");
        QTRY_COMPARE(notified.size(), 3);
        QCOMPARE(comm.InBufferCount(), 4);
        QByteArray echoed;
        while (comm.InBufferCount() > 0) echoed += comm.Input();
        QCOMPARE(echoed, QByteArray("ABCD"));
        QCOMPARE(comm.Input(), QByteArray());
        QTest::qWait(20);
        QCOMPARE(notified.size(), 3);
    }
};

QTEST_MAIN(PortCycleTest)
#include "tst_port_cycle.moc"
