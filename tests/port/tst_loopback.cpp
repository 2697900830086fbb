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

    void holdsAPortsWorthAndQueuesTheRest() {
        TMSComm comm;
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
