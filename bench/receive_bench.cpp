// SPDX-License-Identifier: MIT
// The receive path under load: bytes stream through a pseudo-terminal into the
// real main window (offscreen), and one line tells how fast they reached the
// display, how late, at what cost. One case per process, so the peak memory is
// that case's own.
//
//   receive_bench raw|hex|dec on|off RATE|max [text|binary|utf8|ansi|screen] [--seconds S] [--detail] [--log]
//                 [--stamps] [--write-ms N] [--rows N] [--term]
//   receive_bench idle [--seconds S]
//   receive_bench keys [--keys N] [--key-ms N]
//   receive_bench scrollback [--lines N]
//
// The payload is text lines (the default for raw) or random bytes (the only
// one for hex and dec); random bytes shown as text are what a wrong baud rate gives.
// utf8 is text lines in UTF-8, emoji among them, shown with UTF-8 chosen.
// ansi is a board's colour log (ESP-IDF's: every line coloured by its level,
// 80 columns of Latin and Chinese), screen a full-screen program's redraws of
// 80x24 (top's: home, each row addressed, written and erased to its end); both
// are read with 终端模式 on, as --term reads the others. screen takes RATE as
// redraws a second ("10fps"), a whole redraw a write.
//
// keys: with 终端模式 on, keys posted to the display one at a time; the far
// end (a thread on the pty's master) echoes each at once as a shell's line
// discipline would. Tells how long from the key event to its byte at the far
// end, and from the echo's write to the first paint of the display that shows it.
//
// scrollback: 100000 lines (--lines) of the colour log through 终端模式, 自动清空
// off and 显示行数 at 1000000; tells the resident memory they added to the
// empty display.
//
// The writer is a child process forked before Qt starts, so the CPU figure
// (RUSAGE_SELF) is the program's alone. It paces itself by an absolute
// schedule of 1 ms steps, or writes flat out, and sends back how many bytes it
// wrote and when it wrote the last one.
//
// A byte counts as displayed once the receive poll has fed it to the display:
// bytes taken off the line (counted in read(), see ReadCounter.cpp) minus the
// bytes still waiting in the port's buffer, read right after each poll tick.
//
// Paced cases also tell how often the program woke (wakeups_per_s: its context
// switches a second, every thread's, from the start to the last byte) beside
// how often the writer wrote (bursts_per_s). The event loop's delay is read
// from its own busy spans (LoopDelay.h), so the bench wakes it no more often.
//
// --log runs the case with the capture log on, into a file in TMPDIR (a real
// disk), and checks afterwards that the file holds exactly the bytes sent.
//
// --stamps runs it with 时间戳 on; in HEX and DEC the writer then sends a
// frame every 50 ms (the rate's worth of 50 ms at once), which the display's
// 20 ms framing puts on lines of their own. The end check takes the stamps
// out again, and fails on a line that lacks one.
//
// --rows N runs it with "显示行数" at N (4096, 10000, 100000 or 1000000).
#include "BenchSetup.h"
#include "FormParts.h"
#include "LoopDelay.h"
#include "ReadCounter.h"

#include "app/Application.h"
#include "base/Controls.h"
#include "text/GbkText.h"
#include "base/Options.h"
#include "base/Prompts.h"
#include "base/TerminalState.h"
#include "app/Unit1.h"
#include "console/Console.h"
#include "log/CaptureMenu.h"
#include "port/TMSComm.h"
#include "receive/DisplayFormat.h"
#include "receive/DisplayMenu.h"
#include "receive/EncodingMenu.h"
#include "terminal/TermScreen.h"
#include "view/ByteView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QEvent>
#include <QFontInfo>
#include <QKeyEvent>
#include <QPointer>
#include <QRadioButton>
#include <QSerialPort>
#include <QSettings>
#include <QTemporaryDir>
#include <QSocketNotifier>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <pty.h>
#include <random>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {


[[noreturn]] void Die(const char *what) { BenchDie("receive_bench", what); }

struct Case {
    bool idle = false;
    bool keys = false;
    bool scrollback = false;
    uint8_t showType = SHOW_RAW;
    bool autoClear = true;
    bool binary = false;
    bool utf8 = false;
    bool ansi = false;
    bool screen = false;
    bool term = false;  // 终端模式 on
    double rate = 0;  // bytes a second; 0: flat out (or fps)
    int fps = 0;      // screen: redraws a second, one a write
    double seconds = 20;
    bool detail = false;
    bool log = false;
    bool stamps = false;
    int writeMs = 0;  // chosen pace, 0: the case's own
    int rows = 0;     // "显示行数", 0: its start
    uint64_t lines = 0;  // flat out: stop after so many of the stream's lines
    int keyCount = 200;
    int keyMs = 100;  // keys: from one key's echo drawn to the next key
    bool Paced() const { return rate > 0 || fps > 0; }
    // The writer's pace: one write per step.
    int StepMs() const {
        if (writeMs > 0) return writeMs;
        if (fps > 0) return 1000 / fps;
        return stamps && showType != SHOW_RAW ? 50 : 1;
    }
};

const char *FormatName(uint8_t t) { return t == SHOW_HEX ? "hex" : t == SHOW_DEC ? "dec" : "raw"; }

// A point on a time line of bytes: so many bytes written (or displayed) by then.
struct Mark {
    uint64_t bytes;
    int64_t ns;
};

// What the writer sends back when it is done; its marks follow it on the pipe.
struct Report {
    uint64_t bytes = 0;
    int64_t firstNs = 0;   // schedule start, just before the first write
    int64_t lastNs = 0;    // the last write returned
    int64_t behindNs = 0;  // worst lateness against the schedule (paced only)
    uint64_t marks = 0;    // one after each write
};

// A stream that repeats; a write never splits a character, so a GBK pair is
// never held apart by the writer's own schedule.
struct Stream {
    std::string bytes;
    std::vector<bool> starts;  // a character starts at this offset
    std::vector<uint64_t> units;  // where each line (or a screen's redraw) starts

    // The stream offset where unit k starts, counting round the repeats.
    uint64_t UnitStart(uint64_t k) const { return k / units.size() * bytes.size() + units[k % units.size()]; }
    // The first unit start at or after pos.
    uint64_t UnitAtOrAfter(uint64_t pos) const {
        uint64_t k = pos / bytes.size() * units.size();
        while (UnitStart(k) < pos) ++k;
        return UnitStart(k);
    }

    // The last character start at or before the stream offset pos.
    uint64_t Cut(uint64_t pos) const {
        while (!starts[pos % bytes.size()]) --pos;
        return pos;
    }
};

// A character starts at each offset but a GBK pair's second byte.
void MarkGbkStarts(Stream &s) {
    s.starts.assign(s.bytes.size(), false);
    for (std::size_t i = 0; i < s.bytes.size(); ++i) {
        s.starts[i] = true;
        if (Gbk::IsLead(uint8_t(s.bytes[i]))) ++i;
    }
}

// Printable lines of 64 characters, Chinese mixed in, as a device's log would come.
Stream TextStream() {
    const QString words = QStringLiteral(
        "温度=23.5℃ 湿度=45% 电压:3.30V 串口接收测试 status=OK 数据帧校验正确 ABCDEFGHIJ abcdefghij 0123456789 "
        "中文字符混排 ");
    Stream s;
    for (int line = 0; line < 4096; ++line) {
        QString text = QString::asprintf("%06d ", line);
        for (int i = 0; text.size() < 64; ++i) text += words[(line * 7 + i) % words.size()];
        s.units.push_back(s.bytes.size());
        s.bytes += Gbk::Instance().Encode(text).toStdString();
        s.bytes += "\r\n";
    }
    MarkGbkStarts(s);
    return s;
}

// A board's colour log as ESP-IDF prints it: each line in its level's colour
// (SGR 0;32 info, 0;33 warning, 0;31 error), reset at its end, 80 columns of
// Latin and Chinese text, CRLF.
Stream AnsiStream() {
    const QString words = QStringLiteral(
        "连接成功 sta ip 192.168.1.23 温度=23.5C 湿度=45% 电压:3.30V heap free 123456 任务调度正常 status=OK "
        "数据帧校验正确 rssi -52 ");
    static const char *const tags[] = {"wifi", "main", "sensor", "mqtt", "esp_netif"};
    Stream s;
    for (int line = 0; line < 4096; ++line) {
        const char level = line % 13 == 5 ? 'E' : line % 7 == 3 ? 'W' : 'I';
        const char *colour = level == 'E' ? "\x1b[0;31m" : level == 'W' ? "\x1b[0;33m" : "\x1b[0;32m";
        QString text = QString::asprintf("%c (%u) %s: ", level, 1000u + unsigned(line) * 37u, tags[line % 5]);
        int columns = int(text.size());
        for (int i = 0; columns < 80; ++i) {
            const QChar c = words[(line * 11 + i) % words.size()];
            const int width = c.unicode() < 0x80 ? 1 : 2;
            if (columns + width > 80) {
                text += u' ';
                ++columns;
            } else {
                text += c;
                columns += width;
            }
        }
        s.units.push_back(s.bytes.size());
        s.bytes += colour;
        s.bytes += Gbk::Instance().Encode(text).toStdString();
        s.bytes += "\x1b[0m\r\n";
    }
    MarkGbkStarts(s);
    return s;
}

// A full-screen program's redraws of 80x24, as top makes them: the cursor
// hidden, home, each row addressed, written and erased to its end; a
// reverse-video header, the running task bold, a few colours. 100 redraws,
// each different.
Stream ScreenStream() {
    Stream s;
    char buf[192];
    for (int f = 0; f < 100; ++f) {
        s.units.push_back(s.bytes.size());
        s.bytes += "\x1b[?25l\x1b[H";
        const auto row = [&](int r, const char *text) {
            std::snprintf(buf, sizeof buf, "\x1b[%d;1H", r);
            s.bytes += buf;
            s.bytes += text;
            s.bytes += "\x1b[K";
        };
        std::snprintf(buf, sizeof buf, "top - 12:%02d:%02d up 3 days,  4:%02d,  1 user,  load average: 0.%02d, 0.%02d, 0.%02d",
                      f / 60, f % 60, f % 60, f % 97, (f * 3) % 97, (f * 7) % 97);
        std::string line = buf;
        row(1, line.c_str());
        std::snprintf(buf, sizeof buf, "Tasks: %3d total,   1 running, %3d sleeping,   0 stopped,   0 zombie", 120 + f % 5,
                      119 + f % 5);
        line = buf;
        row(2, line.c_str());
        std::snprintf(buf, sizeof buf,
                      "%%Cpu(s): \x1b[1m%4.1f\x1b[m us, \x1b[1m%4.1f\x1b[m sy,  0.0 ni, \x1b[1m%4.1f\x1b[m id,  0.0 wa,  0.0 hi",
                      f % 13 + 0.5, f % 5 + 0.3, 90.0 - f % 13);
        line = buf;
        row(3, line.c_str());
        std::snprintf(buf, sizeof buf, "MiB Mem :   7842.1 total,   %6.1f free,   2210.4 used,   3120.9 buff/cache",
                      2511.0 + f);
        line = buf;
        row(4, line.c_str());
        row(5, "MiB Swap:   2048.0 total,   2048.0 free,      0.0 used.   5301.2 avail Mem");
        row(6, "");
        row(7, "\x1b[7m    PID USER      PR  NI    VIRT    RES    SHR S  %CPU  %MEM     TIME+ COMMAND \x1b[m");
        static const char *const commands[] = {"serovik", "Xorg", "systemd", "kworker/0:1", "bash", "sshd",
                                               "rcu_sched", "dbus-daemon", "top", "pipewire"};
        for (int r = 8; r <= 24; ++r) {
            const int task = (r * 7 + f) % 10;
            const bool running = r == 8;
            std::snprintf(buf, sizeof buf, "%s%7d %-9s %2d %3d %7d %6d %6d %s%c%s %5.1f %5.1f %3d:%02d.%02d %-8s%s",
                          running ? "\x1b[1m" : "", 1000 + task * 111, task % 3 ? "user" : "root", 20, 0,
                          100000 + task * 4321, 9000 + task * 77 + f, 5000 + task * 13, running ? "\x1b[32m" : "",
                          running ? 'R' : 'S', running ? "\x1b[39m" : "", (f * (task + 1)) % 100 / 10.0,
                          task * 1.3, f / 60, f % 60, task * 3, commands[task], running ? "\x1b[m" : "");
            line = buf;
            row(r, line.c_str());
        }
    }
    s.starts.assign(s.bytes.size(), true);
    return s;
}

// The same kind of lines in UTF-8: Chinese, Latin and a few emoji (four bytes each).
Stream Utf8Stream() {
    const QString words = QStringLiteral(
        "温度=23.5℃ 湿度=45% 电压:3.30V 串口接收测试 status=OK ✅ 数据帧校验正确 ABCDEFGHIJ abcdefghij 😀 0123456789 "
        "中文字符混排 🚀 ");
    const QList<uint> chars = words.toUcs4();
    Stream s;
    for (int line = 0; line < 4096; ++line) {
        QList<uint> text;
        for (const QChar c : QString::asprintf("%06d ", line)) text.push_back(c.unicode());
        for (int i = 0; text.size() < 64; ++i) text.push_back(chars[(line * 7 + i) % chars.size()]);
        s.units.push_back(s.bytes.size());
        s.bytes += QString::fromUcs4(reinterpret_cast<const char32_t *>(text.constData()), text.size()).toStdString();
        s.bytes += "\r\n";
    }
    s.starts.assign(s.bytes.size(), false);
    for (std::size_t i = 0; i < s.bytes.size(); ++i) s.starts[i] = (uint8_t(s.bytes[i]) & 0xC0) != 0x80;
    return s;
}

// Every byte value, equally often, in a fixed shuffled order.
Stream BinaryStream() {
    Stream s;
    std::mt19937 random(20240917);
    for (int round = 0; round < 256; ++round) {
        std::string perm(256, '\0');
        for (int b = 0; b < 256; ++b) perm[b] = char(b);
        std::shuffle(perm.begin(), perm.end(), random);
        s.bytes += perm;
    }
    s.starts.assign(s.bytes.size(), true);
    return s;
}

void WriteAll(int fd, const char *data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) Die("write to the pty failed");
        data += w;
        n -= std::size_t(w);
    }
}

// Writes stream offsets [from, to), wrapping round the stream.
void WriteRange(int fd, const Stream &s, uint64_t from, uint64_t to) {
    const uint64_t size = s.bytes.size();
    while (from < to) {
        const uint64_t at = from % size;
        const uint64_t n = std::min(to - from, size - at);
        WriteAll(fd, s.bytes.data() + at, n);
        from += n;
    }
}

Stream StreamFor(const Case &c) {
    return c.binary ? BinaryStream() : c.utf8 ? Utf8Stream() : c.ansi ? AnsiStream() : c.screen ? ScreenStream()
                                                                                   : TextStream();
}

// Stream offsets [from, to) as the display shows them (from at a character start).
std::string Formatted(const Stream &s, uint64_t from, uint64_t to, uint8_t showType) {
    std::string out;
    char buf[8];
    for (uint64_t i = from; i < to; ++i) {
        const uint8_t b = uint8_t(s.bytes[i % s.bytes.size()]);
        if (showType == SHOW_HEX) {
            std::snprintf(buf, sizeof buf, "%02X  ", b);
            out += buf;
        } else if (showType == SHOW_DEC) {
            std::snprintf(buf, sizeof buf, "%03u  ", b);
            out += buf;
        } else if (b == '\n') {
            out += "\r\n";
        } else if (b != 0) {
            out += char(b);
        }
    }
    return out;
}

// The last bytes the display shows of random bytes as text, by the program's
// own formatter: a lead byte takes the next byte whatever it is (a line feed
// too). Replayed from 4 KiB back, where the pairing has long fallen into step.
std::string ShownRaw(const Stream &s, uint64_t end) {
    const uint64_t from = end > 4096 ? end - 4096 : 0;
    std::string bytes;
    for (uint64_t i = from; i < end; ++i) bytes += s.bytes[i % s.bytes.size()];
    DisplayModel shown;
    ReceiveFormatter formatter;
    formatter.Feed(shown, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), SHOW_RAW, false);
    formatter.FlushLead(shown, false);
    return shown.Bytes().substr(shown.Size() - std::min<std::size_t>(shown.Size(), 32));
}

bool EndsWith(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// The display ends with the tail, or was cleared (or replaced by the notice)
// within it and holds what came after.
bool TailShown(std::string_view display, std::string_view tail, std::string_view n) {
    if (EndsWith(display, tail) || EndsWith(tail, display)) return true;
    return display.substr(0, n.size()) == n && EndsWith(tail, display.substr(n.size()));
}

// A line stamp, "[hh:mm:ss.zzz] ", at p.
bool StampAt(std::string_view d, std::size_t p) {
    static const char shape[] = "[00:00:00.000] ";
    if (d.size() - p < sizeof shape - 1) return false;
    for (std::size_t k = 0; k < sizeof shape - 1; ++k) {
        const bool digit = shape[k] == '0';
        if (digit ? d[p + k] < '0' || d[p + k] > '9' : d[p + k] != shape[k]) return false;
    }
    return true;
}

// The display without its stamps, and in HEX and DEC without the breaks
// between frames: what it would show without stamps. Every line after the
// first must begin with a stamp; the first may be a row wrapped off its line
// before an auto-clear, or the notice.
bool Unstamped(std::string_view display, uint8_t showType, std::string_view n, std::string &out) {
    out.clear();
    std::size_t p = 0;
    if (display.substr(0, n.size()) == n) {
        out += n;
        p = n.size();
    }
    for (bool lineStart = true; p < display.size(); lineStart = false) {
        if (lineStart || display[p - 1] == '\n') {
            if (StampAt(display, p)) p += 15;
            else if (!lineStart) return false;
            if (p == display.size()) break;
        }
        const bool frameBreak = showType != SHOW_RAW && display.substr(p, 2) == "\r\n";
        if (!frameBreak) out += display[p];
        ++p;
        if (frameBreak) ++p;
    }
    return true;
}

void ReadAll(int fd, void *data, std::size_t n) {
    char *p = static_cast<char *>(data);
    while (n > 0) {
        const ssize_t got = ::read(fd, p, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) Die("the writer's marks are missing");
        p += got;
        n -= std::size_t(got);
    }
}

// The log case's file: a fresh one in TMPDIR, on a real disk as a user's would be.
std::string MakeLogFile() {
    const char *dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/receive_bench_log.XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) Die("cannot make the log file");
    ::close(fd);
    return path;
}

// The log holds stream offsets [0, bytes) exactly, once its writer is through.
bool LogHolds(const std::string &path, const Stream &s, uint64_t bytes) {
    struct stat st {};
    const int64_t deadline = NowNs() + 30 * kSec;
    while (::stat(path.c_str(), &st) == 0 && uint64_t(st.st_size) < bytes && NowNs() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (uint64_t(st.st_size) != bytes) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<char> buf(1 << 20);
    uint64_t at = 0;
    bool same = true;
    while (same && at < bytes) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n <= 0) break;
        for (ssize_t i = 0; i < n && same; ++i) same = buf[std::size_t(i)] == s.bytes[(at + uint64_t(i)) % s.bytes.size()];
        at += uint64_t(n);
    }
    ::close(fd);
    return same && at == bytes;
}

// For each write: how long until the display held its last byte.
std::vector<double> Lags(const std::vector<Mark> &written, const std::vector<Mark> &shown) {
    std::vector<double> lags;
    lags.reserve(written.size());
    std::size_t j = 0;
    for (const Mark &w : written) {
        while (j < shown.size() && shown[j].bytes < w.bytes) ++j;
        if (j == shown.size()) break;
        lags.push_back(std::max<double>(0, double(shown[j].ns - w.ns) / 1e6));
    }
    return lags;
}

[[noreturn]] void RunWriter(int master, int goFd, int reportFd, const Case &c) {
    const Stream stream = StreamFor(c);
    char go;
    if (::read(goFd, &go, 1) != 1) ::_exit(0);

    Report r;
    std::vector<Mark> marks;
    marks.reserve(c.Paced() ? std::size_t(c.seconds * 1000) + 16 : 1 << 16);
    r.firstNs = NowNs();
    if (c.idle) {
        r.bytes = stream.Cut(4096);
        WriteRange(master, stream, 0, r.bytes);
        marks.push_back({r.bytes, NowNs()});
    } else if (c.fps > 0) {
        // A whole redraw a step.
        const uint64_t frames = uint64_t(c.seconds * c.fps);
        timespec due{};
        ::clock_gettime(CLOCK_MONOTONIC, &due);
        const int64_t stepNs = kSec / c.fps;
        for (uint64_t k = 0; k < frames; ++k) {
            due.tv_nsec += stepNs;
            while (due.tv_nsec >= kSec) {
                due.tv_nsec -= kSec;
                ++due.tv_sec;
            }
            while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
            }
            r.behindNs = std::max(r.behindNs, NowNs() - (r.firstNs + int64_t(k + 1) * stepNs));
            const uint64_t target = stream.UnitStart(k + 1);
            WriteRange(master, stream, r.bytes, target);
            r.bytes = target;
            marks.push_back({r.bytes, NowNs()});
        }
    } else if (c.rate > 0) {
        const uint64_t total = stream.Cut(uint64_t(c.rate * c.seconds));
        timespec due{};
        ::clock_gettime(CLOCK_MONOTONIC, &due);
        const int64_t stepMs = c.StepMs();
        for (int64_t step = 1; r.bytes < total; ++step) {
            due.tv_nsec += stepMs * kMs;
            while (due.tv_nsec >= kSec) {
                due.tv_nsec -= kSec;
                ++due.tv_sec;
            }
            while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
            }
            r.behindNs = std::max(r.behindNs, NowNs() - (r.firstNs + step * stepMs * kMs));
            const uint64_t target = stream.Cut(std::min(total, uint64_t(c.rate * double(step * stepMs) / 1000.0)));
            if (target <= r.bytes) continue;
            WriteRange(master, stream, r.bytes, target);
            r.bytes = target;
            marks.push_back({r.bytes, NowNs()});
        }
    } else {
        // Flat out: as fast as the pty takes it, in blocks the size of its buffer.
        const int64_t end = r.firstNs + int64_t(c.seconds * double(kSec));
        const uint64_t total = c.lines ? stream.UnitStart(c.lines) : UINT64_MAX;
        while (NowNs() < end && r.bytes < total) {
            const uint64_t next = std::min(total, stream.Cut(r.bytes + 4096));
            WriteRange(master, stream, r.bytes, next);
            r.bytes = next;
            marks.push_back({r.bytes, NowNs()});
        }
    }
    r.lastNs = NowNs();
    r.marks = marks.size();
    if (::write(reportFd, &r, sizeof r) != ssize_t(sizeof r)) ::_exit(1);
    WriteAll(reportFd, reinterpret_cast<const char *>(marks.data()), marks.size() * sizeof(Mark));
    // Keep the line up until the program is done with it: closing the master
    // would look like an unplugged device.
    while (::read(goFd, &go, 1) > 0) {
    }
    ::_exit(0);
}

// Counts the timer and socket events of each receiver: what wakes an idle program.
class WakeCensus : public QObject {
public:
    std::map<std::string, int> counts;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override {
        const char *kind = e->type() == QEvent::Timer     ? "timer"
                           : e->type() == QEvent::SockAct ? "socket"
                           : e->type() == QEvent::UpdateRequest ? "update"
                                                                : nullptr;
        if (kind) {
            QString who = QLatin1String(kind) + u':' + QLatin1String(watched->metaObject()->className());
            if (!watched->objectName().isEmpty()) who += u'(' + watched->objectName() + u')';
            if (watched->parent()) who += u'<' + QLatin1String(watched->parent()->metaObject()->className());
            ++counts[who.toStdString()];
        }
        return QObject::eventFilter(watched, e);
    }
};

// The process's resident memory now, MiB.
double RssMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

rusage Usage() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u;
}

// Every thread's, voluntary (a sleep that ended) and involuntary; the calling
// thread's alone with RUSAGE_THREAD.
long ContextSwitches(int who = RUSAGE_SELF) {
    rusage u{};
    ::getrusage(who, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
}

// Watches the running program: after every poll tick, at every paint of the
// display, and through the event loop's busy spans (LoopDelay.h).
class Harness : public QObject {
public:
    Harness(TForm1 &form, QSerialPort *port, int reportFd, const Case &c)
        : port_(port), case_(c), reportNotifier_(reportFd, QSocketNotifier::Read) {
        // Connected after the form's own handler, so it runs right after each poll.
        connect(form.Timer1, &QTimer::timeout, this, [this] { AfterPoll(); });
        connect(&reportNotifier_, &QSocketNotifier::activated, this, [this, reportFd] { TakeReport(reportFd); });
        form.DISPLAY->viewport()->installEventFilter(this);
        rxCount_ = form.RXCount;
        rxCount_->installEventFilter(this);
    }

    void Start() {
        shown.reserve(1 << 16);
        if (!case_.idle) StartLoopSamples(kLatencyPeriodMs);
        cpuStart_ = CpuSeconds();
        switchesStart_ = ContextSwitches();
        mainSwitchesStart_ = ContextSwitches(RUSAGE_THREAD);
        startNs_ = NowNs();
    }

    bool finished = false;
    bool failed = false;
    Report report;
    uint64_t polls = 0, paints = 0, rxPaints = 0;
    int64_t doneNs = 0, paintNs = 0;
    double cpu = 0;
    // Context switches a second from the start to the last byte: the whole
    // process's, and the event loop's thread's alone.
    double wakeupsPerS = 0, mainWakeupsPerS = 0;
    std::vector<double> latenciesMs;  // the loop's delay, sampled
    std::vector<Mark> shown;  // bytes displayed after each poll that took some

    uint64_t Consumed() const { return port_ ? BytesReadFromWatched() - uint64_t(port_->bytesAvailable()) : consumed_; }

protected:
    bool eventFilter(QObject *watched, QEvent *e) override {
        if (e->type() == QEvent::Paint && watched == rxCount_) {
            ++rxPaints;
        } else if (e->type() == QEvent::Paint) {
            ++paints;
            if (doneNs && !paintNs) {
                paintNs = NowNs();
                Finish();
            }
        }
        return QObject::eventFilter(watched, e);
    }

private:
    void AfterPoll() {
        ++polls;
        const uint64_t now = Consumed();
        if (now != consumed_) {
            consumed_ = now;
            consumedNs_ = NowNs();
            shown.push_back({consumed_, consumedNs_});
        }
        CheckDone();
    }

    void TakeReport(int fd) {
        reportNotifier_.setEnabled(false);
        if (::read(fd, &report, sizeof report) != ssize_t(sizeof report)) Die("the writer sent no report");
        haveReport_ = true;
        CheckDone();
    }

    void CheckDone() {
        if (!haveReport_ || doneNs || consumed_ < report.bytes) return;
        if (consumed_ > report.bytes) Die("the program read more bytes than were written");
        doneNs = consumedNs_;
        cpu = CpuSeconds() - cpuStart_;
        const double s = double(NowNs() - startNs_) / 1e9;
        wakeupsPerS = double(ContextSwitches() - switchesStart_) / s;
        mainWakeupsPerS = double(ContextSwitches(RUSAGE_THREAD) - mainSwitchesStart_) / s;
        latenciesMs = StopLoopSamples();
        // Catch the frame that shows the last byte; in idle nothing need be painted.
        if (case_.idle) Finish();
        else QTimer::singleShot(1000, this, [this] { Finish(); });
    }

    void Finish() {
        if (finished) return;
        finished = true;
        QCoreApplication::quit();
    }

    QPointer<QSerialPort> port_;
    QObject *rxCount_ = nullptr;
    Case case_;
    QSocketNotifier reportNotifier_;
    bool haveReport_ = false;
    uint64_t consumed_ = 0;
    int64_t consumedNs_ = 0;
    double cpuStart_ = 0;
    long switchesStart_ = 0, mainSwitchesStart_ = 0;
    int64_t startNs_ = 0;
};

Case ParseArgs(int argc, char **argv) {
    Case c;
    std::vector<std::string> words;
    bool secondsGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) {
            c.seconds = std::atof(argv[++i]);
            secondsGiven = true;
        } else if (a == "--term") {
            c.term = true;
        } else if (a == "--lines" && i + 1 < argc) {
            c.lines = uint64_t(std::atoll(argv[++i]));
        } else if (a == "--keys" && i + 1 < argc) {
            c.keyCount = std::atoi(argv[++i]);
        } else if (a == "--key-ms" && i + 1 < argc) {
            c.keyMs = std::atoi(argv[++i]);
        } else if (a == "--detail") {
            c.detail = true;
        } else if (a == "--log") {
            c.log = true;
        } else if (a == "--stamps") {
            c.stamps = true;
        } else if (a == "--rows" && i + 1 < argc) {
            c.rows = std::atoi(argv[++i]);
            if (c.rows != 4096 && c.rows != 10000 && c.rows != 100000 && c.rows != 1000000)
                Die("--rows takes 4096, 10000, 100000 or 1000000");
        } else if (a == "--write-ms" && i + 1 < argc) {
            c.writeMs = std::atoi(argv[++i]);
            if (c.writeMs < 1) Die("--write-ms takes a whole number of milliseconds");
        } else {
            words.push_back(a);
        }
    }
    const auto usage = [] {
        Die("usage: receive_bench raw|hex|dec on|off RATE|max [text|binary|utf8|ansi|screen] [--seconds S] [--detail] "
            "[--log] [--stamps] [--write-ms N] [--rows N] [--term] | "
            "idle [--seconds S] | keys [--keys N] [--key-ms N] | scrollback [--lines N]");
    };
    if (words.size() == 1 && words[0] == "idle") {
        c.idle = true;
        if (!secondsGiven) c.seconds = 5;
    } else if (words.size() == 1 && words[0] == "keys") {
        c.keys = c.term = true;
        if (c.keyCount < 1 || c.keyMs < 0) usage();
    } else if (words.size() == 1 && words[0] == "scrollback") {
        c.scrollback = c.term = c.ansi = true;
        c.autoClear = false;
        c.rows = 1000000;
        if (!c.lines) c.lines = 100000;
        if (!secondsGiven) c.seconds = 120;
    } else if (words.size() == 3 || words.size() == 4) {
        if (words[0] == "raw") c.showType = SHOW_RAW;
        else if (words[0] == "hex") c.showType = SHOW_HEX;
        else if (words[0] == "dec") c.showType = SHOW_DEC;
        else usage();
        if (words[1] != "on" && words[1] != "off") usage();
        c.autoClear = words[1] == "on";
        const std::string &rate = words[2];
        if (rate.size() > 3 && rate.compare(rate.size() - 3, 3, "fps") == 0) c.fps = std::atoi(rate.c_str());
        else c.rate = rate == "max" ? 0 : std::atof(rate.c_str());
        if (rate != "max" && c.rate <= 0 && (c.fps < 1 || c.fps > 1000)) usage();
        c.binary = c.showType != SHOW_RAW;
        if (words.size() == 4) {
            const std::string &p = words[3];
            if (p != "text" && p != "binary" && p != "utf8" && p != "ansi" && p != "screen") usage();
            if (p != "binary" && c.showType != SHOW_RAW) usage();
            c.binary = p == "binary";
            c.utf8 = p == "utf8";
            c.ansi = p == "ansi";
            c.screen = p == "screen";
        }
        c.term = c.term || c.ansi || c.screen;
        // Redraws a second are the screen's pace alone; random bytes are no terminal's stream.
        if (c.fps > 0 && !c.screen) usage();
        if (c.term && (c.binary || c.showType != SHOW_RAW)) usage();
    } else {
        usage();
    }
    if (c.seconds <= 0) usage();
    return c;
}

// The port the control has open now: its earlier ones may still await deletion.
QSerialPort *OpenPort(TMSComm *comm) {
    for (QSerialPort *p : comm->findChildren<QSerialPort *>())
        if (p->isOpen()) return p;
    return nullptr;
}

void Configure(TForm1 &form, const Case &c) {
    // 921600 baud is not among the program's rates; the pty is as fast at any
    // rate, so take the highest offered and let the writer set the pace.
    form.U_Bond->setCurrentIndex(form.U_Bond->findText(QStringLiteral("115200")));
    if (form.MSComm1->Line().baud != 115200) Die("the line did not take 115200 baud");
    if (c.showType != SHOW_RAW) {
        form.T_TypeSet->click();
        if (c.showType == SHOW_DEC) form.T_Type_Dec->click();
    }
    if (Terminal.Show_Type != c.showType) Die("the display format did not change");
    if (form.T_AutoClear->isChecked() != c.autoClear) form.T_AutoClear->click();
    if (form.T_AutoClear->isChecked() != c.autoClear) Die("auto-clear did not change");
    if (c.utf8) {
        Parts(form).Opts().SetTextEncoding(Options::Encoding::Utf8);
        Parts(form).Encodings().Apply();
        if (&form.DISPLAY->Codec() != &Utf8Codec()) Die("the display did not take UTF-8");
    }
    if (!form.MSComm1->PortOpen() || !Terminal.Port_Wanted) Die("the port is not open");
    // Framing left off: stamped HEX and DEC lines are framed at 20 ms.
    Parts(form).DisplayEntries().StampsClick(c.stamps);
    Parts(form).DisplayEntries().FrameGapClick(0);
    if (c.rows) Parts(form).DisplayEntries().DisplayRowsClick(c.rows);
    if (c.term) {
        // As the menu entry turns it on; then a window big enough for 80x24.
        Console *console = form.findChild<Console *>();
        if (!console) Die("no terminal mode found");
        console->SetOn(true);
        if (!console->Active()) Die("terminal mode did not come on");
        for (int tries = 0;; ++tries) {
            QCoreApplication::processEvents();
            const TermScreen &screen = console->Screen();
            if (screen.Columns() >= 80 && screen.Rows() >= 24) break;
            if (tries == 40) Die("no window size gives the terminal 80x24");
            form.resize(form.width() + (screen.Columns() < 80 ? 40 : 0), form.height() + (screen.Rows() < 24 ? 40 : 0));
        }
    }
}

// The display's terminal, or none.
const Console *TermOf(TForm1 &form) {
    const Console *console = form.findChild<Console *>();
    return console && console->Active() ? console : nullptr;
}

// The terminal's screen is what the bytes sent make of it, replayed by a
// terminal of the same size from far enough back (a line's or a redraw's
// start) that nothing before matters; and the display holds its lowest row
// that shows anything.
bool ScreenShown(const Console &console, const DisplayModel &model, const Stream &s, uint64_t end) {
    const TermScreen &shown = console.Screen();
    TermScreen replay(shown.Rows(), shown.Columns(), shown.Codec());
    const uint64_t from = s.UnitAtOrAfter(end > 65536 ? end - 65536 : 0);
    std::string bytes;
    for (uint64_t i = from; i < end; ++i) bytes += s.bytes[i % s.bytes.size()];
    replay.Feed(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    QString lowest;
    for (int r = 0; r < shown.Rows(); ++r) {
        const QString text = shown.Row(r).Text();
        if (text != replay.Row(r).Text()) return false;
        if (!text.isEmpty()) lowest = text;
    }
    if (shown.CursorRow() != replay.CursorRow() || shown.CursorColumn() != replay.CursorColumn()) return false;
    const std::string row = model.Codec().FromText(lowest).toStdString();
    const std::string &all = model.Bytes();
    return all.find(row, all.size() - std::min<std::size_t>(all.size(), 16384)) != std::string::npos;
}

// One key's way: posted to the display, read by the far end, echoed, drawn.
struct KeyTrip {
    int64_t postedNs = 0, arrivedNs = 0, echoedNs = 0, drawnNs = 0;
};

// Types keys into the display one at a time, each when the last one's echo
// has been drawn and keyMs more have passed; Enter after every 63 letters.
class KeyTyper : public QObject {
public:
    KeyTyper(ByteView *view, std::vector<KeyTrip> &trips, std::atomic<int> &echoed, int keyMs)
        : view_(view), trips_(trips), echoed_(echoed), keyMs_(keyMs) {
        view_->viewport()->installEventFilter(this);
    }
    void Next() {
        if (k_ == int(trips_.size())) {
            QCoreApplication::quit();
            return;
        }
        const bool enter = k_ % 64 == 63;
        const QChar ch = QChar(u'a' + k_ % 26);
        expected_ = line_ + (enter ? std::string("\r\n") : std::string(1, char(ch.unicode())));
        line_ = enter ? std::string() : expected_;
        auto *press = enter ? new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"))
                            : new QKeyEvent(QEvent::KeyPress, Qt::Key_A + k_ % 26, Qt::NoModifier, QString(ch));
        trips_[std::size_t(k_)].postedNs = NowNs();
        QCoreApplication::postEvent(view_, press);
    }

protected:
    // The first paint after the echo came whose display ends with it: drawn
    // once the paint is through.
    bool eventFilter(QObject *watched, QEvent *e) override {
        if (e->type() != QEvent::Paint || painting_ || k_ == int(trips_.size())) return false;
        if (echoed_.load(std::memory_order_acquire) <= k_) return false;
        // The screen's blank rows below the echo are drawn too.
        const auto trimmed = [](std::string_view b) {
            while (!b.empty() && (b.back() == '\n' || b.back() == '\r' || b.back() == ' ')) b.remove_suffix(1);
            return b;
        };
        if (!EndsWith(trimmed(view_->Model().Bytes()), trimmed(expected_))) return false;
        painting_ = true;
        QCoreApplication::sendEvent(watched, e);
        painting_ = false;
        trips_[std::size_t(k_)].drawnNs = NowNs();
        ++k_;
        QTimer::singleShot(keyMs_, this, [this] { Next(); });
        return true;
    }

private:
    ByteView *view_;
    std::vector<KeyTrip> &trips_;
    std::atomic<int> &echoed_;
    int keyMs_;
    int k_ = 0;
    bool painting_ = false;
    std::string line_, expected_;
};

int RunKeys(const Case &c, int argc, char **argv) {
    const BenchLine line = OpenBenchLine("receive_bench");
    PointPortsAt(line.name);
    ResetTerminalState();
    QTemporaryDir options;
    KeepOptionsIn(options, "receive_bench");
    TApplication app(argc, argv);
    DieOnAnyBox("receive_bench");
    TForm1 form;
    form.show();
    Configure(form, c);
    QCoreApplication::processEvents();
    ByteView *view = form.DISPLAY;
    view->setFocus();

    // The far end: reads each key's byte as it comes and echoes it at once,
    // a carriage return as CR LF.
    std::vector<KeyTrip> trips(std::size_t(c.keyCount));
    std::atomic<int> echoed{0};
    std::atomic<bool> stop{false};
    std::thread farEnd([&] {
        for (int k = 0; k < c.keyCount && !stop.load();) {
            pollfd p{line.master, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[64];
            const ssize_t n = ::read(line.master, buf, sizeof buf);
            if (n <= 0) continue;
            const int64_t at = NowNs();
            for (ssize_t i = 0; i < n && k < c.keyCount; ++i, ++k) {
                trips[std::size_t(k)].arrivedNs = at;
                trips[std::size_t(k)].echoedNs = NowNs();
                echoed.store(k + 1, std::memory_order_release);
                if (buf[i] == '\r') WriteAll(line.master, "\r\n", 2);
                else WriteAll(line.master, buf + i, 1);
            }
        }
    });
    KeyTyper typer(view, trips, echoed, c.keyMs);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    bool gaveUp = false;
    QObject::connect(&giveUp, &QTimer::timeout, &app, [&] {
        gaveUp = true;
        QCoreApplication::quit();
    });
    giveUp.start(c.keyCount * (c.keyMs + 500) + 5000);
    QTimer::singleShot(200, &typer, [&] { typer.Next(); });
    app.exec();
    stop.store(true);
    farEnd.join();
    if (gaveUp) Die("a key's echo was never drawn");

    std::vector<double> toPort, toScreen;
    for (const KeyTrip &t : trips) {
        toPort.push_back(double(t.arrivedNs - t.postedNs) / 1e6);
        toScreen.push_back(double(t.drawnNs - t.echoedNs) / 1e6);
    }
    std::printf("receive keys=%d key_ms=%d key_to_port_p50_ms=%.2f key_to_port_p99_ms=%.2f "
                "echo_drawn_p50_ms=%.2f echo_drawn_p99_ms=%.2f\n", c.keyCount, c.keyMs,
                Percentile(toPort, 0.5), Percentile(toPort, 0.99), Percentile(toScreen, 0.5),
                Percentile(toScreen, 0.99));
    if (c.detail)
        std::printf("#   key_to_port_max_ms=%.2f echo_drawn_max_ms=%.2f grid=%dx%d\n", Percentile(toPort, 1.0),
                    Percentile(toScreen, 1.0), view->GridSize().width(), view->GridSize().height());
    std::fflush(stdout);
    options.remove();
    ::_exit(0);
}

}  // namespace

int main(int argc, char **argv) {
    const Case c = ParseArgs(argc, argv);
    if (c.keys) return RunKeys(c, argc, argv);

    const BenchLine line = OpenBenchLine("receive_bench");
    const int master = line.master;

    int goPipe[2], reportPipe[2];
    if (::pipe2(goPipe, O_CLOEXEC) != 0 || ::pipe2(reportPipe, O_CLOEXEC) != 0) Die("pipe failed");
    std::fflush(stdout);
    const pid_t writer = ::fork();
    if (writer < 0) Die("fork failed");
    if (writer == 0) {
        ::close(goPipe[1]);
        ::close(reportPipe[0]);
        RunWriter(master, goPipe[0], reportPipe[1], c);
    }
    ::close(master);
    ::close(goPipe[0]);
    ::close(reportPipe[1]);

    PointPortsAt(line.name);

    ResetTerminalState();
    QTemporaryDir options;
    KeepOptionsIn(options, "receive_bench");
    TApplication app(argc, argv);
    DieOnAnyBox("receive_bench");

    if (!WatchLoop()) Die("the event loop is not GLib's: its delay cannot be read (is QT_NO_GLIB set?)");
    TForm1 form;
    form.show();
    Configure(form, c);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QSerialPort *port = OpenPort(form.MSComm1);
    if (!port) Die("no open serial port found");
    WatchReads(int(port->handle()));

    const double rssEmpty = RssMiB();
    const std::string logPath = c.log ? MakeLogFile() : std::string();
    if (c.log && !form.Capture().Start(QString::fromStdString(logPath))) Die("the log did not start");
    Harness harness(form, port, reportPipe[0], c);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &app, [&] {
        std::fprintf(stderr, "receive_bench: gave up: consumed %llu of %llu bytes (report %s)\n",
                     (unsigned long long)harness.Consumed(), (unsigned long long)harness.report.bytes,
                     harness.report.lastNs ? "in" : "missing");
        harness.failed = true;
        QCoreApplication::quit();
    });
    giveUp.start(int((c.seconds + 60) * 1000));
    const rusage before = Usage();
    harness.Start();
    if (::write(goPipe[1], "g", 1) != 1) Die("the writer is gone");
    app.exec();
    giveUp.stop();
    if (harness.failed) ::_exit(1);

    if (c.idle) {
        // Let the burst's frames settle, then count what still wakes the program.
        QTimer settle;
        settle.setSingleShot(true);
        QObject::connect(&settle, &QTimer::timeout, &app, &QCoreApplication::quit);
        settle.start(1000);
        app.exec();
        const uint64_t polls = harness.polls;
        WakeCensus census;
        if (c.detail) app.installEventFilter(&census);
        const rusage from = Usage();
        settle.start(int(c.seconds * 1000));
        app.exec();
        const rusage to = Usage();
        app.removeEventFilter(&census);
        // Less the one wakeup that ends the window.
        const long wakeups = std::max(0L, to.ru_nvcsw - from.ru_nvcsw - 1);
        std::printf("receive idle wakeups_per_s=%.1f process_wakeups_per_s=%.1f\n",
                    double(harness.polls - polls) / c.seconds, double(wakeups) / c.seconds);
        for (const auto &[who, n] : census.counts) std::printf("#   %s %d\n", who.c_str(), n);
    } else {
        const Report &r = harness.report;
        std::vector<Mark> written(r.marks);
        ReadAll(reportPipe[0], written.data(), written.size() * sizeof(Mark));
        const std::vector<double> lags = Lags(written, harness.shown);
        const double mib = double(r.bytes) / (1024.0 * 1024.0);
        const double displayed = double(r.bytes) / (double(harness.doneNs - r.firstNs) / 1e9);
        const rusage after = Usage();
        if (c.scrollback) {
            form.DISPLAY->SyncNow();
            QCoreApplication::processEvents();
            const DisplayModel &model = form.DISPLAY->Model();
            if (model.LineCount() < int(c.lines)) Die("the display does not hold every line");
            std::printf("scrollback lines=%llu bytes=%llu display_lines=%d rss_empty_MB=%.1f rss_added_MB=%.1f MiB_s=%.1f\n",
                        (unsigned long long)c.lines, (unsigned long long)r.bytes, model.LineCount(), rssEmpty,
                        RssMiB() - rssEmpty, displayed / (1024.0 * 1024.0));
        }
        char rows[32] = "";
        if (c.rows) std::snprintf(rows, sizeof rows, " rows=%d", c.rows);
        char rate[32];
        if (c.fps > 0) std::snprintf(rate, sizeof rate, "%dfps", c.fps);
        else if (c.rate > 0) std::snprintf(rate, sizeof rate, "%.0f", c.rate);
        else std::snprintf(rate, sizeof rate, "max");
        // Paced: how often the program woke beside how often the writer wrote.
        char wakeups[96] = "";
        if (c.Paced())
            std::snprintf(wakeups, sizeof wakeups, " wakeups_per_s=%.0f bursts_per_s=%.0f", harness.wakeupsPerS,
                          double(r.marks) / (double(r.lastNs - r.firstNs) / 1e9));
        // Flat out: how fast it went, beside the text's.
        char speed[32] = "";
        if (!c.Paced()) std::snprintf(speed, sizeof speed, " MiB_s=%.1f", displayed / (1024.0 * 1024.0));
        if (!c.scrollback) {
            std::printf(
                "receive format=%s autoclear=%s rate=%s payload=%s%s%s%s%s displayed=%.0f lag_ms=%.1f cpu_s_per_MB=%.4f "
                "loop_p99_ms=%.2f rss_MB=%.1f%s%s\n",
                FormatName(c.showType), c.autoClear ? "on" : "off", rate,
                c.binary ? "binary" : c.utf8 ? "utf8" : c.ansi ? "ansi" : c.screen ? "screen" : "text",
                c.term ? " term=on" : "", c.log ? " log=on" : "", c.stamps ? " stamps=on" : "", rows, displayed,
                double(harness.doneNs - r.lastNs) / 1e6, harness.cpu / mib, Percentile(harness.latenciesMs, 0.99),
                double(after.ru_maxrss) / 1024.0, wakeups, speed);
        }
        if (c.detail) {
            std::printf(
                "#   bytes=%llu MiB/s=%.2f offered=%.0f writer_behind_max_ms=%.2f cpu_s=%.3f cpu_share=%.3f "
                "polls=%llu paints=%llu rx_paints=%llu paint_lag_ms=%.1f write_lag_p50_ms=%.2f write_lag_p99_ms=%.2f "
                "write_lag_max_ms=%.2f loop_p50_ms=%.2f loop_max_ms=%.2f nvcsw=%ld nivcsw=%ld main_wakeups_per_s=%.0f "
                "display_bytes=%zu font=\"%s\"/%dpx grid=%dx%d\n",
                (unsigned long long)r.bytes, displayed / (1024.0 * 1024.0),
                double(r.bytes) / (double(r.lastNs - r.firstNs) / 1e9), double(r.behindNs) / 1e6, harness.cpu,
                harness.cpu / (double(harness.doneNs - r.firstNs) / 1e9), (unsigned long long)harness.polls,
                (unsigned long long)harness.paints, (unsigned long long)harness.rxPaints,
                harness.paintNs ? double(harness.paintNs - r.lastNs) / 1e6 : -1.0, Percentile(lags, 0.5),
                Percentile(lags, 0.99), Percentile(lags, 1.0), Percentile(harness.latenciesMs, 0.5),
                Percentile(harness.latenciesMs, 1.0), after.ru_nvcsw - before.ru_nvcsw,
                after.ru_nivcsw - before.ru_nivcsw, harness.mainWakeupsPerS, form.DISPLAY->Model().Size(),
                qPrintable(QFontInfo(form.DISPLAY->viewport()->font()).family()),
                QFontInfo(form.DISPLAY->viewport()->font()).pixelSize(), form.DISPLAY->GridSize().width(),
                form.DISPLAY->GridSize().height());
        }
        std::fflush(stdout);
        // Not a measurement: makes sure what was counted as displayed is there.
        // A lead byte that came last is shown alone only after its wait, which
        // the frame that ended the run may have come before: let it pass.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 50) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const Stream stream = StreamFor(c);
        if (const Console *console = TermOf(form)) {
            form.DISPLAY->SyncNow();
            if (!ScreenShown(*console, form.DISPLAY->Model(), stream, r.bytes))
                Die("the terminal's screen is not what the bytes sent make");
        } else {
        const std::string tail = c.showType == SHOW_RAW && c.binary ? ShownRaw(stream, r.bytes)
                                                                    : Formatted(stream, stream.Cut(r.bytes - 32), r.bytes, c.showType);
        ReceiveFormatter formatter;
        const std::string &notice = formatter.Notice(form.DISPLAY->Codec());
        std::string shown = form.DISPLAY->Model().Bytes();
        if (c.stamps && !Unstamped(std::string(shown), c.showType, notice, shown))
            Die("a line of the display lacks its stamp");
        if (!TailShown(shown, tail, notice)) Die("the display does not end with the last bytes sent");
        }
        if (c.log) {
            form.Capture().Stop();
            const bool exact = LogHolds(logPath, stream, r.bytes);
            ::unlink(logPath.c_str());
            if (!exact) Die("the log file differs from the bytes sent");
        }
    }
    std::fflush(stdout);
    ::close(goPipe[1]);
    ::waitpid(writer, nullptr, 0);
    options.remove();
    // The child closed the line: leave without running the program's loop again.
    ::_exit(0);
}
