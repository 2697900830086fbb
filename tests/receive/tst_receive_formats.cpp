// SPDX-License-Identifier: MIT
// Bytes arriving at the open port, as the display shows them in each format.
#include "CleanStart.h"
#include "ReceiveRig.h"
#include "base/Controls.h"
#include "port/TMSComm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace {

QStringList Rows(const ByteView &view) {
    QStringList rows;
    for (int r = 0; r < view.Model().RowCount(); ++r) rows << view.RowText(r);
    return rows;
}

}  // namespace

class ReceiveFormatsTest : public QObject {
    Q_OBJECT
private slots:
    void init() { CleanStart(); }

    void formats_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<QByteArray>("shown");
        QTest::addColumn<QStringList>("rows");
        const QString none = QString(QChar(GlyphWidths::kPlaceholder));
        QTest::newRow("text: two lines") << int(Text) << QByteArray("AB\nC") << QByteArray("AB\r\nC")
                                         << QStringList{"AB", "C"};
        QTest::newRow("text: empty last line")
            << int(Text) << QByteArray("A\nB\n") << QByteArray("A\r\nB\r\n") << QStringList{"A", "B", ""};
        QTest::newRow("text: chinese character whole")
            << int(Text) << QByteArray("\xD6\xD0") << GbkBytes("中") << QStringList{"中"};
        QTest::newRow("text: 0x80 is one byte")
            << int(Text) << QByteArray("\x80\n") << QByteArray("\x80\r\n") << QStringList{"€", ""};
        QTest::newRow("text: lead byte then 0x00 shows the lead alone")
            << int(Text) << QByteArray("\xD6\0", 2) << QByteArray("\xD6") << QStringList{none};
        // A byte that cannot end a pair is no second byte: the line feed still breaks the line.
        for (const char lead : {'\x81', '\xBF', '\xFE', '\xFF'})
            QTest::addRow("text: lead byte %02X then a line feed", uint8_t(lead))
                << int(Text) << QByteArray("25") + lead + "\nok\n" << QByteArray("25") + lead + "\r\nok\r\n"
                << QStringList{"25" + none, "ok", ""};
        QTest::newRow("text: CR before line feed draws nothing")
            << int(Text) << QByteArray("A\r\nB\r\n") << QByteArray("A\r\r\nB\r\r\n") << QStringList{"A", "B", ""};
        QTest::newRow("text: CR inside a line draws nothing")
            << int(Text) << QByteArray("A\rB") << QByteArray("A\rB") << QStringList{"AB"};
        QTest::newRow("hex") << int(Hex) << QByteArray("\x05\x0C\xFF") << QByteArray("05  0C  FF  ")
                             << QStringList{"05  0C  FF  "};
        QTest::newRow("hex: line feed stays on the line")
            << int(Hex) << QByteArray("\n\r") << QByteArray("0A  0D  ") << QStringList{"0A  0D  "};
        QTest::newRow("dec") << int(Dec) << QByteArray("\x05\xFF") << QByteArray("005  255  ")
                             << QStringList{"005  255  "};
    }
    void formats() {
        QFETCH(int, format);
        QFETCH(QByteArray, received);
        QFETCH(QByteArray, shown);
        QFETCH(QStringList, rows);
        ReceiveRig rig;
        Choose(*rig.form, Format(format));
        rig.line.Send(received);
        QTRY_COMPARE_WITH_TIMEOUT(rig.Shown(), shown, 10000);
        QCOMPARE(Rows(*rig.Display()), rows);
    }

    void formatSwitchContinuesTheLine() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        QVERIFY(!form.T_Type_Hex->isEnabled());
        rig.line.Send("A");
        QTRY_COMPARE(rig.Shown(), QByteArray("A"));
        QTest::mouseClick(form.T_TypeSet, Qt::LeftButton);
        QVERIFY(form.T_Type_Hex->isEnabled() && form.T_Type_Hex->isChecked());
        rig.line.Send("\n");
        QTRY_COMPARE(rig.Shown(), QByteArray("A0A  "));
        QTest::mouseClick(form.T_Type_Dec, Qt::LeftButton, {}, QPoint(8, 8));
        rig.line.Send("\x0C");
        QTRY_COMPARE(rig.Shown(), QByteArray("A0A  012  "));
        QTest::mouseClick(form.T_TypeSet, Qt::LeftButton);
        QVERIFY(!form.T_Type_Dec->isEnabled());
        rig.line.Send("B\n");
        QTRY_COMPARE(rig.Shown(), QByteArray("A0A  012  B\r\n"));
        // Checking the box again brings back the radio button left checked.
        QTest::mouseClick(form.T_TypeSet, Qt::LeftButton);
        rig.line.Send("\x0C");
        QTRY_COMPARE(rig.Shown(), QByteArray("A0A  012  B\r\n012  "));
    }

    // The second byte of a Chinese character may come a little later than the first.
    void lateSecondByte() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        // At 110 baud a few characters take about a quarter of a second.
        form.U_Bond->setCurrentText(QStringLiteral("110"));
        QCOMPARE(rig.line.Speed(), speed_t(B110));
        rig.line.Send("\xD6");
        QVERIFY(WaitFor([&] { return Terminal.RX_Total > 0 && WaitingToBeTaken(form) == 0; }));
        // Nothing waits for the pair: the rest of the window goes on.
        QTest::mouseClick(form.ClearTXRX, Qt::LeftButton);
        QCOMPARE(form.RXCount->Caption(), QStringLiteral("RX:0"));
        QTest::qWait(100);
        QVERIFY(rig.Shown().isEmpty());
        rig.line.Send("\xD0");
        QTRY_COMPARE(rig.Shown(), GbkBytes("中"));
        QCOMPARE(rig.Display()->RowText(0), QStringLiteral("中"));
    }

    void missingSecondByte() {
        ReceiveRig rig;
        rig.line.Send("\xD6");
        // Past a few characters' time (at 9600 baud, a few milliseconds) the lead shows alone.
        QTRY_COMPARE(rig.Shown(), QByteArray("\xD6"));
        rig.line.Send("A");
        QTRY_COMPARE(rig.Shown(), QByteArray("\xD6"
                                             "A"));
        QTRY_VERIFY(rig.PollIdle());
    }

    // Written a few bytes at a time, as a device streams: while the poll
    // gathers them, the last writes, and a lead byte without its pair at the
    // very end, still show.
    void streamShownToItsLastByte_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<QByteArray>("end");
        QTest::addColumn<QByteArray>("shownEnd");
        QTest::newRow("text") << int(Text) << QByteArray("end") << QByteArray("end");
        QTest::newRow("text, a lead byte last") << int(Text) << QByteArray("\xD6") << QByteArray("\xD6");
        QTest::newRow("hex") << int(Hex) << QByteArray("\x01\xFF") << QByteArray("01  FF  ");
    }

    void streamShownToItsLastByte() {
        QFETCH(int, format);
        QFETCH(QByteArray, end);
        QFETCH(QByteArray, shownEnd);
        ReceiveRig rig;
        Choose(*rig.form, Format(format));
        QByteArray sent, shown;
        for (int i = 0; i < 60; ++i) {
            const QByteArray piece = QByteArray::number(i % 10).repeated(3);
            rig.line.Send(piece);
            sent += piece;
            QTest::qWait(2);
        }
        rig.line.Send(end);
        for (const char c : sent) shown += format == Hex ? QByteArray::number(uchar(c), 16).toUpper() + "  " : QByteArray(1, c);
        QTRY_COMPARE(rig.Shown(), shown + shownEnd);
        QTRY_VERIFY(rig.PollIdle());
    }

    void pollSleepsWhileIdle() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        QVERIFY(PortIsOpen(form));
        QTRY_VERIFY(rig.PollIdle());
        rig.line.Send("hello");
        QTRY_COMPARE(rig.Shown(), QByteArray("hello"));
        QTRY_VERIFY(rig.PollIdle());
        rig.line.Send(" world");
        QTRY_COMPARE(rig.Shown(), QByteArray("hello world"));
    }

    void closedPortReadsNothing() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        QTest::mouseClick(form.U_OPEN, Qt::LeftButton);
        QCOMPARE(form.U_OPEN->text(), QStringLiteral("打开串口"));
        QVERIFY(!Terminal.Port_Wanted);
        rig.line.Send("lost");
        QTest::qWait(200);
        QVERIFY(rig.Shown().isEmpty());
        QCOMPARE(form.RXCount->Caption(), QStringLiteral("RX:0"));
        QTest::mouseClick(form.U_OPEN, Qt::LeftButton);
        QCOMPARE(form.U_OPEN->text(), QStringLiteral("关闭串口"));
        rig.line.Send("back");
        QTRY_VERIFY(rig.Shown().endsWith("back"));
    }
};

QTEST_MAIN(ReceiveFormatsTest)
#include "tst_receive_formats.moc"
