// SPDX-License-Identifier: MIT
#include "transmit/RawFileSend.h"

#include "base/ErrorReport.h"
#include "transmit/RegularFile.h"
#include "transmit/SendPath.h"

#include <QFileInfo>

#include <algorithm>

namespace {

constexpr auto Bytes = &FileProgress::Bytes;

}  // namespace

RawFileSend::RawFileSend(SendPath *path, QWidget *window) : QObject(window), path_(path), window_(window) {
    // Each tick tops the port's queue up; at 1 ms a 256 KiB queue outruns any line.
    pump_.setTimerType(Qt::PreciseTimer);
    pump_.setInterval(1);
    connect(&pump_, &QTimer::timeout, this, &RawFileSend::Pump);
}

RawFileSend::~RawFileSend() = default;

void RawFileSend::Start(const QString &path) {
    if (Active()) throw Failure(QStringLiteral("已有文件正在发送"));
    path_->Require(SendSource::RawFile, QStringLiteral("发送文件"));
    file_ = OpenRegularFile(path, QStringLiteral("无法发送文件 \"%1\": %2"));
    path_->Hold(SendSource::RawFile);
    name_ = QFileInfo(path).fileName();
    total_ = file_->size();
    handed_ = sent_ = 0;
    atEnd_ = false;
    piece_.resize(kPiece);
    clock_.start();

    QProgressDialog *dialog = progress_.Open(window_, QStringLiteral("原样发送文件"), this, [this] { Cancel(); });
    ShowProgress(0);
    dialog->show();
    pump_.start();
    Pump();
}

void RawFileSend::Pump() {
    // A modal progress dialog runs the event loop inside setValue(): no second pump in the first.
    if (!Active() || pumping_) return;
    pumping_ = true;
    struct Done {
        bool &flag;
        ~Done() { flag = false; }
    } done{pumping_};
    if (!path_->PortOpen()) {
        // What waited in the port went with it: sent_ is what surely left.
        const qint64 sent = sent_;
        const QString lost = path_->LossReason();
        End();
        Fail(sent, QStringLiteral("文件 \"%1\" 未发送完: %2 (%3)")
                              .arg(name_, lost.isEmpty() ? QStringLiteral("串口已关闭") : lost, Figures(sent)));
        return;
    }
    qint64 queued = path_->Queued();
    try {
        // What was announced goes out, no more: a file that keeps growing
        // would otherwise never end. A size of 0 may be unknown (the kernel's
        // files under /proc say 0): such a file is read to its end.
        while (!atEnd_ && queued < kQueued) {
            const qint64 want = total_ > 0 ? std::min<qint64>(piece_.size(), total_ - handed_) : piece_.size();
            const qint64 got = want > 0 ? file_->read(piece_.data(), want) : 0;
            if (got < 0) throw Failure(file_->errorString());
            if (got == 0) {
                atEnd_ = true;
                break;
            }
            path_->Write(QByteArrayView(piece_.constData(), qsizetype(got)), SendSource::RawFile);
            handed_ += got;
            queued += got;
        }
    } catch (const Failure &f) {
        const qint64 sent = handed_ - path_->Queued();
        const QString figures = Figures(sent);
        End();
        Fail(sent, QStringLiteral("文件 \"%1\" 未发送完 (%2): %3").arg(name_, figures, f.Message()));
        return;
    }
    const qint64 sent = sent_ = handed_ - queued;
    unacked_ = path_->Unacknowledged();
    if (atEnd_ && queued == 0) {
        // Cut short or grown while it went out: the far end has the file as
        // it is in neither case, which the user must hear of.
        const qint64 now = file_->size();
        const qint64 total = total_;
        End();
        if (total > 0 && handed_ < total)
            Fail(sent, QStringLiteral("文件 \"%1\" 未发送完: 文件在发送中变小了 (已发送 %2 / %3 字节)")
                                  .arg(name_, Bytes(sent), Bytes(total)));
        else if (total > 0 && now > total)
            Fail(sent, QStringLiteral("文件 \"%1\" 在发送中变大了: 已发送开始时的 %2 字节, 多出的 %3 字节未发送")
                                  .arg(name_, Bytes(sent), Bytes(now - total)));
        else
            Finish(sent, true);
        return;
    }
    ShowProgress(sent);
}

void RawFileSend::ShowProgress(qint64 sent) {
    const qint64 now = clock_.elapsed();
    if (!progress_.Due(now)) return;
    const qint64 total = std::max(total_, handed_);
    QProgressDialog *dialog = progress_.Dialog();
    dialog->setLabelText(QStringLiteral("正在发送 %1\n已发送 %2 / %3 字节, %4")
                             .arg(name_, Bytes(sent), Bytes(total), FileProgress::Rate(sent, now)));
    dialog->setValue(total > 0 ? int(sent * 1000 / total) : 0);
}

void RawFileSend::Cancel() {
    if (!Active()) return;
    // What the port cannot take back (a socket's own buffer) still goes: sent.
    qint64 dropped = 0;
    if (path_->PortOpen()) {
        const qint64 before = path_->Queued();
        path_->DropQueued();
        dropped = before - path_->Queued();
    }
    const qint64 sent = handed_ - dropped;
    End();
    Finish(sent, false);
}

QString RawFileSend::Figures(qint64 sent) const {
    QString text = QStringLiteral("已发送 %1 / %2 字节").arg(Bytes(sent), Bytes(std::max(total_, handed_)));
    if (unacked_ && *unacked_ > 0) text += QStringLiteral(", 其中 %1 字节对方尚未确认").arg(Bytes(*unacked_));
    return text;
}

void RawFileSend::End() {
    path_->Release(SendSource::RawFile);
    pump_.stop();
    file_.reset();
    piece_ = QByteArray();
    progress_.Close(this);
}

void RawFileSend::Finish(qint64 sent, bool complete) {
    path_->Count(sent, true);
    emit finished(sent, complete);
}

void RawFileSend::Fail(qint64 sent, const QString &message) {
    path_->Count(sent, sent > 0);
    emit failed(sent, message);
}
