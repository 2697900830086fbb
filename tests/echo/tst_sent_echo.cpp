// SPDX-License-Identifier: MIT
// "显示发送": what the window sends shows in its display among what arrives,
// over a real line, while counters, the log and the far end see only the line.
#include "ContextMenuSteps.h"
#include "SendMenuRig.h"
#include "TransmitRig.h"
#include "base/Controls.h"
#include "FormParts.h"
#include "echo/SentEcho.h"

#include <QFile>
#include <QHelpEvent>
#include <QImage>
#include <QTemporaryDir>
#include <QToolTip>

#include <optional>

namespace {

const QString kShowSent = QStringLiteral("显示发送(&W)");

QByteArray FileBytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Sends the tooltip event by hand, so the tip comes at once and not after a hover. sendEvent
// returns when the event has been handled, so the text can be read right after it.
QString ReceivedTip(TForm1 &form) {
    QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), form.RXCount->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(form.RXCount, &hover);
    const QString text = QToolTip::text();
    QToolTip::hideText();
    return text;
}

// Pixels of the sent bytes' colour (an orange, on the light display) in each row in sight.
QList<int> SentInkByRow(ByteView *display) {
    QWidget *port = display->viewport();
    port->repaint();
    const QImage shown = port->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int lineHeight = int(std::ceil(QFontMetricsF(port->font()).lineSpacing()));
    QList<int> rows;
    for (int row = 0; row < display->VisibleRows(); ++row) {
        int n = 0;
        for (int y = row * lineHeight; y < (row + 1) * lineHeight && y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                // An orange such as (255,128,0) counts, and so does its half blend with white,
                // (255,192,128), where red leads blue by 127. Greys have no lead and never count;
                // a faint edge such as (255,243,230), leading by 25, is left out too.
                const QColor c = shown.pixelColor(x, y);
                // Antialiased ink runs from the colour to the background: a warm hue.
                if (c.red() - c.blue() > 60 && c.red() > c.green() && c.green() > c.blue()) ++n;
            }
        rows << n;
    }
    return rows;
}

}  // namespace

// Qt Test runs init and cleanup around each data row, so each row has its own SendStart, which
// outlives the rigs made inside the test functions.
class SentEchoTest : public QObject {
    Q_OBJECT
    std::optional<SendStart> start_;

private slots:
    void init() { start_.emplace(); }
    void cleanup() { start_.reset(); }

    // Steps: ">text" typed into the send box and sent, "<bytes" from the far
    // end, "raw:bytes" a file sent as it is, "file:text" a file sent in file
    // mode, "auto:text" one tick of auto-send, "reply:text" an automatic
    // reply, "step:text" a sequence's step.
    void sendsShowAmongArrivals_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QByteArrayList>("steps");
        QTest::addColumn<QByteArray>("shown");
        const QByteArrayList talk{"<boot\r\n", ">AT\n", "<OK\r\n", "<ready"};
        // A1 FA and A1 FB are the arrows → and ← in GBK. The first arrival gets no mark because no
        // send came before it, and "ready" gets none because it follows another arrival. An LF
        // shows as CR LF with the CR before it kept, hence "\r\r\n"; that already ends the line,
        // so the next arrow needs no break of its own.
        QTest::newRow("text") << int(Text) << true << talk
                              << QByteArray("boot\r\r\n\xA1\xFA AT\r\r\n\xA1\xFB OK\r\r\nready");
        QTest::newRow("off: as ever") << int(Text) << false << talk << QByteArray("boot\r\r\nOK\r\r\nready");
        // With no line end in the bytes, a change of direction adds the break: 01, break, → 41 42,
        // break, ← 02.
        QTest::newRow("hex") << int(Hex) << true << QByteArrayList{"<\x01", ">AB", "<\x02"}
                             << QByteArray("01  \r\n\xA1\xFA 41  42  \r\n\xA1\xFB 02  ");
        QTest::newRow("dec") << int(Dec) << true << QByteArrayList{">A", "<B", "<C"}
                             << QByteArray("\xA1\xFA 065  \r\n\xA1\xFB 066  067  ");
        // Each send gets its own arrow and line, while arrivals in a row share one, as B and C do
        // in the dec row.
        QTest::newRow("sends in a row, then an answer") << int(Text) << true << QByteArrayList{">a", ">b", "<c"}
                                                        << QByteArray("\xA1\xFA a\r\n\xA1\xFA b\r\n\xA1\xFB c");
        QTest::newRow("a file sent as it is") << int(Text) << true << QByteArrayList{"raw:ab\ncd", "<e"}
                                              << QByteArray("\xA1\xFA ab\r\ncd\r\n\xA1\xFB e");
        QTest::newRow("file mode: a character a tick, on one line")
            << int(Text) << true << QByteArrayList{"file:AB", "<c"} << QByteArray("\xA1\xFA AB\r\n\xA1\xFB c");
        QTest::newRow("auto-send") << int(Text) << true << QByteArrayList{"auto:ping", "<pong"}
                                   << QByteArray("\xA1\xFA ping\r\n\xA1\xFB pong");
        QTest::newRow("an automatic reply and a sequence's step")
            << int(Text) << true << QByteArrayList{"<ping\r\n", "reply:pong\r\n", "step:AT", "<OK"}
            << QByteArray("ping\r\r\n\xA1\xFA pong\r\r\n\xA1\xFA AT\r\n\xA1\xFB OK");
    }
    void sendsShowAmongArrivals() {
        QFETCH(int, format);
        QFETCH(bool, on);
        QFETCH(QByteArrayList, steps);
        QFETCH(QByteArray, shown);
        QTemporaryDir dir;
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        Choose(form, Format(format));
        const MenuEntry entry = OpenMenuAt(rig.Display(), {kShowSent}, on);
        QVERIFY(entry.found);
        QVERIFY(!entry.checked);  // off at start
        const QString log = dir.filePath("capture.txt");
        ActivePrompts().saveFile = [log](const FileRequest &) { return std::optional<QString>(log); };
        QVERIFY(OpenMenuAt(rig.Display(), {QStringLiteral("开始记录...")}).found);

        qint64 taken = 0;
        Parts(form).Receive().Listen([&](const QByteArray &bytes, TakenAt) { taken += bytes.size(); });
        QByteArray received, sent, far;
        for (const QByteArray &step : steps) {
            if (step.startsWith('<')) {
                received += step.mid(1);
                rig.line.Send(step.mid(1));
                // An arrival must be taken in before the next step, or a send could overtake it
                // and the order on the display would be left to chance.
                QVERIFY(WaitFor([&] { return taken == received.size(); }));
                continue;
            }
            // Cuts off the prefix: ">AT" from index 1, "raw:ab" from 4, just after the first
            // colon.
            const QByteArray bytes = step.mid(step.startsWith('>') ? 1 : step.indexOf(':') + 1);
            if (step.startsWith('>')) {
                TypeIntoBox(form, QString::fromLatin1(bytes));
                QTest::mouseClick(form.Send_Button, Qt::LeftButton);
                // Read from the box and not from the step, since the line ends sent may differ
                // from those typed; this has to happen before the box is cleared.
                sent += BoxBytes(form);
                form.Send_Box->Clear();
            } else if (step.startsWith("raw:")) {
                const QString path = WriteFile(dir, "file.bin", bytes);
                ActivePrompts().openFile = [path](const FileRequest &) { return std::optional<QString>(path); };
                QVERIFY(PressInMenu(form.Send_Box, "R"));
                sent += bytes;
            } else if (step.startsWith("file:")) {
                LoadFile(form, WriteFile(dir, "file.txt", bytes));
                QTest::mouseClick(form.Send_Files, Qt::LeftButton);
                sent += bytes;
            } else if (step.startsWith("auto:")) {
                TypeIntoBox(form, QString::fromLatin1(bytes));
                PastePeriod(form, QStringLiteral("200"));
                QTest::mouseClick(form.Auto_Send, Qt::LeftButton);
                // Ends at the first bytes counted, so that the second click stops auto-send before
                // another tick. The total must still be 0 when the step begins, so this step has
                // to be the first send of its row.
                QVERIFY(WaitFor([&] { return Terminal.TX_Total > 0; }));
                QTest::mouseClick(form.Auto_Send, Qt::LeftButton);
                sent += bytes;
            } else {
                Parts(form).Sender()->Send(bytes, step.startsWith("reply:") ? SendSource::AutoReply : SendSource::Sequence);
                sent += bytes;
            }
            QVERIFY(ReceivedAtLeast(rig.line, far, sent.size()));
        }
        QTRY_VERIFY(rig.PollIdle());
        QCOMPARE(rig.Shown(), shown);
        QCOMPARE(far, sent);
        // The counters and the log know only the line.
        QCOMPARE(ReceivedTip(form).section('\n', 0, 0), QStringLiteral("已接收 %1 字节").arg(received.size()));
        QTRY_COMPARE(FileBytes(log), received);
        // Each sent line, and only those, is drawn in the sent bytes' colour:
        // a send's lines run from its "→ " to the answer's "← ".
        const QList<int> ink = SentInkByRow(rig.Display());
        // Line n of the text is taken as row n in sight, so the expected lines must be short
        // enough not to wrap. The size check also keeps ink[row] in range.
        const QByteArrayList lines = shown.split('\n');
        QVERIFY(lines.size() <= ink.size());
        bool sentLine = false;
        for (qsizetype row = 0; row < lines.size(); ++row) {
            // An arrow sets the state and a line without one keeps it: "→ ab", "cd", "← e" gives
            // true, true, false. With the setting off there are no arrows, so no row may hold a
            // single such pixel.
            sentLine = lines[row].startsWith("\xA1\xFA") || (sentLine && !lines[row].startsWith("\xA1\xFB"));
            QVERIFY2(sentLine ? ink[row] > 5 : ink[row] == 0,
                     qPrintable(QStringLiteral("row %1: %2 pixels of the sent colour").arg(row).arg(ink[row])));
        }
        // "保存" writes the display as shown, sent lines and all.
        const QString saved = dir.filePath("saved.txt");
        ActivePrompts().saveFile = [saved](const FileRequest &) { return std::optional<QString>(saved); };
        QTest::mouseClick(form.T_Save, Qt::LeftButton);
        QCOMPARE(FileBytes(saved), shown);
    }

    // Keys typed straight to the port are the far end's to echo.
    void keysNotShown() {
        ReceiveRig rig;
        QVERIFY(OpenMenuAt(rig.Display(), {kShowSent}).found);
        // The setting is on here, so it is the source Keys that keeps the byte off the display.
        Parts(*rig.form).Sender()->Send("k", SendSource::Keys);
        QCOMPARE(rig.line.Received(), QByteArray("k"));
        QCOMPARE(rig.Shown(), QByteArray());
    }

    // The inner scope destroys the first window before the second is made, and no init runs
    // between them, so the check mark must come from something kept outside the window.
    void remembered() {
        {
            ReceiveRig rig;
            QVERIFY(OpenMenuAt(rig.Display(), {kShowSent}).found);
            // The false leaves the entry as it is; picking it again would switch the setting off
            // before the second window reads it.
            QVERIFY(OpenMenuAt(rig.Display(), {kShowSent}, false).checked);
        }
        ReceiveRig rig;
        QVERIFY(OpenMenuAt(rig.Display(), {kShowSent}, false).checked);
    }
};

QTEST_MAIN(SentEchoTest)
#include "tst_sent_echo.moc"
