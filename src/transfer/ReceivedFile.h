// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>
#include <QSaveFile>
#include <QString>

#include <memory>
#include <optional>

// The file name a far end sent, made a bare name of this folder: only its
// last part is kept (no folder, no "..", no absolute path, '\' taken as a
// separator too). Nothing when no name is left.
std::optional<QString> BareName(const QByteArray &sent);

// Why path may not be written, or nothing when it may: what is there is no
// regular file (a folder, a device, a FIFO), links followed. A file received
// is never written into one.
QString WriteRefusal(const QString &path);
bool RegularFileExists(const QString &path);

// A file received: written beside its final name and moved into place only
// once it is complete, so a transfer cut off leaves what was there before.
// An existing file keeps its owner and mode.
class ReceivedFile {
public:
    ReceivedFile() = default;
    ~ReceivedFile();
    // Each returns why it failed, or an empty text.
    QString Open(const QString &path);
    QString Write(QByteArrayView bytes);
    // mtime: seconds since 1970, given to the file when not 0.
    QString Commit(qint64 mtime);
    void Discard();
    bool IsOpen() const { return file_ != nullptr; }
    const QString &Path() const { return path_; }

private:
    QString Why(const QString &reason) const;

    QString path_;
    std::unique_ptr<QSaveFile> file_;
};
