// SPDX-License-Identifier: MIT
// The display's two row limits, the rows chosen for the longer one, its pause, and bursts far larger than the
// control's buffer, through a real line.
#include "CleanStart.h"
#include "ContextMenuSteps.h"
#include "FormParts.h"
#include "OptionsSandbox.h"
#include "ReceiveRig.h"
#include "base/Controls.h"
#include "port/TMSComm.h"
#include "receive/DisplayFormat.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QTimer>

namespace {

// How many units the display puts in one row, found by receiving units until
// they fill a few rows; the display is cleared again after.
int UnitsPerRow(ReceiveRig &rig, const QByteArray &unit, const QByteArray &unitShown) {
    const DisplayModel &m = rig.Display()->Model();
    for (qsizetype sent = 0; m.RowCount() < 4;) {
        rig.line.Send(unit.repeated(10));
        sent += 10;
        if (!WaitFor([&] { return rig.Shown().size() == sent * unitShown.size(); })) return -1;
    }
    const auto row = qsizetype(m.RowBegin(1));
    // Rows of one repeated unit are all alike.
    if (row % unitShown.size() != 0 || qsizetype(m.RowBegin(2)) != 2 * row) return -1;
    QTest::mouseClick(rig.form->T_Clear, Qt::LeftButton);
    if (!rig.Shown().isEmpty()) return -1;
    return int(row / unitShown.size());
}

}  // namespace

class ReceiveLimitsTest : public QObject {
    Q_OBJECT
    std::optional<OptionsSandbox> options_;
private slots:
    void init() {
        CleanStart();
        options_.emplace();
    }
    void cleanup() { options_.reset(); }

    // Each unit is one row's worth of display or a part of one row. The byte
    // that would begin the 63rd row clears the display first, and that row
    // goes on whole.
    void autoClear_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<QByteArray>("unitShown");
        QTest::addColumn<QByteArray>("clearing");  // begins the 63rd row
        QTest::addColumn<QByteArray>("clearingShown");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QByteArray>("afterShown");
        QTest::newRow("text lines") << int(Text) << QByteArray("L\n") << QByteArray("L\r\n") << QByteArray("L")
                                    << QByteArray("L") << QByteArray("\nM") << QByteArray("\r\nM");
        QTest::newRow("text wrapped") << int(Text) << QByteArray("W") << QByteArray("W") << QByteArray("W")
                                      << QByteArray("W") << QByteArray("X") << QByteArray("X");
        QTest::newRow("chinese wrapped") << int(Text) << GbkBytes("中") << GbkBytes("中") << GbkBytes("文")
                                         << GbkBytes("文") << QByteArray("A") << QByteArray("A");
        QTest::newRow("hex wrapped") << int(Hex) << QByteArray("\x55") << QByteArray("55  ") << QByteArray("\x0A")
                                     << QByteArray("0A  ") << QByteArray("\x0D") << QByteArray("0D  ");
        QTest::newRow("dec wrapped") << int(Dec) << QByteArray("\x07") << QByteArray("007  ") << QByteArray("\x07")
                                     << QByteArray("007  ") << QByteArray("\x0A") << QByteArray("010  ");
    }
    void autoClear() {
        QFETCH(int, format);
        QFETCH(QByteArray, unit);
        QFETCH(QByteArray, unitShown);
        QFETCH(QByteArray, clearing);
        QFETCH(QByteArray, clearingShown);
        QFETCH(QByteArray, after);
        QFETCH(QByteArray, afterShown);
        ReceiveRig rig;
        QVERIFY(rig.form->T_AutoClear->isChecked());
        Choose(*rig.form, Format(format));
        const int perRow = UnitsPerRow(rig, unit, unitShown);
        QVERIFY(perRow > 0);
        const int units = ReceiveFormatter::kAutoClearRows * perRow;

        // 62 rows stay.
        rig.line.Send(unit.repeated(units));
        QTRY_COMPARE_WITH_TIMEOUT(rig.Shown().size(), units * unitShown.size(), 10000);
        QCOMPARE(rig.Lines(), ReceiveFormatter::kAutoClearRows);
        rig.line.Send(clearing);
        QTRY_COMPARE(rig.Shown(), clearingShown);
        rig.line.Send(after);
        QTRY_COMPARE(rig.Shown(), clearingShown + afterShown);

        // All of it in one burst comes out the same.
        QTest::mouseClick(rig.form->T_Clear, Qt::LeftButton);
        rig.line.Send(unit.repeated(units) + clearing + after);
        QTRY_COMPARE_WITH_TIMEOUT(rig.Shown(), clearingShown + afterShown, 10000);
    }

    // After 70 lines "L00" to "L69" the display holds "L62" on, whole; in HEX
    // the frame that would begin the 63rd row keeps its first byte.
    void limitKeepsTheCrossingLine_data() {
        QTest::addColumn<bool>("autoClear");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("stamps");
        QTest::newRow("62 rows, text") << true << int(Text) << 70 << false;
        QTest::newRow("62 rows, hex frames") << true << int(Hex) << 70 << false;
        QTest::newRow("62 rows, stamped hex frames") << true << int(Hex) << 70 << true;
        QTest::newRow("4096 rows, text") << false << int(Text) << 4100 << false;
    }
    void limitKeepsTheCrossingLine() {
        QFETCH(bool, autoClear);
        QFETCH(int, format);
        QFETCH(int, lines);
        QFETCH(bool, stamps);
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        if (stamps) Parts(form).DisplayEntries().StampsClick(true);
        if (!autoClear) QTest::mouseClick(form.T_AutoClear, Qt::LeftButton);
        QCOMPARE(form.T_AutoClear->isChecked(), autoClear);
        Choose(form, Format(format));
        // A clock the test moves: in HEX each line comes 100 ms after the
        // last, a frame of its own.
        qint64 nowMs = 0;
        const qint64 eight = QDateTime(QDate(2026, 5, 1), QTime(8, 0)).toMSecsSinceEpoch();
        Parts(form).Receive().SetClock([&nowMs, eight] { return TakenAt{nowMs * 1'000'000, eight + nowMs}; });
        const auto line = [](int i) { return "L" + QByteArray::number(i).rightJustified(2, '0'); };
        const auto shown = [&](int i) {
            const QByteArray stamp =
                stamps ? QTime(8, 0).addMSecs(100 * i).toString("[hh:mm:ss.zzz] ").toLatin1() : QByteArray();
            return stamp + (format == Hex ? line(i).toHex(' ').toUpper().replace(" ", "  ") + "  " : line(i) + "\r\n");
        };
        if (format == Hex) {
            Parts(form).DisplayEntries().FrameGapClick(50);
            for (int i = 0; i < lines; ++i, nowMs += 100) {
                rig.line.Send(line(i));
                QVERIFY(WaitFor([&] { return rig.Shown().endsWith(shown(i)); }));
            }
        } else {
            QByteArray all;
            for (int i = 0; i < lines; ++i) all += line(i) + "\n";
            rig.line.Send(all);
        }
        const int limit = autoClear ? ReceiveFormatter::kAutoClearRows : ReceiveFormatter::kNoticeRows;
        QByteArray expected = autoClear ? QByteArray() : GbkBytes("Serovik提醒您,数据太长,自动清空!");
        for (int i = limit; i < lines; ++i) expected += shown(i) + (format == Hex && i + 1 < lines ? "\r\n" : "");
        QTRY_COMPARE_WITH_TIMEOUT(rig.Shown(), expected, 20000);
    }

    void notice_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<QByteArray>("unitShown");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QByteArray>("afterShown");
        QTest::newRow("text lines") << int(Text) << QByteArray("L\n") << QByteArray("L\r\n") << QByteArray("Y\n")
                                    << QByteArray("Y\r\n");
        QTest::newRow("hex wrapped") << int(Hex) << QByteArray("\x55") << QByteArray("55  ") << QByteArray("Y\n")
                                     << QByteArray("59  0A  ");
    }
    // The byte that would begin row 4097 gives way to the notice first, and
    // goes on after it; so does what follows.
    void notice() {
        QFETCH(int, format);
        QFETCH(QByteArray, unit);
        QFETCH(QByteArray, unitShown);
        QFETCH(QByteArray, after);
        QFETCH(QByteArray, afterShown);
        ReceiveRig rig;
        QTest::mouseClick(rig.form->T_AutoClear, Qt::LeftButton);
        QVERIFY(!rig.form->T_AutoClear->isChecked());
        Choose(*rig.form, Format(format));
        const int perRow = UnitsPerRow(rig, unit, unitShown);
        QVERIFY(perRow > 0);
        const int units = ReceiveFormatter::kNoticeRows * perRow;

        rig.line.Send(unit.repeated(units));
        QTRY_COMPARE_WITH_TIMEOUT(rig.Shown().size(), units * unitShown.size(), 30000);
        QCOMPARE(rig.Lines(), ReceiveFormatter::kNoticeRows);
        rig.line.Send(unit);
        const QByteArray notice = GbkBytes("Serovik提醒您,数据太长,自动清空!");
        QTRY_COMPARE(rig.Shown(), notice + unitShown);
        rig.line.Send(after);
        QTRY_COMPARE(rig.Shown(), notice + unitShown + afterShown);
        QCOMPARE(rig.Display()->RowText(0), QStringLiteral("Serovik提醒您,数据太长,自动清空!") +
                                                Gbk::Instance().Decode(unitShown + afterShown).section("\r\n", 0, 0));
    }

    // With 自动清空 off the display holds the rows chosen under "显示行数",
    // also in a window opened after the choice, then gives way to the notice
    // as at the start's 4096.
    void chosenRows_data() {
        QTest::addColumn<QStringList>("chosen");  // in order, in the first window
        QTest::addColumn<bool>("newWindow");
        QTest::addColumn<int>("rows");
        QTest::newRow("10000") << QStringList{"10000(&T)"} << false << 10000;
        QTest::newRow("10000, in a new window") << QStringList{"10000(&T)"} << true << 10000;
        QTest::newRow("back to 4096, in a new window") << QStringList{"1000000(&M)", "4096(&4)"} << true << 4096;
    }
    void chosenRows() {
        QFETCH(QStringList, chosen);
        QFETCH(bool, newWindow);
        QFETCH(int, rows);
        const QString menu = QStringLiteral("显示行数(&L)");
        auto rig = std::make_unique<ReceiveRig>();
        QVERIFY(OpenMenuAt(rig->Display(), {menu, "4096(&4)"}, false).checked);
        for (const QString &caption : chosen) QVERIFY(OpenMenuAt(rig->Display(), {menu, caption}).found);
        if (newWindow) {
            rig.reset();
            rig = std::make_unique<ReceiveRig>();
        }
        QVERIFY(OpenMenuAt(rig->Display(), {menu, chosen.last()}, false).checked);
        QTest::mouseClick(rig->form->T_AutoClear, Qt::LeftButton);
        QVERIFY(!rig->form->T_AutoClear->isChecked());

        rig->line.Send(QByteArray("L\n").repeated(rows));
        QTRY_COMPARE_WITH_TIMEOUT(rig->Shown().size(), 3 * rows, 30000);
        QCOMPARE(rig->Lines(), rows);
        rig->line.Send("Y\n");
        QTRY_COMPARE(rig->Shown(), GbkBytes("Serovik提醒您,数据太长,自动清空!") + "Y\r\n");
    }

    // A lower limit chosen below what the display holds clears it with the
    // notice on the next bytes, as 自动清空 checked clears it.
    void lowerRowsClearOnTheNextBytes() {
        ReceiveRig rig;
        QTest::mouseClick(rig.form->T_AutoClear, Qt::LeftButton);
        QVERIFY(OpenMenuAt(rig.Display(), {QStringLiteral("显示行数(&L)"), "10000(&T)"}).found);
        rig.line.Send(QByteArray("L\n").repeated(5000));
        QTRY_COMPARE_WITH_TIMEOUT(rig.Lines(), 5000, 30000);
        QVERIFY(OpenMenuAt(rig.Display(), {QStringLiteral("显示行数(&L)"), "4096(&4)"}).found);
        QCOMPARE(rig.Lines(), 5000);
        rig.line.Send("Y");
        QTRY_COMPARE(rig.Shown(), GbkBytes("Serovik提醒您,数据太长,自动清空!") + "Y");
    }

    void pauseKeepsBytesWaiting() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        QCOMPARE(form.T_Stop->text(), QStringLiteral("停止显示"));
        rig.line.Send("A");
        QTRY_COMPARE(rig.Shown(), QByteArray("A"));
        QTest::mouseClick(form.T_Stop, Qt::LeftButton);
        QCOMPARE(form.T_Stop->text(), QStringLiteral("继续显示"));
        QVERIFY(PortIsOpen(form));
        rig.line.Send("BC\xD6");
        QTRY_COMPARE(WaitingToBeTaken(form), 3);
        rig.line.Send("\xD0\n");
        QTRY_COMPARE(WaitingToBeTaken(form), 5);
        QCOMPARE(rig.Shown(), QByteArray("A"));
        // Nothing is taken while paused, so the poll need not run.
        QTRY_VERIFY(rig.PollIdle());
        QTest::mouseClick(form.T_Stop, Qt::LeftButton);
        QCOMPARE(form.T_Stop->text(), QStringLiteral("停止显示"));
        QTRY_COMPARE(rig.Shown(), QByteArray("ABC") + GbkBytes("中") + "\r\n");
        QCOMPARE(WaitingToBeTaken(form), 0);
    }

    // While paused, a tick that finds bytes waiting still applies the limits
    // to what the display holds, here made long by typing.
    void limitsApplyWhilePaused() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        rig.line.Send(QByteArray("L\n").repeated(ReceiveFormatter::kAutoClearRows));
        QTRY_COMPARE(rig.Lines(), ReceiveFormatter::kAutoClearRows);
        QTest::mouseClick(form.T_Stop, Qt::LeftButton);
        form.DISPLAY->setFocus();
        QTest::keyClick(form.DISPLAY, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(form.DISPLAY, "typed");
        QCOMPARE(rig.Lines(), ReceiveFormatter::kAutoClearRows + 1);
        QTest::qWait(50);
        // Typing alone does not clear: no byte was waiting.
        QCOMPARE(rig.Lines(), ReceiveFormatter::kAutoClearRows + 1);
        rig.line.Send("Z");
        QTRY_VERIFY(rig.Shown().isEmpty());
        QCOMPARE(WaitingToBeTaken(form), 1);
        QTest::mouseClick(form.T_Stop, Qt::LeftButton);
        QTRY_COMPARE(rig.Shown(), QByteArray("Z"));
    }

    // The line delivers far more than the control's 2048-byte buffer at once;
    // every byte lands, in order, as one tick per byte would show it.
    void burstLandsWhole_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("baud");
        QTest::addColumn<int>("size");
        QTest::newRow("hex at full speed") << int(Hex) << QStringLiteral("9600") << (1 << 20);
        // Slow enough that a lead byte at the end of one read waits for the next read.
        QTest::newRow("text with pairs split across reads") << int(Text) << QStringLiteral("110") << (256 << 10);
    }
    void burstLandsWhole() {
        QFETCH(int, format);
        QFETCH(QString, baud);
        QFETCH(int, size);
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        form.U_Bond->setCurrentText(baud);
        Choose(form, Format(format));
        QByteArray burst(size, Qt::Uninitialized);
        QRandomGenerator random(20240611);
        for (char &c : burst) c = char(random.bounded(256));

        // The same bytes, one tick per byte, into a display laid out like the window's.
        DisplayModel expected(rig.Display()->Model());
        ReceiveFormatter formatter;
        formatter.Feed(expected, reinterpret_cast<const uint8_t *>(burst.constData()), std::size_t(size),
                       format == Hex ? SHOW_HEX : SHOW_RAW, true);
        formatter.FlushLead(expected, true);

        rig.line.Send(burst);
        QTRY_COMPARE_WITH_TIMEOUT(rig.Shown(), QByteArray::fromStdString(expected.Bytes()), 120000);
        QCOMPARE(rig.Lines(), expected.LineCount());
    }
};

QTEST_MAIN(ReceiveLimitsTest)
#include "tst_receive_limits.moc"
