// SPDX-License-Identifier: MIT
#include "transmit/RawFileSend.h"

#include "base/ErrorReport.h"
#include "transmit/RegularFile.h"
#include "transmit/SendPath.h"

#include <QFileInfo>
#include <QLocale>
#include <QProgressDialog>

#include <algorithm>

namespace {

QString Bytes(qint64 n) { return QLocale(QLocale::English).toString(n); }  // 8,388,608

QString Rate(double bytesPerSecond) {
    if (bytesPerSecond >= 1024 * 1024) return QStringLiteral("%1 MiB/s").arg(bytesPerSecond / (1024 * 1024), 0, 'f', 1);
    return QStringLiteral("%1 KiB/s").arg(bytesPerSecond / 1024, 0, 'f', 1);
}

}  // namespace

RawFileSend::RawFileSend(SendPath *path, QWidget *window) : QObject(window), path_(path), window_(window) {
    // Each tick tops the port's queue up; at 1 ms a 256 KiB queue outruns any line.
    pump_.setTimerType(Qt::PreciseTimer);
    pump_.setInterval(1);
    connect(&pump_, &QTimer::timeout, this, &RawFileSend::Pump);
}

RawFileSend::~RawFileSend() { delete dialog_; }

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
    shownAtMs_ = -1;
    clock_.start();

    auto *dialog = new QProgressDialog(window_);
    dialog->setWindowTitle(QStringLiteral("原样发送文件"));
    dialog->setCancelButtonText(QStringLiteral("取消"));
    // Per mille: a file of any size fits the dialog's int range.
    dialog->setRange(0, 1000);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setMinimumDuration(0);
    // Over the window only: the window keeps painting and receiving, but no
    // other send can slip its bytes into the file's.
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QProgressDialog::canceled, this, &RawFileSend::Cancel);
    dialog_ = dialog;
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
        End();
        Fail(sent, QStringLiteral("文件 \"%1\" 未发送完: 串口已关闭 (已发送 %2 / %3 字节)")
                              .arg(name_, Bytes(sent), Bytes(total_)));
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
        End();
        Fail(sent, QStringLiteral("文件 \"%1\" 未发送完 (已发送 %2 / %3 字节): %4")
                              .arg(name_, Bytes(sent), Bytes(total_), f.Message()));
        return;
    }
    const qint64 sent = sent_ = handed_ - queued;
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
    // A few times a second is what an eye reads; more would cost the line's pace.
    const qint64 now = clock_.elapsed();
    if (shownAtMs_ >= 0 && now - shownAtMs_ < 100) return;
    shownAtMs_ = now;
    const qint64 total = std::max(total_, handed_);
    const double seconds = std::max<qint64>(now, 1) / 1000.0;
    dialog_->setLabelText(QStringLiteral("正在发送 %1\n已发送 %2 / %3 字节, %4")
                              .arg(name_, Bytes(sent), Bytes(total), Rate(double(sent) / seconds)));
    dialog_->setValue(total > 0 ? int(sent * 1000 / total) : 0);
}

void RawFileSend::Cancel() {
    if (!Active()) return;
    const qint64 sent = handed_ - path_->Queued();
    if (path_->PortOpen()) path_->DropQueued();
    End();
    Finish(sent, false);
}

void RawFileSend::End() {
    path_->Release(SendSource::RawFile);
    pump_.stop();
    file_.reset();
    piece_ = QByteArray();
    if (dialog_) {
        dialog_->disconnect(this);
        dialog_->hide();
        dialog_->deleteLater();
    }
}

void RawFileSend::Finish(qint64 sent, bool complete) {
    path_->Count(sent, true);
    emit finished(sent, complete);
}

void RawFileSend::Fail(qint64 sent, const QString &message) {
    path_->Count(sent, sent > 0);
    emit failed(sent, message);
}
