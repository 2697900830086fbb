// SPDX-License-Identifier: MIT
#include "transmit/FileProgress.h"

#include <QLocale>

#include <algorithm>

FileProgress::~FileProgress() { delete dialog_; }

QProgressDialog *FileProgress::Open(QWidget *window, const QString &title, QObject *owner,
                                    std::function<void()> cancel) {
    auto *dialog = new QProgressDialog(window);
    dialog->setWindowTitle(title);
    dialog->setCancelButtonText(QStringLiteral("取消"));
    // Per mille: a file of any size fits the dialog's int range.
    dialog->setRange(0, 1000);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setMinimumDuration(0);
    // Over the window only: the window keeps painting and receiving, but no
    // other send can slip its bytes into the file's.
    dialog->setWindowModality(Qt::WindowModal);
    QObject::connect(dialog, &QProgressDialog::canceled, owner, std::move(cancel));
    dialog_ = dialog;
    shownAtMs_ = -1;
    return dialog;
}

bool FileProgress::Due(qint64 ms, bool force) {
    // A few times a second is what an eye reads; more would cost the line's pace.
    if (!force && shownAtMs_ >= 0 && ms - shownAtMs_ < 100) return false;
    shownAtMs_ = ms;
    return true;
}

void FileProgress::Close(QObject *owner) {
    if (!dialog_) return;
    dialog_->disconnect(owner);
    dialog_->hide();
    dialog_->deleteLater();
}

QString FileProgress::Bytes(qint64 n) { return QLocale(QLocale::English).toString(n); }

QString FileProgress::Rate(qint64 bytes, qint64 ms) {
    const double perSecond = double(bytes) * 1000.0 / double(std::max<qint64>(ms, 1));
    if (perSecond >= 1024 * 1024) return QStringLiteral("%1 MiB/s").arg(perSecond / (1024 * 1024), 0, 'f', 1);
    return QStringLiteral("%1 KiB/s").arg(perSecond / 1024, 0, 'f', 1);
}
