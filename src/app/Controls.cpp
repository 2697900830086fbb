// SPDX-License-Identifier: MIT
#include "app/Controls.h"

#include <QMouseEvent>
#include <QPainter>

namespace {
constexpr int kFrameMs = 16;
// A caption that keeps changing (the RX count takes a thousand notifications a
// second) is drawn at the display's pace while streaming: each draw is a flush
// of the window of its own.
constexpr int kStreamingMs = 40;
}

TPanel::TPanel(QWidget *parent, bool sunken) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | (sunken ? QFrame::Sunken : QFrame::Raised));
    setLineWidth(1);
}

void TPanel::SetCaption(const QString &caption) {
    if (caption == caption_) return;
    caption_ = caption;
    if (!repaint_.isActive())
        repaint_.start(drawn_.isValid() && drawn_.elapsed() < kStreamingMs ? kStreamingMs : kFrameMs, this);
}

void TPanel::timerEvent(QTimerEvent *event) {
    if (event->timerId() != repaint_.timerId()) return QFrame::timerEvent(event);
    repaint_.stop();
    drawn_.start();
    update();
}

void TPanel::paintEvent(QPaintEvent *event) {
    QFrame::paintEvent(event);
    if (caption_.isEmpty()) return;
    QPainter p(this);
    const QRect r = contentsRect();
    const int need = p.fontMetrics().horizontalAdvance(caption_);
    const int room = r.width() - 2;
    if (need <= room || room <= 0) {
        p.drawText(r, Qt::AlignCenter, caption_);
        return;
    }
    // A counter of ten digits is wider than its panel: narrow the text instead
    // of cutting digits off both ends, which would show a wrong number.
    p.translate(r.left() + 1, 0);
    p.scale(qreal(room) / need, 1);
    p.drawText(QRectF(0, r.top(), need, r.height()), Qt::AlignCenter, caption_);
}

void TPanel::mouseReleaseEvent(QMouseEvent *event) {
    QFrame::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

TShape::TShape(QWidget *parent) : QWidget(parent) {}

void TShape::SetFill(const QColor &fill) {
    if (fill == fill_) return;
    fill_ = fill;
    update();
}

void TShape::SetOutline(const QColor &outline) {
    outline_ = outline;
    update();
}

void TShape::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(outline_);
    p.setBrush(fill_);
    // A circle: the largest one centred in the rectangle.
    const int d = qMin(width(), height()) - 1;
    p.drawEllipse(QRectF((width() - d) / 2.0, (height() - d) / 2.0, d, d));
}
