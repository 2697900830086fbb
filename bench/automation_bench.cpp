// SPDX-License-Identifier: MIT
// Automatic replies and sequences on the real main window (offscreen), from
// the command list it reads at start, over a pseudo-terminal whose far end a
// thread of the bench plays.
//
//   automation_bench [--detail]
//   automation_bench rules|regex [--detail]
//
// reply     the device sends a Modbus request (01 03 00 00 00 0A C5 CD), a
//           hex rule in frames replies 01 03 02 00 2A with its CRC; 10,000
//           exchanges at 115200 and at 921600 baud. Latency: from the write
//           of the request's last byte to the read of the reply's last.
// text      the display shows text; a text rule answers "PING" with
//           "PONG" CR LF: 500 exchanges paced (20 ms of quiet before each
//           request), then 10,000 back to back (the next request as soon as
//           the reply is read, so the line never rests).
// sequence  1,000 steps of one byte, each 1 ms after the one before: how far
//           the end lands from its plan.
// rules     (a run of its own) 5,000 text and 5,000 hex rules; the device
//           sends text lines at 1 MB/s for 10 s, one line in 1,000 holding a
//           rule's text. Prints what the program took of what was sent, the
//           replies, the event loop's delay (median, p99, longest) and the
//           CPU cores used.
// regex     (a run of its own) a rule (a+)+$, and 2,000 lines of 30 'a' and
//           a 'b' sent at once: the event loop's delay while they are
//           matched, and the time until the last is taken.
//
// A pseudo-terminal carries bytes at once whatever its rate: on a real line
// the reply's own time on the wire (printed as wire_ms) comes on top.
#include "BenchSetup.h"
#include "FormParts.h"
#include "LoopDelay.h"
#include "app/Application.h"
#include "base/Prompts.h"
#include "base/TerminalState.h"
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
constexpr int kPacedExchanges = 500;
constexpr int kPacedQuietMs = 20;
constexpr int kRuleCount = 10000;
constexpr double kFloodBytesPerSecond = 1e6;
constexpr int kFloodSeconds = 10;
constexpr int kSlowLines = 2000;
constexpr int kSteps = 1000;
constexpr int kFrameGapMs = 2;
constexpr int64_t kMissedNs = 1 * kSec;

[[noreturn]] void Die(const char *what) { BenchDie("automation_bench", what); }

const QByteArray kRequest = QByteArray::fromHex("01030000000AC5CD");
const QByteArray kPing = "PING\r\n";
const QByteArray kPong = "PONG\r\n";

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

    // pauseNs: the quiet before the next request.
    void Exchanges(const QByteArray &request, const QByteArray &reply, int count, int64_t pauseNs) {
        latencyMs.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i) {
            if (::write(master, request.constData(), size_t(request.size())) != request.size())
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
            if (pauseNs) SleepNs(pauseNs);
        }
        done.store(true);
    }
};

void SetRate(TForm1 &form, int baud) {
    if (form.U_Bond->findText(QString::number(baud)) >= 0) {
        form.U_Bond->setCurrentIndex(form.U_Bond->findText(QString::number(baud)));
    } else {
        ActivePrompts().input = [baud](const InputRequest &) { return std::optional<QString>(QString::number(baud)); };
        Parts(form).PortLineMenu()->CustomBaudClick();
    }
    if (form.MSComm1->Line().baud != baud) Die("the line did not take the rate");
}

void Reply(TForm1 &form, int master, int baud, bool detail) {
    SetRate(form, baud);
    RunUntil([] { return false; }, 0.2);
    Device device;
    device.master = master;
    const QByteArray reply = ReplyFrame();
    // The next request a frame of its own.
    std::thread run([&] { device.Exchanges(kRequest, reply, kExchanges, (kFrameGapMs + 1) * kMs); });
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

void TextReplies(int master, bool backToBack, bool detail) {
    RunUntil([] { return false; }, 0.2);
    Device device;
    device.master = master;
    const int count = backToBack ? kExchanges : kPacedExchanges;
    std::thread run([&] {
        if (!backToBack) SleepNs(kPacedQuietMs * kMs);
        device.Exchanges(kPing, kPong, count, backToBack ? 0 : kPacedQuietMs * kMs);
    });
    if (!RunUntil([&] { return device.done.load(); }, 600)) Die("the exchanges never ended");
    run.join();
    std::printf("automation case=text pace=%s exchanges=%d missed=%d wrong=%d median_ms=%.3f p99_ms=%.3f max_ms=%.3f\n",
                backToBack ? "back-to-back" : "quiet-20ms", count, device.missed, device.wrong,
                Percentile(device.latencyMs, 0.5), Percentile(device.latencyMs, 0.99),
                Percentile(device.latencyMs, 1.0));
    if (detail)
        std::printf("#   p90_ms=%.3f p999_ms=%.3f\n", Percentile(device.latencyMs, 0.9),
                    Percentile(device.latencyMs, 0.999));
    std::fflush(stdout);
}

// Lines at the flood's rate, each write a few ms' worth; one line in 1,000
// holds the text of a rule.
void Flood(int master, std::atomic<bool> &done, std::atomic<int64_t> &sent, std::atomic<int> &replies) {
    QByteArray chunk;
    std::vector<QByteArray> lines;
    for (int i = 0; i < 1000; ++i)
        lines.push_back(i == 500 ? QByteArray("status CMD00042 ok\r\n")
                                 : QByteArray("T=25.") + QByteArray::number(i % 10) + " H=40 seq=" +
                                       QByteArray::number(i) + " v=3.3021 i=0.125\r\n");
    const int64_t t0 = NowNs();
    std::size_t next = 0;
    char buf[4096];
    while (NowNs() - t0 < int64_t(kFloodSeconds) * kSec) {
        const int64_t due = int64_t(double(NowNs() - t0) * kFloodBytesPerSecond / 1e9);
        while (sent.load() + chunk.size() < due) chunk += lines[next++ % lines.size()];
        qsizetype off = 0;
        while (off < chunk.size()) {
            const ssize_t w = ::write(master, chunk.constData() + off, size_t(chunk.size() - off));
            if (w > 0) off += w;
            else {
                pollfd p{master, POLLOUT, 0};
                ::poll(&p, 1, 5);
            }
        }
        sent.fetch_add(chunk.size());
        chunk.clear();
        pollfd p{master, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            const ssize_t r = ::read(master, buf, sizeof buf);
            if (r <= 0) break;
            replies.fetch_add(int(QByteArrayView(buf, r).count(kPong)));
        }
        SleepNs(2 * kMs);
    }
    done.store(true);
}

void ManyRules(TForm1 &form, int master, bool detail) {
    if (!WatchLoop()) Die("the event loop is not GLib's: its delay cannot be read");
    RunUntil([] { return false; }, 0.5);
    int64_t taken = 0;
    Parts(form).Receive().Listen([&taken](const QByteArray &bytes, TakenAt) { taken += bytes.size(); });
    std::atomic<bool> done{false};
    std::atomic<int64_t> sent{0};
    std::atomic<int> replies{0};
    const double cpu0 = CpuSeconds();
    const int64_t t0 = NowNs();
    StartLoopSamples(kLatencyPeriodMs);
    std::thread flood([&] { Flood(master, done, sent, replies); });
    if (!RunUntil([&] { return done.load(); }, kFloodSeconds + 30)) Die("the flood never ended");
    flood.join();
    RunUntil([&] { return taken >= sent.load(); }, 5);
    const std::vector<double> delays = StopLoopSamples();
    const double seconds = double(NowNs() - t0) / 1e9;
    const double cores = (CpuSeconds() - cpu0) / seconds;
    std::printf("automation case=rules rules=%d sent_bytes=%lld taken_bytes=%lld rate_mb_s=%.2f replies=%d "
                "loop_median_ms=%.2f loop_p99_ms=%.2f loop_max_ms=%.2f cores=%.2f\n",
                kRuleCount, (long long)sent.load(), (long long)taken,
                double(sent.load()) / kFloodSeconds / 1e6, replies.load(), Percentile(delays, 0.5),
                Percentile(delays, 0.99), Percentile(delays, 1.0), cores);
    if (detail) std::printf("#   samples=%zu seconds=%.1f\n", delays.size(), seconds);
    std::fflush(stdout);
}

void SlowRegex(TForm1 &form, int master, bool detail) {
    if (!WatchLoop()) Die("the event loop is not GLib's: its delay cannot be read");
    RunUntil([] { return false; }, 0.5);
    int64_t taken = 0;
    Parts(form).Receive().Listen([&taken](const QByteArray &bytes, TakenAt) { taken += bytes.size(); });
    const QByteArray lines = (QByteArray(30, 'a') + "b\r\n").repeated(kSlowLines);
    const int64_t t0 = NowNs();
    StartLoopSamples(kLatencyPeriodMs);
    std::thread write([&] {
        for (qsizetype off = 0; off < lines.size();) {
            const ssize_t w = ::write(master, lines.constData() + off, size_t(lines.size() - off));
            if (w > 0) {
                off += w;
            } else {
                pollfd p{master, POLLOUT, 0};
                ::poll(&p, 1, 5);
            }
        }
    });
    if (!RunUntil([&] { return taken >= lines.size(); }, 120)) Die("the lines were never all taken");
    const double seconds = double(NowNs() - t0) / 1e9;
    write.join();
    RunUntil([] { return false; }, 0.3);
    const std::vector<double> delays = StopLoopSamples();
    std::printf("automation case=regex lines=%d took_s=%.2f cut_short=%d loop_median_ms=%.2f loop_p99_ms=%.2f "
                "loop_max_ms=%.2f\n",
                kSlowLines, seconds, Parts(form).CommandsRun()->Replies().CutShort(0), Percentile(delays, 0.5),
                Percentile(delays, 0.99), Percentile(delays, 1.0));
    if (detail) std::printf("#   samples=%zu\n", delays.size());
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
    const SequenceRunner &runner = Parts(form).CommandsRun()->Runner();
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
    Parts(form).CommandsWindow()->SetCurrentGroup(0);
    Parts(form).CommandsWindow()->run->click();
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

// The list the window reads: a hex rule that answers each request, a text
// rule that answers PING, and a group of one-byte steps 1 ms apart; or, for
// the rules case, the many rules alone.
QByteArray Hex2(int b) { return QByteArray::number(b & 0xFF, 16).rightJustified(2, '0'); }

void WriteList(const QTemporaryDir &dir, bool many, bool slow) {
    QByteArray steps;
    for (int i = 0; i < kSteps; ++i) steps += QByteArray(i ? "," : "") + R"({ "content": "S", "delayMs": 1 })";
    QByteArray rules = R"({ "kind": "hex", "pattern": "01 03 ?? ?? ?? ??",
    "reply": { "content": "01 03 02 00 2A", "format": "hex", "checksum": "crc16modbus" } },
    { "kind": "text", "pattern": "PING", "reply": { "content": "PONG", "format": "text", "ending": "crlf" } })";
    if (many) {
        rules.clear();
        for (int i = 0; i < kRuleCount; ++i) {
            const QByteArray n = QByteArray::number(i / 2).rightJustified(5, '0');
            if (i) rules += ",\n";
            rules += i % 2 ? R"({ "kind": "hex", "pattern": "FE )" + Hex2(i / 2 >> 8) + " " + Hex2(i / 2) +
                                 R"( ?? EF", "reply": { "content": "PONG", "format": "text", "ending": "crlf" } })"
                           : R"({ "kind": "text", "pattern": "CMD)" + n +
                                 R"(", "reply": { "content": "PONG", "format": "text", "ending": "crlf" } })";
        }
    }
    if (slow) rules = R"({ "kind": "regex", "pattern": "(a+)+$", "reply": { "content": "x" } })";
    const QByteArray json = R"({ "version": 1,
  "groups": [ { "name": "steps", "entries": [ )" + steps + R"( ] } ],
  "rules": [ )" + rules + " ] }";
    QDir().mkpath(dir.filePath(QStringLiteral("Serovik")));
    QFile f(dir.filePath(QStringLiteral("Serovik/commands.json")));
    if (!f.open(QIODevice::WriteOnly) || f.write(json) != json.size()) Die("cannot write the list");
}

}  // namespace

int main(int argc, char **argv) {
    bool detail = false, many = false, slow = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--detail") == 0) detail = true;
        else if (std::strcmp(argv[i], "rules") == 0) many = true;
        else if (std::strcmp(argv[i], "regex") == 0) slow = true;
    }
    const BenchLine line = OpenBenchLine("automation_bench");
    PointPortsAt(line.name);
    ResetTerminalState();
    TApplication app(argc, argv);
    DieOnAnyBox("automation_bench");
    QTemporaryDir dir;
    KeepOptionsIn(dir, "automation_bench");

    WriteList(dir, many, slow);

    TForm1 form;
    form.show();
    if (!form.MSComm1->PortOpen() || !Terminal.Port_Wanted) Die("the port is not open");
    if (slow) {
        SetRate(form, 921600);
        SlowRegex(form, line.master, detail);
        ::_exit(0);
    }
    if (many) {
        SetRate(form, 921600);
        if (Parts(form).CommandsRun()->Replies().Rules().size() != std::size_t(kRuleCount)) Die("the rules did not load");
        ManyRules(form, line.master, detail);
        ::_exit(0);
    }
    TextReplies(line.master, false, detail);
    TextReplies(line.master, true, detail);
    // HEX, in frames: the rule answers each request.
    form.T_TypeSet->click();
    if (Terminal.Show_Type != SHOW_HEX) Die("the display did not show hex");
    Parts(form).DisplayEntries().FrameGapClick(kFrameGapMs);

    Reply(form, line.master, 115200, detail);
    Reply(form, line.master, 921600, detail);
    Sequence(form, line.master, detail);
    ::_exit(0);
}
