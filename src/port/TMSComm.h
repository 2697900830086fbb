// SPDX-License-Identifier: MIT
#pragma once

#include "base/ErrorReport.h"
#include "port/PortNames.h"
#include "port/SettingsString.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class Loopback;
class NetLine;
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

// The communications control: a property interface over QSerialPort, the
// built-in loopback, or a network line (raw TCP, Telnet with RFC 2217, a TCP
// server taking one client, or UDP; see NetLine), as COMn is mapped. Every failure is
// an exception carrying its message.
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
    // driver refuses the settings, or takes them and keeps others (the line
    // is read back after every set); the port then stays closed and the
    // control is back at the last settings a driver took.
    //
    // The system may take its time to open a device (a Bluetooth port waits
    // for its partner, a port under Wine for its carrier), so it is opened on
    // a thread of its own, and waited for a moment only. When that is not
    // enough, opening returns with the port still closed and Opening() true;
    // OpenAnswered() follows the system's answer, and opening again then
    // takes that answer, succeeding or failing as it would have at once.
    // Closing, or opening another device, leaves the answer to nobody: what
    // the system opens then is closed again.
    void SetPortOpen(bool open);
    bool Opening() const { return pending_ != nullptr || netWaiting_; }

    // While one lives, closing the port keeps the device's file open, with
    // its DTR and RTS as they are, for the port to open on again: a board
    // wired for auto-reset is not reset by a close and reopen. What waits
    // in the control is emptied by the close as ever (handed to Dropping);
    // what the driver holds stays for the reopen. Opening another device, or the last one ending
    // with the port closed, lets the device go.
    class KeepDevice {
    public:
        explicit KeepDevice(TMSComm &comm) : comm_(comm) { ++comm_.keeps_; }
        ~KeepDevice() {
            if (--comm_.keeps_ == 0) comm_.LetGoIfClosed();
        }
        KeepDevice(const KeepDevice &) = delete;
        KeepDevice &operator=(const KeepDevice &) = delete;

    private:
        TMSComm &comm_;
    };

    // Between a KeepDevice scope's close and its reopen (a box may be up).
    bool Reopening() const { return keeps_ > 0 && !PortOpen(); }

    int InputLen() const { return inputLen_; }
    void SetInputLen(int n);
    // The read buffer holds 4 MiB at least; only a larger size changes it.
    int InBufferSize() const { return inBufferSize_; }
    void SetInBufferSize(int n);
    // Ends a hold of the notifications (see HoldNotifications), taking in
    // what the system held meanwhile to count it.
    int InBufferCount();
    void SetInBufferCount(int n);  // 0 discards the waiting bytes
    // The transmit buffer's size, kept as asked (closed only, as the
    // receive buffer's). The driver's write buffer grows as it must, so a
    // send never fails or waits for want of room whatever the size.
    int OutBufferSize() const { return outBufferSize_; }
    void SetOutBufferSize(int n);
    int OutBufferCount() const;
    void SetOutBufferCount(int n);  // 0 discards the unsent bytes
    // Kept as asked; Input yields the bytes as they came in either mode.
    int InputMode() const { return inputMode_; }
    void SetInputMode(int mode);
    // OnComm follows an arrival that leaves at least this many bytes
    // waiting; 0, the start value, raises none for received bytes.
    int RThreshold() const { return rThreshold_; }
    void SetRThreshold(int n);
    // Kept as asked. No OnComm is raised for the transmit buffer at any
    // threshold: the senders follow OutBufferCount instead.
    int SThreshold() const { return sThreshold_; }
    void SetSThreshold(int n);

    // Removes up to InputLen bytes (all of them for InputLen 0).
    QByteArray Input();
    // Sends the bytes, in order.
    void SetOutput(const QByteArray &bytes);

    // Removes up to max waiting bytes at once, first taking in what the
    // system holds for the port; the receive poll drains a flood with it.
    QByteArray InputUpTo(qsizetype max);
    // The same, telling where, in what it returns, a datagram begins (a UDP
    // port's; none for a port of a byte stream).
    QByteArray InputUpTo(qsizetype max, QList<qsizetype> &datagramStarts);

    // The reader is coming back for the bytes soon: until its next
    // InBufferCount, Input or InputUpTo, what arrives waits in the system
    // without waking the program, and that call takes it in (announcing it).
    // Where the port has no notifier of its own to hold, nothing changes.
    void HoldNotifications();

    // Handshaking, DTR and RTS: applied at once to an open port and at every
    // open. A driver that refuses one (or keeps the handshaking otherwise)
    // throws, and the line keeps what it had.
    // Under RTS/CTS the driver drives RTS.
    enum { comNone = 0, comXOnXoff = 1, comRTS = 2 };
    int Handshaking() const { return handshaking_; }
    void SetHandshaking(int mode);
    bool DTREnable() const { return dtr_; }
    void SetDTREnable(bool on);
    bool RTSEnable() const { return rts_; }
    void SetRTSEnable(bool on);
    // Why the open device has no modem lines to set or read (a
    // pseudo-terminal has none); empty when it has them or the port is closed.
    QString NoModemLines() const { return open_ ? noModemLines_ : QString(); }

    struct ModemInputs {
        bool cts = false, dsr = false, dcd = false, ri = false;
    };
    // The inputs as they are now; throws while closed or without modem lines.
    ModemInputs Inputs() const;
    // Holds the line in the break state for ms milliseconds, without blocking.
    void SendBreak(int ms);
    bool BreakOn() const { return breakOn_; }
    // Why the open port cannot send a break (a network port of data only);
    // empty when it can.
    QString NoBreak() const;

    // The settings in force, parsed.
    const LineSettings &Line() const { return line_; }
    // The rate the line runs at where the driver took the one asked for by
    // rounding it to a nearby one; 0 when it runs at the rate asked, or the
    // port is closed.
    qint32 RoundedRate() const { return open_ ? roundedRate_ : 0; }
    // What the port stands for while open (empty while closed).
    const PortDevice &Device() const;
    // The device COMn named came back under another name: while COMn still
    // names `from`, open `to` instead. Equal paths forget it.
    void FollowDevice(const QString &from, const QString &to);
    // What the line took and the far end has not yet acknowledged: a network
    // connection's unacknowledged bytes, where the system tells; none otherwise.
    std::optional<qint64> Unacknowledged() const;
    // Why the port was last lost since it was last opened, as "COM1 (/dev/ttyUSB0): 设备已移除".
    QString LossReason() const { return lossReason_; }
    // The last open failed because its server accepted and hung up at once:
    // to be tried again, as a lost port is.
    bool HungUp() const { return hungUp_; }
    // A network port's connection in words (connecting, its client, settings
    // the server never answered); empty for a local port.
    QString NetStatus() const;
    // The port is a network line with no line settings to carry (not RFC 2217).
    bool RawNetwork() const;
    // The port receives datagrams (UDP), not a stream of bytes.
    bool Datagrams() const;

signals:
    // One per arrival of data or line event.
    void OnComm();
    // The device of the open port went away; the port is already closed,
    // and LossReason() says why.
    void PortLost();
    // What a close, of any kind, is about to empty out of the control (and,
    // where the device itself closes, what the system held for it), in the
    // order it came; emitted before the close goes on.
    void Dropping(const QByteArray &bytes);
    // The system answered an open that Opening() was waiting for.
    void OpenAnswered();
    // A network port's server refused a line setting after the fact.
    void LineRefused(const QString &why);

private:
    struct OpenJob;
    std::shared_ptr<OpenJob> JobFor(const QString &node);
    void Answered(const std::shared_ptr<OpenJob> &job);
    void LeavePending();
    void Drop(const std::shared_ptr<OpenJob> &job);
    void OpenDevice();
    void WatchDevice();
    void OpenNet(const PortDevice &device);
    void NetLost(const QString &why);
    void OpenAgain();
    void CloseDevice();
    void DropWaiting(bool systemToo);
    void LetGoIfClosed();
    void TakeLine(const LineSettings &back);
    void ApplyLine(const LineSettings &s, const LineSettings &back);
    QString NotTaken(const LineSettings &asked);
    void ApplyHandshaking(int mode);
    void ApplyModemLines();
    void CheckLine();
    bool LineGone() const;
    QString LossCause() const;
    void RequireOpen(const char *what) const;
    void EndHold();
    void Arrived(qint64 waiting);

    int commPort_ = 1;
    QByteArray settingsText_ = "9600,N,8,1";
    LineSettings line_;
    // The last settings a driver took: what the control falls back to when
    // a driver refuses ones the string allowed.
    QByteArray takenText_ = settingsText_;
    LineSettings taken_;
    qint32 roundedRate_ = 0;
    bool open_ = false;
    int inputLen_ = 0, inBufferSize_ = 1024;
    int rThreshold_ = 0;
    int outBufferSize_ = 512, inputMode_ = comInputModeText, sThreshold_ = 0;

    int handshaking_ = comNone;
    bool dtr_ = true, rts_ = false;
    QString noModemLines_;
    bool breakOn_ = false;
    int keeps_ = 0;  // KeepDevice scopes alive

    PortDevice device_;
    QString movedFrom_, movedTo_;
    QSerialPort *serial_ = nullptr;
    std::shared_ptr<OpenJob> pending_;        // the open Opening() waits for
    QList<std::shared_ptr<OpenJob>> jobs_;    // every open not answered yet, wanted or not
    QFileSystemWatcher *watcher_ = nullptr;
    QSocketNotifier *hangup_ = nullptr;
    QPointer<QSocketNotifier> reads_;  // QSerialPort's own, where it has one
    bool held_ = false;                // reads_ is off until the reader comes back
    NetLine *net_ = nullptr;           // a network port's line
    bool netWaiting_ = false;          // its connection is not answered yet
    Loopback *loop_;                   // the built-in loopback; holds bytes while it is the device
    bool lossPending_ = false;
    bool hungUp_ = false;
    QString lossReason_;
};
