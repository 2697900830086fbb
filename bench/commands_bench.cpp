// SPDX-License-Identifier: MIT
// The command list at size: the real main window (offscreen) on a
// pseudo-terminal, a list file of many entries in the options folder.
//
//   commands_bench [ENTRIES] [--sends N]
//
// Prints the time to read the file, the time from "命令列表(&O)..." to the
// window shown, and the cost of one send (CPU and wall time) from the list
// and from the send box with the same text and options, the far end drained
// after each send.
#include "BenchSetup.h"
#include "FormParts.h"
#include "app/Application.h"
#include "base/TerminalState.h"
#include "app/Unit1.h"
#include "commands/CommandBook.h"
#include "commands/CommandWindow.h"
#include "port/TMSComm.h"
#include "transmit/SendMenu.h"
#include "transmit/SendPath.h"
#include "view/ByteView.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QWindow>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>

namespace {

const char *kBench = "commands_bench";

int64_t CpuNs() {
    timespec ts;
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * kSec + ts.tv_nsec;
}

// Reads what the program wrote until want bytes came.
void Drain(int master, qsizetype want) {
    char buf[4096];
    qsizetype got = 0;
    const int64_t deadline = NowNs() + 5 * kSec;
    while (got < want) {
        QCoreApplication::processEvents();
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) got += n;
        else if (n < 0 && errno != EAGAIN && errno != EINTR) BenchDie(kBench, "read from the far end failed");
        if (NowNs() > deadline) BenchDie(kBench, "the far end did not get the bytes");
    }
}

struct Cost {
    double cpuUs, wallUs;
};

template <class Send>
Cost Measure(int master, int sends, Send send) {
    const int64_t cpu0 = CpuNs(), wall0 = NowNs();
    for (int i = 0; i < sends; ++i) {
        send();
        Drain(master, 4);
    }
    return {double(CpuNs() - cpu0) / 1000.0 / sends, double(NowNs() - wall0) / 1000.0 / sends};
}

}  // namespace

int main(int argc, char **argv) {
    int entries = 1000, sends = 5000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--sends" && i + 1 < argc) sends = std::atoi(argv[++i]);
        else if (std::atoi(a.c_str()) > 0) entries = std::atoi(a.c_str());
        else BenchDie(kBench, "usage: commands_bench [ENTRIES] [--sends N]");
    }
    const BenchLine line = OpenBenchLine(kBench);
    ::fcntl(line.master, F_SETFL, ::fcntl(line.master, F_GETFL) | O_NONBLOCK);
    PointPortsAt(line.name);
    ResetTerminalState();
    QTemporaryDir options;
    KeepOptionsIn(options, kBench);

    // One group of them all: the window's worst case, every row in one table.
    std::string file = R"({"version": 1, "groups": [{"name": "bench", "entries": [)";
    for (int i = 0; i < entries; ++i) {
        if (i) file += ',';
        file += R"({"name": "entry )" + std::to_string(i) + R"(", "content": "AT", "format": "text", "ending": "crlf",)"
                R"( "checksum": "none", "key": "", "delayMs": 0, "wait": {"kind": "text", "pattern": "OK"}})";
    }
    file += "]}], \"rules\": []}";
    QDir().mkpath(options.filePath(QStringLiteral("Serovik")));
    {
        QFile f(options.filePath(QStringLiteral("Serovik/commands.json")));
        if (!f.open(QIODevice::WriteOnly) || f.write(file.data(), qint64(file.size())) != qint64(file.size()))
            BenchDie(kBench, "cannot write the list");
    }

    TApplication app(argc, argv);
    DieOnAnyBox(kBench);
    const int64_t read0 = NowNs();
    TForm1 form;
    const int64_t made = NowNs();
    {
        const int64_t t0 = NowNs();
        CommandBook alone(options.filePath(QStringLiteral("Serovik/commands.json")));
        if (alone.List().groups.value(0).entries.size() != entries) BenchDie(kBench, "the list did not read back");
        std::printf("read %d entries: %.1f ms\n", entries, double(NowNs() - t0) / kMs);
    }
    std::printf("main window made, list read and its window built: %.1f ms\n", double(made - read0) / kMs);
    form.show();
    if (!form.MSComm1->PortOpen()) BenchDie(kBench, "the port is not open");
    QCoreApplication::processEvents();

    CommandWindow *list = Parts(form).CommandsWindow();
    const int64_t open0 = NowNs();
    list->Open();
    while (!list->windowHandle() || !list->windowHandle()->isExposed()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (NowNs() - open0 > 10 * kSec) BenchDie(kBench, "the list's window never showed");
    }
    QCoreApplication::processEvents();
    std::printf("open to shown, %d entries: %.1f ms (target < 1000 ms)\n", entries, double(NowNs() - open0) / kMs);

    // The same bytes each way: "AT" with CR LF.
    SendSettings crlf;
    crlf.ending = Options::LineEnding::CrLf;
    Parts(form).SendOptions()->SetSendSettings(crlf);
    form.Send_Box->SetBytes("AT");
    Measure(line.master, 200, [&] { form.Send_ButtonClick(); });  // warm up both paths
    Measure(line.master, 200, [&] { list->SendEntry(0, entries - 1); });
    const Cost box = Measure(line.master, sends, [&] { form.Send_ButtonClick(); });
    const Cost entry = Measure(line.master, sends, [&] { list->SendEntry(0, entries - 1); });
    std::printf("per send, %d sends each: send box %.1f us CPU %.1f us wall; list entry %.1f us CPU %.1f us wall\n",
                sends, box.cpuUs, box.wallUs, entry.cpuUs, entry.wallUs);
    std::printf("list entry / send box CPU: %.2f\n", entry.cpuUs / box.cpuUs);
    return 0;
}
