// SPDX-License-Identifier: MIT
// XMODEM-1K, YMODEM and ZMODEM through the real window against lrzsz, over a
// pseudo-terminal whose relay paces the bytes as a line of 115200 or 921600
// baud would (and spoils some, for the noisy case), and unpaced. Prints the
// file bytes a second each way, that rate as a share of the line's byte
// rate, the retries, and both sides' CPU.
//
// rb reads until it has heard a second of silence (its shortest timeout)
// before it NAKs a spoiled block, and again before it asks for the next
// header at the start and at the end of a batch; the sender is quiet and
// resends within a millisecond of the NAK. A spoiled block so costs rb's
// second plus the block, which bounds the noisy send, and a second at each
// end is most of the unpaced send's time.
#include "BenchSetup.h"
#include "FarProgram.h"
#include "FormParts.h"
#include "app/Application.h"
#include "base/TerminalState.h"
#include "app/Unit1.h"
#include "port/TMSComm.h"
#include "transfer/FileTransfer.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <random>
#include <string>
#include <sys/resource.h>

namespace {

struct Case {
    const char *protocol;  // "xmodem-1k", "ymodem" or "zmodem"
    bool send;             // we send; otherwise we receive
    qint64 lineBytesPerSecond;  // 0: unpaced
    qint64 size;
    qint64 spoilEvery;  // 0: a clean line
};

double OwnCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void WriteRandom(const QString &path, qint64 size) {
    std::mt19937 r(1);
    QByteArray b(size, Qt::Uninitialized);
    for (char &c : b) c = char(r());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(b) != size) BenchDie("transfer_bench", "cannot write the file");
}

void Run(TForm1 &form, int master, const Case &c) {
    QTemporaryDir here, far;
    const QString name = QStringLiteral("image.bin");
    WriteRandom(QDir(c.send ? here.path() : far.path()).filePath(name), c.size);
    FarProgram peer;
    peer.bytesPerSecond = c.lineBytesPerSecond;
    peer.spoilEvery = c.spoilEvery;
    peer.spoilToProgram = c.send;
    // A board's tty holds a few KiB between sz and the wire, not a socket's hundreds.
    peer.bufferBytes = 4096;
    const bool y = std::string(c.protocol) == "ymodem";
    const bool z = std::string(c.protocol) == "zmodem";
    QStringList argv;
    if (z) argv = c.send ? QStringList{"rz"} : QStringList{"sz", name};
    else if (c.send) argv = y ? QStringList{"rb", "-b"} : QStringList{"rx", "-b", "-c", "got.bin"};
    else argv = y ? QStringList{"sb", "-b", "-k", name} : QStringList{"sx", "-b", "-k", name};
    if (!peer.Start(master, argv, far.path())) BenchDie("transfer_bench", qPrintable(peer.Error()));

    QString outcome;
    modem::Outcome result;
    QEventLoop loop;
    const QMetaObject::Connection ended = QObject::connect(
        Parts(form).Transfer(), &FileTransfer::finished, &loop, [&](const modem::Outcome &o, const QString &m) {
            result = o;
            outcome = m;
            loop.quit();
        });
    ActivePrompts().message = [](const QString &, const QString &) {};
    ActivePrompts().openFile = [&](const FileRequest &) { return std::optional<QString>(QDir(here.path()).filePath(name)); };
    ActivePrompts().openFiles = [&](const FileRequest &) { return QStringList{QDir(here.path()).filePath(name)}; };
    ActivePrompts().saveFile = [&](const FileRequest &) { return std::optional<QString>(QDir(here.path()).filePath(name)); };
    ActivePrompts().folder = [&](const QString &, const QString &) { return std::optional<QString>(here.path()); };
    ActivePrompts().choose = [](const ChoiceRequest &) { return std::optional<Choice>({1, false}); };  // 1K; CRC first
    const double cpu0 = OwnCpuSeconds();
    const int64_t t0 = NowNs();
    if (z && c.send) Parts(form).Transfer()->RunZmodemSend({QDir(here.path()).filePath(name)});
    else if (z) Parts(form).Transfer()->RunZmodemReceive(here.path());
    else if (c.send) y ? Parts(form).Transfer()->YmodemSendClick() : Parts(form).Transfer()->XmodemSendClick();
    else y ? Parts(form).Transfer()->YmodemReceiveClick() : Parts(form).Transfer()->XmodemReceiveClick();
    // The loop sleeps between events, as the program's own does: the CPU is the transfer's.
    if (Parts(form).Transfer()->Active()) loop.exec();
    QObject::disconnect(ended);
    const double seconds = double(NowNs() - t0) / 1e9;
    const double cpu = OwnCpuSeconds() - cpu0;
    peer.Wait(20000);
    QCoreApplication::processEvents();
    const double rate = double(c.size) / seconds;
    std::printf("transfer case=%s-%s line_Bps=%lld spoil_every=%lld bytes=%lld seconds=%.2f file_Bps=%.0f "
                "efficiency_pct=%.1f retries=%d our_cpu_s=%.2f lrzsz_cpu_s=%.2f ok=%d\n",
                c.protocol, c.send ? "send" : "receive", (long long)c.lineBytesPerSecond, (long long)c.spoilEvery,
                (long long)c.size, seconds, rate, c.lineBytesPerSecond ? 100.0 * rate / double(c.lineBytesPerSecond) : 0.0,
                result.retries, cpu, peer.CpuSeconds(), result.result == modem::Outcome::Done ? 1 : 0);
    if (result.result != modem::Outcome::Done) std::printf("#   %s\n", qPrintable(outcome));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    const BenchLine line = OpenBenchLine("transfer_bench");
    PointPortsAt(line.name);
    ResetTerminalState();
    TApplication app(argc, argv);
    QTemporaryDir options;
    KeepOptionsIn(options, "transfer_bench");
    TForm1 form;
    form.show();
    if (!form.MSComm1->PortOpen() || !Terminal.Port_Wanted) BenchDie("transfer_bench", "the port is not open");

    constexpr qint64 k115 = 11520, k921 = 92160, kMiB = 1 << 20;
    // 1 % of 1K blocks spoiled: one byte in every hundred blocks' worth.
    constexpr qint64 kOnePercent = 100 * 1029;
    const Case cases[] = {
        {"xmodem-1k", true, k115, kMiB / 4, 0},   {"xmodem-1k", false, k115, kMiB / 4, 0},
        {"ymodem", true, k115, kMiB / 4, 0},      {"ymodem", false, k115, kMiB / 4, 0},
        {"xmodem-1k", true, k921, 4 * kMiB, 0},   {"xmodem-1k", false, k921, 4 * kMiB, 0},
        {"ymodem", true, k921, 4 * kMiB, 0},      {"ymodem", false, k921, 4 * kMiB, 0},
        {"ymodem", true, k921, 4 * kMiB, kOnePercent}, {"ymodem", false, k921, 4 * kMiB, kOnePercent},
        {"ymodem", true, 0, 4 * kMiB, 0},         {"ymodem", false, 0, 4 * kMiB, 0},
        {"zmodem", true, k115, kMiB / 4, 0},      {"zmodem", false, k115, kMiB / 4, 0},
        {"zmodem", true, k921, 4 * kMiB, 0},      {"zmodem", false, k921, 4 * kMiB, 0},
        {"zmodem", true, k921, 4 * kMiB, kOnePercent}, {"zmodem", false, k921, 4 * kMiB, kOnePercent},
        {"zmodem", true, 0, 4 * kMiB, 0},         {"zmodem", false, 0, 4 * kMiB, 0},
    };
    for (const Case &c : cases) {
        const std::string id = std::string(c.protocol) + (c.send ? "-send" : "-receive");
        if (!only.empty() && only != id && only != std::to_string(c.lineBytesPerSecond) &&
            !((only == "noisy" || only == id + "-noisy") && c.spoilEvery > 0))
            continue;
        Run(form, line.master, c);
    }
    ::_exit(0);
}
