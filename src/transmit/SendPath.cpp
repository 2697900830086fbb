// SPDX-License-Identifier: MIT
#include "transmit/SendPath.h"

#include "base/ErrorReport.h"
#include "base/TerminalState.h"
#include "port/TMSComm.h"

// Checks each send against the line's holder, hands the bytes to the port, then counts and
// announces them. holder_ is empty while the line is free, and only the source that took it can
// release it. Send and Write check the holder but not whether the port is usable; Require,
// RequirePort and CanSend answer that beforehand.
SendPath::SendPath(TMSComm *port, QObject *parent) : QObject(parent), port_(port) {}

void SendPath::Hold(SendSource holder) {
    if (HeldAgainst(holder)) throw Failure(HolderText());
    // Past the check above, a set holder_ is this same source, so no second signal goes out.
    if (holder_) return;
    holder_ = holder;
    emit holderChanged();
}

void SendPath::Release(SendSource holder) {
    // An empty holder_ differs from any source, so releasing a free line also ends here.
    if (holder_ != holder) return;
    holder_.reset();
    emit holderChanged();
}

QString SendPath::HolderText() const {
    if (!holder_) return {};
    switch (*holder_) {
    case SendSource::Transfer: return QStringLiteral("正在传输文件");
    case SendSource::RawFile: return QStringLiteral("正在原样发送文件");
    default: return QStringLiteral("正在发送文件");
    }
}

bool SendPath::PortUsable() const { return Terminal.Port_Wanted && port_->PortOpen(); }

QString SendPath::Refusal(SendSource source, const QString &what) const {
    // The port is asked first: with it closed and the line held, the message names the port.
    if (!PortUsable()) return QStringLiteral("串口未打开, 不能") + what;
    if (HeldAgainst(source)) return HolderText() + QStringLiteral(", 不能") + what;
    return {};
}

void SendPath::Require(SendSource source, const QString &what) const {
    if (const QString why = Refusal(source, what); !why.isEmpty()) throw Failure(why);
}

void SendPath::RequirePort(const QString &what) const {
    if (!PortUsable()) throw Failure(QStringLiteral("串口未打开, 不能") + what);
}

void SendPath::Write(QByteArrayView bytes, SendSource source) {
    if (HeldAgainst(source)) throw Failure(HolderText());
    if (bytes.isEmpty()) return;
    // The port copies what it is given; no second copy of a large box here.
    port_->SetOutput(QByteArray::fromRawData(bytes.data(), bytes.size()));
    emit sent(bytes, source);
}

void SendPath::Send(QByteArrayView bytes, SendSource source) {
    if (HeldAgainst(source)) throw Failure(HolderText());
    if (!bytes.isEmpty()) port_->SetOutput(QByteArray::fromRawData(bytes.data(), bytes.size()));
    // Counted before the listeners hear of it: a listener's failure does not
    // lose a send the line already carries.
    Count(bytes.size(), true);
    if (!bytes.isEmpty()) emit sent(bytes, source);
}

void SendPath::Count(qint64 bytes, bool operation) {
    // The callback may be unset; the bytes are then sent uncounted.
    if (count) count(bytes, operation);
}

const std::optional<QByteArray> &SendPath::Frame(uint64_t revision, QByteArrayView text) {
    return frames_.Frame(revision, text, settings_);
}

bool SendPath::SendShaped(uint64_t revision, QByteArrayView text, SendSource source) {
    // Plain text goes straight to the port, without a copy in the frame cache.
    if (settings_.Plain()) {
        Send(text, source);
        return true;
    }
    const std::optional<QByteArray> &frame = Frame(revision, text);
    if (!frame) return false;
    Send(*frame, source);
    return true;
}

qsizetype SendPath::ShapedSize(uint64_t revision, QByteArrayView text) {
    if (settings_.Plain()) return text.size();
    const std::optional<QByteArray> &frame = Frame(revision, text);
    // In hex, "A0B1C2" with CRC-16 counts 3 + 2 = 5 bytes, not 6 characters. Text that is not hex
    // has no frame, so its own length stands in.
    return frame ? frame->size() : text.size();
}

bool SendPath::PortOpen() const { return port_->PortOpen(); }

bool SendPath::Settling() const { return port_->Reopening() || port_->Opening(); }

qint64 SendPath::Queued() const { return port_->OutBufferCount(); }

void SendPath::DropQueued() { port_->SetOutBufferCount(0); }

std::optional<qint64> SendPath::Unacknowledged() const { return port_->Unacknowledged(); }

QString SendPath::LossReason() const { return port_->LossReason(); }
