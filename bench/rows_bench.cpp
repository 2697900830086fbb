// SPDX-License-Identifier: MIT
// A display at its longest: the real main window (offscreen), 自动清空 off and
// "显示行数" at 1000000, filled with ROWS lines of 80 columns (a log's: a line
// number, words, a Chinese word) by the window's own formatter in reads of
// 64 KiB, a frame allowed between reads as the receive path allows one. The
// window is widened until a line fits one row.
//
//   rows_bench [ROWS]          default 1000000
//
// One line of figures: the resident memory the rows added (VmRSS before and
// after, and after the clipboard and the display are cleared), the time to
// append them (the formatter and model alone, and with the frames; the
// longest read and the longest frame between reads), a
// find-bar search for a line near the start (the bar opened with it, and until
// its count is in, with the caret at the start and at the end), select-all, copy and what the copy added, and the median and
// slowest frame of scrolling (a row, then a page at a time, each scroll
// painted at once) at the end and in the middle.
#include "BenchSetup.h"

#include "FormParts.h"
#include "app/Application.h"
#include "base/TerminalState.h"
#include "app/Unit1.h"
#include "receive/DisplayFormat.h"
#include "receive/DisplayMenu.h"
#include "receive/FindBar.h"
#include "receive/ReceivePath.h"
#include "text/GbkText.h"
#include "view/ByteView.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Die(const char *what) { BenchDie("rows_bench", what); }

// The process's resident memory, MiB.
double RssMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

double Ms(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

struct Spread {
    double median = 0, max = 0;
};
Spread SpreadOf(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.back()};
}

// Line i as the device sends it: 80 columns (the Chinese word is four), then a line feed.
std::string Line(int i) {
    char head[16];
    std::snprintf(head, sizeof head, "%07d ", i);
    std::string line = head;
    line += "I (12345) wifi: sta ip 192.168.1.23 mask 255.255.255.0 gw 192.168.1.1 ";
    line += Gbk::Instance().Encode(QStringLiteral("正常")).toStdString();
    while (line.size() < 80) line += '.';
    line.resize(80);
    return line + '\n';
}

void Key(ByteView *view, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QCoreApplication::sendEvent(view, &press);
}

// Scrolls by step rows at a time from row `from`, each scroll painted at once.
Spread ScrollFrames(ByteView *view, int from, int step, int frames) {
    QScrollBar *bar = view->verticalScrollBar();
    std::vector<double> ms;
    bar->setValue(from);
    view->viewport()->repaint();
    for (int i = 0; i < frames; ++i) {
        QElapsedTimer t;
        t.start();
        bar->setValue(bar->value() + (i % 2 ? -step : step));
        view->viewport()->repaint();
        ms.push_back(Ms(t));
    }
    return SpreadOf(ms);
}

}  // namespace

int main(int argc, char **argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    if (rows < 1 || rows > 1000000) Die("usage: rows_bench [ROWS], at most 1000000");
    qputenv("SEROVIK_COM1", "loop");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ResetTerminalState();
    QTemporaryDir options;
    KeepOptionsIn(options, "rows_bench");
    TApplication app(argc, argv);
    DieOnAnyBox("rows_bench");
    TForm1 form;
    form.show();
    if (form.T_AutoClear->isChecked()) form.T_AutoClear->click();
    if (form.T_AutoClear->isChecked()) Die("auto-clear did not change");
    Parts(form).DisplayEntries().DisplayRowsClick(1000000);
    ByteView *view = form.DISPLAY;
    DisplayModel &model = view->Model();
    ReceiveFormatter &formatter = Parts(form).Receive().Formatter();

    // Wide enough for a line in one row.
    const std::string probe = Line(0) + Line(1);
    for (int tries = 0;; ++tries) {
        model.Assign(probe);
        if (model.LineCount() == 2) break;
        if (tries == 40) Die("no width takes a line in one row");
        form.resize(form.width() + 40, form.height());
        QCoreApplication::processEvents();
    }
    QGuiApplication::clipboard()->clear();
    view->Clear();
    view->SyncNow();
    QCoreApplication::processEvents();

    const double rssEmpty = RssMiB();

    // In reads as the receive path takes them, a frame let through between
    // reads; the lines are made as they go, so only the display holds them.
    constexpr std::size_t kRead = 64 * 1024;
    double appendMs = 0, appendMaxMs = 0, frameMaxMs = 0;  // the longest read and the longest frame
    QElapsedTimer fill;
    fill.start();
    std::string read;
    for (int i = 0; i < rows;) {
        read.clear();
        while (i < rows && read.size() + 81 <= kRead) read += Line(i++);
        QElapsedTimer t;
        t.start();
        formatter.Feed(model, reinterpret_cast<const uint8_t *>(read.data()), read.size(), SHOW_RAW, false);
        const double ms = Ms(t);
        appendMs += ms;
        appendMaxMs = std::max(appendMaxMs, ms);
        view->ContentChanged();
        t.restart();
        QCoreApplication::processEvents();
        frameMaxMs = std::max(frameMaxMs, Ms(t));
    }
    view->SyncNow();
    QCoreApplication::processEvents();
    const double fillMs = Ms(fill);
    if (model.LineCount() != rows) Die("the display does not hold every line");
    if (model.Bytes().compare(0, 8, "0000000 ") != 0) Die("the display gave way to the notice");
    const double rssFull = RssMiB();

    const int visible = view->VisibleRows();
    const int last = view->verticalScrollBar()->maximum();
    const Spread endRow = ScrollFrames(view, last, 1, 200);
    const Spread endPage = ScrollFrames(view, last - visible, visible, 100);
    const Spread midRow = ScrollFrames(view, last / 2, 1, 200);
    const Spread midPage = ScrollFrames(view, last / 2, visible, 100);
    view->verticalScrollBar()->setValue(last);

    // A line near the start; its number is unique, its words are in every
    // line. Searched with the caret at the start (nothing clicked yet), then
    // at the end, from where the search goes round; the count follows.
    FindBar *bar = view->findChild<FindBar *>();
    if (!bar) Die("no find bar");
    const auto findFrom = [&](int key, const QString &needle, double &countMs) {
        view->setFocus();
        Key(view, key, Qt::ControlModifier);
        bar->Field()->setText(needle);
        QElapsedTimer t;
        t.start();
        bar->Open();
        const double ms = Ms(t);
        if (!bar->CountText().startsWith(QStringLiteral("1/"))) Die("the line near the start was not found");
        while (bar->CountText() != QStringLiteral("1/1")) {
            if (t.elapsed() > 60000) Die("the count never came");
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        countMs = Ms(t);
        bar->Close();
        return ms;
    };
    double countStartMs = 0, countRoundMs = 0;
    const double findStartMs = findFrom(Qt::Key_Home, QStringLiteral("0000017 I (12345)"), countStartMs);
    const double findRoundMs = findFrom(Qt::Key_End, QStringLiteral("0000018 I (12345)"), countRoundMs);
    view->verticalScrollBar()->setValue(last);

    view->setFocus();
    QElapsedTimer select;
    select.start();
    Key(view, Qt::Key_A, Qt::ControlModifier);
    view->viewport()->repaint();
    const double selectAllMs = Ms(select);
    if (view->SelectedBytes().size() != qsizetype(model.Size())) Die("select-all did not select everything");
    const Spread selectedFrames = ScrollFrames(view, last / 2, visible, 20);
    const double rssBeforeCopy = RssMiB();
    select.restart();
    Key(view, Qt::Key_C, Qt::ControlModifier);
    const double copyMs = Ms(select);
    const double rssCopied = RssMiB();

    QGuiApplication::clipboard()->clear();
    view->Clear();
    view->SyncNow();
    QCoreApplication::processEvents();
    const double rssCleared = RssMiB();

    std::printf("rows rows=%d bytes=%zu visible=%d rss_empty_MB=%.1f rss_added_MB=%.1f append_s=%.3f append_max_ms=%.1f "
                "fill_s=%.3f fill_frame_max_ms=%.1f "
                "scroll_end_row_ms=%.2f/%.2f scroll_end_page_ms=%.2f/%.2f scroll_mid_row_ms=%.2f/%.2f "
                "scroll_mid_page_ms=%.2f/%.2f find_start_ms=%.1f count_start_ms=%.0f find_round_ms=%.1f "
                "count_round_ms=%.0f select_all_ms=%.2f "
                "selected_page_ms=%.2f/%.2f copy_ms=%.0f copy_added_MB=%.1f cleared_added_MB=%.1f\n",
                rows, std::size_t(rows) * 82, visible, rssEmpty, rssFull - rssEmpty, appendMs / 1e3, appendMaxMs, fillMs / 1e3, frameMaxMs,
                endRow.median, endRow.max, endPage.median, endPage.max, midRow.median, midRow.max, midPage.median,
                midPage.max, findStartMs, countStartMs, findRoundMs, countRoundMs, selectAllMs, selectedFrames.median, selectedFrames.max, copyMs,
                rssCopied - rssBeforeCopy, rssCleared - rssEmpty);
    std::fflush(stdout);
    ::_exit(0);
}
