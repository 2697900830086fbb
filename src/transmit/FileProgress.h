// SPDX-License-Identifier: MIT
#pragma once

#include <QPointer>
#include <QProgressDialog>
#include <QString>

#include <functional>

class QObject;
class QWidget;

// The progress dialog of a file going over the line, for a raw file send and
// a transfer alike: over the window only, in per mille, "取消" to stop, and
// drawn again a few times a second at most.
class FileProgress {
public:
    FileProgress() = default;
    ~FileProgress();
    FileProgress(const FileProgress &) = delete;
    FileProgress &operator=(const FileProgress &) = delete;

    // Makes the dialog over window, not yet shown; its "取消" runs cancel
    // while owner lives, until Close().
    QProgressDialog *Open(QWidget *window, const QString &title, QObject *owner, std::function<void()> cancel);
    // Whether to draw at ms (of the caller's clock): the first time, then
    // 100 ms apart, or whenever force says so.
    bool Due(qint64 ms, bool force = false);
    // Hides the dialog and lets it go; owner's connections to it end.
    void Close(QObject *owner);
    QProgressDialog *Dialog() const { return dialog_; }

    static QString Bytes(qint64 n);                // 8,388,608
    static QString Rate(qint64 bytes, qint64 ms);  // 1.5 MiB/s, 12.0 KiB/s

private:
    QPointer<QProgressDialog> dialog_;
    qint64 shownAtMs_ = -1;
};
