// SPDX-License-Identifier: MIT
// The display's scroll bar, drawn from kept images in bands: pixel for pixel
// what Qt's own scroll bar draws, whatever its length and handle.
#include "view/FrameScrollBar.h"

#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

namespace {

QImage Drawn(QScrollBar &bar, QSize size, int maximum, int value) {
    bar.setRange(0, maximum);
    bar.setPageStep(40);
    bar.setValue(value);
    bar.resize(size);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    bar.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

}  // namespace

class FrameScrollBarTest : public QObject {
    Q_OBJECT
private slots:
    void drawsAsQtDoes_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::newRow("shorter than a band") << QSize(17, 50) << 100 << 30;
        QTest::newRow("tall, handle at the top") << QSize(17, 601) << 4096 << 0;
        QTest::newRow("tall, handle across bands") << QSize(17, 601) << 300 << 150;
        QTest::newRow("tall, handle at the bottom") << QSize(17, 601) << 5000 << 5000;
        QTest::newRow("nothing to scroll") << QSize(17, 300) << 0 << 0;
    }
    void drawsAsQtDoes() {
        QFETCH(QSize, size);
        QFETCH(int, maximum);
        QFETCH(int, value);
        FrameScrollBar framed(Qt::Vertical);
        QScrollBar plain(Qt::Vertical);
        // Twice: the second draw comes from the kept image.
        for (int round = 0; round < 2; ++round)
            QCOMPARE(Drawn(framed, size, maximum, value), Drawn(plain, size, maximum, value));
    }
};

QTEST_MAIN(FrameScrollBarTest)
#include "tst_frame_scroll_bar.moc"
