// SPDX-License-Identifier: MIT
// "AUTO" and the period field: repeated sends, their period, a slow line and a lost one.
#include "PortRig.h"
#include "SendMenuRig.h"
#include "base/Controls.h"

#include <QElapsedTimer>

#include <unistd.h>

namespace {

qint64 ResidentBytes() {
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly)) return -1;
    return statm.readAll().split(' ').value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

}  // namespace

class AutoSendTest : public QObject {
    Q_OBJECT
    std::optional<SendStart> start_;
private slots:
    void init() { start_.emplace(); }
    void cleanup() { start_.reset(); }

    void repeatsAtThePeriod() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        TypeIntoBox(form, QStringLiteral("ping\n"));
        PastePeriod(form, QStringLiteral("50"));
        QCOMPARE(SendPeriodMs(form), 50);
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(form.Auto_Send, Qt::LeftButton);
        QVERIFY(SendTimerRuns(form));
        QTRY_VERIFY_WITH_TIMEOUT(Terminal.TX_Total >= 10, 5000);
        const qint64 elapsed = clock.elapsed();
        QTest::mouseClick(form.Auto_Send, Qt::LeftButton);
        QVERIFY(!SendTimerRuns(form));
        // Ten ticks of 50 ms: about half a second, far from the default of 1000 ms.
        QVERIFY2(elapsed >= 450 && elapsed < 3000, qPrintable(QString::number(elapsed)));
        QByteArray got;
        QVERIFY(ReceivedAtLeast(rig.line, got, Terminal.TX_Total * 6));
        got += rig.line.Received();
        QCOMPARE(got, QByteArray("ping\r\n").repeated(Terminal.TX_Total));
        QCOMPARE(form.TXCount->Caption(), QStringLiteral("TX:%1").arg(Terminal.TX_Total - 1));
    }

    void periodField_data() {
        QTest::addColumn<bool>("paste");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("errors");
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("period");
        const QStringList none;
        const QStringList digits{QStringLiteral("输入错误|请输入数字!")};
        const QStringList range{QStringLiteral("数据溢出|定时范围:1~65535(ms)")};
        QTest::newRow("typed 500") << false << "500" << none << 0 << "500" << 500;
        QTest::newRow("pasted leading zeros") << true << "0010" << none << 0 << "0010" << 10;
        QTest::newRow("pasted largest") << true << "65535" << none << 0 << "65535" << 65535;
        QTest::newRow("typed one above the largest") << false << "65536" << range << 0 << "1000" << 1000;
        QTest::newRow("typed first 0") << false << "0" << range << 0 << "1000" << 1000;
        QTest::newRow("typed letter") << false << "12a" << digits << 0 << "1000" << 1000;
        QTest::newRow("pasted blank") << true << "5 0" << digits << 0 << "1000" << 1000;
        QTest::newRow("pasted Chinese") << true << "五十" << digits << 0 << "1000" << 1000;
        QTest::newRow("pasted full-width digits") << true << "１２" << digits << 0 << "1000" << 1000;
        QTest::newRow("pasted two lines") << true << "12\n34" << digits << 0 << "1000" << 1000;
        // The conversion fails: the error report, and the period stays.
        QTest::newRow("pasted above 32 bits") << true << "2147483648" << none << 1 << "2147483648" << 777;
        QTest::newRow("deleted") << true << "" << none << 1 << "" << 777;
    }
    void periodField() {
        QFETCH(bool, paste);
        QFETCH(QString, text);
        QFETCH(QStringList, messages);
        QFETCH(int, errors);
        QFETCH(QString, field);
        QFETCH(int, period);
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        PastePeriod(form, QStringLiteral("777"));
        QCOMPARE(SendPeriodMs(form), 777);
        if (paste) {
            PastePeriod(form, text);
            if (text.isEmpty()) QTest::keyClick(form.AutoSend_Time, Qt::Key_Delete);
        } else {
            form.AutoSend_Time->selectAll();
            QTest::keyClick(form.AutoSend_Time, Qt::Key_Delete);
            rig.prompts.Reset();
            Type(form.AutoSend_Time, text);
        }
        QCOMPARE(rig.prompts.Messages(), messages);
        QCOMPARE(rig.prompts.Errors().size(), errors);
        QCOMPARE(form.AutoSend_Time->text(), field);
        QCOMPARE(SendPeriodMs(form), period);
        QVERIFY(!SendTimerRuns(form));
    }

    // Checking "AUTO" with no integer in the field: reported, and running at the old period.
    void startingWithAnEmptyField() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        form.AutoSend_Time->selectAll();
        QTest::keyClick(form.AutoSend_Time, Qt::Key_Delete);
        rig.prompts.Reset();
        QTest::mouseClick(form.Auto_Send, Qt::LeftButton);
        QCOMPARE(rig.prompts.Errors().size(), 1);
        QVERIFY(SendTimerRuns(form));
        QCOMPARE(SendPeriodMs(form), 1000);
    }

    // A bad decimal or hex entry: its box comes back on every tick, but never
    // on top of itself, and nothing is sent.
    void badEntryUnderAutoSend_data() {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::newRow("decimal") << false << "12a" << QStringLiteral("输入错误|请输入合法数字!");
        QTest::newRow("hex") << true << "0G" << QStringLiteral("输入错误|请输入合法的十六进制数据!");
    }
    void badEntryUnderAutoSend() {
        QFETCH(bool, hex);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        rig.prompts.nestedMs = 50;
        if (hex) QVERIFY(PressInMenu(form.Send_Box, "H"));
        else QTest::mouseClick(form.Dec_Send, Qt::LeftButton);
        TypeIntoBox(form, typed);
        PastePeriod(form, QStringLiteral("5"));
        QTest::mouseClick(form.Auto_Send, Qt::LeftButton);
        QTRY_VERIFY(rig.prompts.Messages().size() >= 3);
        QTest::mouseClick(form.Auto_Send, Qt::LeftButton);
        QCOMPARE(rig.prompts.maxDepth, 1);
        QCOMPARE(rig.prompts.Messages().constFirst(), message);
        QCOMPARE(Terminal.TX_Total, 0);
        QCOMPARE(rig.line.Received(), QByteArray());
    }

    // A line slower than the period: the queue stays near one box, and every
    // copy that goes out is whole and counted.
    void slowLineKeepsTheQueueBounded() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        QByteArray box;
        for (int i = 0; i < 64; ++i) box += QByteArray::number(i).rightJustified(15, '.') + '\n';
        rig.form->Send_Box->SetBytes(box.toStdString());
        PastePeriod(form, QStringLiteral("1"));
        qsizetype maxQueued = 0;
        int ticks = 0;
        AfterEachSendTick(form, this, [&] {
            ++ticks;
            maxQueued = std::max<qsizetype>(maxQueued, WaitingToGo(form));
        });
        // The far end reads nothing: the kernel's buffer fills, then the control's.
        QTest::mouseClick(form.Auto_Send, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 200, 20000);
        QTest::mouseClick(form.Auto_Send, Qt::LeftButton);
        QVERIFY2(maxQueued <= 2 * box.size(), qPrintable(QString::number(maxQueued)));
        QVERIFY(maxQueued > 0);
        QVERIFY(Terminal.TX_Total < ticks);
        QByteArray got;
        QVERIFY(ReceivedAtLeast(rig.line, got, Terminal.TX_Total * box.size()));
        got += rig.line.Received();
        QCOMPARE(got.size(), Terminal.TX_Total * box.size());
        QVERIFY(got == box.repeated(Terminal.TX_Total));
    }

    // The loopback is a line like any other: what it holds waits to go out,
    // so auto-send stops queueing while the display cannot take it all.
    void loopbackHoldsABoundedAmount_data() {
        QTest::addColumn<int>("boxBytes");
        QTest::addColumn<int>("period");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<int>("ticks");
        QTest::newRow("1 MiB every 10 ms") << (1 << 20) << 10 << false << 50;
        QTest::newRow("1 KiB every 1 ms, display paused") << 1024 << 1 << true << 500;
    }
    void loopbackHoldsABoundedAmount() {
        QFETCH(int, boxBytes);
        QFETCH(int, period);
        QFETCH(bool, paused);
        QFETCH(int, ticks);
        qputenv("SEROVIK_COM1", "loop");
        TestPrompts prompts;
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(PortIsOpen(form));
        form.Send_Box->SetBytes(std::string(std::size_t(boxBytes), 'L'));
        PastePeriod(form, QString::number(period));
        if (paused) QTest::mouseClick(form.T_Stop, Qt::LeftButton);
        QCOMPARE(Terminal.Show_On, !paused);
        const qint64 residentBefore = ResidentBytes();
        qint64 maxIn = 0, maxOut = 0;
        int ticked = 0;
        AfterEachSendTick(form, this, [&] {
            ++ticked;
            maxIn = std::max<qint64>(maxIn, WaitingToBeTaken(form));
            maxOut = std::max<qint64>(maxOut, WaitingToGo(form));
        });
        QTest::mouseClick(form.Auto_Send, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ticked >= ticks, 60000);
        QTest::mouseClick(form.Auto_Send, Qt::LeftButton);
        const qint64 grown = ResidentBytes() - residentBefore;
        qInfo("%d sends in %d ticks; held at most %lld bytes to read, %lld to go out; resident %lld MB, then %+lld MB",
              Terminal.TX_Total, ticked, maxIn, maxOut, residentBefore >> 20, grown >> 20);
        QVERIFY(Terminal.TX_Total > 1);
        QVERIFY2(maxIn <= 2 * boxBytes && maxOut <= 2 * boxBytes,
                 qPrintable(QStringLiteral("held %1 to read, %2 to go out").arg(maxIn).arg(maxOut)));
        // Generous: the display's own rows and the allocator's slack.
        QVERIFY2(grown < 256 << 20, qPrintable(QStringLiteral("resident memory grew %1 MB").arg(grown >> 20)));
        QCOMPARE(prompts.Errors(), QStringList{});
    }

    // A settings change keeps the device open: auto-send goes on at the new
    // rate, every copy whole, and a setting the driver refuses costs only its box.
    void settingsChangedWhileAutoSending() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        rig.prompts.nestedMs = 50;
        TypeIntoBox(form, QStringLiteral("ping\n"));
        PastePeriod(form, QStringLiteral("5"));
        QTest::mouseClick(form.Auto_Send, Qt::LeftButton);
        QTRY_VERIFY(Terminal.TX_Total >= 5);
        Choose(form.U_Bond, QStringLiteral("115200"));
        Choose(form.U_Stop, QStringLiteral("2"));
        Choose(form.U_Check, QStringLiteral("EVEN"), QStringLiteral("NONE"));  // a pseudo-terminal refuses it
        const int before = Terminal.TX_Total;
        QTRY_VERIFY(Terminal.TX_Total >= before + 5);
        QTest::mouseClick(form.Auto_Send, Qt::LeftButton);
        QCOMPARE(rig.prompts.Messages(), QStringList{kBadSettings});
        QCOMPARE(rig.prompts.Errors(), QStringList{});
        QCOMPARE(rig.line.Speed(), speed_t(B115200));
        QVERIFY(rig.line.TwoStopBits());
        QByteArray got;
        QVERIFY(ReceivedAtLeast(rig.line, got, Terminal.TX_Total * 6));
        got += rig.line.Received();
        QCOMPARE(got, QByteArray("ping\r\n").repeated(Terminal.TX_Total));
    }

    // The device goes away under auto-send or file sending: one box, then quiet ticks.
    void lineLostWhileSending_data() {
        QTest::addColumn<bool>("file");
        QTest::newRow("auto-send") << false;
        QTest::newRow("file sending") << true;
    }
    void lineLostWhileSending() {
        QFETCH(bool, file);
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        rig.prompts.nestedMs = 100;
        QTemporaryDir dir;
        if (file) {
            LoadFile(form, WriteFile(dir, "f.txt", QByteArray(100000, 'f')));
            QTest::mouseClick(form.Send_Files, Qt::LeftButton);
        } else {
            TypeIntoBox(form, QStringLiteral("data"));
            PastePeriod(form, QStringLiteral("1"));
            QTest::mouseClick(form.Auto_Send, Qt::LeftButton);
        }
        QTRY_VERIFY(Terminal.TX_Total > 20);
        rig.line.Unplug();
        QTRY_VERIFY(!Terminal.Port_Wanted);
        SendTicks ticked(form);
        QTRY_VERIFY(ticked.count() > 50);
        const int sent = Terminal.TX_Total;
        QTRY_VERIFY(ticked.count() > 100);
        QCOMPARE(Terminal.TX_Total, sent);
        QCOMPARE(rig.prompts.Messages(), QStringList{QStringLiteral("系统错误|该串口不存在或串口被占用!请检查...")});
        QVERIFY(rig.prompts.Errors().size() <= 1);
        QCOMPARE(rig.prompts.maxDepth, 1);
        QCOMPARE(form.U_OPEN->text(), QStringLiteral("打开串口"));
    }
};

QTEST_MAIN(AutoSendTest)
#include "tst_auto_send.moc"
