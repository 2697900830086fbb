// SPDX-License-Identifier: MIT
// The terminal state alone: how fast it takes a line's bytes, with no window.
//   term_bench [MIB [CHUNK [ROWSxCOLUMNS]]]   defaults: 32 MiB a case, fed 4096
//              bytes at a time, on a screen of 24x80
// Cases: an ESP-IDF-style colour log (SGR colours every line, Chinese and
// Latin text, 80-column lines) in UTF-8 and in GBK, and a full-screen program
// redrawing an 80x24 screen with cursor addressing, as top does. Each prints
// MiB/s of Feed with the lines scrolled off taken by a listener, and again
// with the changed rows read out after every Feed, as a display that draws
// each read would. Times are the process's CPU time (one thread), which a
// loaded machine disturbs less than the wall clock.
#include "terminal/TermScreen.h"
#include "text/TextCodec.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

double Seconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// About bytes of colour log: 80 columns a line, a level's colour and reset
// on every line, some lines with Chinese.
QByteArray ColourLog(const TextCodec &codec, qsizetype bytes) {
    const char *colour[] = {"\x1b[0;32m", "\x1b[0;33m", "\x1b[0;31m", "\x1b[0;32m"};
    const char level[] = {'I', 'W', 'E', 'I'};
    const QByteArray chinese = codec.FromText(QStringLiteral("连接成功，信号强度"));
    QByteArray out;
    out.reserve(bytes + 256);
    for (int n = 0; out.size() < bytes; ++n) {
        QByteArray line = QByteArray(colour[n % 4]) + level[n % 4] + " (" + QByteArray::number(100000 + n) + ") ";
        int columns = int(line.size()) - int(qstrlen(colour[n % 4]));
        line += n % 2 ? QByteArray("wifi: ") + chinese : QByteArray("esp_netif_handlers: sta ip: 192.168.1.");
        columns += n % 2 ? 6 + 18 : 39;
        line += QByteArray::number(n % 250);
        columns += int(QByteArray::number(n % 250).size());
        while (columns < 80) {
            line += char('a' + (columns % 26));
            ++columns;
        }
        out += line + "\x1b[0m\r\n";
    }
    return out;
}

// Whole redraws of an 80x24 screen as top sends them: home, each row
// addressed and erased to its end, the header in inverse, numbers changing.
QByteArray Redraws(qsizetype bytes) {
    QByteArray out;
    out.reserve(bytes + 4096);
    for (int frame = 0; out.size() < bytes; ++frame) {
        out += "\x1b[?25l\x1b[H";
        out += "top - 10:00:" + QByteArray::number(10 + frame % 50) + " up 3 days, load average: 0.0" +
               QByteArray::number(frame % 10) + "\x1b[K\r\n";
        out += "Tasks: 93 total,   1 running\x1b[K\r\n\x1b[K\r\n";
        out += "\x1b[4;1H\x1b[7m  PID USER      PR  NI    VIRT    RES  %CPU  %MEM     TIME+ COMMAND          \x1b[m";
        for (int r = 5; r <= 24; ++r) {
            char row[160];
            std::snprintf(row, sizeof row, "\x1b[%d;1H%s%5d root      20   0  %6d %6d %5.1f %5.1f   0:%02d.%02d %-16s\x1b[m\x1b[K",
                          r, r == 5 ? "\x1b[1m" : "", 100 + r, 1000 + (frame * 7 + r) % 9000, 500 + (frame + r) % 4000,
                          double((frame + r) % 100) / 10, double(r % 50) / 10, frame % 60, r, r % 2 ? "kworker/0:1" : "sshd");
            out += row;
        }
        out += "\x1b[24;1H\x1b[?25h";
    }
    return out;
}

struct Figures {
    double feed = 0, rows = 0;  // MiB/s
    long scrolled = 0;
};

Figures Run(const QByteArray &bytes, const TextCodec &codec, qsizetype chunk, int rows, int columns) {
    Figures f;
    const double mib = double(bytes.size()) / (1024.0 * 1024.0);
    for (int pass = 0; pass < 2; ++pass) {
        const bool readRows = pass == 1;
        TermScreen screen(rows, columns, codec);
        long scrolled = 0, columns = 0;
        TermLine kept, row;
        screen.onScrolledOff = [&](const TermLine &line) {
            kept = line;  // the display's scrollback copies each line
            ++scrolled;
        };
        if (readRows)
            screen.onDamage = [&](const TermDamage &d) {
                for (int r = d.firstRow; r < d.endRow; ++r) {
                    screen.ReadRow(r, row);
                    columns += row.columns;
                }
            };
        const double start = Seconds();
        for (qsizetype at = 0; at < bytes.size(); at += chunk)
            screen.Feed(QByteArrayView(bytes.constData() + at, std::min(chunk, bytes.size() - at)));
        const double took = Seconds() - start;
        (readRows ? f.rows : f.feed) = mib / took;
        f.scrolled = scrolled;
        if (columns < 0) std::printf("%ld", columns);  // keeps the reads
    }
    return f;
}

}  // namespace

int main(int argc, char *argv[]) {
    const qsizetype bytes = qsizetype(argc > 1 ? std::atof(argv[1]) : 32.0) * 1024 * 1024;
    const qsizetype chunk = argc > 2 ? std::atoi(argv[2]) : 4096;
    int rows = 24, columns = 80;
    if (argc > 3 && std::sscanf(argv[3], "%dx%d", &rows, &columns) != 2) rows = 0;
    if (bytes <= 0 || chunk <= 0 || rows <= 0 || columns <= 0) {
        std::fprintf(stderr, "usage: term_bench [MIB [CHUNK [ROWSxCOLUMNS]]]\n");
        return 2;
    }
    struct Case {
        const char *name;
        QByteArray bytes;
        const TextCodec &codec;
    };
    const Case cases[] = {
        {"colour log, UTF-8", ColourLog(Utf8Codec(), bytes), Utf8Codec()},
        {"colour log, GBK", ColourLog(GbkCodec(), bytes), GbkCodec()},
        {"80x24 redraw", Redraws(bytes), Utf8Codec()},
    };
    std::printf("term_bench: %.0f MiB a case, %lld bytes a Feed, a screen of %dx%d\n", double(bytes) / (1024 * 1024),
                (long long)chunk, rows, columns);
    for (const Case &c : cases) {
        const Figures f = Run(c.bytes, c.codec, chunk, rows, columns);
        std::printf("%-18s  feed %7.1f MiB/s  feed+rows %7.1f MiB/s  (%ld lines scrolled off)\n", c.name, f.feed, f.rows,
                    f.scrolled);
    }
    return 0;
}
