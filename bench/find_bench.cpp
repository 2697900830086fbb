// SPDX-License-Identifier: MIT
// The find bar on a full display: the real main window (offscreen) with
// 自动清空 off, its display filled to just under the 4096-row limit, a long
// needle entered in the find bar, then bytes streamed in through a
// pseudo-terminal while the bar is open.
//
//   find_bench [text|hex] [NEEDLE_LENGTH] [--seconds S] [--rate BYTES_PER_S]
//              defaults: text 32767 --seconds 5 --rate 11520
//
// The display holds "a" (text) or "61  " (HEX) throughout; the needle is
// NEEDLE_LENGTH characters of the same with a "b" (or "62") at its end, so it
// matches nowhere and each start looks far. One line: the display's size, the
// ms the bar took to search as the needle was entered and FindMatches alone,
// and while streaming the longest stall of the event loop (and its 99th
// percentile) with the bar open, beside the same with the bar closed. The
// stream crosses the row limit once or more, which makes the display begin
// again and the count start over.
#include "BenchSetup.h"

#include "app/Application.h"
#include "view/ByteView.h"
#include "base/TerminalState.h"
#include "app/Unit1.h"
#include "port/TMSComm.h"
#include "receive/DisplayFormat.h"
#include "receive/FindBar.h"
#include "receive/TextSearch.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <vector>

namespace {

[[noreturn]] void Die(const char *what) { BenchDie("find_bench", what); }

struct Stalls {
    double maxMs = 0, p99Ms = 0;
};

// Streams bytes of one kind into the line at rate for seconds, and tells how
// late a 1 ms timer of the loop's ran meanwhile.
Stalls Stream(int master, char byte, double rate, double seconds) {
    std::vector<double> late;
    QElapsedTimer clock;
    clock.start();
    double written = 0;
    qint64 lastTick = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        late.push_back(std::max(0.0, double(now - lastTick) / double(kMs) - 1.0));
        lastTick = now;
        const double due = rate * double(now) / double(kSec);
        char chunk[4096];
        while (written + 1 <= due) {
            const std::size_t n = std::size_t(std::min<double>(sizeof chunk, due - written));
            std::memset(chunk, byte, n);
            const ssize_t put = ::write(master, chunk, n);
            if (put <= 0) break;  // the program is behind: the line's buffer is full
            written += double(put);
        }
        if (now >= qint64(seconds * double(kSec))) QCoreApplication::quit();
    });
    tick.start();
    QCoreApplication::exec();
    tick.stop();
    std::sort(late.begin(), late.end());
    if (late.empty()) return {};
    return {late.back(), late[std::size_t(double(late.size() - 1) * 0.99)]};
}

// Fills the display to just under the row limit with what the line shows for byte.
void Fill(TForm1 &form, char byte, bool hex) {
    DisplayModel &model = form.DISPLAY->Model();
    model.Clear();
    std::string piece;
    if (hex) {
        const char digits[] = "0123456789ABCDEF";
        const std::string cell{digits[uint8_t(byte) >> 4], digits[byte & 15], ' ', ' '};
        for (int i = 0; i < 256; ++i) piece += cell;
    } else {
        piece.assign(1024, byte);
    }
    while (model.LineCount() < ReceiveFormatter::kNoticeRows - 40) model.Append(piece.data(), piece.size());
    form.DISPLAY->ContentChanged();
    form.DISPLAY->SyncNow();
}

}  // namespace

int main(int argc, char **argv) {
    bool hex = false;
    int needleLength = 32767;
    double seconds = 5, rate = 11520;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "text" || a == "hex") hex = a == "hex";
        else if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (a == "--rate" && i + 1 < argc) rate = std::atof(argv[++i]);
        else if (std::atoi(a.c_str()) > 1) needleLength = std::atoi(a.c_str());
        else Die("usage: find_bench [text|hex] [NEEDLE_LENGTH] [--seconds S] [--rate BYTES_PER_S]");
    }

    const BenchLine line = OpenBenchLine("find_bench");
    const int master = line.master;
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    PointPortsAt(line.name);

    ResetTerminalState();
    QTemporaryDir options;
    KeepOptionsIn(options, "find_bench");
    TApplication app(argc, argv);
    DieOnAnyBox("find_bench");
    TForm1 form;
    form.show();
    if (hex) {
        form.T_TypeSet->click();
        if (Terminal.Show_Type != SHOW_HEX) Die("the display did not change to HEX");
    }
    if (form.T_AutoClear->isChecked()) form.T_AutoClear->click();
    if (form.T_AutoClear->isChecked()) Die("auto-clear did not change");
    if (!form.MSComm1->PortOpen()) Die("the port is not open");
    QCoreApplication::processEvents();

    QString needle;
    if (hex) {
        while (needle.size() + 3 < needleLength - 2) needle += QStringLiteral("61 ");
        needle += QStringLiteral("62");
    } else {
        needle = QString(needleLength - 1, QLatin1Char('a')) + QLatin1Char('b');
    }

    Fill(form, 'a', hex);
    const Stalls closed = Stream(master, 'a', rate, seconds);

    Fill(form, 'a', hex);
    const std::size_t bytes = form.DISPLAY->Model().Size();
    const int rows = form.DISPLAY->Model().LineCount();
    QElapsedTimer search;
    search.start();
    const std::vector<TextMatch> found = FindMatches(form.DISPLAY->Model().Bytes(), form.DISPLAY->Codec(), needle);
    const double findMatchesMs = double(search.nsecsElapsed()) / double(kMs);
    if (!found.empty()) Die("the needle was found");
    FindBar *bar = form.DISPLAY->findChild<FindBar *>();
    if (!bar) Die("no find bar");
    bar->Field()->setText(needle);
    search.restart();
    bar->Open();  // searches the needle in the field, as typing it does
    const double barMs = double(search.nsecsElapsed()) / double(kMs);
    if (bar->CountText() != QStringLiteral("0/0")) Die("the bar counted matches");
    const Stalls open = Stream(master, 'a', rate, seconds);
    const std::size_t bytesAfter = form.DISPLAY->Model().Size();

    std::printf("find %s needle=%lld display_bytes=%zu rows=%d search_ms=%.2f findmatches_ms=%.2f "
                "stream_rate=%.0f seconds=%.0f stall_ms_max=%.2f stall_ms_p99=%.2f "
                "closed_stall_ms_max=%.2f closed_stall_ms_p99=%.2f display_bytes_after=%zu\n",
                hex ? "hex" : "text", (long long)needle.size(), bytes, rows, barMs, findMatchesMs, rate, seconds,
                open.maxMs, open.p99Ms, closed.maxMs, closed.p99Ms, bytesAfter);
    std::fflush(stdout);
    ::_exit(0);
}
