// SPDX-License-Identifier: MIT
// 波形图 on the real window over a real line: opened from the display's menu,
// it plots what the far end writes beside the display, also while the
// display is paused, exports what it holds, and remembers its choices.
#include "ContextMenuSteps.h"
#include "ReceiveRig.h"
#include "FormParts.h"
#include "OptionsSandbox.h"
#include "base/Options.h"
#include "base/TerminalState.h"
#include "plot/PlotMenu.h"
#include "plot/PlotView.h"
#include "plot/PlotWindow.h"
#include "text/TextCodec.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>

namespace {

const QString kPlot = QStringLiteral("波形图(&G)...");

PlotWindow *OpenPlot(ReceiveRig &rig) {
    if (!OpenMenuAt(rig.Display(), {kPlot}).found) return nullptr;
    PlotWindow *window = Parts(*rig.form).Plot().Window();
    if (window && !QTest::qWaitForWindowExposed(window)) return nullptr;
    return window;
}

// Picks an entry of a list with the keyboard, as a user does.
void Choose(QComboBox *box, const QString &text) {
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Home);
    for (int i = 0; i < box->count() && box->currentText() != text; ++i) QTest::keyClick(box, Qt::Key_Down);
    QCOMPARE(box->currentText(), text);
}

// Types over what a field holds and presses Enter.
void Type(QLineEdit *field, const QString &text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

QByteArray Frame(const QByteArray &payload) {
    QByteArray f = QByteArray("\xAA\x55") + payload;
    uint8_t sum = 0;
    for (char c : f) sum = uint8_t(sum + uint8_t(c));
    return f + char(sum);
}

QByteArray Int16Le(qint16 v) {
    const auto u = uint16_t(v);
    QByteArray b(2, '\0');
    b[0] = char(u & 0xFF);
    b[1] = char(u >> 8);
    return b;
}

QByteArray FileBytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

}  // namespace

class PlotWindowTest : public QObject {
    Q_OBJECT
    std::optional<OptionsSandbox> options_;

private slots:
    void init() {
        ResetTerminalState();  // a failed case may leave the display paused
        options_.emplace();
    }
    void cleanup() { options_.reset(); }

    // Text lines plot as they come, the display shows what it shows without
    // the plot, and the plot reads on while the display is paused.
    void plotsTextBesideTheDisplay() {
        ReceiveRig rig;
        // A header, a line split across reads, a garbage line, then a line of labels.
        const QList<QByteArray> pieces{"temp,hum,press\r\n1,2,3\r\n", "4,5", ",6\r\n3 sensors found\r\n", "temp:7\n"};
        const auto sendPieces = [&] {
            for (const QByteArray &piece : pieces) {
                const qsizetype before = rig.Shown().size();
                rig.line.Send(piece);
                QTRY_VERIFY(rig.Shown().size() >= before + piece.size());  // taken in a read of its own
            }
        };
        sendPieces();
        const QByteArray withoutPlot = rig.Shown();
        QTest::mouseClick(rig.form->T_Clear, Qt::LeftButton);
        QCOMPARE(rig.Shown(), QByteArray());

        PlotWindow *plot = OpenPlot(rig);
        QVERIFY(plot);
        QVERIFY(plot->isWindow());
        QVERIFY(!plot->parentWidget());
        QCOMPARE(plot->windowTitle(), QStringLiteral("波形图"));
        QCOMPARE(plot->format->currentText(), QStringLiteral("文本行"));
        sendPieces();
        QTRY_COMPARE(plot->Store().Size(), 3);
        QCOMPARE(rig.Shown(), withoutPlot);
        QCOMPARE(plot->Store().Channels(), 3);
        QCOMPARE(plot->Store().Value(2, 1), 6.0);
        QCOMPARE(plot->Store().Value(0, 2), 7.0);
        QVERIFY(std::isnan(plot->Store().Value(1, 2)));
        QCOMPARE(plot->ChannelName(0), QStringLiteral("temp"));
        QTRY_VERIFY2(plot->StatusText().contains(QStringLiteral("坏行: 1")), qPrintable(plot->StatusText()));
        QVERIFY2(plot->StatusText().contains(QStringLiteral("已存 9 点")), qPrintable(plot->StatusText()));

        // Paused, the display holds back; the plot does not.
        QTest::mouseClick(rig.form->T_Stop, Qt::LeftButton);
        rig.line.Send("8,9,10\r\n11,12,13\r\n");
        QTRY_COMPARE(plot->Store().Size(), 5);
        QCOMPARE(plot->Store().Value(2, 4), 13.0);
        QCOMPARE(rig.Shown(), withoutPlot);
        QTest::mouseClick(rig.form->T_Stop, Qt::LeftButton);
        QTRY_VERIFY(rig.Shown().contains("11,12,13"));
        QVERIFY(rig.Shown().startsWith(withoutPlot));
        QCOMPARE(plot->Store().Size(), 5);

        // 暂停 holds the view on the newest two samples while samples keep coming.
        Type(plot->windowWidth, QStringLiteral("2"));
        QCOMPARE(plot->View().VisibleStart(), 2.0);
        QTest::mouseClick(plot->pause, Qt::LeftButton);
        rig.line.Send("14,15,16\r\n");
        QTRY_COMPARE(plot->Store().Size(), 6);
        QCOMPARE(plot->View().VisibleStart(), 2.0);
        QTest::mouseClick(plot->pause, Qt::LeftButton);
        QCOMPARE(plot->View().VisibleStart(), 3.0);
    }

    // Closed, the window is gone with its points, and bytes go to the display alone.
    void closingStopsAndFrees() {
        ReceiveRig rig;
        QPointer<PlotWindow> plot = OpenPlot(rig);
        QVERIFY(plot);
        rig.line.Send("1,2\r\n");
        QTRY_COMPARE(plot->Store().Size(), 1);
        plot->close();
        QVERIFY(!Parts(*rig.form).Plot().IsOpen());
        QTRY_VERIFY(plot.isNull());
        rig.line.Send("3,4\r\n");
        QTRY_VERIFY(rig.Shown().contains("3,4"));
        // Opened again, it starts empty.
        plot = OpenPlot(rig);
        QVERIFY(plot);
        QCOMPARE(plot->Store().Size(), 0);
    }

    // Frames with good and bad checks, set up in the window; a header that is
    // not hex says so and keeps the frames read as they were.
    void plotsFrames() {
        ReceiveRig rig;
        PlotWindow *plot = OpenPlot(rig);
        QVERIFY(plot);
        Choose(plot->format, QStringLiteral("二进制帧"));
        QVERIFY(plot->frameHeader->isVisible());
        Type(plot->frameHeader, QStringLiteral("AA 55"));
        Type(plot->frameFields, QStringLiteral("int16*2"));
        Choose(plot->frameCheck, QStringLiteral("SUM8"));
        QCOMPARE(plot->ProblemText(), QString());

        QByteArray bad = Frame(Int16Le(-2) + Int16Le(300));
        bad[bad.size() - 1] = char(bad[bad.size() - 1] ^ 1);
        const QByteArray stream = Frame(Int16Le(1) + Int16Le(-1)) + bad + Frame(Int16Le(1000) + Int16Le(7));
        for (char c : stream) rig.line.Send(QByteArray(1, c));  // a frame split at every byte
        QTRY_COMPARE(plot->Store().Size(), 2);
        QCOMPARE(plot->Store().Value(1, 0), -1.0);
        QCOMPARE(plot->Store().Value(0, 1), 1000.0);
        QCOMPARE(plot->Reader().Bad(), 1);
        QTRY_VERIFY2(plot->StatusText().contains(QStringLiteral("坏帧: 1")), qPrintable(plot->StatusText()));

        Type(plot->frameHeader, QStringLiteral("AZ 55"));
        QVERIFY2(plot->ProblemText().contains(QStringLiteral("AA 55")), qPrintable(plot->ProblemText()));
        rig.line.Send(Frame(Int16Le(5) + Int16Le(6)));
        QTRY_COMPARE(plot->Store().Size(), 3);
        QCOMPARE(Parts(*rig.form).Opts().PlotFrameHeader(), QStringLiteral("AA 55"));
    }

    // Names are read in the display's encoding, and again when it changes.
    void namesFollowTheEncoding() {
        ReceiveRig rig;
        PlotWindow *plot = OpenPlot(rig);
        QVERIFY(plot);
        rig.line.Send(QStringLiteral("温度:21\r\n").toUtf8());
        QTRY_COMPARE(plot->Store().Size(), 1);
        QVERIFY(plot->ChannelName(0) != QStringLiteral("温度"));  // UTF-8 read as GBK
        ChooseEncoding(rig.Display(), "UTF-8(&U)");
        QTRY_COMPARE(plot->ChannelName(0), QStringLiteral("温度"));
    }

    // The CSV holds every sample with its time and the names; the PNG is the view.
    void exports() {
        ReceiveRig rig;
        PlotWindow *plot = OpenPlot(rig);
        QVERIFY(plot);
        rig.line.Send("a,b\r\n1.5,-2\r\n,1e300\r\nnan,inf\r\n");
        QTRY_COMPARE(plot->Store().Size(), 3);
        QTemporaryDir dir;
        const QString csv = dir.filePath("plot.csv"), png = dir.filePath("plot.png");
        QStringList answers{csv, png};
        ActivePrompts().saveFile = [&](const FileRequest &) -> std::optional<QString> { return answers.takeFirst(); };
        plot->ExportCsvClick();
        const QList<QByteArray> rows = FileBytes(csv).split('\n');
        QCOMPARE(rows.size(), 5);
        QCOMPARE(rows[0], QByteArray("time_ms,a,b\r"));
        for (int i = 1; i <= 3; ++i) {
            const QList<QByteArray> fields = rows[i].chopped(1).split(',');
            QCOMPARE(fields.size(), 3);
            bool ok = false;
            const qint64 ms = fields[0].toLongLong(&ok);
            QVERIFY(ok && ms >= 0 && ms < 60000);
            QCOMPARE(ms, plot->Store().Time(i - 1));
            if (i == 1) QCOMPARE(fields.mid(1), (QList<QByteArray>{"1.5", "-2"}));
            if (i == 2) QCOMPARE(fields.mid(1), (QList<QByteArray>{"", "1e+300"}));
            if (i == 3) QCOMPARE(fields.mid(1), (QList<QByteArray>{"", "inf"}));
        }
        QCOMPARE(rows[4], QByteArray());
        plot->ExportPngClick();
        QImage image;
        QVERIFY(image.loadFromData(FileBytes(png), "PNG"));
        QCOMPARE(image.convertToFormat(QImage::Format_RGB32), plot->View().Image());
        QCOMPARE(rig.prompts.Errors(), QStringList{});
    }

    // A target that is no regular file: one box, nothing written, nothing replaced.
    void exportToABadTarget_data() {
        QTest::addColumn<bool>("csv");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("reason");
        QTest::newRow("CSV to a folder") << true << "folder" << "不是普通文件, 而是文件夹";
        QTest::newRow("CSV to a device") << true << "device" << "No space left on device";
        QTest::newRow("PNG to a folder") << false << "folder" << "不是普通文件, 而是文件夹";
        QTest::newRow("PNG to a device") << false << "device" << "No space left on device";
    }
    void exportToABadTarget() {
        QFETCH(bool, csv);
        QFETCH(QString, target);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString path = dir.filePath(csv ? "plot.csv" : "plot.png");
        const QByteArray name = QFile::encodeName(path);
        if (target == "folder") QVERIFY(QDir().mkdir(path));
        // A node of the test's own (as /dev/full): a save that went wrong must never replace the system's.
        else QCOMPARE(::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 7)), 0);
        ReceiveRig rig;
        PlotWindow *plot = OpenPlot(rig);
        QVERIFY(plot);
        rig.line.Send("1,2\r\n");
        QTRY_COMPARE(plot->Store().Size(), 1);
        ActivePrompts().saveFile = [&](const FileRequest &) -> std::optional<QString> { return path; };
        // Through the window's menu, as the user exports.
        const QString entry = csv ? QStringLiteral("导出CSV(&C)...") : QStringLiteral("导出图片(&P)...");
        QAction *action = nullptr;
        for (QAction *a : plot->findChildren<QAction *>())
            if (a->text() == entry) action = a;
        QVERIFY(action);
        action->trigger();
        const QStringList errors = rig.prompts.Errors();
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].contains(reason), qPrintable(errors[0]));
        struct stat st {};
        QCOMPARE(::stat(name.constData(), &st), 0);
        QVERIFY(target == "folder" ? S_ISDIR(st.st_mode) : S_ISCHR(st.st_mode));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QFileInfo(path).fileName()});
        if (target == "folder") QCOMPARE(QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
    }

    // Past the store's limit the oldest samples go, and the status line says so.
    void statusTellsTheLimit() {
        Options options(QDir(options_->dir.path()).filePath("limit.conf"));
        PlotWindow plot(options, []() -> const TextCodec & { return Utf8Codec(); });
        QByteArray lines;
        for (int i = 0; i < 1000; ++i) lines += QByteArray::number(i) + "\n";
        for (qint64 k = 0; k < SampleStore::kDefaultCapacity / 1000; ++k) plot.Feed(lines, k * 1'000'000);
        plot.Feed("7\n", 0);
        QCOMPARE(plot.Store().Size(), SampleStore::kDefaultCapacity);
        QCOMPARE(plot.Store().Value(0, plot.Store().End() - 1), 7.0);
        QTRY_VERIFY2(plot.StatusText().contains(QStringLiteral("已存 1000000 点 (每通道最多 1000000 个样本, 已丢弃最早的 1 个)")),
                     qPrintable(plot.StatusText()));
    }

    // More channels than the plot holds: the status line says how many are not drawn.
    void statusTellsChannelsLeftOut() {
        Options options(QDir(options_->dir.path()).filePath("wide.conf"));
        PlotWindow plot(options, []() -> const TextCodec & { return Utf8Codec(); });
        QByteArray line;
        for (int i = 0; i < 36; ++i) line += QByteArray::number(i) + ',';
        plot.Feed(line + "\n", 0);
        QCOMPARE(plot.Store().Channels(), 32);
        QTRY_VERIFY2(plot.StatusText().contains(QStringLiteral("最多显示 32 个通道, 4 个未绘制")),
                     qPrintable(plot.StatusText()));
    }

    // A range the wheel or a drag left the Y axis at is the run's only: the
    // next window starts with the one typed in, or autoscaled.
    void zoomedRangeNotRemembered_data() {
        QTest::addColumn<QString>("typed");  // "lo,hi"; empty: autoscale
        QTest::newRow("from autoscale") << "";
        QTest::newRow("from a typed range") << "-5,5";
    }
    void zoomedRangeNotRemembered() {
        QFETCH(QString, typed);
        const QString file = QDir(options_->dir.path()).filePath("zoom.conf");
        const auto codec = []() -> const TextCodec & { return Utf8Codec(); };
        {
            Options options(file);
            PlotWindow plot(options, codec);
            plot.show();
            QVERIFY(QTest::qWaitForWindowExposed(&plot));
            if (!typed.isEmpty()) {
                Type(plot.yLow, typed.section(',', 0, 0));
                Type(plot.yHigh, typed.section(',', 1, 1));
            }
            plot.Feed("1\n3\n2\n", 0);
            const double low = plot.View().YLow();
            const QPoint at = plot.View().PlotRect().center();
            QWheelEvent wheel(at, plot.View().mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton,
                              Qt::ControlModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(&plot.View(), &wheel);
            QVERIFY(plot.View().YLow() != low);
            QVERIFY(!plot.autoScale->isChecked());
            plot.close();
        }
        Options options(file);
        PlotWindow plot(options, codec);
        QCOMPARE(plot.autoScale->isChecked(), typed.isEmpty());
        QCOMPARE(plot.View().AutoScale(), typed.isEmpty());
        if (!typed.isEmpty()) {
            QCOMPARE(plot.View().YLow(), -5.0);
            QCOMPARE(plot.View().YHigh(), 5.0);
        }
    }

    // Format, frame settings, axis, width, Y range and the window's place
    // come back in a new window of a new run.
    void choicesRemembered() {
        QRect geometry;
        {
            ReceiveRig rig;
            PlotWindow *plot = OpenPlot(rig);
            QVERIFY(plot);
            Choose(plot->format, QStringLiteral("二进制帧"));
            Type(plot->frameHeader, QStringLiteral("0x5A"));
            Type(plot->frameFields, QStringLiteral("float32 uint8"));
            Choose(plot->frameOrder, QStringLiteral("大端"));
            Choose(plot->frameCheck, QStringLiteral("CRC-16/MODBUS"));
            Choose(plot->xAxis, QStringLiteral("接收时间 (秒)"));
            Type(plot->windowWidth, QStringLiteral("2.5"));
            Type(plot->yLow, QStringLiteral("-1"));
            Type(plot->yHigh, QStringLiteral("1"));
            plot->setGeometry(120, 90, 640, 420);
            geometry = plot->geometry();
            plot->close();
        }
        ReceiveRig rig;
        PlotWindow *plot = OpenPlot(rig);
        QVERIFY(plot);
        QCOMPARE(plot->format->currentText(), QStringLiteral("二进制帧"));
        QCOMPARE(plot->frameHeader->text(), QStringLiteral("0x5A"));
        QCOMPARE(plot->frameFields->text(), QStringLiteral("float32 uint8"));
        QCOMPARE(plot->frameOrder->currentText(), QStringLiteral("大端"));
        QCOMPARE(plot->frameCheck->currentText(), QStringLiteral("CRC-16/MODBUS"));
        QCOMPARE(plot->xAxis->currentText(), QStringLiteral("接收时间 (秒)"));
        QCOMPARE(plot->View().WindowWidth(), 2.5);
        QVERIFY(!plot->autoScale->isChecked());
        QVERIFY(!plot->View().AutoScale());
        QCOMPARE(plot->View().YLow(), -1.0);
        QCOMPARE(plot->size(), geometry.size());
        // The frames are read as remembered: big endian float32 then uint8, CRC low byte first.
        QByteArray f("\x5A\x3F\xC0\x00\x00\x09", 6);
        uint16_t crc = 0xFFFF;
        for (char c : f) {
            crc ^= uint8_t(c);
            for (int i = 0; i < 8; ++i) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
        }
        f += char(crc & 0xFF);
        f += char(crc >> 8);
        rig.line.Send(f);
        QTRY_COMPARE(plot->Store().Size(), 1);
        QCOMPARE(plot->Store().Value(0, 0), 1.5);
        QCOMPARE(plot->Store().Value(1, 0), 9.0);
    }
};

QTEST_MAIN(PlotWindowTest)
#include "tst_plot_window.moc"
