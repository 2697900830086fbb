// SPDX-License-Identifier: MIT
// The built-in loopback: what comes back is bounded like a port's read
// buffer, and what has no room yet waits to go out, none of it lost.
#include "PtyLine.h"
#include "port/TMSComm.h"

#include <QSignalSpy>
#include <QTest>

class LoopbackTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        IsolatePorts();
        qputenv("SEROVIK_COM1", "loop");
    }

    // OnComm follows an arrival that leaves RThreshold bytes or more waiting;
    // 0 raises none.
    void notifiesFromTheThreshold_data() {
        QTest::addColumn<int>("threshold");
        QTest::addColumn<int>("notified");
        QTest::newRow("0: none") << 0 << 0;
        QTest::newRow("1: every arrival") << 1 << 3;
        QTest::newRow("3: from the third byte") << 3 << 2;
        QTest::newRow("above what came: none") << 5 << 0;
    }
    void notifiesFromTheThreshold() {
        QFETCH(int, threshold);
        QFETCH(int, notified);
        TMSComm comm;
        comm.SetRThreshold(threshold);
        comm.SetPortOpen(true);
        QSignalSpy spy(&comm, &TMSComm::OnComm);
        for (const char *bytes : {"a", "bc", "d"}) comm.SetOutput(bytes);
        QCOMPARE(comm.InBufferCount(), 4);
        // The notifications wait in the event loop, as a port's do.
        QCOMPARE(spy.size(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(spy.size(), notified);
    }

    void holdsAPortsWorthAndQueuesTheRest() {
        TMSComm comm;
        comm.SetRThreshold(1);
        comm.SetPortOpen(true);
        QByteArray sent;
        for (int i = 0; sent.size() < 6 << 20; ++i) sent += QByteArray::number(i) + ' ';
        comm.SetOutput(sent.left(1 << 20));
        comm.SetOutput(sent.mid(1 << 20));
        QCOMPARE(comm.InBufferCount(), 4 << 20);
        QCOMPARE(comm.OutBufferCount(), int(sent.size()));

        QSignalSpy notified(&comm, &TMSComm::OnComm);
        QByteArray back = comm.InputUpTo(1 << 20);
        // Room made: more comes back, with its notification.
        QCOMPARE(comm.InBufferCount(), 4 << 20);
        QVERIFY(notified.wait(1000));
        while (comm.InBufferCount() > 0) back += comm.InputUpTo(100000);
        QCOMPARE(comm.OutBufferCount(), 0);
        QVERIFY(back == sent);
    }

    // Nothing stands behind the loopback: each member that would ask the
    // device answers without one, and a missing line is a failure with its reason.
    void everyMemberWithoutADevice() {
        TMSComm comm;
        comm.SetPortOpen(true);
        QCOMPARE(comm.NoModemLines(), QStringLiteral("内置回环设备没有调制解调器信号线"));
        try {
            comm.Inputs();
            QFAIL("the loopback has no inputs to read");
        } catch (const Failure &f) {
            QCOMPARE(f.Message(), comm.NoModemLines());
        }
        comm.SetHandshaking(TMSComm::comRTS);
        comm.SetDTREnable(false);
        comm.SetRTSEnable(true);
        comm.SetSettings("115200,E,7,2");
        comm.HoldNotifications();
        comm.SendBreak(1);
        QTRY_VERIFY(!comm.BreakOn());
        comm.SetOutput("abc");
        QCOMPARE(comm.InBufferCount(), 3);
        QCOMPARE(comm.Input(), QByteArray("abc"));
        comm.SetOutput("left");
        comm.SetInBufferCount(0);
        comm.SetOutBufferCount(0);
        QCOMPARE(comm.InBufferCount(), 0);
        {
            // What the loopback held when it closes is handed on.
            const TMSComm::KeepDevice keep(comm);
            comm.SetOutput("held");
            QSignalSpy dropped(&comm, &TMSComm::Dropping);
            comm.SetPortOpen(false);
            QCOMPARE(dropped.size(), 1);
            QCOMPARE(dropped[0][0].toByteArray(), QByteArray("held"));
            QVERIFY(!comm.PortOpen());
            comm.SetPortOpen(true);
        }
        QVERIFY(comm.PortOpen());
        QCOMPARE(comm.NoModemLines(), QStringLiteral("内置回环设备没有调制解调器信号线"));
        QCOMPARE(comm.RoundedRate(), 0);
    }

    void discardingTheOutputLeavesWhatCameBack() {
        TMSComm comm;
        comm.SetPortOpen(true);
        const QByteArray sent((5 << 20) + 7, 'q');
        comm.SetOutput(sent);
        comm.SetOutBufferCount(0);
        QCOMPARE(comm.OutBufferCount(), 4 << 20);
        QCOMPARE(comm.Input().size(), 4 << 20);
        QCOMPARE(comm.OutBufferCount(), 0);
    }
};

QTEST_MAIN(LoopbackTest)
#include "tst_loopback.moc"
