// SPDX-License-Identifier: MIT
#include "transfer/ZmodemStart.h"

#include "base/ErrorReport.h"
#include "base/Options.h"
#include "base/Prompts.h"
#include "receive/ReceivePath.h"
#include "transfer/FileTransfer.h"
#include "transfer/ZmodemFrames.h"
#include "transmit/SendPath.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>

namespace {

const QString kTitle = QStringLiteral("文件传输");
const QString kFolderTitle = QStringLiteral("ZMODEM接收: 保存到文件夹");
constexpr qint64 kDeclinedMs = 3000;
// A far end told to stop mid-stream may hear it long after: the line's
// buffers hold what was sent before the abort.
constexpr qint64 kAbortEchoMs = 30000;

// Both cases are accepted, so a header is measured the same whichever case its sender uses.
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The far end's own abort (CANs, then backspaces) is no text.
QByteArray WithoutAborts(const QByteArray &in) {
    QByteArray out;
    qsizetype i = 0;
    while (i < in.size()) {
        const qsizetype at = in.indexOf(zmodem::kDle, i);
        if (at < 0) break;
        qsizetype end = at;
        while (end < in.size() && in[end] == zmodem::kDle) ++end;
        // One ZDLE alone may open a header ("**", ZDLE, "B0"), so it is copied through; only a run
        // of two or more counts as an abort and is dropped with the backspaces right behind it.
        // "ab", five CANs, two backspaces, "c" comes out as "abc".
        if (end - at < 2) {
            out += in.sliced(i, end - i);
            i = end;
            continue;
        }
        while (end < in.size() && in[end] == '\b') ++end;
        out += in.sliced(i, at - i);
        i = end;
    }
    // Still 0 only if the input is empty or has no ZDLE, so there is nothing to cut.
    if (i == 0) return in;
    out += in.sliced(i);
    return out;
}

}  // namespace

// Reports the first start in the bytes, or how many last bytes to keep back if one may be cut off
// there. The header's CRC is not checked here.
ZmodemSeen FindZmodemStart(QByteArrayView b) {
    // Two literals, because in one the hex escape would run on and take "B0" as further digits.
    static constexpr char kSign[] = "\x18" "B0";
    ZmodemSeen seen;
    for (qsizetype i = b.indexOf(QByteArrayView(kSign, 3)); i >= 0; i = b.indexOf(QByteArrayView(kSign, 3), i + 1)) {
        if (i == 0 || b[i - 1] != '*') continue;
        if (i + 3 < b.size() && b[i + 3] != '0' && b[i + 3] != '1') continue;
        if (i + 3 >= b.size()) break;  // the kind is yet to come: held below
        qsizetype at = i - 1;
        while (at > 0 && b[at - 1] == '*') --at;
        // For "$ rz\r", "**", ZDLE, "B00" the ZDLE is at 7, so at is 5 and shown is 2: the prompt
        // shows, the "rz\r" does not.
        seen.at = at;
        seen.receiver = b[i + 3] == '1';
        seen.shown = b.first(at).endsWith("rz\r") ? at - 3 : at;
        // Up to 14 hex digits follow the "B": type, four position or flag bytes and two CRC bytes,
        // two digits each.
        qsizetype end = i + 2;
        while (end < b.size() && end < i + 16 && IsHex(b[end])) ++end;
        while (end < b.size() && (b[end] == '\r' || b[end] == '\n' || b[end] == char(0x8A) || b[end] == zmodem::kXon)) ++end;
        seen.end = end;
        return seen;
    }
    // "*", ZDLE, "B", "0" split from the rest: held until the next piece.
    static constexpr char kStart[] = "*\x18" "B0";
    // Longest match first. It stops at two bytes, so a lone "*" at the end is shown at once
    // instead of waiting for more.
    for (qsizetype n = std::min<qsizetype>(4, b.size()); n >= 2; --n)
        if (b.last(n) == QByteArrayView(kStart, n)) {
            // Earlier stars belong to the same header: for "x**", ZDLE, "B", three bytes match but
            // four are held.
            qsizetype at = b.size() - n;
            while (at > 0 && b[at - 1] == '*') --at;
            seen.held = b.size() - at;
            break;
        }
    return seen;
}

ZmodemStart::ZmodemStart(FileTransfer &transfer, ReceivePath &receive, SendPath &send, Options &options, QObject *parent)
    : QObject(parent), transfer_(transfer), receive_(&receive), send_(send), options_(options),
      automatic_(options.AutoZmodem()) {
    receive.SetClaim([this](const QByteArray &bytes) { return Claim(bytes); });
    connect(&transfer, &FileTransfer::entriesAdded, this, &ZmodemStart::AddEntries);
    connect(&transfer, &FileTransfer::finished, this, [this](const modem::Outcome &outcome) {
        if (outcome.result != modem::Outcome::Done) stopped_.start();
    });
}

ZmodemStart::~ZmodemStart() {
    // The claim captures this, so it must not outlive the object; the pointer is null if the
    // receive path went first.
    if (receive_) receive_->SetClaim({});
}

void ZmodemStart::AddEntries(QMenu *sub) {
    const auto add = [&](const char *caption, void (ZmodemStart::*click)()) {
        connect(sub->addAction(QString::fromUtf8(caption)), &QAction::triggered, sub,
                [this, click] { Guarded([&] { (this->*click)(); }); });
    };
    add("ZMODEM发送(&Z)...", &ZmodemStart::SendClick);
    add("ZMODEM接收(&N)...", &ZmodemStart::ReceiveClick);
    QAction *automatic = sub->addAction(QStringLiteral("自动ZMODEM(&A)"));
    automatic->setCheckable(true);
    // Set before toggled is connected, so filling the menu does not write the option back.
    automatic->setChecked(automatic_);
    connect(automatic, &QAction::toggled, this, [this](bool on) {
        automatic_ = on;
        options_.SetAutoZmodem(on);
        if (!on) held_.clear();
    });
}

void ZmodemStart::SendClick() {
    transfer_.RequirePort();
    const QStringList paths =
        ActivePrompts().openFiles(FileRequest{QStringLiteral("All Files(*.*)|*.*"), QString(), QString()});
    if (paths.isEmpty()) return;
    transfer_.RunZmodemSend(paths);
}

void ZmodemStart::ReceiveClick() {
    transfer_.RequirePort();
    const std::optional<QString> folder = ActivePrompts().folder(kFolderTitle, options_.ZmodemFolder());
    if (!folder) return;
    options_.SetZmodemFolder(*folder);
    transfer_.RunZmodemReceive(*folder);
}

// Returns what the display may show of the bytes; the rest stays in held_ or waiting_.
QByteArray ZmodemStart::Claim(const QByteArray &bytes) {
    if (offering_) {
        waiting_.append(bytes);
        return {};
    }
    // Held bytes go in front again, so a header split over two pieces is found whole, and they are
    // shown after all if it was none.
    QByteArray in = held_.isEmpty() ? bytes : std::exchange(held_, QByteArray()) + bytes;
    if (stopped_.isValid() && stopped_.elapsed() < kAbortEchoMs) in = WithoutAborts(in);
    if (!automatic_ || transfer_.Active()) return in;
    QByteArray shown;
    for (;;) {
        const ZmodemSeen seen = FindZmodemStart(in);
        if (seen.at < 0) {
            held_ = in.last(seen.held);
            shown += in.first(in.size() - seen.held);
            return shown;
        }
        shown += in.first(seen.shown);
        if (declined_.isValid() && declined_.elapsed() < kDeclinedMs) {
            // The start again, before the far end heard no: it shows no more than the first did.
            in = in.sliced(seen.end);
            continue;
        }
        // Keeps the header too, because a sender must read the ZRINIT; headerEnd_ is therefore
        // counted from the header's start (at 5 and end 25 give 20).
        waiting_ = in.sliced(seen.at);
        headerEnd_ = seen.end - seen.at;
        receiver_ = seen.receiver;
        // Set before the queued call runs, so bytes arriving until then are collected behind the
        // start.
        offering_ = true;
        // Asked once the receive path's take has returned.
        QMetaObject::invokeMethod(this, [this] { Guarded([this] { Offer(); }); }, Qt::QueuedConnection);
        return shown;
    }
}

void ZmodemStart::Offer() {
    // Runs on every way out, exceptions included; otherwise Claim would go on collecting and show
    // nothing more.
    struct Done {
        ZmodemStart *z;
        ~Done() {
            z->offering_ = false;
            z->waiting_.clear();
        }
    } done{this};
    // The port or a transfer may have changed since Claim queued this call.
    if (!send_.PortOpen() || transfer_.Active()) return;
    if (receiver_) {
        const QStringList paths =
            ActivePrompts().openFiles(FileRequest{QStringLiteral("All Files(*.*)|*.*"), QString(), QString()});
        if (paths.isEmpty()) return Decline();
        const QByteArray start = std::exchange(waiting_, QByteArray());
        // Cleared before the transfer starts: while it is set, Claim diverts all incoming bytes
        // into waiting_.
        offering_ = false;
        transfer_.RunZmodemSend(paths, start);
        return;
    }
    QString folder = options_.ZmodemFolder();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        const std::optional<QString> chosen = ActivePrompts().folder(kFolderTitle, folder);
        if (!chosen) return Decline();
        folder = *chosen;
        options_.SetZmodemFolder(folder);
    } else if (!ActivePrompts().question(
                   QStringLiteral("对方要用 ZMODEM 发来文件, 接收到 \"%1\" 吗?").arg(QDir::toNativeSeparators(folder)),
                   kTitle)) {
        return Decline();
    }
    // The ZRQINIT is answered by the receiver's first ZRINIT; what came after it is the transfer's.
    const QByteArray rest = waiting_.sliced(std::min(headerEnd_, waiting_.size()));
    waiting_.clear();
    offering_ = false;
    transfer_.RunZmodemReceive(folder, rest);
}

void ZmodemStart::Decline() {
    // From here Claim cuts repeated starts for kDeclinedMs instead of offering them again.
    declined_.start();
    if (!send_.PortOpen()) return;
    const QByteArray abort = zmodem::Abort();
    send_.Write(abort, SendSource::Transfer);
    send_.Count(abort.size(), false);
}
