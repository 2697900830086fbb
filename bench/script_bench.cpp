// SPDX-License-Identifier: MIT
// Lua scripts on the real main window (offscreen), over a pseudo-terminal at
// 921600 baud whose far end a thread of the bench plays.
//
//   script_bench [--detail]
//
// echo    the script waits in expect for each request's line end, then sends
//         its answer; the far end sends the next request when the answer is
//         in. Round trip from the write of a request to the read of its answer.
// idle    the script waits in expect for 10 s while nothing arrives: the event
//         loop thread's wake-ups a second, beside the same 10 s with no script,
//         and the events that woke it, by receiver.
// send    the script sends 1 MiB in 64-byte pieces; the far end reads at
//         92,160 B/s, as a 921600-baud line carries: the rate the far end got.
// stop    a loop without I/O: how late the event loop runs meanwhile, and how
//         long "停止" takes to end it.
#include "BenchSetup.h"
#include "FormParts.h"
#include "app/Application.h"
#include "base/TerminalState.h"
#include "app/Unit1.h"
#include "port/LineMenu.h"
#include "port/TMSComm.h"
#include "script/ScriptEngine.h"
#include "script/ScriptWindow.h"

#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <atomic>
#include <map>
#include <string>
#include <cstring>
#include <poll.h>
#include <thread>

namespace {

constexpr int kBaud = 921600;
constexpr int kExchanges = 5000;
constexpr qint64 kSendBytes = 1 << 20;
constexpr double kLineBytesPerS = kBaud / 10.0;
constexpr int kStops = 20;

[[noreturn]] void Die(const char *what) { BenchDie("script_bench", what); }

long MainThreadSwitches() {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
}

void SetRate(TForm1 &form, int baud) {
    if (form.U_Bond->findText(QString::number(baud)) >= 0) {
        form.U_Bond->setCurrentIndex(form.U_Bond->findText(QString::number(baud)));
    } else {
        ActivePrompts().input = [baud](const InputRequest &) { return std::optional<QString>(QString::number(baud)); };
        Parts(form).PortLineMenu()->CustomBaudClick();
    }
    if (form.MSComm1->Line().baud != baud) Die("the line did not take the rate");
}

// Reads until the buffer ends with what; the time of the last read, or 0 past the deadline.
int64_t ReadUntil(int fd, QByteArray &got, const QByteArray &what, int64_t deadlineNs) {
    char buf[4096];
    while (!got.endsWith(what)) {
        const int64_t left = deadlineNs - NowNs();
        if (left <= 0) return 0;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(std::min<int64_t>(left / kMs + 1, 100))) <= 0) continue;
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r > 0) got.append(buf, r);
    }
    return NowNs();
}

void Start(ScriptEngine &engine, const char *source) {
    if (!engine.Start(source, QStringLiteral("bench.lua"))) Die("the script did not start");
}

void Echo(TForm1 &form, int master, bool detail) {
    ScriptEngine &engine = *Parts(form).Scripts();
    Start(engine, "while true do serial.expect('\\n', 0) serial.send('ok\\n') end");
    RunUntil([] { return false; }, 0.2);
    std::vector<double> ms;
    std::atomic<bool> done{false};
    int missed = 0;
    std::thread far([&] {
        ms.reserve(kExchanges);
        for (int i = 0; i < kExchanges; ++i) {
            const QByteArray request = "ping " + QByteArray::number(i) + "\n";
            if (::write(master, request.constData(), size_t(request.size())) != request.size()) Die("cannot write");
            const int64_t sent = NowNs();
            QByteArray got;
            const int64_t at = ReadUntil(master, got, "ok\n", sent + kSec);
            if (at) ms.push_back(double(at - sent) / 1e6);
            else ++missed;
        }
        done.store(true);
    });
    if (!RunUntil([&] { return done.load(); }, 600)) Die("the echo never ended");
    far.join();
    engine.Stop();
    std::printf("script case=echo baud=%d exchanges=%d missed=%d median_ms=%.3f p99_ms=%.3f max_ms=%.3f\n", kBaud,
                kExchanges, missed, Percentile(ms, 0.5), Percentile(ms, 0.99), Percentile(ms, 1.0));
    if (detail) std::printf("#   p90_ms=%.3f p999_ms=%.3f\n", Percentile(ms, 0.9), Percentile(ms, 0.999));
    std::fflush(stdout);
}

// Counts the timer and socket events of each receiver: what wakes the loop.
class WakeCensus : public QObject {
public:
    std::map<std::string, int> counts;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override {
        if (e->type() == QEvent::Timer || e->type() == QEvent::SockAct || e->type() == QEvent::UpdateRequest) {
            std::string who = e->type() == QEvent::Timer ? "timer:" : e->type() == QEvent::SockAct ? "socket:" : "update:";
            who += watched->metaObject()->className();
            if (watched->parent()) who += std::string("<") + watched->parent()->metaObject()->className();
            ++counts[who];
        }
        return QObject::eventFilter(watched, e);
    }
};

double WakeupsPerS(double seconds) {
    const long before = MainThreadSwitches();
    const int64_t t0 = NowNs();
    RunUntil([] { return false; }, seconds, 1000);
    return double(MainThreadSwitches() - before) / (double(NowNs() - t0) / 1e9);
}

void Idle(TForm1 &form) {
    ScriptEngine &engine = *Parts(form).Scripts();
    RunUntil([] { return false; }, 2);
    WakeCensus quiet, script;
    qApp->installEventFilter(&quiet);
    const double without = WakeupsPerS(10);
    qApp->removeEventFilter(&quiet);
    Start(engine, "serial.expect('never comes', 0)");
    RunUntil([] { return false; }, 0.2);
    qApp->installEventFilter(&script);
    const double waiting = WakeupsPerS(10);
    qApp->removeEventFilter(&script);
    if (!engine.Running()) Die("the script stopped waiting");
    engine.Stop();
    // The bench's own 1 s check wakes the loop about once a second in both.
    std::printf("script case=idle seconds=10 wakeups_per_s_no_script=%.2f wakeups_per_s_script_waiting=%.2f\n",
                without, waiting);
    // What woke it, by receiver: the file system watcher is the port's own,
    // stirred by other programs' pseudo-terminals; the QTimer is the bench's 1 s check.
    for (const auto *census : {&quiet, &script}) {
        std::printf("#   events %s:", census == &quiet ? "no_script" : "script_waiting");
        for (const auto &[who, n] : census->counts) std::printf(" %s=%d", who.c_str(), n);
        std::printf("\n");
    }
    std::fflush(stdout);
}

void Send(TForm1 &form, int master) {
    ScriptEngine &engine = *Parts(form).Scripts();
    std::atomic<bool> done{false};
    int64_t first = 0, last = 0;
    std::thread far([&] {
        char buf[4096];
        qint64 got = 0;
        int64_t startNs = 0;
        while (got < kSendBytes) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) break;
            // No more than the line would have carried since the first byte.
            const int64_t now = NowNs();
            const qint64 allowed = startNs ? qint64(double(now - startNs) / 1e9 * kLineBytesPerS) + 64 - got : 64;
            if (allowed <= 0) {
                timespec ts{0, long(std::min<int64_t>(-allowed * kSec / qint64(kLineBytesPerS) + 1000, kSec / 10))};
                ::nanosleep(&ts, nullptr);
                continue;
            }
            const ssize_t r = ::read(master, buf, size_t(std::min<qint64>(allowed, sizeof buf)));
            if (r <= 0) continue;
            if (!startNs) startNs = first = NowNs();
            got += r;
            last = NowNs();
        }
        done.store(true);
    });
    Start(engine, "local piece = string.rep('x', 64)\nfor i = 1, 16384 do serial.send(piece) end");
    if (!RunUntil([&] { return done.load(); }, 120)) Die("the far end never got 1 MiB");
    far.join();
    RunUntil([&] { return !engine.Running(); }, 5);
    const double seconds = double(last - first) / 1e9;
    const double rate = double(kSendBytes) / seconds;
    std::printf("script case=send bytes=%lld piece=64 seconds=%.3f bytes_per_s=%.0f line_share_pct=%.1f\n",
                (long long)kSendBytes, seconds, rate, rate / kLineBytesPerS * 100);
    std::fflush(stdout);
}

void Stop(TForm1 &form) {
    ScriptEngine &engine = *Parts(form).Scripts();
    ScriptWindow *window = Parts(form).ScriptsWindow();
    std::vector<double> stopMs, lateMs;
    for (int i = 0; i < kStops; ++i) {
        Start(engine, "local n = 0 while true do n = n + 1 end");
        // How late a 5 ms timer runs while the loop runs.
        int64_t due = NowNs() + 5 * kMs;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            lateMs.push_back(double(NowNs() - due) / 1e6);
            due = NowNs() + 5 * kMs;
        });
        tick.start(5);
        RunUntil([] { return false; }, 0.3);
        tick.stop();
        if (!engine.Running()) Die("the loop ended by itself");
        int64_t stopped = 0;
        const auto c = QObject::connect(&engine, &ScriptEngine::ended, [&] { stopped = NowNs(); });
        const int64_t asked = NowNs();
        window->stopButton->click();
        if (!RunUntil([&] { return stopped != 0; }, 5, 1)) Die("停止 did not end the loop");
        QObject::disconnect(c);
        stopMs.push_back(double(stopped - asked) / 1e6);
    }
    std::printf("script case=stop runs=%d stop_median_ms=%.3f stop_max_ms=%.3f loop_late_median_ms=%.3f "
                "loop_late_p99_ms=%.3f loop_late_max_ms=%.3f\n",
                kStops, Percentile(stopMs, 0.5), Percentile(stopMs, 1.0), Percentile(lateMs, 0.5),
                Percentile(lateMs, 0.99), Percentile(lateMs, 1.0));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    const bool detail = argc > 1 && std::strcmp(argv[1], "--detail") == 0;
    const BenchLine line = OpenBenchLine("script_bench");
    PointPortsAt(line.name);
    ResetTerminalState();
    TApplication app(argc, argv);
    DieOnAnyBox("script_bench");
    QTemporaryDir dir;
    KeepOptionsIn(dir, "script_bench");

    TForm1 form;
    form.show();
    if (!form.MSComm1->PortOpen() || !Terminal.Port_Wanted) Die("the port is not open");
    SetRate(form, kBaud);
    // The window shows what the scripts print and how they end, as a user has it.
    Parts(form).ScriptsWindow()->Open();

    Echo(form, line.master, detail);
    Idle(form);
    Send(form, line.master);
    Stop(form);
    ::_exit(0);
}
