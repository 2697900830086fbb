// SPDX-License-Identifier: MIT
// The receive path on its own, without the window: a port on a real line, a
// poll timer, a view, and a listener the test holds.
#include "CleanStart.h"
#include "PtyLine.h"
#include "base/TerminalState.h"
#include "port/TMSComm.h"
#include "receive/ReceivePath.h"
#include "view/ByteView.h"

#include <QDateTime>
#include <QTest>
#include <QTimer>

namespace {

// A port on COM1, its poll wired as the window wires it.
struct PathRig {
    PtyLine line;
    TMSComm port;
    QTimer poll;
    ByteView display;
    std::unique_ptr<ReceivePath> path;
    qint64 nowMs = 0;
    const qint64 eight = QDateTime(QDate(2026, 5, 1), QTime(8, 0)).toMSecsSinceEpoch();

    PathRig() {
        line.Attach(1);
        port.SetRThreshold(1);  // as the window sets it: every arrival notifies
        port.SetPortOpen(true);
        poll.setSingleShot(true);
        path = std::make_unique<ReceivePath>(port, poll, display);
        QObject::connect(&poll, &QTimer::timeout, path.get(), &ReceivePath::Poll);
        QObject::connect(&port, &TMSComm::OnComm, path.get(), &ReceivePath::Schedule);
        path->SetClock([this] { return TakenAt{nowMs * 1'000'000, eight + nowMs}; });
    }
    QByteArray Shown() const { return QByteArray::fromStdString(display.Model().Bytes()); }
};

}  // namespace

class ReceivePathTest : public QObject {
    Q_OBJECT
private slots:
    void init() { CleanStart(); }

    // Every piece reaches the listener in order, once per take, before the
    // display shows it.
    void listenerHasEveryPieceBeforeTheDisplay() {
        PathRig rig;
        QByteArray heard;
        int takes = 0;
        bool shownFirst = false;
        rig.path->Listen([&](const QByteArray &bytes, TakenAt at) {
            QCOMPARE(at.wallMs, rig.eight);
            if (rig.Shown().size() > heard.size() * 2) shownFirst = true;
            heard += bytes;
            ++takes;
        });
        QByteArray sent, shown;
        for (int i = 0; i < 2000; ++i) {
            const QByteArray row = "row " + QByteArray::number(i);
            sent += row + '\n';
            shown += row + "\r\n";
        }
        rig.line.Send(sent);
        QTRY_COMPARE(heard, sent);
        QTRY_COMPARE(rig.Shown(), shown);
        QVERIFY(!shownFirst);
        QVERIFY2(takes < sent.size() / 100, qPrintable(QString::number(takes)));
        QTRY_VERIFY(rig.path->Idle());
    }

    // Paused, the bytes wait in the port unless a listener wants them as they
    // come; then the display shows them, stamped, when they were taken.
    void pausedDisplay_data() {
        QTest::addColumn<bool>("wanted");
        QTest::newRow("a listener wants them") << true;
        QTest::newRow("nobody wants them") << false;
    }
    void pausedDisplay() {
        QFETCH(bool, wanted);
        PathRig rig;
        QByteArray heard;
        rig.path->Listen([&](const QByteArray &bytes, TakenAt) { heard += bytes; }, [&] { return wanted; });
        rig.path->Formatter().SetStamps(true);
        rig.path->Pause();
        QVERIFY(!Terminal.Show_On);
        rig.line.Send("paused\n");
        if (wanted) {
            QTRY_COMPARE(heard, QByteArray("paused\n"));
            QCOMPARE(rig.port.InBufferCount(), 0);
            QCOMPARE(rig.path->Held().Size(), 7);
        } else {
            QTRY_COMPARE(rig.port.InBufferCount(), 7);
            QTRY_VERIFY(rig.path->Idle());
            QVERIFY(heard.isEmpty());
        }
        QCOMPARE(rig.Shown(), QByteArray());
        rig.nowMs = 5000;
        rig.path->Resume();
        QTRY_COMPARE(rig.Shown(), wanted ? QByteArray("[08:00:00.000] paused\r\n") : QByteArray("[08:00:05.000] paused\r\n"));
        QCOMPARE(heard, QByteArray("paused\n"));
        QCOMPARE(rig.path->Held().Size(), 0);
    }
};

QTEST_MAIN(ReceivePathTest)
#include "tst_receive_path.moc"
