// SPDX-License-Identifier: MIT
#include "base/Controls.h"

#include <QMouseEvent>
#include <QPainter>

TPanel::TPanel(QWidget *parent, bool sunken)
    : QFrame(parent), frames_(this, [this] {
          if (!changed_) return;
          changed_ = false;
          update();
      }) {
    setFrameStyle(QFrame::Panel | (sunken ? QFrame::Sunken : QFrame::Raised));
    setLineWidth(1);
}

void TPanel::SetCaption(const QString &caption) {
    if (caption == caption_) return;
    caption_ = caption;
    changed_ = true;
    frames_.Request();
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
