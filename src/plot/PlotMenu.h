// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <span>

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
    // One sample to the window if it is open; none opens for it. steadyNs
    // by the clock Feed's times come by.
    void AddSample(std::span<const double> values, qint64 steadyNs);

private:
    ByteView &display_;
    Options &options_;
    QPointer<PlotWindow> window_;
};
