// SPDX-License-Identifier: MIT
#include "app/FrameScrollBar.h"

#include <QGuiApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>

// Paints a resting scroll bar from a short list of ready-made images, so a look still in the list
// is copied rather than drawn again by the style. A Look gathers what the picture depends on, and
// looks_ holds the images with the most recently used in front. With the mouse over the bar or any
// button held, Qt paints directly and the list stays untouched.
void FrameScrollBar::paintEvent(QPaintEvent *e) {
    // Under the mouse, parts of the bar light up or press in: Qt draws those.
    if (underMouse() || QGuiApplication::mouseButtons() != Qt::NoButton) return QScrollBar::paintEvent(e);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    opt.subControls = QStyle::SC_All;
    opt.activeSubControls = QStyle::SC_None;
    const QRect handle = style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this);
    const qreal dpr = devicePixelRatio();
    const Look look{handle,
                    size(),
                    dpr,
                    int(opt.state),
                    opt.minimum == opt.maximum,
                    opt.sliderValue == opt.minimum,
                    opt.sliderValue == opt.maximum,
                    palette().cacheKey(),
                    style()};
    auto hit = std::find_if(looks_.begin(), looks_.end(), [&](const auto &l) { return l.first == look; });
    if (hit == looks_.end()) {
        // Measured in device pixels: a 16 by 200 bar at a ratio of 1.5 needs 24 by 300.
        QImage image((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        QPainter ip(&image);
        style()->drawComplexControl(QStyle::CC_ScrollBar, &opt, &ip, this);
        ip.end();
        // Hits move to the front, so the last entry has gone unused longest.
        if (looks_.size() >= kLooks) looks_.pop_back();
        looks_.emplace_front(look, std::move(image));
        hit = looks_.begin();
    } else if (hit != looks_.begin()) {
        looks_.splice(looks_.begin(), looks_, hit);
        hit = looks_.begin();
    }
    QPainter p(this);
    p.drawImage(0, 0, hit->second);
}
