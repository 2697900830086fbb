// SPDX-License-Identifier: MIT
// Characters that no installed font has, and bytes that read as any
// character at all: the view draws them as Qt draws them, and never falls
// over. Runs in the Windows build too, where fonts are fewer.
#include "DrawnAsQt.h"
#include "text/TextCodec.h"
#include "view/ByteView.h"

#include <QFontMetricsF>
#include <QImage>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTest>

namespace {

// The view alone, sized as the main window's display.
struct View {
    ByteView view;
    View() {
        view.resize(558, 324);
        view.show();
        view.SetCodec(Utf8Codec());  // every character has its bytes
    }
    void Show(const QByteArray &bytes) {
        view.SetBytes(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        view.SyncNow();
    }
};

}  // namespace

class ViewGlyphsTest : public QObject {
    Q_OBJECT
private slots:
    // Qt draws its missing-glyph box for a character no font has; the view
    // draws what Qt draws, at the width it lays it out with.
    void drawnAsQtDrawsThem_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("no font has them: Syriac, Thaana") << QStringLiteral("\u0710\u0790");
        QTest::newRow("unassigned and noncharacters") << QString::fromUcs4(U"\u0378\uFFFE\uFFFF\U0002FFFF\U000E0080");
        QTest::newRow("marks and format characters alone") << QStringLiteral("\u0301\u200D\u200F\uFE0F\u2066");
        QTest::newRow("right to left") << QStringLiteral("\u05D0\u0627\u07C0");
        QTest::newRow("rare planes") << QString::fromUcs4(U"\U00010000\U0001D11E\U00016F00\U00030000\U000E0001");
        QTest::newRow("emoji") << QString::fromUcs4(U"\U0001F600\U0001F680");
    }
    void drawnAsQtDrawsThem() {
        QFETCH(QString, text);
        View v;
        QWidget *port = v.view.viewport();
        for (const char32_t u : text.toUcs4()) {
            const QString c = QString::fromUcs4(&u, 1);
            v.Show(c.toUtf8());
            QVERIFY2(DrawnAsQtDraws(port, c), qPrintable(QStringLiteral("U+%1 is not drawn as Qt draws it")
                                                       .arg(uint(u), 4, 16, QLatin1Char('0'))));
            QCOMPARE(v.view.RowWidth(0), QFontMetricsF(port->font()).horizontalAdvance(c));
        }
    }

    // Whatever arrives, every page of it paints: code points from across
    // every plane, and random bytes read in either encoding (a wrong baud
    // rate), where most characters lack a font.
    void anythingPaints_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8");
        QString sweep;
        for (char32_t u = 0x20; u <= 0x10FFFF; u += 0x3F)
            if (u < 0xD800 || u > 0xDFFF) sweep += QString::fromUcs4(&u, 1);
        QByteArray random(64 * 1024, Qt::Uninitialized);
        QRandomGenerator gen(20261225);
        for (char &c : random) c = char(gen.bounded(256));
        QTest::newRow("every plane") << sweep.toUtf8() << true;
        QTest::newRow("random bytes as UTF-8") << random << true;
        QTest::newRow("random bytes as GBK") << random << false;
    }
    void anythingPaints() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, utf8);
        View v;
        if (!utf8) v.view.SetCodec(GbkCodec());
        v.Show(bytes);
        QScrollBar *bar = v.view.verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        for (int at = bar->minimum();; at += bar->pageStep()) {
            bar->setValue(at);
            v.view.viewport()->repaint();
            if (at >= bar->maximum()) break;
        }
    }

    // Styled bytes: their colours per run, the selection over them, the
    // attributes drawn without moving a glyph.
    void stylesDrawn_data() {
        QTest::addColumn<int>("foreground");  // 0xRRGGBB, -1: the view's own
        QTest::addColumn<int>("background");
        QTest::addColumn<int>("attributes");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<QString>("shows");
        QTest::newRow("the view's own colours, given: as plain") << 0x000000 << 0xFFFFFF << 0 << false << "plain";
        QTest::newRow("foreground") << 0xB85C00 << -1 << 0 << false << "orange ink";
        QTest::newRow("background") << -1 << 0x00A000 << 0 << false << "green cells";
        QTest::newRow("inverse") << -1 << -1 << int(TextStyle::Inverse) << false << "text-coloured cells";
        QTest::newRow("selection over a background") << -1 << 0x00A000 << 0 << true << "highlight";
        QTest::newRow("bold") << -1 << -1 << int(TextStyle::Bold) << false << "other";
        QTest::newRow("italic") << -1 << -1 << int(TextStyle::Italic) << false << "other";
        QTest::newRow("underline") << -1 << -1 << int(TextStyle::Underline) << false << "other";
        QTest::newRow("strike") << -1 << -1 << int(TextStyle::Strike) << false << "other";
        QTest::newRow("faint") << -1 << -1 << int(TextStyle::Faint) << false << "other";
    }
    void stylesDrawn() {
        QFETCH(int, foreground);
        QFETCH(int, background);
        QFETCH(int, attributes);
        QFETCH(bool, selected);
        QFETCH(QString, shows);
        View v;
        QWidget *port = v.view.viewport();
        port->setPalette(QPalette(Qt::black, Qt::white, Qt::white, Qt::black, Qt::gray, Qt::black, Qt::white));
        v.view.setPalette(port->palette());
        const QString text = QStringLiteral("Hello, wide world");
        v.Show(text.toUtf8());
        const QImage plain = port->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const double width = v.view.RowWidth(0);
        TextStyle style;
        if (foreground >= 0) style.foreground = TextColour::Rgb(uint32_t(foreground));
        if (background >= 0) style.background = TextColour::Rgb(uint32_t(background));
        style.attributes = uint8_t(attributes);
        v.view.Model().SetStyle(0, v.view.Model().Size(), style);
        if (selected) v.view.SetCursor(v.view.Model().Size(), true);
        v.view.ContentChanged();
        v.view.SyncNow();
        QCOMPARE(v.view.RowWidth(0), width);
        port->repaint();
        const QImage shown = port->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int lineHeight = int(std::ceil(QFontMetricsF(port->font()).lineSpacing()));
        const QPoint inCell(2 + int(width / 2), 1);  // above the glyphs, inside the row's cells
        int orange = 0, grey = 0;
        for (int y = 0; y < lineHeight; ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QColor c = shown.pixelColor(x, y);
                if (c.red() - c.blue() > 80 && c.red() > c.green()) ++orange;
                if (c.red() == c.green() && c.green() == c.blue() && c.red() < 128) ++grey;
            }
        const QColor cell = shown.pixelColor(inCell);
        if (shows == "plain") QVERIFY(DrawnAsQtDraws(port, text));
        if (shows == "orange ink") QVERIFY(orange > 10 && grey == 0);
        if (shows == "green cells") {
            QCOMPARE(cell, QColor(0x00A000));
            QCOMPARE(shown.pixelColor(int(width) + 10, 1), QColor(Qt::white));  // past the run
        }
        if (shows == "text-coloured cells") QCOMPARE(cell, QColor(Qt::black));
        if (shows == "highlight") QCOMPARE(cell, port->palette().color(QPalette::Highlight));
        if (shows == "other") QVERIFY(shown != plain);
    }
};

QTEST_MAIN(ViewGlyphsTest)
#include "tst_view_glyphs.moc"
