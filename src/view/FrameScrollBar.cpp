// SPDX-License-Identifier: MIT
#include "view/FrameScrollBar.h"

#include <QGuiApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>
#include <cstring>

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
        QImage image((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        // Qt's raster engine hands a fill of 96 rows or more to its thread
        // pool and waits for it, waking up to a thread a core for a bar drawn
        // on most frames of a stream. Drawn in bands of fewer rows, each into
        // an image of its own, it stays on this thread.
        const int band = dpr == std::floor(dpr) ? kBandRows : image.height();
        QImage part(image.width(), std::min(band, image.height()), QImage::Format_ARGB32_Premultiplied);
        part.setDevicePixelRatio(dpr);
        for (int y = 0; y < image.height(); y += band) {
            part.fill(Qt::transparent);
            QPainter ip(&part);
            ip.translate(0, -y / dpr);
            style()->drawComplexControl(QStyle::CC_ScrollBar, &opt, &ip, this);
            ip.end();
            for (int row = 0; row < part.height() && y + row < image.height(); ++row)
                std::memcpy(image.scanLine(y + row), part.constScanLine(row), std::size_t(image.bytesPerLine()));
        }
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
