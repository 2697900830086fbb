// SPDX-License-Identifier: MIT
// The RX and TX counters in the bottom bar.
#include "CleanStart.h"
#include "ReceiveRig.h"
#include "base/Controls.h"

#include <QCheckBox>
#include <QPushButton>

namespace {

// The window's paint passes, and in which of them the display and the RX
// counter were drawn.
class PaintPasses : public QObject {
public:
    PaintPasses(TForm1 &form) : form_(form) {
        form.installEventFilter(this);
        form.RXCount->installEventFilter(this);
        form.DISPLAY->viewport()->installEventFilter(this);
    }
    QList<int> rx, display;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override {
        if (watched == &form_ && e->type() == QEvent::UpdateRequest) ++pass_;
        else if (watched == form_.RXCount && e->type() == QEvent::Paint) rx << pass_;
        else if (watched == form_.DISPLAY->viewport() && e->type() == QEvent::Paint) display << pass_;
        return false;
    }

private:
    TForm1 &form_;
    int pass_ = 0;
};

}  // namespace

class CountersTest : public QObject {
    Q_OBJECT
private slots:
    void init() { CleanStart(); }

    // One notification may announce several bytes: RX counts notifications.
    void rxCountsNotifications() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        QCOMPARE(form.RXCount->Caption(), QStringLiteral("RX:0"));
        PortNotifications notified(form);
        rig.line.Send("A");
        QTRY_COMPARE(rig.Shown(), QByteArray("A"));
        QCOMPARE(notified.count(), 1);
        QCOMPARE(form.RXCount->Caption(), QStringLiteral("RX:1"));
        QTest::mouseClick(form.T_AutoClear, Qt::LeftButton);
        rig.line.Send(QByteArray(5000, 'x'));
        QTRY_COMPARE(rig.Shown().size(), 5001);
        QVERIFY(notified.count() < 5001);
        QCOMPARE(form.RXCount->Caption(), QStringLiteral("RX:%1").arg(notified.count()));
        // Pausing the display does not stop the counting.
        QTest::mouseClick(form.T_Stop, Qt::LeftButton);
        const int before = notified.count();
        rig.line.Send("paused");
        QTRY_VERIFY(notified.count() > before);
        QCOMPARE(form.RXCount->Caption(), QStringLiteral("RX:%1").arg(notified.count()));
        QCOMPARE(Terminal.RX_Total, uint32_t(notified.count()));
    }

    // Each burst changes the display and the count: both are drawn in the same
    // pass, a flush of the window and a wake-up for both, while bytes stream
    // and after quiet spells.
    void rxDrawnWithTheDisplay() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        QTest::qWait(100);
        PaintPasses passes(form);
        QByteArray sent;
        for (int i = 0; i < 40; ++i) {
            const QByteArray line = QByteArray::number(i) + ": " + QByteArray(60, 'x');
            rig.line.Send(line + '\n');
            sent += line + "\r\n";
            QTest::qWait(i % 10 == 9 ? 80 : 7);
        }
        QTRY_COMPARE(rig.Shown(), sent);
        QTRY_COMPARE(form.RXCount->Caption(), QStringLiteral("RX:%1").arg(Terminal.RX_Total));
        QTest::qWait(100);
        QVERIFY(passes.rx.size() >= 4);
        for (int pass : passes.rx) QVERIFY2(passes.display.contains(pass), qPrintable(QString::number(pass)));
    }

    void rxWraps_data() {
        QTest::addColumn<uint>("start");
        QTest::addColumn<QString>("shown");
        QTest::newRow("reaches the largest shown value") << 9999998u << QStringLiteral("RX:9999999");
        QTest::newRow("past the largest shown value wraps to 0") << 9999999u << QStringLiteral("RX:0");
    }
    void rxWraps() {
        QFETCH(uint, start);
        QFETCH(QString, shown);
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        PortNotifications notified(form);
        Terminal.RX_Total = start;
        rig.line.Send("A");
        QTRY_COMPARE(rig.Shown(), QByteArray("A"));
        QCOMPARE(notified.count(), 1);
        QCOMPARE(form.RXCount->Caption(), shown);
    }

    // TX shows the number of sends before the current one.
    void txShowsTheCountBeforeThisSend() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        QCOMPARE(form.TXCount->Caption(), QStringLiteral("TX:0"));
        const QStringList expected{"TX:0", "TX:1", "TX:2"};
        for (const QString &caption : expected) {
            form.Count_Transmission();
            QCOMPARE(form.TXCount->Caption(), caption);
        }
        QCOMPARE(Terminal.TX_Total, 3);
    }

    void resetWhileReceiving() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        PortNotifications notified(form);
        rig.line.Send("AB");
        QTRY_VERIFY(notified.count() > 0);
        form.Count_Transmission();
        form.Count_Transmission();
        QCOMPARE(form.TXCount->Caption(), QStringLiteral("TX:1"));
        QVERIFY(form.RXCount->Caption() != QStringLiteral("RX:0"));
        QTest::mouseClick(form.ClearTXRX, Qt::LeftButton);
        QCOMPARE(form.RXCount->Caption(), QStringLiteral("RX:0"));
        QCOMPARE(form.TXCount->Caption(), QStringLiteral("TX:0"));
        notified.clear();
        rig.line.Send("C");
        QTRY_COMPARE(notified.count(), 1);
        QCOMPARE(form.RXCount->Caption(), QStringLiteral("RX:1"));
        form.Count_Transmission();
        QCOMPARE(form.TXCount->Caption(), QStringLiteral("TX:0"));
    }

    // Closing the port stops the counting but keeps the totals.
    void closingThePortKeepsTheTotals() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        rig.line.Send("A");
        QTRY_COMPARE(form.RXCount->Caption(), QStringLiteral("RX:1"));
        form.Count_Transmission();
        form.Count_Transmission();
        QTest::mouseClick(form.U_OPEN, Qt::LeftButton);
        QVERIFY(!PortIsOpen(form));
        rig.line.Send("B");
        QTest::qWait(100);
        QCOMPARE(form.RXCount->Caption(), QStringLiteral("RX:1"));
        QCOMPARE(form.TXCount->Caption(), QStringLiteral("TX:1"));
        QCOMPARE(Terminal.TX_Total, 2);
    }
};

QTEST_MAIN(CountersTest)
#include "tst_counters.moc"
