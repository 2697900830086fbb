// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

class ByteView;
class Options;
class QMenu;
class ReceiveFormatter;

// The display's context menu entries for line stamps, frames and how many
// rows the display holds; what is chosen goes to the formatter and is
// remembered in the options.
class DisplayMenu : public QObject {
    Q_OBJECT
public:
    DisplayMenu(ByteView &display, ReceiveFormatter &formatter, Options &options, QObject *parent = nullptr);

    void AddEntries(QMenu *menu);
    void StampsClick(bool on);
    void FrameGapClick(int ms);
    void CustomFrameGapClick();
    void DisplayRowsClick(int rows);

private:
    ReceiveFormatter &formatter_;
    Options &options_;
};
