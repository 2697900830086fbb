// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

class ByteView;
class Options;
class QMenu;
class ReceiveFormatter;

// The display's context menu entries for line stamps and frames; what is
// chosen goes to the formatter and is remembered in the options.
class DisplayMenu : public QObject {
    Q_OBJECT
public:
    DisplayMenu(ByteView &display, ReceiveFormatter &formatter, Options &options, QObject *parent = nullptr);

    void AddEntries(QMenu *menu);
    void StampsClick(bool on);
    void FrameGapClick(int ms);
    void CustomFrameGapClick();

private:
    ReceiveFormatter &formatter_;
    Options &options_;
};
