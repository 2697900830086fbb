// SPDX-License-Identifier: MIT
// Characters that no installed font has, and bytes that read as any
// character at all: the view draws them as Qt draws them, and never falls
// over. Runs in the Windows build too, where fonts are fewer.
#include "DrawnAsQt.h"
#include "text/TextCodec.h"
#include "view/ByteView.h"

#include <QFontMetricsF>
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
};

QTEST_MAIN(ViewGlyphsTest)
#include "tst_view_glyphs.moc"
