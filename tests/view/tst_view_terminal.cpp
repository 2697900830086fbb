// SPDX-License-Identifier: MIT
// The view as a terminal's screen: a grid of cells whatever font draws a
// character, a block cursor, and keys that go to the owner instead of
// editing. No serial line: runs in the Windows build too.
#include "text/TextCodec.h"
#include "view/ByteView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace {

constexpr int kMargin = 2;  // the view's, left of the first cell

// Cells of a character as a terminal counts them: East Asian wide ones take two.
int Columns(char32_t u) {
    if (u >= 0x300 && u <= 0x36F) return 0;  // combining marks
    const bool wide = (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3) ||
                      (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60) ||
                      (u >= 0xFFE0 && u <= 0xFFE6) || (u >= 0x20000 && u <= 0x3FFFD);
    return wide ? 2 : 1;
}

int Cells(const QString &text) {
    int cells = 0;
    for (const char32_t u : text.toUcs4()) cells += Columns(u);
    return cells;
}

QImage Grab(ByteView &view) {
    view.viewport()->repaint();
    return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The bounding box of the pixels that differ, and how many do.
QRect Difference(const QImage &a, const QImage &b, int *count = nullptr) {
    QRect box;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                box |= QRect(x, y, 1, 1);
                ++n;
            }
    if (count) *count = n;
    return box;
}

// A screen beside another focusable field, in a window of its own.
struct Screen {
    QWidget window;
    QLineEdit *other = new QLineEdit;
    ByteView *view = new ByteView;
    const TextCodec &codec;

    explicit Screen(const TextCodec &c = Utf8Codec()) : codec(c) {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(other);
        layout->addWidget(view);
        window.resize(600, 360);
        view->SetCodec(codec);
        view->SetCellGrid(QFontDatabase::systemFont(QFontDatabase::FixedFont), Columns);
        window.show();
    }
    bool Ready() {
        window.activateWindow();
        // Under Wine on a loaded machine the activation may take several seconds.
        return QTest::qWaitForWindowActive(&window, 30000);
    }
    void Show(const QString &text) {
        const QByteArray bytes = codec.FromText(text);
        view->SetBytes(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        view->SyncNow();
    }
    QByteArray Shown() const { return QByteArray::fromStdString(view->Model().Bytes()); }
    int Cell() const { return int(std::lround(QFontMetricsF(view->viewport()->font()).horizontalAdvance('0'))); }
    int LineHeight() const { return int(std::ceil(QFontMetricsF(view->viewport()->font()).lineSpacing())); }
    // The rectangle of cells [column, column + cells) of a row in sight.
    QRect CellRect(int row, int column, int cells) const {
        return QRect(kMargin + column * Cell(), (row - view->TopRow()) * LineHeight(), cells * Cell(), LineHeight());
    }
};

// What each entry of the view's context menu is, enabled or not, by caption.
QMap<QString, bool> MenuEntries(ByteView *view) {
    QMap<QString, bool> entries;
    QTimer::singleShot(0, view, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction *a : menu->actions())
            if (!a->isSeparator()) entries.insert(a->text(), a->isEnabled());
        menu->close();
    });
    const QPoint at(10, 10);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &click);
    return entries;
}

}  // namespace

class ViewTerminalTest : public QObject {
    Q_OBJECT
private slots:
    // Every character is drawn at the left edge of its cells, Latin from the
    // monospace font and ideographs from whatever face Qt falls back to, so
    // the columns of rows above and below line up.
    void gridRowsLineUp_data() {
        QTest::addColumn<bool>("gbk");
        QTest::addColumn<QStringList>("rows");
        const QStringList mixed{QStringLiteral("0123456789abcdef"), QStringLiteral("中文字符汉字显示"),
                                QStringLiteral("a中b文c字d符e汉f"), QStringLiteral("ＯＫ：全角，标点。"),
                                QStringLiteral("[ 12.5 ] 温度 = 23C")};
        QTest::newRow("latin and ideographs in UTF-8") << false << mixed;
        QTest::newRow("latin and ideographs in GBK") << true << mixed;
        QTest::newRow("box drawing and accents") << false
                                                 << QStringList{QStringLiteral("┌──┬──┐ éü"), QStringLiteral("│中│ab│ ÀÇ")};
    }
    void gridRowsLineUp() {
        QFETCH(bool, gbk);
        QFETCH(QStringList, rows);
        Screen s(gbk ? GbkCodec() : Utf8Codec());
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        s.Show(rows.join(QStringLiteral("\r\n")));
        QCOMPARE(s.view->Model().RowCount(), int(rows.size()));
        QImage expected(s.view->viewport()->size(), QImage::Format_RGB32);
        expected.fill(s.view->viewport()->palette().color(QPalette::Base));
        QPainter p(&expected);
        p.setFont(s.view->viewport()->font());
        p.setPen(s.view->viewport()->palette().color(QPalette::Text));
        const int ascent = int(std::ceil(QFontMetricsF(s.view->viewport()->font()).ascent()));
        for (int row = 0; row < rows.size(); ++row) {
            QCOMPARE(s.view->RowWidth(row), double(Cells(rows[row]) * s.Cell()));
            int column = 0;
            for (const char32_t u : rows[row].toUcs4()) {
                const QRect cell = s.CellRect(row, column, Columns(u));
                p.drawText(QPointF(cell.left(), cell.top() + ascent), QString::fromUcs4(&u, 1));
                column += Columns(u);
            }
        }
        p.end();
        const QImage shown = Grab(*s.view);
        QCOMPARE(Difference(shown, expected), QRect());
    }

    // The grid is the whole cells that fit: a row of as many cells as it has
    // columns stays one row, one more wraps; the scroll bar coming and going
    // and a bar over the bottom edge change nothing; a resize or another font
    // tells its new size.
    void gridSizeFitsTheView_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("the display's size") << QSize(558, 324);
        QTest::newRow("odd pixels") << QSize(317, 203);
        QTest::newRow("wide and low") << QSize(1200, 90);
    }
    void gridSizeFitsTheView() {
        QFETCH(QSize, size);
        Screen s;
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        QSignalSpy resized(s.view, &ByteView::gridResized);
        s.view->setMinimumSize(size);
        s.view->setMaximumSize(size);
        QTRY_COMPARE(s.view->size(), size);
        const QSize grid = s.view->GridSize();
        QTRY_VERIFY(!resized.isEmpty());
        QCOMPARE(resized.last(), (QVariantList{grid.height(), grid.width()}));
        QString full;
        for (int i = 0; Cells(full) < grid.width(); ++i)
            full += i % 3 == 1 && grid.width() - Cells(full) >= 2 ? QStringLiteral("中") : QStringLiteral("x");
        s.Show(full);
        QCOMPARE(s.view->Model().RowCount(), 1);
        s.Show(full + 'x');
        QCOMPARE(s.view->Model().RowCount(), 2);
        QCOMPARE(s.view->VisibleRows(), grid.height());
        QVERIFY(grid.height() * s.LineHeight() <= s.view->viewport()->height());
        QVERIFY((grid.height() + 1) * s.LineHeight() > s.view->viewport()->height());

        const int told = int(resized.size());
        const int width = s.view->viewport()->width();
        s.view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QTRY_VERIFY(s.view->viewport()->width() > width);
        QCOMPARE(s.view->GridSize(), grid);
        s.view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        QTRY_COMPARE(s.view->viewport()->width(), width);
        QCOMPARE(resized.size(), told);
        // A find bar over the bottom rows leaves the far end's screen as it is.
        s.view->ReserveBottom(3 * s.LineHeight());
        QCOMPARE(s.view->GridSize(), grid);
        s.view->ReserveBottom(0);
        QCOMPARE(resized.size(), told);

        QFont larger = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        larger.setPointSizeF(larger.pointSizeF() * 2);
        s.view->SetCellGrid(larger, Columns);
        QCOMPARE(resized.size(), told + 1);
        QVERIFY(s.view->GridSize().width() < grid.width());
        QCOMPARE(resized.last(), (QVariantList{s.view->GridSize().height(), s.view->GridSize().width()}));
    }

    // Back to the view's own font and widths: rows wrap as before.
    void clearingTheGridRestoresTheFont() {
        ByteView plain;
        plain.resize(558, 324);
        Screen s;
        const QString text = QStringLiteral("中文 and Latin, ").repeated(20);
        s.Show(text);
        s.view->ClearCellGrid();
        QCOMPARE(s.view->GridSize(), QSize());
        plain.SetCodec(Utf8Codec());
        s.view->resize(plain.size());
        plain.show();
        const QByteArray bytes = text.toUtf8();
        plain.SetBytes(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        QTRY_COMPARE(s.view->viewport()->width(), plain.viewport()->width());
        QCOMPARE(s.view->viewport()->font(), plain.viewport()->font());
        QCOMPARE(s.view->Model().RowCount(), plain.Model().RowCount());
        QCOMPARE(s.view->RowWidth(0), plain.RowWidth(0));
    }

    // A block over the character at the offset, as wide as its cells, a cell
    // past the row's end; hollow without the focus; none on nullopt. The
    // caret does not show beside it.
    void terminalCursor_data() {
        QTest::addColumn<int>("offset");
        QTest::addColumn<bool>("focus");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("cells");
        // "ab中c\r\n0123" in UTF-8: 中 is bytes 2 to 4, the CR byte 6, the end 12.
        QTest::newRow("over a letter") << 1 << true << 0 << 1 << 1;
        QTest::newRow("over an ideograph") << 2 << true << 0 << 2 << 2;
        QTest::newRow("at the row's end") << 6 << true << 0 << 5 << 1;
        QTest::newRow("past the end of the content") << 12 << true << 1 << 4 << 1;
        QTest::newRow("hollow without the focus") << 2 << false << 0 << 2 << 2;
    }
    void terminalCursor() {
        QFETCH(int, offset);
        QFETCH(bool, focus);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(int, cells);
        Screen s;
        QVERIFY(s.Ready());
        s.Show(QStringLiteral("ab中c\r\n0123"));
        s.other->setFocus();
        const QImage plain = Grab(*s.view);
        if (focus) {
            s.view->setFocus();
            QVERIFY(s.view->hasFocus());
        }
        s.view->SetTerminalCursor(std::size_t(offset));
        int changed = 0;
        const QRect block = s.CellRect(s.view->TopRow() + row, column, cells);
        QCOMPARE(Difference(Grab(*s.view), plain, &changed), block);
        // Filled, the glyph inverted in it; hollow, an outline.
        const int area = block.width() * block.height();
        QVERIFY2(focus ? changed > area * 3 / 4 : changed < area / 2, qPrintable(QString::number(changed)));
        s.other->setFocus();
        s.view->SetTerminalCursor(std::nullopt);
        QCOMPARE(Difference(Grab(*s.view), plain), QRect());
    }

    // Moving the cursor repaints the row it leaves and the row it goes to.
    void cursorRepaintsItsRows() {
        Screen s;
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        QString text;
        for (int i = 0; i < 40; ++i) text += QStringLiteral("row %1\r\n").arg(i, 2, 10, QLatin1Char('0'));
        s.Show(text);
        const int top = s.view->TopRow();
        auto offsetOf = [](int row) { return std::size_t(row) * 8 + 2; };
        s.view->SetTerminalCursor(offsetOf(top + 2));
        Grab(*s.view);
        struct Painted : QObject {
            QRegion region;
            bool eventFilter(QObject *, QEvent *e) override {
                if (e->type() == QEvent::Paint) region += static_cast<QPaintEvent *>(e)->region();
                return false;
            }
        } painted;
        s.view->viewport()->installEventFilter(&painted);
        s.view->SetTerminalCursor(offsetOf(top + 7));
        QTRY_VERIFY(!painted.region.isEmpty());
        const int width = s.view->viewport()->width();
        const QRegion rows =
            QRegion(0, 2 * s.LineHeight(), width, s.LineHeight()) + QRegion(0, 7 * s.LineHeight(), width, s.LineHeight());
        QCOMPARE(painted.region - rows, QRegion());
        QVERIFY(painted.region.contains(QRect(s.CellRect(top + 2, 4, 1))));
        QVERIFY(painted.region.contains(QRect(s.CellRect(top + 7, 4, 1))));
    }

    // Every key goes to the owner, before the window's shortcuts and Qt's
    // standard ones and before Tab moves the focus; the content stays.
    void keysGoToTheOwner_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QString>("text");
        const Qt::KeyboardModifiers none, ctrl(Qt::ControlModifier);
        QTest::newRow("Tab") << int(Qt::Key_Tab) << none << QStringLiteral("\t");
        QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << Qt::KeyboardModifiers(Qt::ShiftModifier) << QString();
        QTest::newRow("Ctrl+C") << int(Qt::Key_C) << ctrl << QStringLiteral("\x03");
        QTest::newRow("Ctrl+A") << int(Qt::Key_A) << ctrl << QStringLiteral("\x01");
        QTest::newRow("Ctrl+F") << int(Qt::Key_F) << ctrl << QStringLiteral("\x06");
        QTest::newRow("Ctrl+V") << int(Qt::Key_V) << ctrl << QStringLiteral("\x16");
        QTest::newRow("Ctrl+Z") << int(Qt::Key_Z) << ctrl << QStringLiteral("\x1A");
        QTest::newRow("Ctrl+Space") << int(Qt::Key_Space) << ctrl << QStringLiteral(" ");
        QTest::newRow("Ctrl+[") << int(Qt::Key_BracketLeft) << ctrl << QStringLiteral("\x1B");
        QTest::newRow("Escape") << int(Qt::Key_Escape) << none << QStringLiteral("\x1B");
        QTest::newRow("Enter") << int(Qt::Key_Return) << none << QStringLiteral("\r");
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier)
                                      << QStringLiteral("\r");
        QTest::newRow("Backspace") << int(Qt::Key_Backspace) << none << QStringLiteral("\b");
        QTest::newRow("Delete") << int(Qt::Key_Delete) << none << QStringLiteral("\x7F");
        QTest::newRow("Up") << int(Qt::Key_Up) << none << QString();
        QTest::newRow("Page Down") << int(Qt::Key_PageDown) << none << QString();
        QTest::newRow("Ctrl+End") << int(Qt::Key_End) << ctrl << QString();
        QTest::newRow("F5") << int(Qt::Key_F5) << none << QString();
        QTest::newRow("a letter") << int(Qt::Key_A) << none << QStringLiteral("a");
    }
    void keysGoToTheOwner() {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, text);
        Screen s;
        QVERIFY(s.Ready());
        s.Show(QStringLiteral("prompt> 中文"));
        s.view->SetKeysToOwner(true);
        s.view->setFocus();
        s.view->SetCursor(3);
        // A shortcut of the window's on the same key, as the find bar's Ctrl+F is.
        QShortcut shortcut(QKeySequence(QKeyCombination(modifiers & ~Qt::KeypadModifier, Qt::Key(key))), &s.window);
        QSignalSpy stolen(&shortcut, &QShortcut::activated);
        QSignalSpy typed(s.view, &ByteView::keyTyped);
        QSignalSpy edited(s.view, &ByteView::edited);
        const QByteArray before = s.Shown();
        QTest::sendKeyEvent(QTest::Click, s.view, Qt::Key(key), text, modifiers);
        QCOMPARE(typed.size(), 1);
        QCOMPARE(typed[0][0].toInt(), key);
        QCOMPARE(typed[0][1].value<Qt::KeyboardModifiers>(), modifiers);
        QCOMPARE(typed[0][2].toString(), text);
        QCOMPARE(stolen.size(), 0);
        QVERIFY(s.view->hasFocus());
        QCOMPARE(s.Shown(), before);
        QCOMPARE(edited.size(), 0);
        QCOMPARE(s.view->CursorOffset(), std::size_t(3));
        QCOMPARE(s.view->AnchorOffset(), std::size_t(3));
    }

    // Ctrl+Shift+C copies the selection; Ctrl+Shift+V hands the clipboard's
    // text to the owner. Neither is a key for the far end.
    void copyAndPasteKeys() {
        Screen s;
        QVERIFY(s.Ready());
        s.Show(QStringLiteral("hello 中文"));
        s.view->SetKeysToOwner(true);
        s.view->setFocus();
        QSignalSpy typed(s.view, &ByteView::keyTyped);
        QSignalSpy pasted(s.view, &ByteView::pasteRequested);
        QGuiApplication::clipboard()->clear();
        s.view->SetCursor(6);
        s.view->SetCursor(s.view->Model().Size(), true);
        QTest::keyClick(s.view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("中文"));
        QGuiApplication::clipboard()->setText(QStringLiteral("ls -l\n中"));
        const QByteArray before = s.Shown();
        QTest::keyClick(s.view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(pasted.size(), 1);
        QCOMPARE(pasted[0][0].toString(), QStringLiteral("ls -l\n中"));
        QCOMPARE(s.Shown(), before);
        QCOMPARE(typed.size(), 0);
    }

    // An input method's text goes to the owner as it is committed.
    void inputMethodTextGoesToTheOwner() {
        Screen s;
        QVERIFY(s.Ready());
        s.view->SetKeysToOwner(true);
        s.view->setFocus();
        QSignalSpy typed(s.view, &ByteView::keyTyped);
        QInputMethodEvent composing(QStringLiteral("zhong"), {});
        QApplication::sendEvent(s.view, &composing);
        QCOMPARE(typed.size(), 0);
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("中文"));
        QApplication::sendEvent(s.view, &commit);
        QCOMPARE(typed.size(), 1);
        QCOMPARE(typed[0], (QVariantList{0, QVariant::fromValue(Qt::KeyboardModifiers()), QStringLiteral("中文")}));
        QVERIFY(s.view->Model().Empty());
    }

    // With the keys the owner's, the editing entries are off; copying,
    // selecting all and what the owner adds stay.
    void contextMenuEntries_data() {
        QTest::addColumn<bool>("toOwner");
        QTest::newRow("editing") << false;
        QTest::newRow("keys to the owner") << true;
    }
    void contextMenuEntries() {
        QFETCH(bool, toOwner);
        Screen s;
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        s.Show(QStringLiteral("some text"));
        s.view->SetKeysToOwner(toOwner);
        s.view->SetCursor(0);
        s.view->SetCursor(4, true);
        QGuiApplication::clipboard()->setText(QStringLiteral("x"));
        connect(s.view, &ByteView::menuAboutToShow, this, [](QMenu *menu) { menu->addAction(QStringLiteral("own")); });
        const QMap<QString, bool> entries = MenuEntries(s.view);
        const QMap<QString, bool> expected{{QStringLiteral("剪切(&T)"), !toOwner}, {QStringLiteral("复制(&C)"), true},
                                           {QStringLiteral("粘贴(&P)"), !toOwner}, {QStringLiteral("删除(&D)"), !toOwner},
                                           {QStringLiteral("全选(&A)"), true},     {QStringLiteral("own"), true}};
        QCOMPARE(entries, expected);
    }

    // The mouse selects as ever, and a click brings the focus to the view
    // and keeps it there; keys go on to the owner after it.
    void mouseSelectsAndKeepsTheFocus() {
        Screen s;
        QVERIFY(s.Ready());
        s.Show(QStringLiteral("hello world"));
        s.view->SetKeysToOwner(true);
        s.view->SetTerminalCursor(s.view->Model().Size());
        s.other->setFocus();
        QWidget *port = s.view->viewport();
        const int y = s.LineHeight() / 2;
        QTest::mousePress(port, Qt::LeftButton, {}, QPoint(kMargin + 1, y));
        QMouseEvent drag(QEvent::MouseMove, QPointF(kMargin + 5 * s.Cell() + 1, y), port->mapToGlobal(QPointF(0, 0)),
                         Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(port, &drag);
        QTest::mouseRelease(port, Qt::LeftButton, {}, QPoint(kMargin + 5 * s.Cell() + 1, y));
        QVERIFY(s.view->hasFocus());
        QCOMPARE(s.view->SelectedText(), QStringLiteral("hello"));
        QTest::mouseClick(s.view->verticalScrollBar(), Qt::LeftButton);
        QVERIFY(s.view->hasFocus());
        QSignalSpy typed(s.view, &ByteView::keyTyped);
        QTest::keyClick(s.view, Qt::Key_Tab);
        QCOMPARE(typed.size(), 1);
        QVERIFY(s.view->hasFocus());
    }

    // A combining mark is drawn on its base's cell, as the pair drawn together.
    void combiningMarkOnItsBase_data() {
        QTest::addColumn<QString>("family");  // empty: the system's fixed font
        QTest::newRow("system fixed font") << QString();
        QTest::newRow("Liberation Mono, as 终端模式 draws") << QStringLiteral("Liberation Mono");
        // A face that places the mark by its base, as a fallback face may.
        QTest::newRow("Liberation Serif") << QStringLiteral("Liberation Serif");
    }
    void combiningMarkOnItsBase() {
        QFETCH(QString, family);
        Screen s;
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        if (!family.isEmpty()) {
            QFont f(family);
            f.setPixelSize(12);
            QVERIFY(QFontInfo(f).family() == family);
            s.view->SetCellGrid(f, Columns);
        }
        const QString text = QStringLiteral("cafe\u0301!");
        s.Show(text);
        QImage expected(s.view->viewport()->size(), QImage::Format_RGB32);
        expected.fill(s.view->viewport()->palette().color(QPalette::Base));
        QPainter p(&expected);
        p.setFont(s.view->viewport()->font());
        p.setPen(s.view->viewport()->palette().color(QPalette::Text));
        const int ascent = int(std::ceil(QFontMetricsF(s.view->viewport()->font()).ascent()));
        const QStringList cells{"c", "a", "f", QStringLiteral("e\u0301"), "!"};
        for (int column = 0; column < cells.size(); ++column) {
            const QRect cell = s.CellRect(0, column, 1);
            p.drawText(QPointF(cell.left(), cell.top() + ascent), cells[column]);
        }
        p.end();
        QCOMPARE(s.view->RowWidth(0), double(cells.size() * s.Cell()));
        QCOMPARE(Difference(Grab(*s.view), expected), QRect());
    }

    // While the keys are the owner's and it shows no cursor (a far end hid
    // it), the caret does not stand in for it.
    void noCaretWhileTheCursorIsHidden() {
        Screen s;
        QVERIFY(s.Ready());
        s.view->SetKeysToOwner(true);
        s.view->setFocus();
        QVERIFY(s.view->hasFocus());
        QImage empty(s.view->viewport()->size(), QImage::Format_RGB32);
        empty.fill(s.view->viewport()->palette().color(QPalette::Base));
        QCOMPARE(Difference(Grab(*s.view), empty), QRect());
    }

    // As in an X terminal: what is selected is the primary selection, a
    // middle click pastes it to the owner, Shift+Insert pastes the clipboard,
    // and the wheel over the view gives it the focus.
    void x11SelectionHabits() {
        Screen s;
        QVERIFY(s.Ready());
        s.Show(QStringLiteral("hello world"));
        s.view->SetKeysToOwner(true);
        QSignalSpy pasted(s.view, &ByteView::pasteRequested);
        QSignalSpy typed(s.view, &ByteView::keyTyped);
        QWidget *port = s.view->viewport();
        const int y = s.LineHeight() / 2;
        QTest::mousePress(port, Qt::LeftButton, {}, QPoint(kMargin + 6 * s.Cell() + 1, y));
        QMouseEvent drag(QEvent::MouseMove, QPointF(kMargin + 11 * s.Cell() - 1, y), port->mapToGlobal(QPointF(0, 0)),
                         Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(port, &drag);
        QVERIFY(s.view->Selecting());
        QTest::mouseRelease(port, Qt::LeftButton, {}, QPoint(kMargin + 11 * s.Cell() - 1, y));
        QVERIFY(!s.view->Selecting());
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (clipboard->supportsSelection()) QCOMPARE(clipboard->text(QClipboard::Selection), QStringLiteral("world"));
        clipboard->setText(QStringLiteral("from the clipboard"));
        QTest::mouseClick(port, Qt::MiddleButton, {}, QPoint(kMargin + 1, y));
        QCOMPARE(pasted.size(), 1);
        QCOMPARE(pasted[0][0].toString(), QStringLiteral("world"));
        QCOMPARE(s.view->SelectedText(), QStringLiteral("world"));  // the click moved nothing
        QTest::keyClick(s.view, Qt::Key_Insert, Qt::ShiftModifier);
        QCOMPARE(pasted.size(), 2);
        QCOMPARE(pasted[1][0].toString(), QStringLiteral("from the clipboard"));
        QCOMPARE(typed.size(), 0);
        s.other->setFocus();
        QWheelEvent wheel(QPointF(10, 10), port->mapToGlobal(QPointF(10, 10)), {}, QPoint(0, 120), Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(port, &wheel);
        QVERIFY(s.view->hasFocus());
    }

    // Off again, keys edit as before.
    void keysEditAgainWhenOff() {
        Screen s;
        QVERIFY(s.Ready());
        s.view->SetKeysToOwner(true);
        s.view->SetKeysToOwner(false);
        s.view->setFocus();
        QSignalSpy typed(s.view, &ByteView::keyTyped);
        QTest::keyClicks(s.view, "ab");
        QTest::keyClick(s.view, Qt::Key_Tab);
        QTest::keyClick(s.view, Qt::Key_Backspace);
        QTest::keyClick(s.view, Qt::Key_Return);
        QCOMPARE(s.Shown(), QByteArray("ab\r\n"));
        QCOMPARE(typed.size(), 0);
    }
};

QTEST_MAIN(ViewTerminalTest)
#include "tst_view_terminal.moc"
