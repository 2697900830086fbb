// SPDX-License-Identifier: MIT
#pragma once

#include "transmit/SendFrame.h"

#include <QByteArrayView>
#include <QObject>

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
class SendPath : public QObject {
    Q_OBJECT
public:
    explicit SendPath(TMSComm *port, QObject *parent = nullptr);

    // Called for what is counted: bytes that went out, and whether they made
    // one send operation of the TX counter. The window points it at the counters.
    std::function<void(qint64 bytes, bool operation)> count;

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

    bool PortOpen() const;
    // The port opens or reopens and has not answered yet: not closed, not open.
    bool Settling() const;
    // Bytes written that have not left the port yet.
    qint64 Queued() const;
    // Drops what waits to go out, in the port and its driver.
    void DropQueued();

signals:
    // Bytes went to the port. The view is valid only during the call: a
    // listener that keeps them copies them.
    void sent(QByteArrayView bytes, SendSource source);

private:
    TMSComm *port_;
    SendSettings settings_;
    FrameCache frames_;
};
