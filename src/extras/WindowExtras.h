// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

class QWidget;

// Makes a label a link: a left click released over it emits clicked(), as a
// button's would; a press dragged off the label and released beside it does not.
class LinkClicks : public QObject {
    Q_OBJECT
public:
    explicit LinkClicks(QWidget *label);

signals:
    void clicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// Puts a window into the top-most band or back without moving or resizing it.
void SetStaysOnTop(QWidget *window, bool on);
