// SPDX-License-Identifier: MIT
// 查找: the find bar over the display, and the search it runs.
#include "ContextMenuSteps.h"
#include "ReceiveRig.h"
#include "text/TextCodec.h"
#include "receive/FindBar.h"
#include "receive/TextSearch.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QPushButton>

namespace {

using Spans = QList<QPair<int, int>>;

Spans SpansOf(const std::vector<TextMatch> &matches) {
    Spans out;
    for (const TextMatch &m : matches) out.append({int(m.from), int(m.to)});
    return out;
}

FindBar *BarOf(const TForm1 &form) { return form.DISPLAY->findChild<FindBar *>(); }

QByteArray Selected(const ByteView *view) { return view->SelectedBytes(); }

// Ctrl+F is the window's: it works while the window is the active one.
void Activate(TForm1 &form) {
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
}

bool MatchInSight(const ByteView *view) {
    const int row = view->Model().RowOf(std::min(view->CursorOffset(), view->AnchorOffset()));
    return row >= view->TopRow() && row < view->TopRow() + view->VisibleRows();
}

}  // namespace

class FindBarTest : public QObject {
    Q_OBJECT

private slots:
    void matches_data() {
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<Spans>("spans");
        QTest::newRow("plain") << false << QByteArray("a status=OK, b status=OK") << "status" << Spans{{2, 8}, {15, 21}};
        QTest::newRow("latin letters without regard to case")
            << false << QByteArray("Ok OK ok") << "oK" << Spans{{0, 2}, {3, 5}, {6, 8}};
        QTest::newRow("accented latin letters too")
            << true << QStringLiteral("CAFÉ café").toUtf8() << "Café" << Spans{{0, 5}, {6, 11}};
        QTest::newRow("blanks match a run of blanks")
            << false << QByteArray("0D  0A  0D  0A  ") << "0d 0a" << Spans{{0, 6}, {8, 14}};
        QTest::newRow("no match across a line break") << false << QByteArray("0D\r\n0A") << "0D 0A" << Spans{};
        QTest::newRow("matches never overlap") << false << QByteArray("aaaaa") << "aa" << Spans{{0, 2}, {2, 4}};
        QTest::newRow("GBK characters, two bytes each")
            << false << GbkBytes("温度=1 温度=2") << "温度=" << Spans{{0, 5}, {7, 12}};
        QTest::newRow("UTF-8 characters, three or four bytes each")
            << true << QStringLiteral("😀中😀").toUtf8() << "中😀" << Spans{{4, 11}};
        QTest::newRow("a GBK pair read as UTF-8 is no character")
            << true << GbkBytes("中中") << "中" << Spans{};
        QTest::newRow("stray bytes are found by nothing")
            << false << QByteArray("\xD6" "A") << QString(QChar(0xF7D6)) + "A" << Spans{};
        QTest::newRow("an empty needle") << false << QByteArray("abc") << "" << Spans{};
        QTest::newRow("a start that fails inside a match") << false << QByteArray("aaab aabab") << "aab"
                                                            << Spans{{1, 4}, {5, 8}};
        QTest::newRow("blanks first and last")
            << false << QByteArray("x\t  0A  y 0A\t") << " 0a " << Spans{{1, 8}, {9, 13}};
        QTest::newRow("blanks before a character cut short at the end")
            << true << QByteArray("0A  \xE4\xB8") << "0a " << Spans{{0, 4}};
        const QByteArray xs(5000, 'x');
        QTest::newRow("far apart, the first letter in either case")
            << false << xs + "\r\n Status" + xs + "\tSTATUS" << "status" << Spans{{5003, 5009}, {10010, 10016}};
        QTest::newRow("right after blanks and stray bytes")
            << false << QByteArray("  \x80 \x81  ab") << "ab" << Spans{{7, 9}};
        const QByteArray as(5000, 'a');
        QTest::newRow("a long needle whose start recurs")
            << false << as + "b" + as << QString(2000, 'a') + "b" << Spans{{3000, 5001}};
    }
    void matches() {
        QFETCH(bool, utf8);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, needle);
        QFETCH(Spans, spans);
        const TextCodec &codec = utf8 ? Utf8Codec() : GbkCodec();
        const std::string_view all(bytes.constData(), std::size_t(bytes.size()));
        QCOMPARE(SpansOf(FindMatches(all, codec, needle)), spans);
        // The same, searched on as the bytes come one by one.
        TextSearch search(codec, needle);
        for (std::size_t n = 0; n <= all.size(); ++n) QVERIFY(search.Advance(all.substr(0, n)));
        QCOMPARE(SpansOf(search.Matches()), spans);
    }

    // Forward, backward and round, by every key, with the count beside the
    // field and each match selected where it can be seen.
    void keysWalkTheMatches() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        ByteView *view = rig.Display();
        Activate(form);
        QByteArray sent;
        for (int i = 0; i < 120; ++i) sent += "line " + QByteArray::number(i) + (i % 40 == 7 ? " Err\n" : " ok\n");
        form.T_AutoClear->click();  // more rows than 62
        rig.line.Send(sent);
        QTRY_COMPARE(rig.Lines(), 120);
        view->SyncNow();
        const QByteArray shown = rig.Shown();
        const std::size_t at[] = {std::size_t(shown.indexOf("Err")), std::size_t(shown.indexOf("Err", shown.indexOf("Err") + 1)),
                                  std::size_t(shown.lastIndexOf("Err"))};
        const QRect displayAt = view->geometry();
        view->setFocus();
        view->SetCursor(0);
        QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
        FindBar *bar = BarOf(form);
        QVERIFY(bar && bar->isVisible());
        QVERIFY(bar->Field()->hasFocus());
        // Over the display's bottom edge; the display stays where it is.
        QCOMPARE(view->geometry(), displayAt);
        QCOMPARE(bar->geometry().bottom(), view->contentsRect().bottom());
        QTest::keyClicks(bar->Field(), QStringLiteral("eRR"));
        const struct {
            Qt::Key key;
            Qt::KeyboardModifiers mods;
            int match;
        } steps[] = {{Qt::Key_unknown, {}, 0},          {Qt::Key_Return, {}, 1},
                     {Qt::Key_F3, {}, 2},               {Qt::Key_F3, {}, 0},
                     {Qt::Key_F3, Qt::ShiftModifier, 2}, {Qt::Key_Return, Qt::ShiftModifier, 1},
                     {Qt::Key_Enter, {}, 2}};
        for (const auto &step : steps) {
            if (step.key != Qt::Key_unknown) QTest::keyClick(bar->Field(), step.key, step.mods);
            const QString where = QStringLiteral("key %1, match %2").arg(step.key).arg(step.match + 1);
            QVERIFY2(std::min(view->CursorOffset(), view->AnchorOffset()) == at[step.match], qPrintable(where));
            QCOMPARE(Selected(view), QByteArray("Err"));
            QCOMPARE(bar->CountText(), QStringLiteral("%1/3").arg(step.match + 1));
            view->SyncNow();
            QVERIFY2(MatchInSight(view), qPrintable(where));
        }
        // F3 works from the display too.
        view->setFocus();
        QTest::keyClick(view, Qt::Key_F3);
        QCOMPARE(bar->CountText(), QStringLiteral("1/3"));
        QTest::keyClicks(bar->Field(), QStringLiteral("x"));
        QCOMPARE(bar->CountText(), QStringLiteral("0/0"));
        QTest::keyClick(bar->Field(), Qt::Key_Escape);
        QVERIFY(!bar->isVisible());
        QVERIFY(view->hasFocus());
        // The rows have the whole display again.
        QCOMPARE(view->viewport()->geometry(), view->contentsRect().adjusted(0, 0, -view->verticalScrollBar()->width(), 0));
    }

    void openedFromTheMenu() {
        ReceiveRig rig;
        QVERIFY(OpenMenuAt(rig.Display(), {QStringLiteral("查找(&F)...\tCtrl+F")}).found);
        QVERIFY(BarOf(*rig.form)->isVisible());
    }

    // In HEX the text shown is searched.
    void hexSearchedAsShown() {
        ReceiveRig rig;
        Activate(*rig.form);
        Choose(*rig.form, Hex);
        rig.line.Send("AT\r\nOK\r\n");
        QTRY_COMPARE(rig.Shown(), QByteArray("41  54  0D  0A  4F  4B  0D  0A  "));
        QTest::keyClick(rig.Display(), Qt::Key_F, Qt::ControlModifier);
        FindBar *bar = BarOf(*rig.form);
        QTest::keyClicks(bar->Field(), QStringLiteral("0d 0a"));
        QCOMPARE(bar->CountText(), QStringLiteral("1/2"));
        QCOMPARE(Selected(rig.Display()), QByteArray("0D  0A"));
        QTest::keyClick(bar->Field(), Qt::Key_F3);
        QCOMPARE(std::min(rig.Display()->CursorOffset(), rig.Display()->AnchorOffset()), std::size_t(24));
    }

    // New bytes neither scroll the match away nor change it; the count takes them in.
    void matchStaysWhileBytesStream_data() {
        QTest::addColumn<int>("matchLine");
        QTest::newRow("in the last row") << 99;
        QTest::newRow("far above the end") << 20;
    }
    void matchStaysWhileBytesStream() {
        QFETCH(int, matchLine);
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        ByteView *view = rig.Display();
        Activate(form);
        form.T_AutoClear->click();
        QByteArray sent;
        for (int i = 0; i < 100; ++i) sent += "line " + QByteArray::number(i) + (i == matchLine ? " ERR\n" : "\n");
        rig.line.Send(sent.chopped(1));
        QTRY_COMPARE(rig.Lines(), 100);
        view->SyncNow();
        view->setFocus();
        QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
        FindBar *bar = BarOf(form);
        QTest::keyClicks(bar->Field(), QStringLiteral("ERR"));
        QCOMPARE(bar->CountText(), QStringLiteral("1/1"));
        view->SyncNow();
        QVERIFY(MatchInSight(view));
        const int top = view->TopRow();
        const std::size_t from = view->AnchorOffset(), to = view->CursorOffset();
        for (int burst = 0; burst < 10; ++burst) {
            rig.line.Send(QByteArray("\nmore ERR ") + QByteArray::number(burst) + "\nand more");
            const int lines = rig.Lines();
            QVERIFY(WaitFor([&] { return rig.Lines() >= lines + 2; }));
            view->SyncNow();
            QCOMPARE(view->TopRow(), top);
        }
        QCOMPARE(view->AnchorOffset(), from);
        QCOMPARE(view->CursorOffset(), to);
        QTRY_COMPARE(bar->CountText(), QStringLiteral("1/11"));
        QTest::keyClick(bar->Field(), Qt::Key_Return);
        QCOMPARE(bar->CountText(), QStringLiteral("2/11"));
        view->SyncNow();
        QVERIFY(MatchInSight(view));
    }

    // A display far longer than a frame's search shows the match at once,
    // searched only as far as it, and the count once the rest is searched;
    // forward, backward and round either end, each with a needle anew.
    void longDisplayShowsTheMatchFirst() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        ByteView *view = rig.Display();
        form.T_AutoClear->click();
        QVERIFY(OpenMenuAt(view, {QStringLiteral("显示行数(&L)"), QStringLiteral("1000000(&M)")}).found);
        const QByteArray filler = QByteArray(99, '.') + "\n";
        const QByteArray sent =
            "Err A\n" + filler.repeated(50000) + "Err B\n" + filler.repeated(50000) + "Err C\n";
        rig.line.Send(sent);
        QTRY_COMPARE_WITH_TIMEOUT(rig.Shown().size(), sent.size() + sent.count('\n'), 60000);
        const QByteArray shown = rig.Shown();
        const std::size_t at[] = {0, std::size_t(shown.indexOf("Err B")), std::size_t(shown.indexOf("Err C"))};
        Activate(form);
        view->setFocus();
        QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
        FindBar *bar = BarOf(form);
        QVERIFY(bar && bar->isVisible());
        const struct {
            std::size_t caret;
            const char *needle;
            Qt::KeyboardModifiers back;  // Shift+Enter after the needle
            int match;
        } steps[] = {{0, "err", {}, 0},
                     {at[1] - 1, "eRr", {}, 1},
                     {at[2], "erR", Qt::ShiftModifier, 1},
                     {0, "ERr", Qt::ShiftModifier, 2},
                     {std::size_t(shown.size()), "ERR", {}, 0}};
        for (const auto &step : steps) {
            const QString where = QStringLiteral("needle %1").arg(step.needle);
            view->SetCursor(step.caret);
            bar->Field()->selectAll();
            QTest::keyClicks(bar->Field(), QString::fromLatin1(step.needle));
            if (step.back) QTest::keyClick(bar->Field(), Qt::Key_Return, step.back);
            QVERIFY2(std::min(view->CursorOffset(), view->AnchorOffset()) == at[step.match], qPrintable(where));
            QCOMPARE(Selected(view), QByteArray("Err"));
            QTRY_COMPARE(bar->CountText(), QStringLiteral("%1/3").arg(step.match + 1));
        }
    }

    // A display that starts again (auto-clear) is counted afresh, not on
    // from where the count stopped.
    void countFollowsADisplayThatStartsAgain() {
        ReceiveRig rig;
        Activate(*rig.form);
        QTest::keyClick(rig.Display(), Qt::Key_F, Qt::ControlModifier);
        FindBar *bar = BarOf(*rig.form);
        QTest::keyClicks(bar->Field(), QStringLiteral("err"));
        QCOMPARE(bar->CountText(), QStringLiteral("0/0"));
        for (int burst = 0; burst < 8; ++burst) {
            QByteArray sent;
            for (int i = 0; i < 20; ++i) sent += "line " + QByteArray::number(i) + (i % 3 ? " ok\n" : " ERR\n");
            const QByteArray end = "end " + QByteArray::number(burst);
            rig.line.Send(sent + end + "\n");
            QTRY_VERIFY(rig.Shown().contains(end + "\r\n"));
            QTRY_COMPARE(bar->CountText(), QStringLiteral("0/%1").arg(rig.Shown().count("ERR")));
        }
    }
};

QTEST_MAIN(FindBarTest)
#include "tst_find_bar.moc"
