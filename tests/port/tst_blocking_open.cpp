// SPDX-License-Identifier: MIT
// A device whose open the system keeps waiting, as a Bluetooth port does
// until its partner answers or a port under Wine until its carrier comes:
// this test program's own open64 holds the open of one path until the test
// lets it answer, with the device or with an error.
#include "CleanStart.h"
#include "FormParts.h"
#include "NodeWatch.h"
#include "PortRig.h"
#include "TestPrompts.h"
#include "view/ByteView.h"
#include "port/LineMenu.h"
#include "port/OpenFailure.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// The open of one path, held until answered (or until the limit, so a
// program that waits for it cannot hang the test for good).
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    QByteArray path;
    bool held = false;
    int error = 0;    // what the held open answers: 0 opens the device
    int calls = 0;    // opens of the path that were held
    int waiting = 0;  // held now
    bool timedOut = false;

    void Hold(const QByteArray &p, std::chrono::milliseconds limit) {
        const std::lock_guard lock(mutex);
        path = p;
        held = true;
        error = calls = 0;
        timedOut = false;
        limit_ = limit;
    }
    void Answer(int err) {
        {
            const std::lock_guard lock(mutex);
            error = err;
            held = false;
        }
        changed.notify_all();
    }
    int Waiting() {
        const std::lock_guard lock(mutex);
        return waiting;
    }
    int Calls() {
        const std::lock_guard lock(mutex);
        return calls;
    }
    bool TimedOut() {
        const std::lock_guard lock(mutex);
        return timedOut;
    }
    // In open64: 0 to open, else the errno to fail with.
    int Pass(const char *p) {
        std::unique_lock lock(mutex);
        if (!held || path != p) return 0;
        ++calls;
        ++waiting;
        if (!changed.wait_for(lock, limit_, [this] { return !held; })) {
            timedOut = true;
            held = false;
        }
        --waiting;
        changed.notify_all();
        return error;
    }

private:
    std::chrono::milliseconds limit_{0};
};
// Never destroyed: at exit a thread may still wait in it, as in the system's open.
Gate &gate = *new Gate;

}  // namespace

// Stands in for the C library's open64 in this test program only.
extern "C" int open64(const char *path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    using Open = int (*)(const char *, int, ...);
    static const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open64"));
    if (const int error = gate.Pass(path)) {
        errno = error;
        return -1;
    }
    return real(path, flags, mode);
}

namespace {

// The open of a test's line held for the test; answered at its end, before
// the line goes, and until then its lock file is ours: a line made next (by
// this or another test program) may get the same name.
struct HeldOpen {
    QByteArray path;
    explicit HeldOpen(const PtyLine &line) : path(line.path) { gate.Hold(path, std::chrono::seconds(5)); }
    ~HeldOpen() {
        gate.Answer(EIO);
        if (!QTest::qWaitFor([this] { return gate.Waiting() == 0 && FindLockHolder(QString::fromLocal8Bit(path)).pid == 0; }))
            qWarning("%s is still locked", path.constData());
    }
};

// The window came up with its start-up done while the open waits.
void ExpectWaiting(TForm1 &form) {
    QVERIFY(!gate.TimedOut());
    QCOMPARE(gate.Waiting(), 1);
    QVERIFY(OpenWaits(form));
    QVERIFY(!PortIsOpen(form));
    QVERIFY(Terminal.Port_Wanted);
    QCOMPARE(form.U_Status->Fill(), QColor(Qt::red));
    QCOMPARE(form.U_OPEN->text(), QStringLiteral("关闭串口"));
}

// Run as a program of its own: the window comes up while COM1's open hangs
// for good, and is closed as a user closes it.
int HangingProgram(int argc, char **argv) {
    QApplication app(argc, argv);
    CleanStart();
    // Kept to the end, so no other program gets its name while its lock is ours.
    static PtyLine &line = *new PtyLine;
    line.Attach(1);
    gate.Hold(line.path, std::chrono::minutes(2));
    TestPrompts prompts;
    TForm1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return 2;
    std::printf("up, open waiting: %d\n", gate.Waiting());
    std::fflush(stdout);
    QTimer::singleShot(0, form.Close_Uart, &QPushButton::click);
    return app.exec();
}

}  // namespace

class BlockingOpenTest : public QObject {
    Q_OBJECT
private slots:
    void init() { CleanStart(); }

    // The window works while the system keeps the open waiting; the answer,
    // when it comes, is shown as a quick open's would have been.
    void windowGoesOnWhileTheOpenWaits_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("reason");
        QTest::newRow("device opens") << 0 << QString();
        QTest::newRow("device fails") << EIO << QString::fromLocal8Bit(std::strerror(EIO));
    }

    void windowGoesOnWhileTheOpenWaits() {
        QFETCH(int, error);
        QFETCH(QString, reason);
        PtyLine line;
        line.Attach(1);
        const HeldOpen held(line);
        TestPrompts prompts;
        auto form = Start();
        ExpectWaiting(*form);
        if (QTest::currentTestFailed()) return;
        // Start-up went on to its end.
        QCOMPARE(form->windowTitle(), QStringLiteral("Velmarin制作V1.4        "));
        QCOMPARE(form->AutoSend_Time->text(), QStringLiteral("1000"));
        QCOMPARE(prompts.boxes.size(), 0);
        form->Send_Box->setFocus();
        QTest::keyClicks(form->Send_Box, QStringLiteral("typed"));
        QCOMPARE(form->Send_Box->Model().Bytes(), std::string("typed"));
        QVERIFY(Parts(*form).PortLineMenu()->ModemInputsText().contains(QStringLiteral("正在打开")));

        gate.Answer(error);
        if (!error) {
            // The far end talks as soon as it sees the line held, before the
            // window has come for the answer: what it says is the port's.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!line.Held() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            QVERIFY(line.Held());
            line.Send("first ");
        }
        QTRY_VERIFY(!OpenWaits(*form));
        if (reason.isEmpty()) {
            QCOMPARE(prompts.boxes.size(), 0);
            ExpectOpen(*form, line);
            QCOMPARE(line.Speed(), speed_t(B9600));
            line.Send("after");
            QTRY_COMPARE(QByteArray::fromStdString(form->DISPLAY->Model().Bytes()), QByteArray("first after"));
        } else {
            QCOMPARE(prompts.Messages(), QStringList{kMissing});
            const QString detail = prompts.boxes.constFirst().detail;
            QVERIFY2(detail.contains(QString::fromLocal8Bit(line.path)) && detail.contains(reason), qPrintable(detail));
            ExpectClosed(*form);
        }
        QCOMPARE(gate.Calls(), 1);
    }

    // What the user does while the open waits is done at once; the answer
    // then serves what the user wants by then, and a device no longer wanted
    // is closed again as soon as it opens.
    void userActsWhileTheOpenWaits_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("openAfter");  // COM1 open once answered
        QTest::addColumn<QStringList>("errors");
        QTest::newRow("关闭串口 clicked") << "close" << false << QStringList{};
        QTest::newRow("closed and opened again: the same open") << "reopen" << true << QStringList{};
        QTest::newRow("another port chosen") << "port" << false << QStringList{};
        QTest::newRow("baud chosen") << "baud" << true << QStringList{};
        QTest::newRow("send clicked") << "send" << true << QStringList{"Output: 串口正在打开, 系统尚未应答"};
        QTest::newRow("auto-send on: no tick goes out") << "auto" << true << QStringList{};
    }

    void userActsWhileTheOpenWaits() {
        QFETCH(QString, action);
        QFETCH(bool, openAfter);
        QFETCH(QStringList, errors);
        PtyLine line, other;
        line.Attach(1);
        other.Attach(2);
        NodeWatch watch(line.path);
        const HeldOpen held(line);
        TestPrompts prompts;
        auto form = Start();
        ExpectWaiting(*form);
        if (QTest::currentTestFailed()) return;

        if (action == QLatin1String("close") || action == QLatin1String("reopen")) {
            QTest::mouseClick(form->U_OPEN, Qt::LeftButton);
            ExpectClosed(*form);
            QVERIFY(!OpenWaits(*form));
        }
        if (action == QLatin1String("reopen")) QTest::mouseClick(form->U_OPEN, Qt::LeftButton);
        if (action == QLatin1String("port")) {
            Choose(form->U_Port, QStringLiteral("COM2"));
            ExpectOpen(*form, other);
        }
        if (action == QLatin1String("baud")) Choose(form->U_Bond, QStringLiteral("115200"));
        if (action == QLatin1String("send") || action == QLatin1String("auto")) {
            form->Send_Box->setFocus();
            QTest::keyClicks(form->Send_Box, QStringLiteral("ping"));
            if (action == QLatin1String("send")) {
                QTest::mouseClick(form->Send_Button, Qt::LeftButton);
            } else {
                form->AutoSend_Time->setText(QStringLiteral("10"));
                QTest::mouseClick(form->Auto_Send, Qt::LeftButton);
                QTest::qWait(50);  // ticks that come while the open waits
            }
            QCOMPARE(Terminal.TX_Total, 0);
        }
        if (action != QLatin1String("close") && action != QLatin1String("port")) ExpectWaiting(*form);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(gate.Calls(), 1);

        gate.Answer(0);
        QTRY_COMPARE(gate.Waiting(), 0);
        if (openAfter) {
            QTRY_VERIFY(PortIsOpen(*form));
            ExpectOpen(*form, line);
        }
        QCOMPARE(prompts.Errors(), errors);
        QCOMPARE(prompts.Messages(), QStringList{});
        if (action == QLatin1String("baud")) QCOMPARE(line.Speed(), speed_t(B115200));
        if (action == QLatin1String("send")) {
            QTest::mouseClick(form->Send_Button, Qt::LeftButton);
            QCOMPARE(line.Received(), QByteArray("ping"));
        }
        if (action == QLatin1String("auto")) {
            QTRY_VERIFY(Terminal.TX_Total >= 2);
            QTest::mouseClick(form->Auto_Send, Qt::LeftButton);
            QVERIFY(line.Received().startsWith("pingping"));
        }
        if (action == QLatin1String("port")) ExpectOpen(*form, other);
        if (action == QLatin1String("close")) ExpectClosed(*form);
        // The one open the system answered; closed again when no longer wanted.
        QTRY_VERIFY((watch.Take(), watch.opens == 1 && watch.closes == (openAfter ? 0 : 1)));
        QCOMPARE(line.Held(), openAfter);
    }

    // A lost device comes back while the box about its loss is up, and the
    // system keeps its new open waiting: the box stays until the port opens.
    void lostDeviceBackWhileItsOpenWaits() {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("usb-Board_1234-if00"));
        auto line = std::make_unique<PtyLine>();
        QVERIFY(QFile::link(QString::fromLocal8Bit(line->path), link));
        qputenv("SEROVIK_COM1", QFile::encodeName(link));
        std::unique_ptr<HeldOpen> held;  // the new line's
        TestPrompts prompts;
        prompts.nestedMs = 30000;  // up until the program closes it
        auto form = Start();
        ExpectOpen(*form, *line);

        bool waitedUnderTheBox = false;
        QTimer answer;
        connect(&answer, &QTimer::timeout, [&] {
            if (!OpenWaits(*form)) return;
            waitedUnderTheBox = prompts.depth == 1;
            answer.stop();
            gate.Answer(0);
        });
        const auto show = ActivePrompts().detailedMessage;
        ActivePrompts().detailedMessage = [&](const QString &text, const QString &title, const QString &detail) {
            // Plugged in again as udev does it: a new line, the link renamed over.
            QTimer::singleShot(0, [&] {
                line = std::make_unique<PtyLine>();
                held = std::make_unique<HeldOpen>(*line);
                const QString fresh = link + QStringLiteral(".new");
                QVERIFY(QFile::link(QString::fromLocal8Bit(line->path), fresh));
                QCOMPARE(std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(link).constData()), 0);
                answer.start(5);
            });
            show(text, title, detail);
        };
        // As udev does, the link goes with the line.
        line->Unplug();
        QVERIFY(QFile::remove(link));
        // Comes back once the box is closed.
        QTRY_COMPARE(prompts.Messages(), QStringList{kMissing});
        QVERIFY(prompts.boxes.constFirst().dismissed);
        QVERIFY(waitedUnderTheBox);
        QCOMPARE(prompts.Errors(), QStringList{});
        ExpectOpen(*form, *line);
        QCOMPARE(gate.Calls(), 1);
    }

    // Closing the window while the open hangs ends the program: nothing
    // waits for the open's thread.
    void quitWhileTheOpenHangs() {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SEROVIK_TEST_HANGING_OPEN"), QStringLiteral("1"));
        program.setProcessEnvironment(env);
        program.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(program.waitForStarted());
        QVERIFY(program.waitForReadyRead(10000));
        QElapsedTimer closed;
        closed.start();
        QCOMPARE(program.readLine(), QByteArray("up, open waiting: 1\n"));
        const bool ended = program.waitForFinished(10000);
        if (!ended) program.kill();
        QVERIFY2(ended, "the program still runs 10 s after its window was closed");
        qInfo("ended %lld ms after its window came up", qint64(closed.elapsed()));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }
};

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsSet("SEROVIK_TEST_HANGING_OPEN")) return HangingProgram(argc, argv);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    BlockingOpenTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_blocking_open.moc"
