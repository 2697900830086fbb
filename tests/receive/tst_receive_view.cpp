// SPDX-License-Identifier: MIT
// The receive display as a user meets it: typing, editing, copying and
// pasting, and rows drawn as wide as the display counts them.
#include "CleanStart.h"
#include "ReceiveRig.h"
#include "DrawnAsQt.h"
#include "RowCheck.h"
#include "receive/DisplayFormat.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QMenu>
#include <QPushButton>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QSignalSpy>
#include <QTimer>

namespace {

// What a user does, one step per entry: "type:" letters, "key:" a named
// key, "ime:" text committed by an input method, "keytext:" a key event
// carrying text that no Latin key has.
void Act(QWidget *w, const QStringList &steps) {
    // The names a "key:" step may use. A name that is not listed fails the check below, so a new
    // key needs its entry here first.
    static const QHash<QString, Qt::Key> keys{
        {"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter}, {"Tab", Qt::Key_Tab},   {"Backspace", Qt::Key_Backspace},
        {"Delete", Qt::Key_Delete}, {"Left", Qt::Key_Left},   {"Right", Qt::Key_Right}, {"Home", Qt::Key_Home},
        {"End", Qt::Key_End},       {"Up", Qt::Key_Up},       {"Down", Qt::Key_Down},   {"C", Qt::Key_C},
        {"V", Qt::Key_V}};
    // Steps run in order on the same widget. A failed check in this loop returns from Act alone:
    // the test is marked failed, but its caller goes on with the lines after the call.
    for (const QString &step : steps) {
        // The kind ends at the first colon and the rest is the argument, so text may hold colons
        // itself: "type:a:b" types "a:b".
        const QString kind = step.section(':', 0, 0), arg = step.section(':', 1);
        if (kind == "type") {
            QTest::keyClicks(w, arg);
        } else if (kind == "key") {
            // The key's name is what follows the last plus sign; what stands before it is searched
            // for modifiers. "Shift+Ctrl+Home" gives Home with both, "Left" gives Left with none.
            const QString name = arg.section('+', -1);
            Qt::KeyboardModifiers mods;
            if (arg.contains("Shift+")) mods |= Qt::ShiftModifier;
            if (arg.contains("Ctrl+")) mods |= Qt::ControlModifier;
            QVERIFY2(keys.contains(name), qPrintable(step));
            QTest::keyClick(w, keys[name], mods);
        } else if (kind == "ime") {
            // Committed text comes in an event of its own, not as key presses, so one step can
            // bring several characters at once.
            QInputMethodEvent commit;
            commit.setCommitString(arg);
            QApplication::sendEvent(w, &commit);
        } else if (kind == "keytext") {
            // The key code says nothing here, so the view has to take the character from the
            // event's text.
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, arg, Qt::NoModifier);
        } else {
            QFAIL(qPrintable("unknown step " + step));
        }
    }
}

// What the display holds once these bytes have been received in text format.
QByteArray ShownFor(const QByteArray &received) {
    // The expected bytes come from the same formatter the display uses, run on a model of its own.
    // The last argument, false, turns auto-clear off, so this fits only input too short to make
    // the display start again.
    DisplayModel shown;
    ReceiveFormatter formatter;
    formatter.Feed(shown, reinterpret_cast<const uint8_t *>(received.constData()), std::size_t(received.size()),
                   SHOW_RAW, false);
    // Feed may end on the first byte of a two-byte character. The flush puts that byte into the
    // model too, as the display shows it when no second byte comes.
    formatter.FlushLead(shown, false);
    return QByteArray::fromStdString(shown.Bytes());
}

// A row's width as drawn, by the view's own font; a tab advances to the next
// stop, every eight average characters.
double DrawnWidth(const ByteView &view, const QString &row) {
    // Measured independently of the layout under test: only the viewport's font is taken from the
    // view, not the widths it worked out.
    const QFontMetricsF fm(view.viewport()->font());
    const double stop = 8 * fm.averageCharWidth();
    double x = 0;
    const QStringList runs = row.split('\t');
    // A tab stands between two runs, so none follows the last. With an average width of 6 the
    // stops are 48 apart: a run ending at 50 goes on at (floor(50 / 48) + 1) * 48 = 96. One ending
    // exactly at 48 also goes to 96, so a tab has some width wherever it stands.
    for (qsizetype i = 0; i < runs.size(); ++i) {
        x += fm.horizontalAdvance(runs[i]);
        if (i + 1 < runs.size()) x = (std::floor(x / stop) + 1) * stop;
    }
    return x;
}

// False for an empty string, which ends the trimming loop below when a row is nothing but blanks.
bool EndsInBlank(const QString &s) { return !s.isEmpty() && (s.back() == ' ' || s.back() == '\t'); }

// Every row drawn fits the width the display wraps at (blanks may hang past
// it, a lone character too wide may not help it), and a row that ends in
// neither a blank nor a line break could not have taken the next character.
QString RowsDifferFromWhatIsDrawn(const ByteView &view) {
    // Returns a description of the first row that breaks a rule, or an empty string when all rows
    // keep them. The rows come from the model, the widths from measuring their text again.
    const DisplayModel &m = view.Model();
    // The slack absorbs rounding in sums of fractional widths. It is given both ways: a row is too
    // wide only beyond wrap + 0.01, and ends early only if the next character would fit within
    // wrap - 0.01.
    const double wrap = m.WrapWidth(), slack = 0.01;
    for (int r = 0; r < m.RowCount(); ++r) {
        const QString row = view.RowText(r);
        QString ink = row;
        while (EndsInBlank(ink)) ink.chop(1);
        // Blanks at the end are left out of the width, as they may hang past the edge. The full
        // row is kept for the second check, where its end matters.
        const double width = DrawnWidth(view, ink);
        if (ink.size() > 1 && width > wrap + slack)
            return QStringLiteral("row %1 \"%2\" is %3 wide, past %4").arg(r).arg(row).arg(width).arg(wrap);
        // A row ending in a blank was broken between words and may be short; one ending in a line
        // feed is short by its content. What remains was broken inside a word and must be full.
        // The last row is ruled out first, so an empty one is not indexed at RowEnd - 1.
        if (r + 1 == m.RowCount() || EndsInBlank(row) || m.Bytes()[m.RowEnd(r) - 1] == '\n') continue;
        const QString next = view.RowText(r + 1);
        if (next.isEmpty()) continue;
        // Row and next character are measured as one string, so tabs and the font's own spacing
        // count as they would in the row. With a wrap of 100, a row of 94 and a next character of
        // 5 make 99 and are reported; with a character of 7 they make 101 and pass.
        const double wider = DrawnWidth(view, row + next[0]);
        if (wider <= wrap - slack)
            return QStringLiteral("row %1 \"%2\" ends early: with \"%3\" it is %4 wide, within %5")
                .arg(r)
                .arg(row)
                .arg(next[0])
                .arg(wider)
                .arg(wrap);
    }
    return {};
}

// Opens the display's context menu and picks an entry, as a right click would.
bool ChooseFromMenu(ByteView *view, const QString &entry) {
    bool found = false;
    // Set before the click is sent: found is read as soon as sendEvent returns, so the choice must
    // be made while the menu is open, inside that call. That is also why capturing found by
    // reference works.
    QTimer::singleShot(0, view, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu) return;
        // An entry that is there but disabled counts as not found, so a false result also tells a
        // test that the menu does not offer the action now.
        for (QAction *a : menu->actions())
            if (a->text() == entry && a->isEnabled()) {
                found = true;
                menu->setActiveAction(a);
                // Return on the active entry chooses it as a user would and closes the menu, hence
                // the return without a call to close.
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        // Without this, a menu lacking the entry would stay open and the sendEvent below would not
        // come back.
        menu->close();
    });
    const QPoint at(10, 10);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &click);
    return found;
}

// How many pixels of the display's row area are drawn in the text colour.
int InkedPixels(ByteView *view) {
    // Only pixels of exactly the text colour count; the blended edges of smoothed letters do not.
    // The number is therefore good for telling some text from none, not for measuring how much
    // there is. A caret could add to it, so the focus should be elsewhere.
    const QImage image = view->viewport()->grab().toImage();
    const QRgb text = view->palette().color(QPalette::Text).rgb();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) == text;
    return n;
}

// What the window shows of a widget now: its pixels in the window's backing
// store, where frames scroll and repaint only what changed.
QImage OnScreen(QWidget *w) {
    // Updates still waiting in the event queue are painted first; otherwise the picture would show
    // the state before them.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const QPoint at = w->mapTo(w->window(), QPoint(0, 0));
    // Reads the pixels already in the window, where grab() would paint the widget anew and hide a
    // missed repaint. The widget is found by its place in the top-level window. The common RGB32
    // format lets the images be compared with ==.
    return w->screen()
        ->grabWindow(w->window()->winId(), at.x(), at.y(), w->width(), w->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The display's rows as a full repaint of the same content draws them.
QImage Repainted(QWidget *w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// The scroll bar as the style draws it for the bar's present state.
QImage DrawnByStyle(const QScrollBar *bar) {
    // Copies the bar's range, value and steps by hand into the option a style draws from. No
    // sub-control is marked active, so the picture is of a bar nobody is pressing.
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.subControls = QStyle::SC_All;
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    opt.upsideDown = false;
    QImage image(bar->size(), QImage::Format_RGB32);
    // A new QImage holds undefined pixels, and a style need not paint the whole rectangle, so the
    // bar's background goes in first.
    image.fill(bar->palette().color(bar->backgroundRole()));
    QPainter p(&image);
    bar->style()->drawComplexControl(QStyle::CC_ScrollBar, &opt, &p, bar);
    return image;
}

// A macro and not a function, so that a failed check returns from the test itself. First the row
// breaks are compared with a layout made from scratch, then with the widths drawn; either could be
// wrong while the other holds.
#define VERIFY_ROWS_AS_DRAWN(view)                              \
    do {                                                        \
        VERIFY_ROWS_MATCH_FRESH_LAYOUT((view).Model());         \
        const QString drawn_ = RowsDifferFromWhatIsDrawn(view); \
        QVERIFY2(drawn_.isEmpty(), qPrintable(drawn_));         \
    } while (false)

}  // namespace

// Drives the display through a complete window and a line, and reads back its bytes, rows and
// pixels. Except for the GlyphWidths test, which needs no window, each test builds its own
// ReceiveRig, so no content or setting carries over in it. Received bytes come through the event
// loop and are waited for with QTRY_COMPARE or WaitFor; keys and menu choices take effect at once
// and are checked directly. SyncNow comes before checks on scrolling or pixels, which follow the
// content only with a frame.
class ReceiveViewTest : public QObject {
    Q_OBJECT
private slots:
    void init() { CleanStart(); }

    // Each row gives what is received first, what the user then does, and the whole content
    // afterwards, not just what was added.
    void typing_data() {
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("letters and blanks") << QByteArray() << QStringList{"type:ab c"} << QByteArray("ab c");
        QTest::newRow("enter makes CR LF")
            << QByteArray() << QStringList{"type:a", "key:Return", "type:b"} << QByteArray("a\r\nb");
        QTest::newRow("keypad enter makes CR LF") << QByteArray() << QStringList{"key:Enter"} << QByteArray("\r\n");
        QTest::newRow("tab inserts a tab")
            << QByteArray() << QStringList{"type:a", "key:Tab", "type:b"} << QByteArray("a\tb");
        QTest::newRow("chinese from the input method") << QByteArray() << QStringList{"ime:中文"} << GbkBytes("中文");
        QTest::newRow("chinese as key text")
            << QByteArray() << QStringList{"keytext:中", "keytext:文"} << GbkBytes("中文");
        QTest::newRow("backspace removes a whole chinese character")
            << QByteArray() << QStringList{"ime:中文", "key:Backspace"} << GbkBytes("中");
        // A typed Return puts in two bytes, CR and LF, and one Backspace takes out both.
        QTest::newRow("backspace removes a line break whole")
            << QByteArray() << QStringList{"type:a", "key:Return", "key:Backspace"} << QByteArray("a");
        QTest::newRow("left steps over a chinese character")
            << QByteArray() << QStringList{"ime:中文", "key:Left", "type:x"} << GbkBytes("中x文");
        QTest::newRow("delete removes the character after the caret")
            << QByteArray() << QStringList{"ime:中文", "key:Home", "key:Delete"} << GbkBytes("文");
        // Two steps left with Shift held select "cd", which the X then replaces.
        QTest::newRow("typing replaces the selection")
            << QByteArray() << QStringList{"type:abcd", "key:Shift+Left", "key:Shift+Left", "type:X"}
            << QByteArray("abX");
        // The caret goes from column 4 to 3 with Left, then Up keeps 3, so the A lands after three
        // letters of the first row.
        QTest::newRow("up keeps the column")
            << QByteArray() << QStringList{"type:xxxx", "key:Return", "type:xxxx", "key:Left", "key:Up", "type:A"}
            << QByteArray("xxxAx\r\nxxxx");
        // The length is given because the text holds a zero byte. The zero leaves D6 without a
        // partner and is not shown itself, so the display holds two bytes and Backspace takes the
        // second.
        QTest::newRow("backspace removes a stray byte alone")
            << QByteArray("A\xD6\0", 3) << QStringList{"key:Ctrl+End", "key:Backspace"} << QByteArray("A");
        // Unlike a typed line break: a received LF is shown as CR LF and a received CR stays as it
        // is, so "A\r\n" is held as "A\r\r\n". Backspace takes the last pair and leaves the
        // received CR.
        QTest::newRow("backspace after a received CR LF keeps the CR")
            << QByteArray("A\r\n") << QStringList{"key:Ctrl+End", "key:Backspace"} << QByteArray("A\r");
        // The content is "AB\r\nC" and the caret is still in its first row. End stops at offset 2,
        // before the CR, so the x does not split the pair.
        QTest::newRow("end stops before the line break")
            << QByteArray("AB\nC") << QStringList{"key:End", "type:x"} << QByteArray("ABx\r\nC");
        QTest::newRow("typing at the end continues received text")
            << QByteArray("AB") << QStringList{"key:Ctrl+End", "type:c"} << QByteArray("ABc");
        // The euro sign has the single byte 80 here. The emoji is two UTF-16 units but one
        // character, so it gives one question mark, not two.
        QTest::newRow("characters outside GBK become question marks")
            << QByteArray() << QStringList{"ime:a€😀b"} << QByteArray("a\x80?b");
    }
    void typing() {
        QFETCH(QByteArray, received);
        QFETCH(QStringList, steps);
        QFETCH(QByteArray, bytes);
        ReceiveRig rig;
        ByteView *view = rig.Display();
        rig.line.Send(received);
        // The received bytes must all be in before the first step. Any that came later would be
        // added behind the typed text and change the result.
        QTRY_COMPARE(rig.Shown(), ShownFor(received));
        // Made after the received bytes are shown, so what it counts comes from the steps alone.
        QSignalSpy edited(view, &ByteView::edited);
        view->setFocus();
        Act(view, steps);
        QCOMPARE(rig.Shown(), bytes);
        QVERIFY(edited.count() > 0);
        VERIFY_ROWS_AS_DRAWN(*view);
    }

    // The display clears itself on a tick; the next frame is up to 16 ms away,
    // and the user's next key may come first.
    void editingRightAfterTheDisplayClearedItself_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QByteArray>("bytes");
        // The caret, past the end of what is left, stands at its end.
        QTest::newRow("backspace") << QStringList{"key:Backspace"} << QByteArray();
        // The caret stands at offset 1, after the X. Left takes it to 0, so the a goes in front.
        QTest::newRow("left") << QStringList{"key:Left", "type:a"} << QByteArray("aX");
        // The caret is at the end, so there is nothing after it to delete.
        QTest::newRow("delete") << QStringList{"key:Delete"} << QByteArray("X");
        QTest::newRow("typing") << QStringList{"type:a"} << QByteArray("Xa");
        // The selection runs from the end of what is left to the start and covers just the X.
        // Pasting the copied X over it leaves the content as it was.
        QTest::newRow("copy the vanished selection")
            << QStringList{"key:Shift+Ctrl+Home", "key:Ctrl+C", "key:Ctrl+V"} << QByteArray("X");
    }
    void editingRightAfterTheDisplayClearedItself() {
        QFETCH(QStringList, steps);
        QFETCH(QByteArray, bytes);
        ReceiveRig rig;
        ByteView *view = rig.Display();
        // Keeps text from an earlier test from being pasted here, should the copy put nothing on
        // the clipboard.
        QGuiApplication::clipboard()->clear();
        rig.line.Send(QByteArray("L\n").repeated(62));
        QTRY_COMPARE(rig.Lines(), 62);
        view->setFocus();
        // Each row is held as three bytes, "L\r\n", so the caret now stands at 62 * 3 = 186. After
        // the display starts again only one byte is left, far before it.
        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        QTest::qWait(40);  // past the frame of the last bytes
        // It begins the 63rd row: the display starts again with it.
        rig.line.Send("X");
        // The steps must run before the next frame, while the view still has its old caret.
        // QTRY_COMPARE checks in steps that can be longer than the 16 ms until that frame.
        QVERIFY(WaitFor([&] { return rig.Shown() == "X"; }));
        Act(view, steps);
        QCOMPARE(rig.Shown(), bytes);
        VERIFY_ROWS_AS_DRAWN(*view);
    }

    // Received text goes to the end, wherever the caret is; typing goes to the caret.
    void typingAndReceivingMix() {
        ReceiveRig rig;
        ByteView *view = rig.Display();
        rig.line.Send("first\nsecond");
        QTRY_COMPARE(rig.Shown(), QByteArray("first\r\nsecond"));
        // Brings the view up to date with both rows before a click is turned into a place in the
        // text.
        view->SyncNow();
        // A click at the start of the second row puts the caret there.
        const QFontMetricsF fm(view->viewport()->font());
        // One and a half line heights down is the middle of the second row. The caret then stands
        // at 7, after the five letters of "first" and the two bytes of its line break.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(1, int(fm.lineSpacing() * 1.5)));
        QCOMPARE(view->CursorOffset(), std::size_t(7));
        QTest::keyClicks(view, ">");
        // The two bytes of one character come in separate writes and must still join. They go
        // behind the text although the caret is in the middle of it.
        rig.line.Send("!\xD6");
        rig.line.Send("\xD0");
        QTRY_COMPARE(rig.Shown(), QByteArray("first\r\n>second!") + GbkBytes("中"));
        // The caret stayed behind the first ">" while bytes were received, so the second one lands
        // next to it and not at the end.
        QTest::keyClicks(view, ">");
        QCOMPARE(rig.Shown(), QByteArray("first\r\n>>second!") + GbkBytes("中"));
    }

    // The content's bytes survive a copy and a paste, stray bytes and lone
    // CRs included; other programs get plain text with line feeds.
    void copyAndPasteKeepTheBytes() {
        ReceiveRig rig;
        ByteView *view = rig.Display();
        // D6 and FF are followed by 0x00, so each stays alone.
        static const char raw[] =
            "A\xD6\0 \x80"
            "C\rD\xFF\0\xD6\xD0\r\nend\x01";
        // The explicit length keeps the zero bytes inside the array and drops only the one that
        // ends the literal.
        rig.line.Send(QByteArray(raw, sizeof raw - 1));
        // The zeros are gone and the received LF has become CR LF, which leaves "\r\r\n" after the
        // character. The literal is split after \x80 because the C that follows would be read as
        // another hex digit.
        const QByteArray content = QByteArray(
            "A\xD6 \x80"
            "C\rD\xFF\xD6\xD0\r\r\nend\x01");
        QTRY_COMPARE(rig.Shown(), content);
        view->setFocus();
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        // Stray bytes have no certain form as plain text, so only the start, the Chinese character
        // and the line feed before "end" are checked.
        const QString plain = QGuiApplication::clipboard()->text();
        QVERIFY(plain.startsWith(QStringLiteral("A")));
        QVERIFY(plain.contains(QStringLiteral("中")) && plain.contains(QStringLiteral("\nend")));
        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(rig.Shown(), content + content);
        // Cut and paste back, in the middle.
        view->SetCursor(std::size_t(content.size()));
        // The second argument keeps the other end of the selection where the caret was. The first
        // of the two copies is selected, and cutting it leaves one.
        view->SetCursor(0, true);
        QTest::keyClick(view, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(rig.Shown(), content);
        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_Return);
        QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(rig.Shown(), content + "\r\n" + content);
    }

    void contextMenuEdits() {
        ReceiveRig rig;
        ByteView *view = rig.Display();
        // With an empty display there is nothing to copy, and the menu must not offer it.
        QVERIFY(!ChooseFromMenu(view, QStringLiteral("复制(&C)")));
        static const char raw[] = "ab\rc\xD6\0";
        rig.line.Send(QByteArray(raw, sizeof raw - 1));
        QTRY_COMPARE(rig.Shown(), QByteArray("ab\rc\xD6"));
        QVERIFY(ChooseFromMenu(view, QStringLiteral("全选(&A)")));
        QVERIFY(ChooseFromMenu(view, QStringLiteral("复制(&C)")));
        // Deleting must leave the clipboard alone: both pastes below still bring the bytes copied
        // before.
        QVERIFY(ChooseFromMenu(view, QStringLiteral("删除(&D)")));
        QVERIFY(rig.Shown().isEmpty());
        QVERIFY(ChooseFromMenu(view, QStringLiteral("粘贴(&P)")));
        QVERIFY(ChooseFromMenu(view, QStringLiteral("粘贴(&P)")));
        // The literal is split because the letters a and b are hex digits and would be taken into
        // the \xD6 escape.
        QCOMPARE(rig.Shown(), QByteArray("ab\rc\xD6"
                                         "ab\rc\xD6"));
        QVERIFY(ChooseFromMenu(view, QStringLiteral("全选(&A)")));
        QVERIFY(ChooseFromMenu(view, QStringLiteral("剪切(&T)")));
        QVERIFY(rig.Shown().isEmpty());
    }

    // What is drawn follows the content, also when the content shrinks
    // between two frames.
    void paintsWhatItHolds() {
        ReceiveRig rig;
        ByteView *view = rig.Display();
        // Takes the focus from the view so that no caret is counted among the text's pixels.
        rig.form->T_Clear->setFocus();
        QCOMPARE(InkedPixels(view), 0);
        // Sixty full rows and an unfinished one make 61, below the 63rd row at which the display
        // would start again.
        rig.line.Send(QByteArray("row of text\n").repeated(60) + GbkBytes("中文") + QByteArray("\xD6\0", 2));
        QTRY_COMPARE(rig.Lines(), 61);
        view->SyncNow();
        QVERIFY(InkedPixels(view) > 0);
        QTest::mouseClick(rig.form->T_Clear, Qt::LeftButton);
        // Paints at once, before SyncNow lets the view catch up: the content is already empty
        // while the last frame still had 61 rows.
        view->viewport()->repaint();
        view->SyncNow();
        QCOMPARE(InkedPixels(view), 0);
    }

    void pastedTextFromElsewhere_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        // A lone LF gets a CR, but a CR LF must not get a second one as it would when received
        // over the line.
        QTest::newRow("line feeds become CR LF") << QStringLiteral("a\nb") << QByteArray("a\r\nb");
        QTest::newRow("CR LF stays CR LF") << QStringLiteral("a\r\nb") << QByteArray("a\r\nb");
        QTest::newRow("chinese") << QStringLiteral("中文") << GbkBytes("中文");
    }
    void pastedTextFromElsewhere() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        ReceiveRig rig;
        ByteView *view = rig.Display();
        QGuiApplication::clipboard()->setText(text);
        view->setFocus();
        QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(rig.Shown(), bytes);
    }

    // Whatever the content, width or font, the rows the limits count are the
    // rows drawn, and each drawn row fits.
    void rowsAsDrawn_data() {
        QTest::addColumn<QByteArray>("received");
        QTest::newRow("prose") << QByteArray("The quick brown fox jumps over the lazy dog. ").repeated(30) + "\n" +
                                      QByteArray("Pack my box with five dozen liquor jugs.\n").repeated(10);
        QTest::newRow("long words") << QByteArray("Supercalifragilisticexpialidocious").repeated(40);
        QTest::newRow("chinese") << GbkBytes("串口调试助手，接收区显示数据。").repeated(30);
        QTest::newRow("chinese and ascii words") << GbkBytes("接收 RX 数据 data 发送 TX 计数 count ").repeated(30);
        QTest::newRow("hex text") << QByteArray("05  0C  FF  7E  ").repeated(100);
        QTest::newRow("tabs") << QByteArray("a\tbb\tccc\tdddd\teeeee\t").repeated(30);
        // Twelve bytes, counted by hand because two of them are zero. They put control bytes, a
        // lone high byte and unpaired lead bytes between letters.
        QTest::newRow("stray and control bytes") << QByteArray("x\x01y\x7Fz\x80\xD6\0 \xFF\0W", 12).repeated(100);
        QTest::newRow("CR before LF") << QByteArray("line\r\n").repeated(50);
        // The runs of blanks are wider than any of the sizes tried, so they hang past the edge;
        // the text after them must still start and break correctly.
        QTest::newRow("blanks wider than the display")
            << QByteArray("a") + QByteArray(600, ' ') + "b" + QByteArray(200, ' ') + "MMMMMMMM";
        QTest::newRow("narrow and wide letters") << QByteArray("iiiiiiiiiiWWWWWWWWWW.,;:mmmmm").repeated(40);
    }
    void rowsAsDrawn() {
        QFETCH(QByteArray, received);
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        ByteView *view = rig.Display();
        // Auto-clear is on at the start and would empty the display during the longer inputs. The
        // expected model is fed with it off too.
        QTest::mouseClick(form.T_AutoClear, Qt::LeftButton);
        DisplayModel expected;
        ReceiveFormatter formatter;
        formatter.Feed(expected, reinterpret_cast<const uint8_t *>(received.constData()), std::size_t(received.size()),
                       SHOW_RAW, false);
        rig.line.Send(received);
        QTRY_COMPARE_WITH_TIMEOUT(rig.Shown(), QByteArray::fromStdString(expected.Bytes()), 10000);
        VERIFY_ROWS_AS_DRAWN(*view);
        for (const QSize size : {QSize(900, 600), QSize(420, 300), QSize(170, 200), QSize(687, 428)}) {
            form.resize(size);
            // The rows are laid out for the new width only once the resize has been handled.
            QTRY_COMPARE(form.size(), size);
            // The rows use the display's width, inside its margins.
            const double wrap = view->Model().WrapWidth();
            // With a viewport 400 wide, the wrap width must be above 392 and at most 400. Rows
            // wrapped at an old width would fail here even if they agreed with each other.
            QVERIFY(wrap <= view->viewport()->width() && wrap > view->viewport()->width() - 8);
            VERIFY_ROWS_AS_DRAWN(*view);
        }
        QFont bigger = view->font();
        bigger.setPointSizeF(bigger.pointSizeF() * 1.7);
        // A new font makes all widths measured so far wrong, so the rows must be broken again
        // without any new bytes.
        view->setFont(bigger);
        VERIFY_ROWS_AS_DRAWN(*view);
        // Edits in the middle of a row and of a line.
        view->setFocus();
        view->SetCursor(view->Model().RowBegin(view->Model().RowCount() / 2) + 1);
        QTest::keyClicks(view, "inserted words here ");
        VERIFY_ROWS_AS_DRAWN(*view);
        // The first Backspace takes back the Return's line break as a whole, the second removes
        // the second ideograph, and a tab takes its place. The rows around the caret break anew
        // with each step.
        Act(view, {"ime:插入", "key:Return", "key:Backspace", "key:Backspace", "key:Tab"});
        VERIFY_ROWS_AS_DRAWN(*view);
        view->SetCursor(0);
        // Selects the first third of the content. Deleting it moves the start of all that follows.
        view->SetCursor(view->Model().Size() / 3, true);
        QTest::keyClick(view, Qt::Key_Delete);
        VERIFY_ROWS_AS_DRAWN(*view);
    }

    // Frames move what is drawn and paint only the rows that changed; what the
    // window shows must be what a full repaint draws, at every step.
    void repaintsOnlyWhatChangedYetShowsAll_data() {
        QTest::addColumn<bool>("autoClear");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("lines arrive and the rows scroll up")
            << false << QStringList{"lines:20", "lines:1", "lines:7", "lines:40", "lines:3"};
        // The words come without a line feed, so one row grows until its last word has to move to
        // a new row. What was drawn of that word must vanish from the old one.
        QTest::newRow("a growing row rewraps at its last blank")
            << false << QStringList{"lines:40", "words:3", "words:5", "words:9", "words:30", "lines:1"};
        QTest::newRow("a lone lead byte, then its pair")
            << false << QStringList{"lines:40", "hex:41D6", "hex:D0", "hex:D6", "hex:00"};
        // After 50 and 11 lines there are 61; the second of the next two begins the 63rd row, and
        // the display starts again with it.
        QTest::newRow("the display clears itself")
            << true << QStringList{"lines:50", "lines:11", "lines:2", "lines:30", "lines:60"};
        QTest::newRow("scrolled back while lines arrive")
            << false << QStringList{"lines:80", "scroll:10", "lines:5", "scroll:11", "scroll:40", "scroll:end", "lines:2"};
        QTest::newRow("an edit in a row in sight")
            << false << QStringList{"lines:60", "type:edited ", "lines:2", "type:中文 and more words to rewrap", "lines:1"};
        QTest::newRow("cleared, then lines again")
            << false << QStringList{"lines:70", "clear", "lines:4", "clear", "lines:45"};
        QTest::newRow("random bytes as text")
            << false << QStringList{"random:3000", "random:1", "random:500", "scroll:5", "random:2000"};
    }
    void repaintsOnlyWhatChangedYetShowsAll() {
        QFETCH(bool, autoClear);
        QFETCH(QStringList, steps);
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        ByteView *view = rig.Display();
        QScrollBar *bar = view->verticalScrollBar();
        // Clicks only when the box differs from what the row asks for, so this does not depend on
        // its start value.
        if (form.T_AutoClear->isChecked() != autoClear) QTest::mouseClick(form.T_AutoClear, Qt::LeftButton);
        form.T_Clear->setFocus();  // no caret blinking in the pictures
        int line = 0;
        // A fixed seed, so a failure comes back with the same bytes on the next run.
        uint32_t random = 7;
        for (const QString &step : steps) {
            const QString kind = step.section(':', 0, 0), arg = step.section(':', 1);
            QByteArray bytes;
            if (kind == "lines") {
                for (int i = 0; i < arg.toInt(); ++i, ++line)
                    bytes += "line " + QByteArray::number(line) + " " + QByteArray("of words ").repeated(line % 7) + "\n";
            } else if (kind == "words") {
                for (int i = 0; i < arg.toInt(); ++i) bytes += "word" + QByteArray::number(i) + " ";
            } else if (kind == "hex") {
                bytes = QByteArray::fromHex(arg.toLatin1());
            } else if (kind == "random") {
                for (int i = 0; i < arg.toInt(); ++i) {
                    random = random * 1103515245 + 12345;
                    // Bits 23 to 30 make the byte. The low bits of such a generator repeat after a
                    // short period.
                    bytes += char(random >> 23);
                }
            } else if (kind == "scroll") {
                bar->setValue(arg == "end" ? bar->maximum() : arg.toInt());
            } else if (kind == "type") {
                view->setFocus();
                // The fourth row in sight, two bytes in, so the edit changes rows that are already
                // drawn and need not scroll.
                view->SetCursor(view->Model().RowBegin(view->TopRow() + 3) + 2);
                Act(view, {"ime:" + arg});
                form.T_Clear->setFocus();
            } else if (kind == "clear") {
                QTest::mouseClick(form.T_Clear, Qt::LeftButton);
            } else {
                QFAIL(qPrintable("unknown step " + step));
            }
            if (!bytes.isEmpty()) {
                // Rows short enough that the limits count the same rows here.
                DisplayModel expected;
                // Starts from what the display holds now, as the new bytes are added to it. With
                // auto-clear on, the same rows are then dropped in both.
                expected.Assign(view->Model().Bytes());
                ReceiveFormatter formatter;
                formatter.Feed(expected, reinterpret_cast<const uint8_t *>(bytes.constData()), std::size_t(bytes.size()),
                               SHOW_RAW, autoClear);
                formatter.FlushLead(expected, autoClear);
                rig.line.Send(bytes);
                QTRY_COMPARE(rig.Shown(), QByteArray::fromStdString(expected.Bytes()));
            }
            view->SyncNow();
            // Read before the full repaint is made, so that drawing the second picture cannot
            // touch the first.
            const QImage shown = OnScreen(view->viewport());
            const QImage full = Repainted(view->viewport());
            // Both pictures are kept on a mismatch, as the message alone cannot say which rows are
            // stale.
            if (shown != full) {
                shown.save(QDir::temp().filePath("serovik-shown.png"));
                full.save(QDir::temp().filePath("serovik-repainted.png"));
                QFAIL(qPrintable("after " + step + ", the display differs from a full repaint (see serovik-*.png in "
                                 + QDir::tempPath() + ")"));
            }
            // The bar scrolls and resizes with the rows; a slider still drawn for the old range or
            // value shows up here.
            QVERIFY2(OnScreen(bar) == DrawnByStyle(bar), qPrintable("after " + step + ", a stale scroll bar"));
        }
        QVERIFY(line > 0 || steps.first().startsWith("random"));
    }

    // Every ideograph is laid out as wide as it is drawn, in the fonts the
    // program meets: its own face has no CJK, or all of it, or comes at another size.
    void ideographsAsWideAsDrawn_data() {
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("pixels");
        // The font system looks for these families when the first name is not found: letters then
        // come from the first substitute and ideographs from the second, which is the mixed case
        // wanted. The substitution is set for the whole program.
        QFont::insertSubstitutions(QStringLiteral("Serovik Test Sans"),
                                   {QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei")});
        // An empty family leaves the view's font as it is, and the pixel size is then not used.
        QTest::newRow("the default font") << QString() << 0;
        QTest::newRow("a sans-serif with a CJK fallback, 11 px") << QStringLiteral("Serovik Test Sans") << 11;
        QTest::newRow("a CJK face, 15 px") << QStringLiteral("WenQuanYi Micro Hei") << 15;
        QTest::newRow("a monospace face, 13 px") << QStringLiteral("DejaVu Sans Mono") << 13;
    }
    void ideographsAsWideAsDrawn() {
        QFETCH(QString, family);
        QFETCH(int, pixels);
        ReceiveRig rig;
        ByteView *view = rig.Display();
        if (!family.isEmpty()) {
            QFont font(family);
            font.setPixelSize(pixels);
            view->setFont(font);
        }
        QString all;
        for (char16_t u = GlyphWidths::kIdeographFirst; u <= GlyphWidths::kIdeographLast; ++u) {
            all += QChar(u);
            if (u % 37 == 0) all += QStringLiteral("i ");  // pens at fractions of a pixel too
        }
        // Set directly and not sent over the line: only the layout is tested, and auto-clear does
        // not come into it.
        view->SetText(all);
        view->SyncNow();
        const DisplayModel &m = view->Model();
        // Guards the loop below, which would pass without checking much if the text had been cut
        // short.
        QVERIFY(m.RowCount() > 100);
        for (int r = 0; r < m.RowCount(); ++r) {
            const QString row = view->RowText(r);
            // Compares the width the layout worked out with one measured from the whole row's
            // text. An error in a shared ideograph width would add up along the row.
            QVERIFY2(std::abs(view->RowWidth(r) - DrawnWidth(*view, row)) < 0.01,
                     qPrintable(QStringLiteral("row %1 \"%2\": laid out %3 wide, drawn %4")
                                    .arg(r)
                                    .arg(row)
                                    .arg(view->RowWidth(r))
                                    .arg(DrawnWidth(*view, row))));
        }
    }

    // A character the font's own face lacks is drawn from the face Qt falls
    // back to for it, with that face's glyph: as Qt itself draws it.
    void charactersDrawnAsQtDrawsThem_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("latin") << QStringLiteral("Az09");
        QTest::newRow("greek and cyrillic") << QStringLiteral("αβΩЖя");
        QTest::newRow("kana") << QStringLiteral("あア");
        QTest::newRow("box drawing") << QStringLiteral("┌─┐");
        QTest::newRow("full-width forms") << QStringLiteral("ＡＢ１２");
        QTest::newRow("cjk punctuation and symbols") << QStringLiteral("。、※①℃");
        QTest::newRow("ideographs") << QStringLiteral("中文显示");
        QTest::newRow("a mix") << QStringLiteral("温度=23.5℃ ┌あ");
        QTest::newRow("beyond GBK: emoji, symbols, rare ideographs") << QStringLiteral("😀🚀✅☃㐀𠀀");
    }
    void charactersDrawnAsQtDrawsThem() {
        QFETCH(QString, text);
        ReceiveRig rig;
        ByteView *view = rig.Display();
        rig.form->T_Clear->setFocus();  // no caret
        QWidget *port = view->viewport();
        view->SetCodec(Utf8Codec());  // every character has its bytes
        // Goes by code points, so a character of two UTF-16 units stays whole. Each is shown
        // alone, so its neighbours cannot influence the face chosen and a failure names the one at
        // fault.
        for (const char32_t u : text.toUcs4()) {
            const QString c = QString::fromUcs4(&u, 1);
            view->SetText(c);
            view->SyncNow();
            QVERIFY2(DrawnAsQtDraws(port, c), qPrintable(QStringLiteral("%1 (U+%2) is not drawn as Qt draws it")
                                                       .arg(c)
                                                       .arg(uint(u), 4, 16, QLatin1Char('0'))));
            // Matching pixels are not enough: the layout must also give the character the advance
            // Qt has for it, or what follows would stand in the wrong place.
            QCOMPARE(view->RowWidth(0), QFontMetricsF(port->font()).horizontalAdvance(c));
        }
    }

    // Ideographs share one advance only where the font gives them one.
    void ideographWidthsMeasuredWhereTheFontDisagrees_data() {
        QTest::addColumn<char16_t>("odd");         // an ideograph 13 px wide; the others are 12
        QTest::addColumn<char16_t>("otherFace");   // drawn by another font; 0: none
        QTest::addColumn<double>("shared");
        QTest::newRow("all alike") << char16_t(0) << char16_t(0) << 12.0;
        QTest::newRow("the first differs") << char16_t(0x4E00) << char16_t(0) << -1.0;
        QTest::newRow("the last differs") << char16_t(0x9FA5) << char16_t(0) << -1.0;
        QTest::newRow("one from another face") << char16_t(0) << char16_t(0x7000) << -1.0;
    }
    void ideographWidthsMeasuredWhereTheFontDisagrees() {
        QFETCH(char16_t, odd);
        QFETCH(char16_t, otherFace);
        QFETCH(double, shared);
        GlyphWidths widths;
        // Made-up measurements instead of a font: ASCII is 6 wide, the odd one 13, the rest 12.
        // The last function says whether a character comes from the font's own face. Zero matches
        // no ideograph, so it stands for "none" in both columns.
        widths.Reset([odd](char16_t u) { return u == odd ? 13.0 : u < 0x80 ? 6.0 : 12.0; }, 48,
                     [otherFace](char16_t u) { return u != otherFace; });
        // With 0x7000 from another face all widths are still 12, yet the answer must be -1: equal
        // measurements do not count when the face differs.
        QCOMPARE(widths.IdeographAdvance(), shared);
        // Without a shared advance the odd ideograph must keep its own 13 and not get the 12 of
        // the others.
        if (odd) QCOMPARE(widths.Of(odd), shared > 0 ? shared : 13.0);
        QCOMPARE(widths.Of(0x5000), 12.0);
        QCOMPARE(widths.Of(u'a'), 6.0);
    }

    // The view keeps the newest rows in sight until the user scrolls away.
    void followsTheEnd() {
        ReceiveRig rig;
        ByteView *view = rig.Display();
        // More rows than fit in sight, yet few enough that the two sent later, 52 in all, do not
        // make the display start again.
        rig.line.Send(QByteArray("row\n").repeated(50));
        QTRY_COMPARE(rig.Lines(), 50);
        view->SyncNow();
        QScrollBar *bar = view->verticalScrollBar();
        QCOMPARE(view->TopRow(), view->Model().RowCount() - view->VisibleRows());
        QCOMPARE(bar->value(), bar->maximum());
        // Moving the bar off its end stops the following. The next line is then added out of
        // sight, and row 3 must stay on top.
        bar->setValue(3);
        rig.line.Send("more\n");
        QTRY_COMPARE(rig.Lines(), 51);
        view->SyncNow();
        QCOMPARE(view->TopRow(), 3);
        // Back at the end, the view follows again without any other sign from the user.
        bar->setValue(bar->maximum());
        rig.line.Send("again\n");
        QTRY_COMPARE(rig.Lines(), 52);
        view->SyncNow();
        QCOMPARE(view->TopRow(), view->Model().RowCount() - view->VisibleRows());
        // Clearing shows the empty display from the top.
        QTest::mouseClick(rig.form->T_Clear, Qt::LeftButton);
        view->SyncNow();
        QCOMPARE(view->TopRow(), 0);
        // An empty display leaves nothing to scroll, so the range must shrink with the content and
        // not keep its old end.
        QCOMPARE(bar->maximum(), 0);
    }
};

// Makes the QApplication the widgets need and runs the private slots, with init before each test
// and each of its data rows.
QTEST_MAIN(ReceiveViewTest)
#include "tst_receive_view.moc"
