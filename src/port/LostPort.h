// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class DeviceWait;
class TMSComm;

// The box of a port that is missing, taken or gone.
inline const QString kPortMissing = QStringLiteral("该串口不存在或串口被占用!请检查...");
inline const QString kSystemError = QStringLiteral("系统错误");

// When the open port's device goes away (unplugged, far end closed): the port
// shows closed, one box says why, and a wait begins for the device to come
// back, at the path it was opened by or under its USB serial number, when the
// port opens again as its open button would.
class LostPort : public QObject {
public:
    // showClosed shows the lamp and the button as closed; reopen is the open button's click.
    LostPort(TMSComm &comm, std::function<void()> showClosed, std::function<void()> reopen,
             QObject *parent = nullptr);

    // The port is open: note its device, to know it when it comes back.
    void Remember();
    // The user's own action on the port ends the wait.
    void Stop();
    // An open that kept the system waiting has been answered: the box about
    // the loss goes once the reopen it was waiting for is through.
    void OpenAnswered();
    // An open failed (its box not shown yet). A server that accepted and hung
    // up at once is tried again as a lost port is; a failure of that wait's
    // own reopen goes on waiting. False: no box, one was shown already.
    bool OpenFailed();

private:
    void Lost();
    void Back(const QString &path);

    TMSComm &comm_;
    DeviceWait *wait_;
    std::function<void()> showClosed_, reopen_;
    bool reopening_ = false;  // the device came back; its open awaits the system
};
