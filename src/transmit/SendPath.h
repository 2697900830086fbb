// SPDX-License-Identifier: MIT
#pragma once

#include "transmit/SendFrame.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class TMSComm;

// The feature a send came from.
enum class SendSource {
    Manual,    // "发送", or Enter in the send box
    AutoSend,  // a tick of auto-send
    FileMode,  // a byte of a loaded text file
    RawFile,   // a file sent as it is
    Keys,      // keys typed straight to the port (the far end echoes them)
    Reply,     // the terminal's answer to a query of the far end
    Command,   // an entry of the command list, sent by its button or key
    Sequence,  // a step of a running sequence
    AutoReply, // an automatic reply to what arrived
    Transfer,  // XMODEM or YMODEM: blocks and the answers to them
    Script,    // a running script's serial.send and its kin
};

// The one way bytes go out of the port. Every sender hands its bytes here:
// they are written, counted for the TX counter and its tooltip, and told to
// whoever listens, with the feature that sent them.
//
// The line has one owner at a time: a transfer, a raw file send or file mode
// holds it while it runs, and meanwhile the path takes no other sender's bytes.
class SendPath : public QObject {
    Q_OBJECT
public:
    explicit SendPath(TMSComm *port, QObject *parent = nullptr);

    // Called for what is counted: bytes that went out, and whether they made
    // one send operation of the TX counter. The window points it at the counters.
    std::function<void(qint64 bytes, bool operation)> count;

    // A send of another than the line's holder is refused with a Failure,
    // nothing written or counted: senders ask CanSend first.
    // One send operation: the bytes go out in one write, then it is counted
    // once, whatever their number (none still counts). A failed write throws
    // before the count; what the port took before it stays sent.
    void Send(QByteArrayView bytes, SendSource source);
    // Bytes written without a count of their own: a sender that counts at
    // its end (a file sent as it is) calls Count then.
    void Write(QByteArrayView bytes, SendSource source);
    void Count(qint64 bytes, bool operation);

    // How the send box's text becomes bytes when "DEC" is not checked.
    const SendSettings &Settings() const { return settings_; }
    void SetSettings(const SendSettings &settings) { settings_ = settings; }
    // The box's text as the settings shape it; nothing when hex is on and
    // the text is not hex. Kept while revision and the settings stay, so a
    // tick does not parse a large hex box again.
    const std::optional<QByteArray> &Frame(uint64_t revision, QByteArrayView text);
    // Sends the text as the settings shape it, as one operation. False, with
    // nothing sent or counted, when hex is on and the text is not hex.
    bool SendShaped(uint64_t revision, QByteArrayView text, SendSource source);
    // What SendShaped would put in the port's queue.
    qsizetype ShapedSize(uint64_t revision, QByteArrayView text);

    // Takes the line for holder (Transfer, RawFile or FileMode). A Failure
    // saying who has it when another holds it; holding it again is no change.
    void Hold(SendSource holder);
    // Gives the line back; nothing when holder does not hold it.
    void Release(SendSource holder);
    std::optional<SendSource> Holder() const { return holder_; }
    // Whether the line is held by another than source.
    bool HeldAgainst(SendSource source) const { return holder_ && *holder_ != source; }
    // Who holds the line, in the user's words ("正在传输文件"); empty when free.
    QString HolderText() const;

    // The port is wanted and open.
    bool PortUsable() const;
    // Why source cannot send now, in the user's words ("串口未打开, 不能" or
    // "正在传输文件, 不能", then what); empty when it can.
    QString Refusal(SendSource source, const QString &what) const;
    bool CanSend(SendSource source) const { return PortUsable() && !HeldAgainst(source); }
    // A Failure with the refusal when source cannot send now.
    void Require(SendSource source, const QString &what) const;
    // Only the port: a sender that waits for the line, not refused by its holder.
    void RequirePort(const QString &what) const;

    bool PortOpen() const;
    // The port opens or reopens and has not answered yet: not closed, not open.
    bool Settling() const;
    // Bytes written that have not left the port yet.
    qint64 Queued() const;
    // Drops what waits to go out, in the port and its driver.
    void DropQueued();
    // Bytes the line took that the far end has not acknowledged (a network
    // connection's), where the system tells.
    std::optional<qint64> Unacknowledged() const;
    // Why the port was lost since it last opened; empty when it was not.
    QString LossReason() const;

signals:
    // Bytes went to the port. The view is valid only during the call: a
    // listener that keeps them copies them.
    void sent(QByteArrayView bytes, SendSource source);
    // The line was taken or given back.
    void holderChanged();

private:
    TMSComm *port_;
    SendSettings settings_;
    FrameCache frames_;
    std::optional<SendSource> holder_;
};
