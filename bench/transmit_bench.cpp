// SPDX-License-Identifier: MIT
// The send path under load: the real main window (offscreen) sends through a
// pseudo-terminal, and the far end, a child process forked before Qt starts,
// reads flat out or at a line's pace and keeps every byte it gets in memory
// shared with the bench, with the time of each read. One case per process.
//
//   transmit_bench once|once-slow|auto|auto-slow|file|load|raw-file|hex|auto-crc [--detail]
//
// once       a 1 MiB text box sent once, the far end reading flat out
// once-slow  a 256 KiB box, the far end reading 92,160 bytes a second
// auto       an 8-byte box auto-sent at 1 ms for 10 s, the far end flat out
// auto-slow  a 1 KiB box at 1 ms for 10 s, the far end reading 960 bytes a second
// file       file mode on a 64 KiB file at the 1 ms pace
// load       a 16 MiB text file loaded into the send box, then scrolled through
// raw-file   a 16 MiB file of random bytes sent as it is, the far end flat out
// hex        a 1 MiB hex text ("00 01 02 ... FF" repeated) sent once; rate in bytes on the wire
// auto-crc   an 8-byte hex frame with its CRC-16/MODBUS auto-sent at 1 ms for 10 s; rate in frames
#include "BenchSetup.h"
#include "FormParts.h"
#include "app/Application.h"
#include "view/ByteView.h"
#include "base/Controls.h"
#include "text/GbkText.h"
#include "base/Prompts.h"
#include "base/TerminalState.h"
#include "app/Unit1.h"
#include "transmit/SendMenu.h"
#include "port/TMSComm.h"
#include "transmit/HexSend.h"
#include "transmit/RawFileSend.h"
#include "transmit/SendFrame.h"

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <random>
#include <poll.h>
#include <pty.h>
#include <string>
#include <csignal>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kFarEndCapacity = 64u << 20;

[[noreturn]] void Die(const char *what) { BenchDie("transmit_bench", what); }

// The far end's state, in memory both processes see.
struct FarEnd {
    std::atomic<uint64_t> received{0};
    std::atomic<int64_t> lastNs{0};     // when the last byte came
    std::atomic<double> rate{0};        // bytes a second; 0: flat out
    std::atomic<int> quit{0};
    char bytes[kFarEndCapacity];
};

// Reads the line at the far end's rate, by an absolute schedule of 1 ms
// steps, so a late step catches up instead of losing time.
[[noreturn]] void RunFarEnd(int master, FarEnd &far) {
    int64_t start = 0;
    double paidFor = 0;  // bytes the schedule allowed so far
    double rateWas = -1;
    while (!far.quit.load()) {
        pollfd p{master, POLLIN, 0};
        ::poll(&p, 1, 1);
        const double rate = far.rate.load();
        const int64_t now = NowNs();
        if (rate != rateWas) {
            rateWas = rate;
            start = now;
            paidFor = double(far.received.load());
        }
        uint64_t budget = 1 << 16;
        if (rate > 0) {
            const double allowed = paidFor + rate * double(now - start) / double(kSec);
            budget = uint64_t(std::max(0.0, allowed - double(far.received.load())));
        }
        if (!(p.revents & POLLIN) || budget == 0) continue;
        const uint64_t at = far.received.load();
        budget = std::min<uint64_t>(budget, kFarEndCapacity - at);
        if (budget == 0) Die("the far end is full");
        const ssize_t n = ::read(master, far.bytes + at, budget);
        if (n > 0) {
            far.lastNs.store(NowNs());
            far.received.store(at + uint64_t(n));
        }
    }
    ::_exit(0);
}

double MaxRssMb() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

double RssNowMb() {
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Lines of printable text with Chinese mixed in, CR LF between them, n bytes.
QByteArray TextOf(std::size_t n) {
    const QString words = QStringLiteral(
        "温度=23.5℃ 湿度=45% 电压:3.30V 串口发送测试 status=OK 数据帧校验正确 ABCDEFGHIJ abcdefghij 0123456789 ");
    QByteArray out;
    out.reserve(qsizetype(n) + 128);
    for (int line = 0; std::size_t(out.size()) < n; ++line) {
        QString text = QString::asprintf("%06d ", line);
        for (int i = 0; text.size() < 60; ++i) text += words[(line * 7 + i) % words.size()];
        out += Gbk::Instance().Encode(text);
        out += "\r\n";
    }
    out.truncate(qsizetype(n));
    // Never end inside a pair or between CR and LF.
    while (!out.isEmpty() && (Gbk::IsLead(uint8_t(out.back())) || out.back() == '\r')) out.back() = '.';
    return out;
}

// Counts the paints of a widget: a step that paints nothing measures nothing.
class PaintCount : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(watched, e);
    }
};

// How late the event loop runs a 5 ms timer: what a user feels as a stall.
class LoopWatch : public QObject {
public:
    LoopWatch() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kLatencyPeriodMs);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const int64_t now = NowNs();
            if (last_) lateMs.push_back(std::max<double>(0, double(now - last_ - kLatencyPeriodMs * kMs) / 1e6));
            last_ = now;
        });
    }
    void Start() {
        last_ = 0;
        timer_.start();
    }
    void Stop() { timer_.stop(); }
    std::vector<double> lateMs;

private:
    QTimer timer_;
    int64_t last_ = 0;
};

void RunFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Result {
    uint64_t bytes = 0;
    double seconds = 0, rate = 0, loopP99 = 0, rssMb = 0;
    std::string detail;
};

QByteArray FarEndBytes(const FarEnd &far) { return QByteArray(far.bytes, qsizetype(far.received.load())); }

Result SendOnce(TForm1 &form, FarEnd &far, std::size_t size, double rate) {
    const QByteArray box = TextOf(size);
    form.Send_Box->SetBytes(box.toStdString());
    far.rate.store(rate);
    LoopWatch watch;
    watch.Start();
    const int64_t t0 = NowNs();
    form.Send_Button->click();
    if (!RunUntil([&] { return far.received.load() >= uint64_t(box.size()); }, 60, 1)) Die("not every byte arrived");
    watch.Stop();
    if (FarEndBytes(far) != box) Die("the bytes arrived changed or out of order");
    Result r;
    r.bytes = uint64_t(box.size());
    r.seconds = double(far.lastNs.load() - t0) / 1e9;
    r.rate = double(r.bytes) / r.seconds;
    r.loopP99 = Percentile(watch.lateMs, 0.99);
    r.rssMb = MaxRssMb();
    r.detail = "loop_max_ms=" + std::to_string(Percentile(watch.lateMs, 1.0));
    return r;
}

// frame: what one send puts on the wire (the box itself unless options shape it).
Result RunAutoSend(TForm1 &form, FarEnd &far, const QByteArray &box, double rate, double seconds,
                const QByteArray &frame = {}) {
    const QByteArray wire = frame.isEmpty() ? box : frame;
    form.Send_Box->SetBytes(box.toStdString());
    form.AutoSend_Time->setText(QStringLiteral("1"));
    far.rate.store(rate);
    LoopWatch watch;
    uint64_t ticks = 0;
    int64_t lastTick = 0;
    std::vector<double> gapsMs;
    gapsMs.reserve(20000);
    QObject::connect(form.Timer2, &QTimer::timeout, [&] {
        ++ticks;
        const int64_t now = NowNs();
        if (lastTick) gapsMs.push_back(double(now - lastTick) / 1e6);
        lastTick = now;
    });
    RunFor(0.2);
    const double rssBefore = RssNowMb();
    watch.Start();
    const int64_t t0 = NowNs();
    form.Auto_Send->click();
    if (!form.Timer2->isActive() || form.Timer2->interval() != 1) Die("auto-send did not start at 1 ms");
    RunFor(seconds);
    form.Auto_Send->click();
    const int64_t t1 = NowNs();
    watch.Stop();
    const double rssAfter = RssNowMb();
    const uint64_t arrivedInRun = far.received.load();
    // What is still queued drains flat out, to check every copy is whole.
    far.rate.store(0);
    const uint64_t sent = uint64_t(Terminal.TX_Total) * uint64_t(wire.size());
    if (!RunUntil([&] { return far.received.load() >= sent; }, 60, 1)) Die("not every counted copy arrived");
    RunFor(0.2);
    const QByteArray got = FarEndBytes(far);
    if (uint64_t(got.size()) != sent) Die("more bytes arrived than were counted");
    if (got != wire.repeated(Terminal.TX_Total)) Die("a copy arrived broken or out of order");
    Result r;
    r.bytes = uint64_t(got.size());
    r.seconds = double(t1 - t0) / 1e9;
    // Whole copies that reached the far end while auto-send ran.
    r.rate = double(arrivedInRun / uint64_t(wire.size())) / r.seconds;
    r.loopP99 = Percentile(watch.lateMs, 0.99);
    r.rssMb = rate > 0 ? rssAfter - rssBefore : MaxRssMb();
    r.detail = "ticks=" + std::to_string(ticks) + " gap_p50_ms=" + std::to_string(Percentile(gapsMs, 0.5)) +
               " gap_p90_ms=" + std::to_string(Percentile(gapsMs, 0.9)) +
               " gap_p99_ms=" + std::to_string(Percentile(gapsMs, 0.99)) + " counted=" + std::to_string(Terminal.TX_Total) +
               " tx_caption=" + form.TXCount->Caption().toStdString() + " rss_before_MB=" + std::to_string(rssBefore) +
               " rss_after_MB=" + std::to_string(rssAfter) + " queued_at_end=" +
               std::to_string(form.MSComm1->OutBufferCount());
    return r;
}

void ChooseFile(const QString &path) {
    ActivePrompts().openFile = [path](const FileRequest &) { return std::optional<QString>(path); };
}

Result RunFileMode(TForm1 &form, FarEnd &far, const QString &dir) {
    const QByteArray file = TextOf(64 * 1024);
    const QString path = dir + QStringLiteral("/file.txt");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(file) != file.size()) Die("cannot write the file");
    f.close();
    ChooseFile(path);
    form.Open_Filse->click();
    if (!form.Send_Files->isEnabled()) Die("the file did not load");
    QByteArray expected = file;
    expected.replace("\r", "").replace("\n", "");
    LoopWatch watch;
    watch.Start();
    const int64_t t0 = NowNs();
    form.Send_Files->click();
    if (!RunUntil([] { return !Terminal.File_Sending; }, 300, 1)) Die("file sending never ended");
    const int64_t t1 = NowNs();
    watch.Stop();
    if (!RunUntil([&] { return far.received.load() >= uint64_t(expected.size()); }, 10, 1)) Die("bytes are missing");
    RunFor(0.1);
    if (FarEndBytes(far) != expected) Die("the far end did not get the file without its line breaks");
    Result r;
    r.bytes = uint64_t(file.size());
    r.seconds = double(t1 - t0) / 1e9;
    r.rate = double(r.bytes) / r.seconds;
    r.loopP99 = Percentile(watch.lateMs, 0.99);
    r.rssMb = MaxRssMb();
    r.detail = "counted=" + std::to_string(Terminal.TX_Total);
    return r;
}

Result Load(TForm1 &form, const QString &dir) {
    const QByteArray file = TextOf(16u << 20);
    const QString path = dir + QStringLiteral("/big.txt");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(file) != file.size()) Die("cannot write the file");
    }
    RunFor(0.2);
    ChooseFile(path);
    const int64_t t0 = NowNs();
    form.Open_Filse->click();
    form.Send_Box->SyncNow();
    form.Send_Box->viewport()->repaint();
    const int64_t t1 = NowNs();
    if (QByteArray::fromStdString(form.Send_Box->Model().Bytes()) != file) Die("the box does not hold the file");
    // Scrolling through it: the cost of each step, drawn at once.
    QScrollBar *bar = form.Send_Box->verticalScrollBar();
    PaintCount painted;
    form.Send_Box->viewport()->installEventFilter(&painted);
    std::vector<double> stepMs;
    const int steps = 400;
    for (int i = 0; i <= steps; ++i) {
        const int64_t s = NowNs();
        bar->setValue(int(int64_t(bar->maximum()) * i / steps));
        form.Send_Box->viewport()->repaint();
        stepMs.push_back(double(NowNs() - s) / 1e6);
    }
    if (painted.paints < steps) Die("scrolling painted nothing");
    Result r;
    r.bytes = uint64_t(file.size());
    r.seconds = double(t1 - t0) / 1e9;
    r.rate = double(r.bytes) / r.seconds;
    r.loopP99 = Percentile(stepMs, 0.99);
    r.rssMb = MaxRssMb();
    r.detail = "rows=" + std::to_string(form.Send_Box->Model().RowCount()) +
               " scroll_step_max_ms=" + std::to_string(Percentile(stepMs, 1.0));
    return r;
}

// The text "00 01 02 ... FF " repeated to about n bytes, and the bytes it names.
std::pair<QByteArray, QByteArray> HexTextOf(std::size_t n) {
    QByteArray pattern, values;
    for (int b = 0; b < 256; ++b) {
        pattern += QByteArray::number(b, 16).toUpper().rightJustified(2, '0') + ' ';
        values += char(b);
    }
    const qsizetype times = qsizetype(n) / pattern.size();
    return {pattern.repeated(times), values.repeated(times)};
}

Result HexOnce(TForm1 &form, FarEnd &far) {
    const auto [text, bytes] = HexTextOf(1u << 20);
    Parts(form).SendOptions()->SetSendSettings(SendSettings{true, Options::LineEnding::None, Options::Checksum::None});
    form.Send_Box->SetBytes(text.toStdString());
    far.rate.store(0);
    LoopWatch watch;
    watch.Start();
    const int64_t t0 = NowNs();
    form.Send_Button->click();
    if (!RunUntil([&] { return far.received.load() >= uint64_t(bytes.size()); }, 60, 1)) Die("not every byte arrived");
    watch.Stop();
    RunFor(0.1);
    if (FarEndBytes(far) != bytes) Die("the bytes arrived changed, out of order or too many");
    const double rssMb = MaxRssMb();
    // The box's capacity of hex text, parsed as a press of "发送" would.
    const auto [big, bigBytes] = HexTextOf(64u << 20);
    const int64_t p0 = NowNs();
    const std::optional<QByteArray> parsed = ParseHexText(big);
    const double parseMs = double(NowNs() - p0) / 1e6;
    if (!parsed || *parsed != bigBytes) Die("the 64 MiB hex text parsed wrong");
    Result r;
    r.bytes = uint64_t(bytes.size());
    r.seconds = double(far.lastNs.load() - t0) / 1e9;
    r.rate = double(r.bytes) / r.seconds;
    r.loopP99 = Percentile(watch.lateMs, 0.99);
    r.rssMb = rssMb;
    r.detail = "text_bytes=" + std::to_string(text.size()) + " parse_64MiB_ms=" + std::to_string(parseMs) +
               " counted=" + std::to_string(Terminal.TX_Total);
    return r;
}

Result AutoCrc(TForm1 &form, FarEnd &far) {
    Parts(form).SendOptions()->SetSendSettings(SendSettings{true, Options::LineEnding::None, Options::Checksum::Crc16Modbus});
    return RunAutoSend(form, far, QByteArray("01 03 00 00 00 0A 00 01"), 0, 10,
                    QByteArray::fromHex("01030000000A0001") + QByteArray::fromHex("5305"));
}

Result RawFile(TForm1 &form, FarEnd &far, const QString &dir) {
    QByteArray file(16 << 20, Qt::Uninitialized);
    std::mt19937_64 random(16);
    for (qsizetype i = 0; i + 8 <= file.size(); i += 8) {
        const uint64_t v = random();
        std::memcpy(file.data() + i, &v, 8);
    }
    const QString path = dir + QStringLiteral("/image.bin");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(file) != file.size()) Die("cannot write the file");
    }
    far.rate.store(0);
    RunFor(0.2);
    ChooseFile(path);
    const double rssBefore = RssNowMb();
    double rssPeak = rssBefore;
    QTimer sample;
    sample.setInterval(5);
    QObject::connect(&sample, &QTimer::timeout, [&] { rssPeak = std::max(rssPeak, RssNowMb()); });
    sample.start();
    LoopWatch watch;
    watch.Start();
    const int64_t t0 = NowNs();
    Parts(form).SendOptions()->RawFileSendClick();
    if (!Parts(form).SendOptions()->RawSend()->Active()) Die("the raw send did not start");
    if (!RunUntil([&] { return !Parts(form).SendOptions()->RawSend()->Active() && far.received.load() >= uint64_t(file.size()); }, 120, 1))
        Die("not every byte arrived");
    watch.Stop();
    sample.stop();
    rssPeak = std::max(rssPeak, RssNowMb());
    RunFor(0.1);
    if (FarEndBytes(far) != file) Die("the bytes arrived changed, out of order or too many");
    if (Terminal.TX_Total != 1) Die("the send was not counted once");
    Result r;
    r.bytes = uint64_t(file.size());
    r.seconds = double(far.lastNs.load() - t0) / 1e9;
    r.rate = double(r.bytes) / r.seconds;
    r.loopP99 = Percentile(watch.lateMs, 0.99);
    r.rssMb = rssPeak - rssBefore;
    r.detail = "rss_before_MB=" + std::to_string(rssBefore) + " rss_peak_MB=" + std::to_string(rssPeak) +
               " loop_max_ms=" + std::to_string(Percentile(watch.lateMs, 1.0));
    return r;
}

}  // namespace

int main(int argc, char **argv) {
    std::string name;
    bool detail = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--detail") == 0) detail = true;
        else name = argv[i];
    }
    const std::vector<std::string> cases{"once", "once-slow", "auto", "auto-slow", "file",
                                         "load", "raw-file", "hex", "auto-crc"};
    if (std::find(cases.begin(), cases.end(), name) == cases.end())
        Die("usage: transmit_bench once|once-slow|auto|auto-slow|file|load|raw-file|hex|auto-crc [--detail]");

    const BenchLine line = OpenBenchLine("transmit_bench");
    const int master = line.master;
    void *shared = ::mmap(nullptr, sizeof(FarEnd), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE,
                          -1, 0);
    if (shared == MAP_FAILED) Die("mmap failed");
    auto *far = new (shared) FarEnd;
    std::fflush(stdout);
    const pid_t reader = ::fork();
    if (reader < 0) Die("fork failed");
    if (reader == 0) {
        // The far end goes when the bench does, however it ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        RunFarEnd(master, *far);
    }
    // The bench keeps the master open too, so the line never looks unplugged.

    PointPortsAt(line.name);

    ResetTerminalState();
    TApplication app(argc, argv);
    DieOnAnyBox("transmit_bench");
    QTemporaryDir dir;
    KeepOptionsIn(dir, "transmit_bench");

    TForm1 form;
    form.show();
    // The pty is as fast at any rate; the far end sets the pace.
    if (!form.MSComm1->PortOpen() || !Terminal.Port_Wanted) Die("the port is not open");
    RunFor(0.2);

    Result r;
    if (name == "once") r = SendOnce(form, *far, 1u << 20, 0);
    else if (name == "once-slow") r = SendOnce(form, *far, 256u << 10, 92160);
    else if (name == "auto") r = RunAutoSend(form, *far, QByteArray("SEROVIK\n"), 0, 10);
    else if (name == "auto-slow") r = RunAutoSend(form, *far, TextOf(1024), 960, 10);
    else if (name == "file") r = RunFileMode(form, *far, dir.path());
    else if (name == "raw-file") r = RawFile(form, *far, dir.path());
    else if (name == "hex") r = HexOnce(form, *far);
    else if (name == "auto-crc") r = AutoCrc(form, *far);
    else r = Load(form, dir.path());

    std::printf("transmit case=%s bytes=%llu seconds=%.3f rate_per_s=%.1f loop_p99_ms=%.2f rss_MB=%.1f\n",
                name.c_str(), (unsigned long long)r.bytes, r.seconds, r.rate, r.loopP99, r.rssMb);
    if (detail) std::printf("#   %s\n", r.detail.c_str());
    std::fflush(stdout);
    far->quit.store(1);
    ::waitpid(reader, nullptr, 0);
    ::_exit(0);
}
