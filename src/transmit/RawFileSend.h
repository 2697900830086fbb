// SPDX-License-Identifier: MIT
#pragma once

#include "transmit/FileProgress.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QProgressDialog>
#include <QTimer>

#include <memory>
#include <optional>

class QWidget;
class SendPath;

// A file sent as it is, every byte value included, at the pace the line
// takes it: a piece is read only while little waits to go out, so memory
// stays bounded whatever the file's size. A progress dialog over the window
// shows bytes sent of the total and the rate, and "取消" stops; the window
// keeps drawing and receiving meanwhile.
class RawFileSend : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kPiece = 64 * 1024;
    // Pieces are handed to the port while less than this waits in it.
    static constexpr qint64 kQueued = 256 * 1024;

    // Its bytes go out through path, which counts the send when it ends.
    RawFileSend(SendPath *path, QWidget *window);
    ~RawFileSend() override;

    // Opens the file and starts; a Failure names the file and why it cannot
    // be sent (missing, a folder, not a regular file, unreadable).
    void Start(const QString &path);
    bool Active() const { return file_ != nullptr; }
    // Stops at once: what waits in the port and its driver is dropped.
    void Cancel();
    QProgressDialog *Dialog() const { return progress_.Dialog(); }

signals:
    // The send ended, done or cancelled, with the bytes that went out; counted
    // as one send.
    void finished(qint64 sent, bool complete);
    // The send stopped half-way, or the file changed size while it went out;
    // message says why and how far it came. Its bytes are counted, and it is
    // one send if any went out.
    void failed(qint64 sent, const QString &message);

private:
    void Pump();
    void ShowProgress(qint64 sent);
    void End();
    void Finish(qint64 sent, bool complete);
    void Fail(qint64 sent, const QString &message);
    QString Figures(qint64 sent) const;

    SendPath *path_;
    QWidget *window_;
    std::unique_ptr<QFile> file_;
    QString name_;
    qint64 total_ = 0, handed_ = 0, sent_ = 0;
    bool pumping_ = false;
    bool atEnd_ = false;
    QByteArray piece_;
    QTimer pump_;
    QElapsedTimer clock_;
    FileProgress progress_;
    std::optional<qint64> unacked_;  // at the last look
};
