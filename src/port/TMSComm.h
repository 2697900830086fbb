// SPDX-License-Identifier: MIT
#pragma once

#include "app/ErrorReport.h"
#include "port/PortNames.h"
#include "port/SettingsString.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

class QSerialPort;
class QFileSystemWatcher;
class QSocketNotifier;

// The settings string was refused; the control keeps the settings it had.
class SettingsRejected : public Failure {
    using Failure::Failure;
};
// The device is absent, cannot be opened, or another program holds it.
class PortUnavailable : public Failure {
    using Failure::Failure;
};

// The communications control: a property interface over QSerialPort (or the
// built-in loopback). Every failure is an exception carrying its message.
class TMSComm : public QObject {
    Q_OBJECT
public:
    enum { comInputModeText = 0, comInputModeBinary = 1 };

    explicit TMSComm(QObject *parent = nullptr);
    ~TMSComm() override;

    int CommPort() const { return commPort_; }
    void SetCommPort(int port);

    QByteArray Settings() const { return settingsText_; }
    void SetSettings(const QByteArray &settings);

    bool PortOpen() const { return open_; }
    // Opening fails with PortUnavailable, or with SettingsRejected when the
    // driver refuses the settings; the port then stays closed and the control
    // is back at the last settings a driver took.
    void SetPortOpen(bool open);

    int InputLen() const { return inputLen_; }
    void SetInputLen(int n);
    int InBufferSize() const { return inBufferSize_; }
    void SetInBufferSize(int n);
    int InBufferCount() const;
    void SetInBufferCount(int n);  // 0 discards the waiting bytes
    int OutBufferSize() const { return outBufferSize_; }
    void SetOutBufferSize(int n);
    int OutBufferCount() const;
    void SetOutBufferCount(int n);  // 0 discards the unsent bytes
    int InputMode() const { return inputMode_; }
    void SetInputMode(int mode);
    int RThreshold() const { return rThreshold_; }
    void SetRThreshold(int n);
    int SThreshold() const { return sThreshold_; }
    void SetSThreshold(int n);

    // Removes up to InputLen bytes (all of them for InputLen 0).
    QByteArray Input();
    // Sends the bytes, in order.
    void SetOutput(const QByteArray &bytes);

    // Removes up to max waiting bytes at once, first taking in what the
    // system holds for the port; the receive poll drains a flood with it.
    QByteArray InputUpTo(qsizetype max);

    // The settings in force, parsed.
    const LineSettings &Line() const { return line_; }
    // What the port stands for while open (empty while closed).
    const PortDevice &Device() const { return device_; }
    // The device COMn named came back under another name: while COMn still
    // names `from`, open `to` instead. Equal paths forget it.
    void FollowDevice(const QString &from, const QString &to);

signals:
    // One per arrival of data or line event.
    void OnComm();
    // The device of the open port went away; the port is already closed.
    void PortLost();

private:
    void OpenDevice();
    void CloseDevice();
    void ApplyLine(const LineSettings &s);
    void CheckLine();
    bool LineGone() const;
    void LoopBack();
    void ClearLoopQueue();
    void RequireOpen(const char *what) const;

    int commPort_ = 1;
    QByteArray settingsText_ = "9600,N,8,1";
    LineSettings line_;
    // The last settings a driver took: what the control falls back to when
    // a driver refuses ones the string allowed.
    QByteArray takenText_ = settingsText_;
    LineSettings taken_;
    bool open_ = false;
    int inputLen_ = 0, inBufferSize_ = 1024, outBufferSize_ = 512;
    int inputMode_ = comInputModeText, rThreshold_ = 0, sThreshold_ = 0;

    PortDevice device_;
    QString movedFrom_, movedTo_;
    QSerialPort *serial_ = nullptr;
    QFileSystemWatcher *watcher_ = nullptr;
    QSocketNotifier *hangup_ = nullptr;
    QByteArray loopBuffer_;  // what came back, for Input
    QByteArray loopQueue_;   // sent, no room yet to come back, from loopQueueHead_ on
    qsizetype loopQueueHead_ = 0;
    bool lossPending_ = false;
};
