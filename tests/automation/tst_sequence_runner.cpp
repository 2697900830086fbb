// SPDX-License-Identifier: MIT
// Sequences over a real line: what the far end gets, and what the runner
// says of each step.
#include "LineRig.h"
#include "text/TextCodec.h"

#include <QCoreApplication>
#include <QSignalSpy>

namespace {

// "bytes|wait|timeoutMs|options": bytes "!" cannot be made; wait, a text
// pattern (none when empty); options "continue", "delay=N".
std::vector<SequenceStep> Steps(const QStringList &rows) {
    std::vector<SequenceStep> steps;
    for (const QString &row : rows) {
        // Empty fields are kept, so "B||0|delay=20" gives B, no wait, 0 and the option. Fields
        // left off at the end keep the step's defaults.
        const QStringList f = row.split(QLatin1Char('|'));
        SequenceStep step;
        const QByteArray bytes = f[0].toLatin1();
        // Holds its own copy of the bytes, since the runner calls it long after this loop. "!"
        // returns no value at all, which is different from an empty content.
        step.bytes = [bytes]() -> std::optional<QByteArray> {
            if (bytes == "!") return std::nullopt;
            return bytes;
        };
        if (f.size() > 1 && !f[1].isEmpty())
            step.wait = Pattern::Compile({PatternText::Kind::Text, f[1]}, GbkCodec());
        if (f.size() > 2) step.timeoutMs = f[2].toInt();
        // Without a fourth field the list is empty and the loop does nothing. Options are parted
        // by commas, so a step can have both.
        for (const QString &option : f.size() > 3 ? f[3].split(QLatin1Char(',')) : QStringList()) {
            if (option == QLatin1String("continue")) step.continueOnTimeout = true;
            if (option.startsWith(QLatin1String("delay="))) step.delayMs = option.mid(6).toInt();
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

// What the runner says, one word a signal.
QStringList &Log(SequenceRunner &runner, QStringList &log) {
    // The list is captured by reference and grows while the event loop runs, so a test can look at
    // it in the middle of a sequence.
    QObject::connect(&runner, &SequenceRunner::stepSent, [&log](int s) { log << QStringLiteral("sent %1").arg(s); });
    QObject::connect(&runner, &SequenceRunner::stepMatched,
                     [&log](int s, int) { log << QStringLiteral("matched %1").arg(s); });
    QObject::connect(&runner, &SequenceRunner::stepTimedOut,
                     [&log](int s) { log << QStringLiteral("timed out %1").arg(s); });
    QObject::connect(&runner, &SequenceRunner::stepFailed,
                     [&log](int s, const QString &) { log << QStringLiteral("failed %1").arg(s); });
    QObject::connect(&runner, &SequenceRunner::finished, [&log] { log << QStringLiteral("finished"); });
    QObject::connect(&runner, &SequenceRunner::stopped, [&log] { log << QStringLiteral("stopped"); });
    return log;
}

// Only the last word counts: both of these close a run, and a step's own words, such as "timed out
// 0", come before them.
bool Ended(const QStringList &log) {
    return !log.isEmpty() && (log.back() == QLatin1String("finished") || log.back() == QLatin1String("stopped"));
}

}  // namespace

// The tests turn short rows into steps with Steps, start rig.runner and compare two records:
// rig.far for what went out on the line, and the runner's signals, as words from Log or in a
// QSignalSpy. Start returns an empty string when it accepts the steps and an error text when it
// doesn't. After that the work is done from the event loop, so a test must keep it turning, mostly
// through Until and FarAfter.
class SequenceRunnerTest : public QObject {
    Q_OBJECT
private slots:
    // answers: when what the far end read ends with the key, it answers
    // with the value, in two writes.
    void runs_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("repeat");
        QTest::addColumn<QByteArrayList>("answers");  // key, value, key, value ...
        QTest::addColumn<QByteArray>("far");
        QTest::addColumn<QStringList>("log");
        // The answer is six bytes, sent as "\r\nO" and "K\r\n", so the OK that is waited for is
        // cut in the middle.
        QTest::newRow("a wait that matches, split across reads")
            << QStringList{"AT\r\n|OK|2000", "AT+GMR\r\n"} << 1 << QByteArrayList{"AT\r\n", "\r\nOK\r\n"}
            << QByteArray("AT\r\nAT+GMR\r\n") << QStringList{"sent 0", "matched 0", "sent 1", "finished"};
        QTest::newRow("timed out: stops") << QStringList{"A|never|100", "B"} << 1 << QByteArrayList{} << QByteArray("A")
                                          << QStringList{"sent 0", "timed out 0", "stopped"};
        QTest::newRow("timed out: goes on") << QStringList{"A|never|100|continue", "B"} << 1 << QByteArrayList{}
                                            << QByteArray("AB")
                                            << QStringList{"sent 0", "timed out 0", "sent 1", "finished"};
        // The far end answers as soon as it reads "A", while step 1 still has most of its 200 ms
        // delay to go. That OK is older than the sending of B, so the wait of 150 ms must run out.
        QTest::newRow("an answer from before the step does not count")
            << QStringList{"A", "B|OK|150|delay=200"} << 1 << QByteArrayList{"A", "OK\r\n"} << QByteArray("AB")
            << QStringList{"sent 0", "sent 1", "timed out 1", "stopped"};
        // The step numbers start again at 0 in each run, while "finished" comes once, after the
        // third.
        QTest::newRow("three runs") << QStringList{"A", "B||0|delay=20"} << 3 << QByteArrayList{} << QByteArray("ABABAB")
                                    << QStringList{"sent 0", "sent 1", "sent 0", "sent 1", "sent 0", "sent 1",
                                                   "finished"};
        // Step 1 fails without a "sent", and C is never reached.
        QTest::newRow("content that cannot be made stops it")
            << QStringList{"A", "!", "C"} << 1 << QByteArrayList{} << QByteArray("A")
            << QStringList{"sent 0", "failed 1", "stopped"};
    }
    void runs() {
        QFETCH(QStringList, steps);
        QFETCH(int, repeat);
        QFETCH(QByteArrayList, answers);
        QFETCH(QByteArray, far);
        QFETCH(QStringList, log);
        LineRig rig;
        QStringList said;
        Log(rig.runner, said);
        QCOMPARE(rig.runner.Start(Steps(steps), repeat), QString());
        // The length of rig.far when the last answer was given. Its end stays the same until more
        // is read, so without this the same answer would go out at every check.
        qsizetype answered = 0;
        QVERIFY(rig.Until([&] {
            for (qsizetype i = 0; i + 1 < answers.size(); i += 2) {
                if (rig.far.size() > answered && rig.far.endsWith(answers[i])) {
                    const QByteArray &answer = answers[i + 1];
                    // Two halves with a pause between them, so that the receive path is likely to
                    // take them in separate reads.
                    rig.line.Send(answer.left(answer.size() / 2));
                    QTest::qWait(5);
                    rig.line.Send(answer.mid(answer.size() / 2));
                    answered = rig.far.size();
                }
            }
            return Ended(said);
        }));
        QCOMPARE(said, log);
        // The log tells only what the runner said. This checks the bytes that reached the far end,
        // and that none follow the end.
        QCOMPARE(rig.FarAfter(100), far);
        QVERIFY(!rig.runner.Running());
    }

    // Stop in the middle of a step: nothing more goes out.
    void stopMidStep_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("repeat");
        QTest::newRow("during a step's delay") << QStringList{"A", "B||0|delay=300"} << 1;
        QTest::newRow("during a wait") << QStringList{"A|OK|5000", "B"} << 1;
        QTest::newRow("repeated until stopped") << QStringList{"A||0|delay=5"} << 0;
    }
    void stopMidStep() {
        QFETCH(QStringList, steps);
        QFETCH(int, repeat);
        LineRig rig;
        QStringList said;
        Log(rig.runner, said);
        QCOMPARE(rig.runner.Start(Steps(steps), repeat), QString());
        // With repeat 0 the steps go round until stopped, so three bytes show that it did start
        // again. Otherwise one byte, the A, shows that the runner is in the delay or the wait the
        // row is about.
        QVERIFY(rig.Until([&] { return rig.far.size() >= (repeat ? 1 : 3); }));
        rig.runner.Stop();
        // Read straight after Stop, with no event loop between, so the signal has to come from
        // within the call.
        QCOMPARE(said.back(), QStringLiteral("stopped"));
        QVERIFY(!said.contains(QStringLiteral("finished")));
        const QByteArray atStop = rig.far;
        // 400 ms is longer than the 300 ms delay of the first row, so a B still to come would show
        // up here.
        QCOMPARE(rig.FarAfter(400), atStop);
        QCOMPARE(said.count(QStringLiteral("stopped")), 1);
    }

    // While a file is being sent the step due waits, and goes when it ends.
    void waitsWhileBusy() {
        LineRig rig;
        bool busy = true;
        // The runner asks through this function, which reads the local flag each time it is
        // called.
        rig.runner.busy = [&] { return busy; };
        QSignalSpy finished(&rig.runner, &SequenceRunner::finished);
        QCOMPARE(rig.runner.Start(Steps({"A"}), 1), QString());
        QCOMPARE(rig.FarAfter(150), QByteArray());
        // Changing the flag sends no signal, so the runner has to ask again by itself to notice
        // that the line is free.
        busy = false;
        QVERIFY(rig.Until([&] { return finished.size() == 1; }));
        QCOMPARE(rig.FarAfter(50), QByteArray("A"));
    }

    // A far end that reads nothing: steps repeated with no delay wait for
    // the line instead of piling up in the port's queue.
    void keepsToTheLine() {
        LineRig rig;
        QSignalSpy sent(&rig.runner, &SequenceRunner::stepSent);
        // One step of 1024 bytes with no wait and no delay, repeated without end: only the queue
        // can hold it back.
        QCOMPARE(rig.runner.Start(Steps({QString(1024, QLatin1Char('x'))}), 0), QString());
        qint64 most = 0;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 500) {
            // Turns the event loop directly, because Until would read from the line and make room
            // on it. The queue is looked at after each turn to find its highest level.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            most = std::max(most, rig.sends.Queued());
        }
        QVERIFY(sent.size() > 4);  // the line took some
        // A step may be sent while the queue is still within the limit and then adds its whole
        // length, so the peak may pass kQueuedBytes by one step of 1024 bytes.
        QVERIFY2(most <= SequenceRunner::kQueuedBytes + 1024, qPrintable(QString::number(most)));
        // A full line holds the sequence back but must not end it.
        QVERIFY(rig.runner.Running());
        rig.runner.Stop();
    }

    void refusesBadWaits() {
        LineRig rig;
        std::vector<SequenceStep> steps = Steps({"A", "B"});
        // The second step is the bad one. All waits must therefore be checked before anything is
        // sent: if each were checked in its turn, "A" would already be on the line.
        steps[1].wait = Pattern::Compile({PatternText::Kind::Hex, "01 0G"}, GbkCodec());
        const QString error = rig.runner.Start(std::move(steps), 1);
        QVERIFY(error.contains(QStringLiteral("0G")));
        QVERIFY(!rig.runner.Running());
        // An error from Start leaves nothing to come later either, not even the first step, which
        // is valid.
        QCOMPARE(rig.FarAfter(100), QByteArray());
    }
};

QTEST_MAIN(SequenceRunnerTest)
#include "tst_sequence_runner.moc"
