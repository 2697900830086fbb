// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>

class QAbstractScrollArea;

// A small note in the bottom right corner of a text area's visible part
// (where a short command leaves the box empty), over the text and transparent
// to the mouse; hidden while it has no text.
class CornerNote : public QLabel {
public:
    explicit CornerNote(QAbstractScrollArea *area);
    void SetNote(const QString &text, bool applies);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Place();
    QWidget *viewport_;
};
