// SPDX-License-Identifier: MIT
#include "CleanStart.h"
#include "PtyLine.h"
#include "TestPrompts.h"
#include "app/Application.h"
#include "view/ByteView.h"
#include "base/Controls.h"
#include "base/FormLook.h"
#include "base/TerminalState.h"
#include "app/Unit1.h"
#include "port/PortList.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTextLayout>

#include <cmath>
#include <memory>

namespace {

// The form's controls by their names on the form.
QWidget *Control(TForm1 &f, const QString &name) {
    // The table is rebuilt on each call because its pointers belong to the form passed in, and
    // each test works on a fresh one. The Form1 entry lets a row name the window itself as a
    // parent.
    const std::initializer_list<std::pair<const char *, QWidget *>> all = {
        {"Form1", &f},
        {"Panel1", f.Panel1},          {"Label1", f.Label1},           {"Label2", f.Label2},
        {"Label3", f.Label3},          {"Label4", f.Label4},           {"Label5", f.Label5},
        {"U_Status", f.U_Status},      {"U_Port", f.U_Port},           {"U_Bond", f.U_Bond},
        {"U_Check", f.U_Check},        {"U_Data", f.U_Data},           {"U_Stop", f.U_Stop},
        {"U_OPEN", f.U_OPEN},          {"Panel3", f.Panel3},           {"T_Clear", f.T_Clear},
        {"Panel4", f.Panel4},          {"Label6", f.Label6},           {"T_Stop", f.T_Stop},
        {"T_AutoClear", f.T_AutoClear}, {"Panel5", f.Panel5},          {"T_TypeSet", f.T_TypeSet},
        {"T_Type_Hex", f.T_Type_Hex},  {"T_Type_Dec", f.T_Type_Dec},   {"T_Save", f.T_Save},
        {"T_SaveAs", f.T_SaveAs},      {"DISPLAY", f.DISPLAY},         {"Panel2", f.Panel2},
        {"Panel6", f.Panel6},          {"Label8", f.Label8},           {"Label9", f.Label9},
        {"Panel8", f.Panel8},          {"Label7", f.Label7},           {"S_Clear", f.S_Clear},
        {"Auto_Send", f.Auto_Send},    {"Send_Button", f.Send_Button}, {"AutoSend_Time", f.AutoSend_Time},
        {"Dec_Send", f.Dec_Send},      {"PANEL7", f.PANEL7},           {"FrontShow", f.FrontShow},
        {"RXCount", f.RXCount},        {"TXCount", f.TXCount},         {"ClearTXRX", f.ClearTXRX},
        {"Open_Filse", f.Open_Filse},  {"Send_Files", f.Send_Files},   {"Label12", f.Label12},
        {"Label11", f.Label11},        {"Label10", f.Label10},         {"Close_Uart", f.Close_Uart},
        {"Send_Box", f.Send_Box},
    };
    // The match is exact and minds letter case: "PANEL7" is found, "Panel7" is not.
    for (const auto &[n, w] : all)
        if (name == QLatin1String(n)) return w;
    // qFatal ends the whole test program, so a mistyped name in a data row stops the run instead
    // of failing one row. It does not return, hence no return value after it.
    qFatal("no control named %s", qPrintable(name));
}

// The reverse of Control, used by tabOrder to turn focus widgets into names that read well in a
// failed comparison.
QString NameOf(TForm1 &f, QWidget *w) {
    // Each name is looked up again through Control, so a name added here must also be in Control's
    // table or the run stops.
    for (const char *n : {"U_Port", "U_Bond", "U_Check", "U_Data", "U_Stop", "U_OPEN", "T_Clear", "T_Stop",
                          "T_AutoClear", "T_Save", "T_TypeSet", "T_Type_Hex", "T_Type_Dec", "T_SaveAs", "DISPLAY",
                          "S_Clear", "Auto_Send", "Send_Button", "AutoSend_Time", "Dec_Send", "ClearTXRX",
                          "Send_Files", "Close_Uart", "Open_Filse", "Send_Box", "Form1"})
        if (Control(f, QString::fromLatin1(n)) == w) return QString::fromLatin1(n);
    // A widget outside the list gives its class name, and a null pointer, as when nothing has the
    // focus, gives "none". Neither ends the walk; both show up as a mismatch in the list of names.
    return w ? QString::fromLatin1(w->metaObject()->className()) : QStringLiteral("none");
}

// Where a control draws its caption, as its style lays it out.
QRect TextRect(QWidget *w) {
    // The result is in the control's own coordinates; captionsFit moves it into the parent's
    // before comparing.
    if (auto *b = qobject_cast<QAbstractButton *>(w)) {
        QStyleOptionButton opt;
        // initFrom copies the rectangle, font metrics and state of the button. Without the
        // rectangle the style would have nothing to divide up.
        opt.initFrom(b);
        opt.text = b->text();
        // Radio buttons and check boxes lose the width of their indicator here, and push buttons
        // their border. A button of any other class is measured as a check box.
        const QStyle::SubElement contents = qobject_cast<QPushButton *>(b)    ? QStyle::SE_PushButtonContents
                                            : qobject_cast<QRadioButton *>(b) ? QStyle::SE_RadioButtonContents
                                                                               : QStyle::SE_CheckBoxContents;
        return b->style()->subElementRect(contents, &opt, b);
    }
    // For a combo box the room for text is the edit field, without the drop-down arrow.
    if (auto *c = qobject_cast<QComboBox *>(w)) {
        QStyleOptionComboBox opt;
        opt.initFrom(c);
        // Styles may place the field differently for editable and fixed lists, so the option has
        // to say which one this is.
        opt.editable = c->isEditable();
        return c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
    }
    return w->contentsRect();
}

// A caption laid out as the painter draws it, fallback glyphs included.
QSize TextSize(const QFont &font, const QString &text) {
    // No line width is set, so the whole text stays on one line and its natural width can be
    // compared with the room there is. The line can be measured once endLayout has run.
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    // Fractions round up: a caption 38.2 pixels wide needs 39, so an overhang of part of a pixel
    // still counts.
    return {int(std::ceil(line.naturalTextWidth())), int(std::ceil(line.height()))};
}

}  // namespace

// Checks the main form's geometry, colours, fonts, captions, focus order and window behaviour
// against fixed values. Each test, and each data row of a test, gets its own form: Form() builds
// it on first use and cleanup() takes it down, so a caption changed or a window maximised in one
// row cannot affect the next.
class LayoutTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PtyLine> line_;
    // The order of these members matters: they are destroyed in reverse, so the form goes before
    // the prompts and the line, the same order as in cleanup().
    std::unique_ptr<TestPrompts> prompts_;
    std::unique_ptr<TForm1> form_;

    // A form after start-up, its COM1 at the far end of a line.
    TForm1 &Form() {
        // Built on demand and kept until cleanup(), so repeated calls within one test return the
        // same form. The line is attached and the prompts exist before the form's constructor
        // runs, so its start-up already finds them in place.
        if (!form_) {
            line_ = std::make_unique<PtyLine>();
            line_->Attach(1);
            prompts_ = std::make_unique<TestPrompts>();
            form_ = std::make_unique<TForm1>();
        }
        return *form_;
    }

private slots:
    void initTestCase() {
        // Runs once, before any form exists, so the substitutes are known when the first control
        // asks for its font.
        SubstituteFormFonts();
        CleanStart();
    }

    void cleanup() {
        // The form goes first, while the line and prompts it was started with still exist. The
        // shared terminal state is reset last, when no form is left to use it.
        form_.reset();
        prompts_.reset();
        line_.reset();
        ResetTerminalState();
    }

    // grow: which of x, y, width and height follow the window when it grows.
    void controls_data() {
        // The columns must stay in the order in which the row helper below streams its values, and
        // with the types that controls() fetches.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QString>("grow");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("hand");
        // Rectangles are in the parent's coordinates. An empty grow means that the control keeps
        // its place and size in its parent, an empty hint that it must have no tool tip. Hints go
        // through fromUtf8 because they hold Chinese text.
        const auto row = [](const char *name, const char *parent, QRect rect, const char *grow = "",
                            const char *hint = "", bool hand = false) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(parent) << rect
                                << QString::fromLatin1(grow) << QString::fromUtf8(hint) << hand;
        };
        // The areas fill the 687 x 428 window exactly: 129 + 558 across for Panel1 and DISPLAY,
        // 324 + 104 down to the foot of Panel2. A change to one rectangle therefore has to be
        // matched in its neighbours.
        row("Panel1", "Form1", {0, 0, 129, 324}, "h");
        row("Label1", "Panel1", {16, 16, 27, 13});
        row("Label2", "Panel1", {8, 40, 39, 13});
        row("Label3", "Panel1", {8, 64, 39, 13});
        row("Label4", "Panel1", {8, 88, 39, 13});
        row("Label5", "Panel1", {8, 112, 39, 13});
        row("U_Status", "Panel1", {14, 140, 25, 17});
        row("U_Port", "Panel1", {48, 8, 73, 21});
        row("U_Bond", "Panel1", {48, 32, 73, 21});
        row("U_Check", "Panel1", {48, 56, 73, 21});
        row("U_Data", "Panel1", {48, 80, 73, 21});
        row("U_Stop", "Panel1", {48, 104, 73, 21});
        row("U_OPEN", "Panel1", {48, 136, 73, 25});
        // Panel3 sits at the foot of Panel1, ending at 163 + 160 = 323, one pixel short of 324 for
        // the bevel. It moves down as Panel1 grows; the controls inside it have no letter because
        // they ride along.
        row("Panel3", "Panel1", {1, 163, 127, 160}, "y");
        row("T_Clear", "Panel3", {8, 8, 65, 25});
        row("Panel4", "Panel3", {80, 3, 49, 25});
        row("Label6", "Panel4", {8, 8, 39, 13});
        row("T_Stop", "Panel3", {8, 36, 65, 25});
        row("T_AutoClear", "Panel3", {12, 64, 73, 17}, "", "当文件长度超过62行时自动清空");
        row("Panel5", "Panel3", {0, 88, 129, 41});
        row("T_TypeSet", "Panel5", {12, 3, 73, 17}, "", "选中将以规范的格式显示,否则将按国标码显示");
        row("T_Type_Hex", "Panel5", {11, 21, 44, 17});
        row("T_Type_Dec", "Panel5", {75, 21, 113, 17}, "", "接收区以十进制规范格式显示,如收到12,将显示为012");
        row("T_Save", "Panel3", {8, 132, 49, 25});
        row("T_SaveAs", "Panel3", {67, 132, 54, 25});
        row("DISPLAY", "Form1", {129, 0, 558, 324}, "wh");
        row("Panel2", "Form1", {0, 324, 687, 104}, "yw");
        row("Panel6", "Panel2", {1, 1, 168, 75});
        row("Label8", "Panel6", {6, 57, 54, 13});
        row("Label9", "Panel6", {84, 57, 33, 13});
        row("Panel8", "Panel6", {120, 4, 49, 25});
        row("Label7", "Panel8", {2, 7, 39, 13});
        row("S_Clear", "Panel6", {8, 5, 73, 25});
        row("Auto_Send", "Panel6", {8, 33, 81, 17}, "", "自动发送数据");
        row("Send_Button", "Panel6", {117, 32, 49, 41});
        row("AutoSend_Time", "Panel6", {35, 52, 46, 21});
        row("Dec_Send", "Panel6", {64, 32, 49, 17}, "", "发送4bytes以内的数据,先发低位");
        // PANEL7 spans Panel2 between the bevels: 685 is 687 less one pixel on each side, and 76 +
        // 27 ends at 103 of 104.
        row("PANEL7", "Panel2", {1, 76, 685, 27}, "w");
        row("FrontShow", "PANEL7", {5, 7, 25, 17}, "", "选择是否总在最前", true);
        row("RXCount", "PANEL7", {36, 6, 77, 17});
        row("TXCount", "PANEL7", {114, 6, 79, 17});
        row("ClearTXRX", "PANEL7", {198, 5, 72, 20});
        row("Open_Filse", "PANEL7", {276, 5, 60, 20});
        row("Send_Files", "PANEL7", {342, 5, 60, 20});
        row("Label12", "PANEL7", {407, 8, 39, 13}, "", "点击获取联系方式", true);
        row("Label11", "PANEL7", {454, 8, 51, 13}, "", "点击进入升级网址", true);
        row("Label10", "PANEL7", {512, 8, 109, 13});
        row("Close_Uart", "PANEL7", {622, 5, 60, 20});
        row("Send_Box", "Panel2", {169, 1, 517, 75}, "w");
    }
    void controls() {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QRect, rect);
        QFETCH(QString, grow);
        QFETCH(QString, hint);
        QFETCH(bool, hand);
        TForm1 &form = Form();
        QWidget *w = Control(form, name);
        // The parent is checked before the geometry, since the expected rectangle has meaning only
        // within that parent.
        QCOMPARE(w->parentWidget(), Control(form, parent));
        QCOMPARE(w->toolTip(), hint);
        // The comparison works both ways: rows without the hand also fail if the control shows a
        // pointing hand.
        QCOMPARE(w->cursor().shape() == Qt::PointingHandCursor, hand);

        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The window size comes first, because the expected rectangles hold only at 687 x 428.
        QCOMPARE(form.size(), QSize(687, 428));
        QCOMPARE(w->geometry(), rect);

        // Maximised, the docked areas take what the window gained.
        form.showMaximized();
        // The window system may resize the window some time after the call, so this waits. Both
        // sides must have grown: with a gain of zero a wrong or absent letter in grow would go
        // unnoticed.
        QTRY_VERIFY(form.isMaximized() && form.width() > 687 && form.height() > 428);
        // Example: at 1920 x 1000 dw is 1233 and dh is 572. DISPLAY with "wh" becomes 1791 x 896
        // at the same corner, and Panel2 with "yw" moves to y 896 and becomes 1920 wide.
        const int dw = form.width() - 687, dh = form.height() - 428;
        QRect grown = rect;
        // x and y move the rectangle and keep its size; w and h stretch it and keep its top left
        // corner.
        if (grow.contains('x')) grown.translate(dw, 0);
        if (grow.contains('y')) grown.translate(0, dh);
        if (grow.contains('w')) grown.setWidth(rect.width() + dw);
        if (grow.contains('h')) grown.setHeight(rect.height() + dh);
        QCOMPARE(w->geometry(), grown);

        // Going back must give the first rectangle again, so that a round trip leaves no drift in
        // the docked areas.
        form.showNormal();
        QTRY_COMPARE(form.size(), QSize(687, 428));
        QCOMPARE(w->geometry(), rect);
    }

    // at: a point of the control where only its background shows.
    void colours_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QPoint>("at");
        // The expected frame shadow, or -1 for a control whose frame is not checked.
        QTest::addColumn<int>("bevel");
        const QColor sky(166, 202, 240), teal(0, 128, 128);
        const int raised = QFrame::Raised, sunken = QFrame::Sunken, none = -1;
        QTest::newRow("Panel1") << "Panel1" << sky << QPoint(3, 3) << raised;
        QTest::newRow("Panel3") << "Panel3" << sky << QPoint(3, 150) << raised;
        QTest::newRow("Panel4") << "Panel4" << teal << QPoint(3, 3) << sunken;
        QTest::newRow("Panel5") << "Panel5" << sky << QPoint(100, 5) << raised;
        QTest::newRow("Panel2") << "Panel2" << sky << QPoint(3, 3) << raised;
        QTest::newRow("Panel6") << "Panel6" << sky << QPoint(100, 3) << raised;
        QTest::newRow("Panel8") << "Panel8" << teal << QPoint(45, 3) << sunken;
        QTest::newRow("PANEL7") << "PANEL7" << sky << QPoint(3, 3) << raised;
        QTest::newRow("FrontShow") << "FrontShow" << QColor(128, 255, 255) << QPoint(2, 2) << raised;
        QTest::newRow("RXCount") << "RXCount" << sky << QPoint(3, 3) << sunken;
        QTest::newRow("TXCount") << "TXCount" << sky << QPoint(3, 3) << sunken;
        QTest::newRow("Label12 aqua") << "Label12" << QColor(0, 255, 255) << QPoint(37, 1) << none;
        QTest::newRow("Label11 yellow") << "Label11" << QColor(255, 255, 0) << QPoint(49, 1) << none;
        QTest::newRow("lamp lit") << "U_Status" << QColor(255, 0, 0) << QPoint(12, 8) << none;
        QTest::newRow("label on its panel") << "Label1" << sky << QPoint(1, 12) << none;
        QTest::newRow("check box on its panel") << "T_AutoClear" << sky << QPoint(70, 1) << none;
    }
    void colours() {
        QFETCH(QString, name);
        QFETCH(QColor, background);
        QFETCH(QPoint, at);
        QFETCH(int, bevel);
        TForm1 &form = Form();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QWidget *w = Control(form, name);
        const QImage shown = form.grab().toImage();
        // The point is carried through all parents into the form's picture. For Label12 (37, 1)
        // becomes (37 + 407 + 1, 1 + 8 + 76 + 324) = (445, 409). Grabbing the form rather than the
        // control also shows what the panels paint beneath a label or check box.
        QCOMPARE(shown.pixelColor(w->mapTo(&form, at)), background);
        // Rows with a bevel must name a QFrame, as the cast result is used directly.
        if (bevel != -1) {
            auto *frame = qobject_cast<QFrame *>(w);
            QCOMPARE(int(frame->frameShadow()), bevel);
            QCOMPARE(frame->frameShape(), QFrame::Panel);
            QCOMPARE(frame->lineWidth(), 1);
        }
    }

    void frontShowTextIsFuchsia() {
        TForm1 &form = Form();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QImage shown = form.FrontShow->grab().toImage();
        // Counts pixels that are mostly text. Against the background 128, 255, 255, a pixel three
        // quarters covered by fuchsia has a green of about 64 and counts; one a quarter covered
        // has about 191 and does not. The test on blue keeps dark pixels out.
        int fuchsia = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                // Anti-aliased glyphs blend with the light cyan: green drops only under text.
                if (shown.pixelColor(x, y).green() < 128 && shown.pixelColor(x, y).blue() > 200) ++fuchsia;
        // One pixel is enough, because the number depends on the font in use and its smoothing.
        QVERIFY(fuchsia > 0);
    }

    void fontIsTheDesignFont() {
        TForm1 &form = Form();
        // The casts give the list a single element type, which the compiler cannot deduce from
        // different widget classes.
        for (QWidget *w : {static_cast<QWidget *>(&form), static_cast<QWidget *>(form.Label1),
                           static_cast<QWidget *>(form.T_Clear), static_cast<QWidget *>(form.DISPLAY),
                           static_cast<QWidget *>(form.Send_Box), static_cast<QWidget *>(form.RXCount)}) {
            // font() gives the family asked for, which stays the same when another font stands in.
            // QFontInfo gives the font really used, so the pixel size is checked on that one.
            QCOMPARE(w->font().family(), QStringLiteral("MS Sans Serif"));
            QCOMPARE(QFontInfo(w->font()).pixelSize(), 11);
        }
        // Where the old font is missing, a sans-serif stands in, not whatever is first.
        const QString used = QFontInfo(form.font()).family();
        // The design font itself needs no further check. Any other family must be on its list of
        // substitutes, compared without regard to letter case.
        if (used != QLatin1String("MS Sans Serif"))
            QVERIFY2(QFont::substitutes(QStringLiteral("MS Sans Serif")).contains(used, Qt::CaseInsensitive),
                     qPrintable(used));
    }

    // Every caption, also those a control shows later, drawn whole in the form's font.
    void captionsFit_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");  // empty: the caption it has after start-up
        const auto row = [](const char *tag, const char *name, const char *text = "") {
            QTest::newRow(tag) << QString::fromLatin1(name) << QString::fromUtf8(text);
        };
        // These rows use the control's name as their tag and leave the text empty, so
        // captionsFit() reads the caption from the control.
        for (const char *name : {"Label1", "Label2", "Label3", "Label4", "Label5", "U_OPEN", "T_Clear", "Label6",
                                 "T_Stop", "T_AutoClear", "T_TypeSet", "T_Type_Hex", "T_Type_Dec", "T_Save",
                                 "T_SaveAs", "Label8", "Label9", "Label7", "S_Clear", "Auto_Send", "Send_Button",
                                 "Dec_Send", "FrontShow", "RXCount", "TXCount", "ClearTXRX", "Open_Filse",
                                 "Send_Files", "Label12", "Label11", "Label10", "Close_Uart"})
            row(name, name);
        row("U_OPEN closed", "U_OPEN", "打开串口");
        row("T_Stop paused", "T_Stop", "继续显示");
        row("FrontShow on top", "FrontShow", "OFF");
        // The counters are tried with their longest numbers. The minus sign makes the negative TX
        // text one character longer than the positive one, so it has a row of its own.
        row("RXCount at its largest", "RXCount", "RX:4294967295");
        row("TXCount at its largest", "TXCount", "TX:2147483647");
        row("TXCount negative", "TXCount", "TX:-2147483648");
        // For the lists the text is only measured against the edit field; the selection is not
        // changed.
        row("U_Port widest", "U_Port", "COM16");
        row("U_Bond widest", "U_Bond", "115200");
        row("U_Check widest", "U_Check", "SPACE");
    }
    void captionsFit() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        TForm1 &form = Form();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QWidget *w = Control(form, name);
        // Only labels, buttons and panels can supply a caption. A row for another kind of control,
        // such as a list, must give its text.
        if (text.isEmpty()) {
            if (auto *l = qobject_cast<QLabel *>(w)) text = l->text();
            else if (auto *b = qobject_cast<QAbstractButton *>(w)) text = b->text();
            else if (auto *p = qobject_cast<TPanel *>(w)) text = p->Caption();
        }
        // An empty text would need no width and pass without testing anything.
        QVERIFY(!text.isEmpty());
        if (auto *panel = qobject_cast<TPanel *>(w)) {
            // A panel narrows a caption too wide for it: its ink must stay clear of the bevel.
            panel->SetCaption(text);
            // grab() paints the panel at once, so the new caption is in the picture without
            // waiting for a paint event.
            const QImage shown = panel->grab().toImage();
            const QRect inside = panel->contentsRect();
            // Any pixel that differs from this colour counts as ink, the blended edges of glyphs
            // included. The bevel stays out because the scan keeps to contentsRect().
            const QColor background = panel->palette().color(QPalette::Window);
            // The start values lie past both ends, so a panel without any ink leaves right below
            // left and fails the first check.
            int left = shown.width(), right = -1;
            for (int y = inside.top(); y <= inside.bottom(); ++y)
                for (int x = inside.left(); x <= inside.right(); ++x)
                    if (shown.pixelColor(x, y) != background) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
            QVERIFY(right >= left);
            // Both comparisons are strict, so a column of background must remain on each side.
            // With a one-pixel bevel RXCount, 77 wide, has its inside at 1 to 75, and ink may
            // reach from 2 to 74.
            QVERIFY2(left > inside.left() && right < inside.right(),
                     qPrintable(QStringLiteral("\"%1\" inked from %2 to %3").arg(text).arg(left).arg(right)));
            return;
        }
        // Trailing blanks draw nothing; the rest must show, inside what the parent leaves visible.
        while (text.endsWith(' ')) text.chop(1);
        // From here on everything is in the parent's coordinates.
        const QRect inParent = TextRect(w).translated(w->pos());
        auto *frame = qobject_cast<QFrame *>(w->parentWidget());
        // A control may reach past its parent, which then cuts it off. T_Type_Dec starts at 75 and
        // is 113 wide, so it ends at 188 while Panel5 is 129 wide: only the part inside the
        // panel's bevel counts as room for its caption.
        const QRect visible = inParent & (frame ? frame->contentsRect() : w->parentWidget()->rect());
        const QSize need = TextSize(w->font(), text);
        // Sizes are compared, not positions: the text must be no larger than the visible area in
        // either direction.
        QVERIFY2(need.width() <= visible.width() && need.height() <= visible.height(),
                 qPrintable(QStringLiteral("\"%1\" needs %2 x %3, has %4 x %5")
                                .arg(text)
                                .arg(need.width())
                                .arg(need.height())
                                .arg(visible.width())
                                .arg(visible.height())));
    }

    // Tab goes through each panel's controls in the form's order; labels,
    // panels and disabled controls take no focus.
    void tabOrder() {
        TForm1 &form = Form();
        const QStringList expected = {
            "U_Port",   "U_Bond",      "U_Check",   "U_Data",        "U_Stop",    "U_OPEN",     "T_Clear",
            "T_Stop",   "T_AutoClear", "T_Save",    "T_TypeSet",     "T_Type_Hex", "T_Type_Dec", "T_SaveAs",
            "DISPLAY",  "S_Clear",     "Auto_Send", "Send_Button",   "AutoSend_Time", "Dec_Send", "ClearTXRX",
            "Send_Files", "Close_Uart", "Open_Filse", "Send_Box"};
        QStringList chain;
        QWidget *w = form.U_Port;
        do {
            // The focus chain holds every widget, so those that Tab does not reach are left out,
            // as are those that pass focus to a proxy and those in a window of their own. Whether
            // a control is enabled is not looked at here.
            if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() && w->window() == &form) chain << NameOf(form, w);
            // The chain is a ring, so the loop normally ends back at U_Port. The size limit stops
            // it one name past the expected list, which is enough for the comparison to fail and
            // show the extra name.
            w = w->nextInFocusChain();
        } while (w != form.U_Port && chain.size() <= expected.size());
        QCOMPARE(chain, expected);

        // The keys a user presses, from the first list to the display, and
        // through the send area; the display and the send box keep a tab for themselves.
        form.show();
        // Keyboard focus needs an active window; without one focusWidget() could be null and the
        // key would have no receiver.
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // Returns the starting control and one name for each Tab pressed, so 12 steps give 13
        // names. Each key goes to whatever has the focus at that moment, as it would for a user.
        const auto walk = [&](QWidget *from, int steps) {
            from->setFocus(Qt::TabFocusReason);
            QStringList seen{NameOf(form, QApplication::focusWidget())};
            for (int i = 0; i < steps; ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                seen << NameOf(form, QApplication::focusWidget());
            }
            return seen;
        };
        // T_Type_Hex and T_Type_Dec are in the chain above but not in this walk, and neither is
        // Send_Files in the next: the real key steps over controls that cannot take focus after
        // start-up.
        QCOMPARE(walk(form.U_Port, 12), (QStringList{"U_Port", "U_Bond", "U_Check", "U_Data", "U_Stop", "U_OPEN",
                                                     "T_Clear", "T_Stop", "T_AutoClear", "T_Save", "T_TypeSet",
                                                     "T_SaveAs", "DISPLAY"}));
        QCOMPARE(walk(form.S_Clear, 8), (QStringList{"S_Clear", "Auto_Send", "Send_Button", "AutoSend_Time",
                                                     "Dec_Send", "ClearTXRX", "Close_Uart", "Open_Filse",
                                                     "Send_Box"}));
    }

    void centredWhenFirstShown() {
        TForm1 &form = Form();
        QCOMPARE(form.size(), QSize(687, 428));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The available area leaves out task bars and the like, and the frame includes the title
        // bar, so the window is centred as the user sees it.
        const QPoint centre = form.screen()->availableGeometry().center();
        const QPoint at = form.frameGeometry().center();
        // The two offsets are added up, so one pixel of rounding on one axis passes, but one pixel
        // on both gives 2 and fails.
        QVERIFY2((at - centre).manhattanLength() <= 1, qPrintable(QStringLiteral("%1,%2").arg(at.x()).arg(at.y())));
        // Later it stays where it was left.
        form.move(10, 20);
        // Hiding and showing again must not run the centring a second time, which would undo the
        // move.
        form.hide();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTRY_COMPARE(form.pos(), QPoint(10, 20));
    }

    void windowHasItsBoxes() {
        TForm1 &form = Form();
        const Qt::WindowFlags flags = form.windowFlags();
        for (Qt::WindowType f : {Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint,
                                 Qt::WindowCloseButtonHint, Qt::WindowTitleHint})
            QVERIFY(flags.testFlag(f));
        // A fixed size would take the maximise box away.
        QVERIFY(form.maximumSize() != form.minimumSize());
    }

    // Long lines wrap at the width, so neither text area scrolls sideways.
    void textAreasWrap_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("DISPLAY") << "DISPLAY";
        QTest::newRow("Send_Box") << "Send_Box";
    }
    void textAreasWrap() {
        QFETCH(QString, name);
        TForm1 &form = Form();
        // Both text areas are reached through their common scroll area base; the check below stops
        // the test if a control is not one.
        auto *area = qobject_cast<QAbstractScrollArea *>(Control(form, name));
        QVERIFY(area);
        // A vertical bar that is always there also keeps the width for wrapping constant as the
        // text grows past the visible height.
        QCOMPARE(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }
};

// Supplies a main() with a QApplication, which the widgets need. The moc output is included below
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(LayoutTest)
#include "tst_layout.moc"
