// SPDX-License-Identifier: MIT
// Automatic replies and sequences on the real main window (offscreen), from
// the command list it reads at start, over a pseudo-terminal whose far end a
// thread of the bench plays.
//
//   automation_bench [--detail]
//
// reply     the device sends a Modbus request (01 03 00 00 00 0A C5 CD), a
//           hex rule in frames replies 01 03 02 00 2A with its CRC; 10,000
//           exchanges at 115200 and at 921600 baud. Latency: from the write
//           of the request's last byte to the read of the reply's last.
// sequence  1,000 steps of one byte, each 1 ms after the one before: how far
//           the end lands from its plan.
//
// A pseudo-terminal carries bytes at once whatever its rate: on a real line
// the reply's own time on the wire (printed as wire_ms) comes on top.
#include "BenchSetup.h"
#include "app/Application.h"
#include "app/Prompts.h"
#include "app/TerminalState.h"
#include "app/Unit1.h"
#include "automation/SequenceRunner.h"
#include "commands/CommandAutomation.h"
#include "commands/CommandWindow.h"
#include "port/LineMenu.h"
#include "port/TMSComm.h"
#include "receive/DisplayMenu.h"
#include "receive/ReceivePath.h"
#include "text/TextCodec.h"
#include "transmit/SendFrame.h"
#include "transmit/SendPath.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kExchanges = 10000;
constexpr int kSteps = 1000;
constexpr int kFrameGapMs = 2;
constexpr int64_t kMissedNs = 1 * kSec;

[[noreturn]] void Die(const char *what) { BenchDie("automation_bench", what); }

const QByteArray kRequest = QByteArray::fromHex("01030000000AC5CD");

QByteArray ReplyFrame() {
    const std::optional<QByteArray> frame =
        ComposeFrame("01 03 02 00 2A", SendSettings{true, Options::LineEnding::None, Options::Checksum::Crc16Modbus});
    if (!frame) Die("the reply does not compose");
    return *frame;
}

void SleepNs(int64_t ns) {
    timespec ts{time_t(ns / kSec), long(ns % kSec)};
    ::nanosleep(&ts, nullptr);
}

// The device: the requests and the replies, each timed at the far end.
struct Device {
    int master = -1;
    std::vector<double> latencyMs;
    int missed = 0, wrong = 0;
    std::atomic<bool> done{false};

    // Reads n bytes by the deadline; the time of the last read, or 0.
    int64_t ReadBytes(QByteArray &got, qsizetype n, int64_t deadlineNs) {
        char buf[256];
        int64_t at = 0;
        while (got.size() < n) {
            const int64_t left = deadlineNs - NowNs();
            if (left <= 0) return 0;
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, int(std::min<int64_t>(left / kMs + 1, 100))) <= 0) continue;
            const ssize_t r = ::read(master, buf, sizeof buf);
            if (r > 0) {
                at = NowNs();
                got.append(buf, r);
            }
        }
        return at;
    }

    void Exchanges(const QByteArray &reply) {
        latencyMs.reserve(kExchanges);
        for (int i = 0; i < kExchanges; ++i) {
            if (::write(master, kRequest.constData(), size_t(kRequest.size())) != kRequest.size())
                Die("the device could not write");
            const int64_t sent = NowNs();
            QByteArray got;
            const int64_t at = ReadBytes(got, reply.size(), sent + kMissedNs);
            if (!at) {
                ++missed;
                // A late reply must not count for the next request.
                QByteArray late;
                ReadBytes(late, 1 << 20, NowNs() + 100 * kMs);
            } else if (got != reply) {
                ++wrong;
            } else {
                latencyMs.push_back(double(at - sent) / 1e6);
            }
            // The next request a frame of its own.
            SleepNs((kFrameGapMs + 1) * kMs);
        }
        done.store(true);
    }
};

void SetRate(TForm1 &form, int baud) {
    if (form.U_Bond->findText(QString::number(baud)) >= 0) {
        form.U_Bond->setCurrentIndex(form.U_Bond->findText(QString::number(baud)));
    } else {
        ActivePrompts().input = [baud](const InputRequest &) { return std::optional<QString>(QString::number(baud)); };
        form.PortLineMenu()->CustomBaudClick();
    }
    if (form.MSComm1->Line().baud != baud) Die("the line did not take the rate");
}

void Reply(TForm1 &form, int master, int baud, bool detail) {
    SetRate(form, baud);
    RunUntil([] { return false; }, 0.2);
    Device device;
    device.master = master;
    const QByteArray reply = ReplyFrame();
    std::thread run([&] { device.Exchanges(reply); });
    const int64_t t0 = NowNs();
    if (!RunUntil([&] { return device.done.load(); }, 600)) Die("the exchanges never ended");
    const double seconds = double(NowNs() - t0) / 1e9;
    run.join();
    const double wireMs = double(reply.size()) * 10 * 1000 / baud;
    std::printf("automation case=reply baud=%d exchanges=%d missed=%d wrong=%d median_ms=%.3f p99_ms=%.3f "
                "max_ms=%.3f seconds=%.1f\n",
                baud, kExchanges, device.missed, device.wrong, Percentile(device.latencyMs, 0.5),
                Percentile(device.latencyMs, 0.99), Percentile(device.latencyMs, 1.0), seconds);
    if (detail)
        std::printf("#   wire_ms=%.3f p90_ms=%.3f p999_ms=%.3f tx_total=%lld\n", wireMs,
                    Percentile(device.latencyMs, 0.9), Percentile(device.latencyMs, 0.999),
                    (long long)Terminal.TX_Total);
    std::fflush(stdout);
}

void Sequence(TForm1 &form, int master, bool detail) {
    std::atomic<bool> quit{false};
    std::atomic<int> received{0};
    std::thread drain([&] {
        char buf[4096];
        while (!quit.load()) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0) continue;
            const ssize_t r = ::read(master, buf, sizeof buf);
            if (r > 0) received.fetch_add(int(r));
        }
    });
    const SequenceRunner &runner = form.CommandsRun()->Runner();
    std::vector<double> lateMs;
    int64_t t0 = 0, end = 0;
    int sent = 0;
    QObject::connect(&runner, &SequenceRunner::stepSent, [&](int step) {
        const int64_t now = NowNs();
        lateMs.push_back(double(now - t0 - int64_t(step + 1) * kMs) / 1e6);
        ++sent;
    });
    QObject::connect(&runner, &SequenceRunner::finished, [&] { end = NowNs(); });
    RunUntil([] { return false; }, 0.2);
    t0 = NowNs();
    form.CommandsWindow()->SetCurrentGroup(0);
    form.CommandsWindow()->run->click();
    if (!runner.Running()) Die("the sequence did not start");
    if (!RunUntil([&] { return end != 0; }, 60)) Die("the sequence never ended");
    if (!RunUntil([&] { return received.load() >= kSteps; }, 10)) Die("steps are missing at the far end");
    quit.store(true);
    drain.join();
    const double took = double(end - t0) / 1e6;
    const double planned = double(kSteps);
    std::printf("automation case=sequence steps=%d sent=%d planned_ms=%.0f took_ms=%.3f drift_pct=%.3f\n", kSteps,
                sent, planned, took, (took - planned) / planned * 100);
    if (detail)
        std::printf("#   step_late_p50_ms=%.3f step_late_p99_ms=%.3f step_late_max_ms=%.3f\n", Percentile(lateMs, 0.5),
                    Percentile(lateMs, 0.99), Percentile(lateMs, 1.0));
    std::fflush(stdout);
}

// The list the window reads: a rule that answers each request, and a group
// of one-byte steps 1 ms apart.
void WriteList(const QTemporaryDir &dir) {
    QByteArray steps;
    for (int i = 0; i < kSteps; ++i) steps += QByteArray(i ? "," : "") + R"({ "content": "S", "delayMs": 1 })";
    const QByteArray json = R"({ "version": 1,
  "groups": [ { "name": "steps", "entries": [ )" + steps + R"( ] } ],
  "rules": [ { "kind": "hex", "pattern": "01 03 ?? ?? ?? ??",
    "reply": { "content": "01 03 02 00 2A", "format": "hex", "checksum": "crc16modbus" } } ] })";
    QDir().mkpath(dir.filePath(QStringLiteral("Serovik")));
    QFile f(dir.filePath(QStringLiteral("Serovik/commands.json")));
    if (!f.open(QIODevice::WriteOnly) || f.write(json) != json.size()) Die("cannot write the list");
}

}  // namespace

int main(int argc, char **argv) {
    const bool detail = argc > 1 && std::strcmp(argv[1], "--detail") == 0;
    const BenchLine line = OpenBenchLine("automation_bench");
    PointPortsAt(line.name);
    ResetTerminalState();
    TApplication app(argc, argv);
    DieOnAnyBox("automation_bench");
    QTemporaryDir dir;
    KeepOptionsIn(dir, "automation_bench");

    WriteList(dir);

    TForm1 form;
    form.show();
    if (!form.MSComm1->PortOpen() || !Terminal.Port_Wanted) Die("the port is not open");
    // HEX, in frames: the rule answers each request.
    form.T_TypeSet->click();
    if (Terminal.Show_Type != SHOW_HEX) Die("the display did not show hex");
    form.DisplayEntries().FrameGapClick(kFrameGapMs);

    Reply(form, line.master, 115200, detail);
    Reply(form, line.master, 921600, detail);
    Sequence(form, line.master, detail);
    ::_exit(0);
}
