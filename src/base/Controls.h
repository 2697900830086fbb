// SPDX-License-Identifier: MIT
#pragma once

#include "view/FrameClock.h"

#include <QColor>
#include <QFrame>
#include <QString>

// A panel: a one-pixel bevel, raised or sunken, and an optional caption
// centred in it. Also serves as a label or a button where the form wants one.
class TPanel : public QFrame {
    Q_OBJECT
public:
    explicit TPanel(QWidget *parent, bool sunken = false);

    QString Caption() const { return caption_; }
    void SetCaption(const QString &caption);

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QString caption_;
    // A caption changing a thousand times a second (the RX count) is drawn at
    // the window's next frame.
    FrameClient frames_;
    bool changed_ = false;
};

// A circle drawn in its rectangle: the status lamp.
class TShape : public QWidget {
    Q_OBJECT
public:
    explicit TShape(QWidget *parent);

    QColor Fill() const { return fill_; }
    void SetFill(const QColor &fill);
    void SetOutline(const QColor &outline);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor fill_ = Qt::white;
    QColor outline_ = Qt::black;
};
