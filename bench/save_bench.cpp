// SPDX-License-Identifier: MIT
// Saving a full receive display: the real main window, "保存" clicked with a
// display of LINES lines of LENGTH bytes each (GBK and ASCII mixed).
//   save_bench [LINES [LENGTH [RUNS]]]     defaults 4096 1024 15
// Prints the median and the slowest wall time and CPU time of one save
// (write beside, sync, rename), with the load average.
#include "view/ByteView.h"
#include "base/Prompts.h"
#include "base/TerminalState.h"
#include "app/Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char *argv[]) {
    qputenv("SEROVIK_COM1", "loop");
    QApplication app(argc, argv);
    const int lines = argc > 1 ? std::atoi(argv[1]) : 4096;
    const int length = argc > 2 ? std::atoi(argv[2]) : 1024;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 15;

    std::string line;
    const std::string pattern = "\xD6\xD0\xCE\xC4 serial 0123456789 ";  // 中文 and ASCII
    while (int(line.size()) < length) line += pattern;
    line.resize(std::size_t(length));
    if ((unsigned char)line.back() >= 0x81) line.back() = 'x';  // no lead byte cut in half
    std::string content;
    for (int i = 0; i < lines; ++i) content += line + (i + 1 < lines ? "\r\n" : "");

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("RXData.txt"));
    ActivePrompts().saveFile = [&](const FileRequest &) { return std::optional<QString>(path); };
    ActivePrompts().error = [](const QString &m) { std::fprintf(stderr, "error: %s\n", qPrintable(m)); };
    ResetTerminalState();
    TForm1 form;
    form.show();
    form.DISPLAY->Model().Assign(content);
    form.DISPLAY->SyncNow();
    QCoreApplication::processEvents();

    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        const double c0 = CpuSeconds();
        t.start();
        form.T_Save->click();
        wall.push_back(double(t.nsecsElapsed()) * 1e-9);
        cpu.push_back(CpuSeconds() - c0);
    }
    if (QFile(path).size() != qint64(content.size())) {
        std::fprintf(stderr, "the file has %lld bytes, not %zu\n", QFile(path).size(), content.size());
        return 1;
    }
    double load[3] = {};
    if (getloadavg(load, 3) < 0) load[0] = -1;
    std::printf("save lines=%d length=%d bytes=%zu rows=%d runs=%d wall_s_median=%.4f wall_s_max=%.4f "
                "cpu_s_median=%.4f load=%.2f cores=%d\n",
                lines, length, content.size(), form.DISPLAY->Model().RowCount(), runs, Median(wall),
                *std::max_element(wall.begin(), wall.end()), Median(cpu), load[0], QThread::idealThreadCount());
    return 0;
}
