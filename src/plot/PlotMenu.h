// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>

class ByteView;
class Options;
class PlotWindow;
class QMenu;

// The display's 波形图 entry and the one plot window it opens. The window
// reads what arrives while it is open; closed, it is gone with its points.
class PlotMenu : public QObject {
    Q_OBJECT
public:
    // Names in the display's encoding, followed as it changes.
    PlotMenu(ByteView &display, Options &options, QObject *parent = nullptr);
    ~PlotMenu() override;

    void AddEntries(QMenu *menu);
    // Opens the window, or brings it to the front.
    void Open();
    bool IsOpen() const;
    PlotWindow *Window() const;
    void Feed(const QByteArray &bytes, qint64 steadyNs);

private:
    ByteView &display_;
    Options &options_;
    QPointer<PlotWindow> window_;
};
