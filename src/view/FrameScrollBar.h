// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QScrollBar>

#include <list>

// While bytes stream in, the bar's range changes every frame, and Qt repaints
// it each time. Its look depends only on the handle's place and a few states,
// and the style draws it with gradients (about half a millisecond a frame),
// so the last looks are kept as images.
class FrameScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    struct Look {
        QRect handle;
        QSize size;
        qreal dpr;
        int state;
        bool empty, atMin, atMax;
        qint64 palette;
        const QStyle *style;
        bool operator==(const Look &) const = default;
    };
    // Auto-clear cycles the handle through a few dozen lengths.
    static constexpr std::size_t kLooks = 48;
    // Rows of device pixels the bar is drawn in at a time (see paintEvent).
    static constexpr int kBandRows = 64;
    std::list<std::pair<Look, QImage>> looks_;
};
