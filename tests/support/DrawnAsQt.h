// SPDX-License-Identifier: MIT
#pragma once

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <cmath>

// Whether a view's viewport, holding only text in its first row, shows it
// pixel for pixel as QPainter::drawText draws it there.
inline bool DrawnAsQtDraws(QWidget *port, const QString &text) {
    port->repaint();
    const QImage shown = port->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage expected(shown.size(), QImage::Format_RGB32);
    expected.setDevicePixelRatio(shown.devicePixelRatio());
    expected.fill(port->palette().color(QPalette::Base));
    QPainter p(&expected);
    p.setFont(port->font());
    p.setPen(port->palette().color(QPalette::Text));
    p.drawText(QPointF(2, std::ceil(QFontMetricsF(port->font()).ascent())), text);
    p.end();
    return shown == expected;
}
