// SPDX-License-Identifier: MIT
// 时间戳 and 分帧 in the display's context menu, through a real line, with a
// clock the test moves: what the display shows, saves and logs, and what the
// next run remembers.
#include "CleanStart.h"
#include "FormParts.h"
#include "OptionsSandbox.h"
#include "ReceiveRig.h"
#include "base/Options.h"
#include "log/CaptureMenu.h"
#include "port/TMSComm.h"
#include "receive/DisplayFormat.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

namespace {

const QString kStamps = QStringLiteral("时间戳(&S)");
const QString kFrames = QStringLiteral("分帧(&R)");
const QString kCustom = QStringLiteral("自定义(&U)...");

QAction *Entry(QMenu *menu, const QString &text) {
    for (QAction *a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

// Opens the display's context menu as a right click does, lets act look at
// it or choose from it, then closes it.
void WithMenu(ByteView *view, const std::function<void(QMenu *)> &act) {
    bool seen = false;
    QTimer::singleShot(0, view, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu) return;
        seen = true;
        act(menu);
        menu->close();
    });
    const QPoint at(10, 10);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &click);
    QVERIFY2(seen, "no context menu");
}

// Chooses an entry, in the 分帧 submenu when sub is given.
void Choose(ByteView *view, const QString &entry, const QString &sub = {}) {
    WithMenu(view, [&](QMenu *menu) {
        QAction *a = Entry(menu, entry);
        QVERIFY2(a, qPrintable(entry));
        if (!sub.isEmpty()) {
            QVERIFY(a->menu());
            a = Entry(a->menu(), sub);
            QVERIFY2(a, qPrintable(sub));
        }
        a->trigger();
    });
}

// What the menu shows checked: 时间戳, and the 分帧 entry chosen.
struct Shown {
    bool stamps = false;
    QString frames;
};
Shown MenuState(ByteView *view) {
    Shown s;
    WithMenu(view, [&](QMenu *menu) {
        if (QAction *a = Entry(menu, kStamps)) s.stamps = a->isCheckable() && a->isChecked();
        if (QAction *a = Entry(menu, kFrames); a && a->menu())
            for (QAction *f : a->menu()->actions())
                if (f->isChecked()) s.frames = f->text();
    });
    return s;
}

// The letter after '&' of each entry, per menu and submenu, must pick one entry.
QStringList DuplicateAccelerators(QMenu *menu) {
    QStringList dups;
    QSet<QChar> seen;
    for (QAction *a : menu->actions()) {
        const qsizetype amp = a->text().indexOf(u'&');
        if (amp >= 0 && amp + 1 < a->text().size()) {
            const QChar key = a->text().at(amp + 1).toUpper();
            if (seen.contains(key)) dups << a->text();
            seen.insert(key);
        }
        if (a->menu()) dups += DuplicateAccelerators(a->menu());
    }
    return dups;
}

// A clock the test moves.
struct TestClock {
    qint64 ms = 0;
    qint64 base = QDateTime(QDate(2026, 5, 1), QTime(12, 34, 56, 789)).toMSecsSinceEpoch();
    void Attach(TForm1 &form) {
        Parts(form).Receive().SetClock([this] { return TakenAt{ms * 1'000'000, base + ms}; });
    }
};

// Sends bytes and waits until the display has taken them all.
bool Deliver(ReceiveRig &rig, const QByteArray &bytes, const QByteArray &shownEnd) {
    rig.line.Send(bytes);
    return WaitFor([&] { return rig.Shown().endsWith(shownEnd) && WaitingToBeTaken(*rig.form) == 0; });
}

}  // namespace

class ReceiveStampsTest : public QObject {
    Q_OBJECT
    std::optional<OptionsSandbox> options_;

private slots:
    void init() {
        CleanStart();
        options_.emplace();
    }
    void cleanup() { options_.reset(); }

    void menuEntries() {
        ReceiveRig rig;
        QStringList frames, dups;
        bool stampsCheckable = false;
        WithMenu(rig.Display(), [&](QMenu *menu) {
            if (QAction *a = Entry(menu, kStamps)) stampsCheckable = a->isCheckable();
            if (QAction *a = Entry(menu, kFrames); a && a->menu())
                for (QAction *f : a->menu()->actions()) frames << f->text();
            dups = DuplicateAccelerators(menu);
        });
        QVERIFY(stampsCheckable);
        QCOMPARE(frames, (QStringList{"关(&O)", "10 ms", "20 ms", "50 ms", "100 ms", kCustom}));
        QVERIFY2(dups.isEmpty(), qPrintable(dups.join(", ")));
        // Start values: no stamps, no frames, and the display as it always was.
        const Shown start = MenuState(rig.Display());
        QVERIFY(!start.stamps);
        QCOMPARE(start.frames, QStringLiteral("关(&O)"));
    }

    // Text: each line stamped with the time its first byte came; a line
    // begun by a line feed takes the time of the byte that fills it.
    void stampsAtLineStarts() {
        ReceiveRig rig;
        TestClock clock;
        clock.Attach(*rig.form);
        Choose(rig.Display(), kStamps);
        QVERIFY(MenuState(rig.Display()).stamps);
        QVERIFY(Deliver(rig, "boot\r\nok", "ok"));
        clock.ms = 1234;
        QVERIFY(Deliver(rig, "!\n", "\r\n"));
        clock.ms = 61'000;
        QVERIFY(Deliver(rig, "next", "next"));
        QCOMPARE(rig.Shown(), QByteArray("[12:34:56.789] boot\r\r\n[12:34:56.789] ok!\r\n[12:35:57.789] next"));
        // Off again: new lines come without.
        Choose(rig.Display(), kStamps);
        QVERIFY(Deliver(rig, "\nplain", "plain"));
        QVERIFY(rig.Shown().endsWith("next\r\nplain"));
    }

    // Frames are cut by the gaps between takes: while a stream flows into a
    // framed display, each write is still taken as it comes, not gathered
    // with the next ones (which would run the frames together).
    void framedBytesTakenAsTheyCome_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("stamps");
        QTest::addColumn<QString>("frames");
        QTest::newRow("HEX, 10 ms frames") << int(Hex) << false << QStringLiteral("10 ms");
        QTest::newRow("DEC, stamped") << int(Dec) << true << QStringLiteral("关(&O)");
    }
    void framedBytesTakenAsTheyCome() {
        QFETCH(int, format);
        QFETCH(bool, stamps);
        QFETCH(QString, frames);
        ReceiveRig rig;
        ::Choose(*rig.form, Format(format));
        if (stamps) Choose(rig.Display(), kStamps);
        Choose(rig.Display(), kFrames, frames);
        int takes = 0;
        Parts(*rig.form).Receive().SetClock([&] {
            ++takes;
            return TakenAt{takes * 1'000'000'000LL, 0};
        });
        constexpr int kWrites = 16;
        for (int i = 0; i < kWrites; ++i) {
            rig.line.Send("ab\n");
            // The window goes on meanwhile (QTest::qWait would sleep through most of it).
            const QDeadlineTimer pause(8);
            WaitFor([&] { return pause.hasExpired(); });
        }
        QVERIFY(WaitFor([&] { return WaitingToBeTaken(*rig.form) == 0 && rig.PollIdle(); }));
        // A busy machine may yet take two writes at once.
        QVERIFY2(takes >= kWrites - 3, qPrintable(QString::number(takes)));
    }

    // HEX: a quiet gap of the chosen length ends the frame, a shorter one
    // does not; with stamps on and no framing chosen, frames are cut at 20 ms.
    void framesSplitAtTheGap_data() {
        QTest::addColumn<bool>("stamps");
        QTest::addColumn<QString>("frames");
        QTest::addColumn<int>("gapMs");
        QTest::newRow("50 ms") << false << QStringLiteral("50 ms") << 50;
        QTest::newRow("stamped, no framing chosen") << true << QStringLiteral("关(&O)") << 20;
        QTest::newRow("stamped, 100 ms") << true << QStringLiteral("100 ms") << 100;
    }
    void framesSplitAtTheGap() {
        QFETCH(bool, stamps);
        QFETCH(QString, frames);
        QFETCH(int, gapMs);
        ReceiveRig rig;
        TestClock clock;
        clock.Attach(*rig.form);
        ::Choose(*rig.form, Hex);
        if (stamps) Choose(rig.Display(), kStamps);
        Choose(rig.Display(), kFrames, frames);
        QCOMPARE(MenuState(rig.Display()).frames, frames);
        // Three 3-byte replies; inside the first, a pause just short of the gap.
        QVERIFY(Deliver(rig, "\x01\x02", "02  "));
        clock.ms += gapMs - 1;
        QVERIFY(Deliver(rig, "\x03", "03  "));
        clock.ms += gapMs;
        QVERIFY(Deliver(rig, "\x11\x12\x13", "13  "));
        clock.ms += 5 * gapMs;
        QVERIFY(Deliver(rig, "\x21\x22\x23", "23  "));
        QString shown = QString::fromLatin1(rig.Shown());
        if (stamps) {
            const QStringList times{"[12:34:56.789] ", QTime(12, 34, 56, 789).addMSecs(2 * gapMs - 1).toString("[hh:mm:ss.zzz] "),
                                    QTime(12, 34, 56, 789).addMSecs(7 * gapMs - 1).toString("[hh:mm:ss.zzz] ")};
            QCOMPARE(shown, times[0] + "01  02  03  \r\n" + times[1] + "11  12  13  \r\n" + times[2] + "21  22  23  ");
        } else {
            QCOMPARE(shown, QStringLiteral("01  02  03  \r\n11  12  13  \r\n21  22  23  "));
        }
    }

    void customGap_data() {
        QTest::addColumn<QString>("typed");  // empty: cancelled
        QTest::addColumn<int>("gapMs");     // what framing is after it
        QTest::addColumn<bool>("refused");
        QTest::newRow("in range") << QStringLiteral(" 37 ") << 37 << false;
        QTest::newRow("lowest") << QStringLiteral("1") << 1 << false;
        QTest::newRow("highest") << QStringLiteral("10000") << 10000 << false;
        QTest::newRow("zero") << QStringLiteral("0") << 0 << true;
        QTest::newRow("too long") << QStringLiteral("10001") << 0 << true;
        QTest::newRow("not a number") << QStringLiteral("20ms") << 0 << true;
        QTest::newRow("negative") << QStringLiteral("-5") << 0 << true;
        QTest::newRow("cancelled") << QString() << 0 << false;
    }
    void customGap() {
        QFETCH(QString, typed);
        QFETCH(int, gapMs);
        QFETCH(bool, refused);
        ReceiveRig rig;
        int asked = 0;
        ActivePrompts().input = [&](const InputRequest &) -> std::optional<QString> {
            ++asked;
            if (typed.isEmpty()) return std::nullopt;
            return typed;
        };
        Choose(rig.Display(), kFrames, kCustom);
        QCOMPARE(asked, 1);
        QCOMPARE(Parts(*rig.form).Opts().FrameGapMs(), gapMs);
        const QStringList boxes = rig.prompts.Messages();
        if (refused) {
            QCOMPARE(boxes.size(), 1);
            QVERIFY2(boxes[0].startsWith(QStringLiteral("输入错误|")) && boxes[0].contains("10000"), qPrintable(boxes[0]));
        } else {
            QVERIFY(boxes.isEmpty());
        }
        const QString checked = MenuState(rig.Display()).frames;
        QCOMPARE(checked, gapMs ? kCustom : QStringLiteral("关(&O)"));
    }

    // Stamps and frame breaks are the display's: saved and counted in its
    // rows. The capture log keeps only the bytes of the line.
    void stampsSavedNotLogged() {
        QTemporaryDir dir;
        ReceiveRig rig;
        TestClock clock;
        clock.Attach(*rig.form);
        ::Choose(*rig.form, Hex);
        Choose(rig.Display(), kStamps);
        QVERIFY(rig.form->Capture().Start(dir.filePath("log.txt")));
        QVERIFY(Deliver(rig, "\x01\x02", "02  "));
        clock.ms += 25;
        QVERIFY(Deliver(rig, "\x03", "03  "));
        const QByteArray shown = "[12:34:56.789] 01  02  \r\n[12:34:56.814] 03  ";
        QCOMPARE(rig.Shown(), shown);
        QCOMPARE(rig.Lines(), 2);
        ActivePrompts().saveFile = [&](const FileRequest &) { return std::optional<QString>(dir.filePath("saved.txt")); };
        QTest::mouseClick(rig.form->T_Save, Qt::LeftButton);
        rig.form->Capture().Stop();
        QFile saved(dir.filePath("saved.txt")), log(dir.filePath("log.txt"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), shown);
        QTRY_COMPARE(log.size(), 3);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll(), QByteArray("\x01\x02\x03"));
    }

    void optionsSurviveARestart() {
        {
            ReceiveRig rig;
            ActivePrompts().input = [](const InputRequest &) { return std::optional<QString>("250"); };
            Choose(rig.Display(), kStamps);
            Choose(rig.Display(), kFrames, kCustom);
        }
        QVERIFY(QFile::exists(options_->File()));
        ReceiveRig rig;
        const Shown s = MenuState(rig.Display());
        QVERIFY(s.stamps);
        QCOMPARE(s.frames, kCustom);
        // And they act: a 200 ms gap is no frame at 250 ms.
        TestClock clock;
        clock.Attach(*rig.form);
        ::Choose(*rig.form, Hex);
        QVERIFY(Deliver(rig, "\x01", "01  "));
        clock.ms += 200;
        QVERIFY(Deliver(rig, "\x02", "02  "));
        clock.ms += 250;
        QVERIFY(Deliver(rig, "\x03", "03  "));
        QCOMPARE(rig.Shown(), QByteArray("[12:34:56.789] 01  02  \r\n[12:34:57.239] 03  "));
    }
};

QTEST_MAIN(ReceiveStampsTest)
#include "tst_receive_stamps.moc"
