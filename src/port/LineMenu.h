// SPDX-License-Identifier: MIT
#pragma once

#include "base/Options.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QMenu;
class QPoint;
class QWidget;
class TMSComm;

// The port column's context menu (custom baud rates, flow control, DTR and
// RTS, a break, the modem inputs) and the lamp's tooltip. The flow control
// and the DTR and RTS lines it sets are remembered in the options and put on
// the port when it is made.
class LineMenu : public QObject {
    Q_OBJECT
public:
    // column: where a right click opens the menu, except over its receive
    // area; lamp: whose tooltip reads the line. chooseRate opens the port at
    // a rate as choosing it in the rate list would; a failure it throws goes
    // on to the caller.
    LineMenu(TMSComm &comm, Options &options, QWidget *column, QWidget *receiveArea, QWidget *lamp,
             std::function<void(qint32)> chooseRate);
    ~LineMenu() override;

    void Show(const QPoint &globalPos);
    void CustomBaudClick();
    void FlowClick(int handshaking);
    void DTRClick(bool on);
    void RTSClick(bool on);
    void BreakClick();
    // The flow control and the lines, as the menu's entries set them.
    void SetLines(Options::Flow flow, bool dtr, bool rts);
    // Flow control for this run only, left out of the options.
    void SetRunFlow(Options::Flow flow);
    Options::Flow RunFlow() const;
    // Asks "COMn=device or URL" (nothing after "=" forgets the mapping).
    void PortMapClick();
    // The modem inputs, or why they cannot be read, in the user's words.
    QString ModemInputsText() const;
    // The lamp's tooltip: the modem inputs and a rate the driver rounded.
    QString LampTipText() const;

signals:
    // The menu is made and about to pop up: others add their entries.
    void menuAboutToShow(QMenu *menu);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TMSComm &comm_;
    Options &options_;
    QPointer<QWidget> column_, receiveArea_, lamp_;
    std::function<void(qint32)> chooseRate_;
};
