// SPDX-License-Identifier: MIT
// Network ports under load, through the real main window (offscreen). The far
// end is a thread of the bench: a TCP client of the window's tcp-listen port,
// or the master of a pseudo-terminal that Debian's ser2net serves. One case
// per process; the figures are printed, never judged here.
//
//   net_bench listen-flood|ser2net-raw-flood|ser2net-rfc2217-flood|paced-listen|paced-pty|raw-file|reconnect
//
// *-flood      64 MiB sent to the window flat out; received bytes per second
// paced-*      92,160 bytes a second for 10 s; CPU of the window's thread per MB received
// raw-file     a 16 MiB random file sent with raw file send to a tcp-listen client; byte-exact
// reconnect    ser2net ended and started again: seconds from its return until the port is open
#include "BenchSetup.h"
#include "FormParts.h"
#include "Ser2Net.h"
#include "app/Application.h"
#include "base/TerminalState.h"
#include "app/Unit1.h"
#include "port/TMSComm.h"
#include "receive/ReceivePath.h"
#include "transmit/RawFileSend.h"
#include "transmit/SendMenu.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>

namespace {

[[noreturn]] void Die(const char *what) { BenchDie("net_bench", what); }

double ThreadCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int ConnectLoopback(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) Die("cannot connect to the window");
    return fd;
}

// Writes total bytes to fd, flat out (rate 0) or in 100 ms steps at rate bytes a second.
void Feed(int fd, qint64 total, qint64 rate, std::atomic<bool> &stop) {
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < chunk.size(); ++i) chunk[i] = char('a' + i % 26);
    qint64 sent = 0;
    const int64_t t0 = NowNs();
    while (sent < total && !stop.load()) {
        qint64 allowed = total - sent;
        if (rate > 0) {
            const qint64 due = rate * (NowNs() - t0) / kSec + rate / 10;
            allowed = std::min(allowed, due - sent);
            if (allowed <= 0) {
                ::usleep(20000);
                continue;
            }
        }
        const ssize_t n = ::write(fd, chunk.constData(), size_t(std::min<qint64>(allowed, chunk.size())));
        if (n > 0) sent += n;
        else if (errno == EAGAIN) ::usleep(200);
        else if (errno != EINTR) break;
    }
}

struct Received {
    std::atomic<qint64> bytes{0};
    explicit Received(TForm1 &form) {
        Parts(form).Receive().Listen([this](const QByteArray &b, TakenAt) { bytes += b.size(); });
    }
};

void WaitOpen(TForm1 &form) {
    if (!RunUntil([&] { return form.MSComm1->PortOpen(); }, 10, 1)) Die("the port did not open");
}

void Flood(TForm1 &form, int fd, const char *name) {
    Received got(form);
    constexpr qint64 kTotal = 64 << 20;
    std::atomic<bool> stop{false};
    const int64_t t0 = NowNs();
    std::thread feeder([&] { Feed(fd, kTotal, 0, stop); });
    const bool all = RunUntil([&] { return got.bytes.load() >= kTotal; }, 120, 1);
    const double s = double(NowNs() - t0) / 1e9;
    stop = true;
    feeder.join();
    std::printf("net case=%s bytes=%lld seconds=%.3f MiB_per_s=%.1f complete=%d\n", name, (long long)got.bytes.load(), s,
                double(got.bytes.load()) / s / (1 << 20), int(all));
}

void Paced(TForm1 &form, int fd, const char *name) {
    Received got(form);
    constexpr qint64 kRate = 92160;
    std::atomic<bool> stop{false};
    RunUntil([] { return false; }, 0.3, 1);
    const double cpu0 = ThreadCpuSeconds();
    const int64_t t0 = NowNs();
    std::thread feeder([&] { Feed(fd, kRate * 10, kRate, stop); });
    RunUntil([&] { return got.bytes.load() >= kRate * 10; }, 30, 1);
    const double cpu = ThreadCpuSeconds() - cpu0, s = double(NowNs() - t0) / 1e9;
    stop = true;
    feeder.join();
    const double mb = double(got.bytes.load()) / 1e6;
    std::printf("net case=%s bytes=%lld seconds=%.3f cpu_s=%.3f cpu_ms_per_MB=%.1f\n", name,
                (long long)got.bytes.load(), s, cpu, cpu * 1000 / mb);
}

void RawFile(TForm1 &form, quint16 port, const QString &dir) {
    WaitOpen(form);
    const int fd = ConnectLoopback(port);
    QByteArray file(16 << 20, Qt::Uninitialized);
    std::mt19937_64 random(16);
    for (qsizetype i = 0; i + 8 <= file.size(); i += 8) {
        const uint64_t v = random();
        std::memcpy(file.data() + i, &v, 8);
    }
    const QString path = dir + QStringLiteral("/image.bin");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(file) != file.size()) Die("cannot write the file");
    f.close();
    QByteArray far;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        char buf[65536];
        while (far.size() < file.size()) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            far.append(buf, n);
        }
        done = true;
    });
    RunUntil([] { return false; }, 0.3, 1);  // the window takes the client in
    ActivePrompts().openFile = [path](const FileRequest &) { return std::optional<QString>(path); };
    const int64_t t0 = NowNs();
    Parts(form).SendOptions()->RawFileSendClick();
    const bool all = RunUntil([&] { return done.load(); }, 120, 1);
    const double s = double(NowNs() - t0) / 1e9;
    ::shutdown(fd, SHUT_RDWR);
    reader.join();
    qsizetype diff = 0;
    while (diff < std::min(far.size(), file.size()) && far[diff] == file[diff]) ++diff;
    if (far != file) std::printf("# first difference at byte %lld\n", (long long)diff);
    std::printf("net case=raw-file bytes=%lld seconds=%.3f MiB_per_s=%.1f exact=%d\n", (long long)far.size(), s,
                double(far.size()) / s / (1 << 20), int(all && far == file));
}

void Reconnect(TForm1 &form, Ser2Net &server) {
    WaitOpen(form);
    server.Stop();
    if (!RunUntil([&] { return !form.MSComm1->PortOpen(); }, 10, 1)) Die("the loss was not seen");
    RunUntil([] { return false; }, 3, 1);  // the wait's interval has grown by now
    const int64_t t0 = NowNs();
    server.Start();
    const bool back = RunUntil([&] { return form.MSComm1->PortOpen(); }, 30, 1);
    std::printf("net case=reconnect seconds_to_open=%.3f reopened=%d\n", double(NowNs() - t0) / 1e9, int(back));
}

}  // namespace

int main(int argc, char **argv) {
    const std::string name = argc > 1 ? argv[1] : "";
    PointPortsAt("/nonexistent/serovik-bench-com1");
    ResetTerminalState();
    TApplication app(argc, argv);
    // The loss of the reconnect case is expected; any other box ends the bench.
    ActivePrompts().detailedMessage = [&](const QString &text, const QString &, const QString &detail) {
        if (name != "reconnect") {
            std::fprintf(stderr, "net_bench: box %s: %s\n", qPrintable(text), qPrintable(detail));
            Die("the program showed a box");
        }
    };
    ActivePrompts().message = [](const QString &text, const QString &) {
        std::fprintf(stderr, "net_bench: box %s\n", qPrintable(text));
        Die("the program showed a box");
    };
    ActivePrompts().error = [](const QString &message) {
        std::fprintf(stderr, "net_bench: error %s\n", qPrintable(message));
        Die("the program reported an error");
    };
    QTemporaryDir dir;
    KeepOptionsIn(dir, "net_bench");
    const quint16 port = FreeLoopbackPort();
    const BenchLine line = OpenBenchLine("net_bench");
    std::unique_ptr<Ser2Net> server;
    if (name.rfind("ser2net", 0) == 0 || name == "reconnect") server = std::make_unique<Ser2Net>(line.name);
    if (name == "listen-flood" || name == "paced-listen" || name == "raw-file")
        qputenv("SEROVIK_COM1", QStringLiteral("tcp-listen://%1").arg(port).toLatin1());
    else if (name == "paced-pty") qputenv("SEROVIK_COM1", line.name);
    else if (server)
        qputenv("SEROVIK_COM1", (name == "ser2net-rfc2217-flood" ? server->Rfc2217Url() : server->RawUrl()).toLatin1());
    TForm1 form;
    form.show();
    if (name == "listen-flood" || name == "paced-listen") {
        WaitOpen(form);
        const int fd = ConnectLoopback(port);
        if (name == "listen-flood") Flood(form, fd, name.c_str());
        else Paced(form, fd, name.c_str());
    } else if (name == "paced-pty") {
        WaitOpen(form);
        Paced(form, line.master, name.c_str());
    } else if (name == "ser2net-raw-flood" || name == "ser2net-rfc2217-flood") {
        WaitOpen(form);
        RunUntil([] { return false; }, 0.5, 1);  // ser2net opens the line
        Flood(form, line.master, name.c_str());
    } else if (name == "raw-file") {
        RawFile(form, port, dir.path());
    } else if (name == "reconnect") {
        Reconnect(form, *server);
    } else {
        Die("usage: net_bench listen-flood|ser2net-raw-flood|ser2net-rfc2217-flood|paced-listen|paced-pty|raw-file|reconnect");
    }
    std::fflush(stdout);
    ::_exit(0);
}
