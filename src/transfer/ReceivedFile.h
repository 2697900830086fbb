// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <memory>
#include <optional>

// The file name a far end sent, made a bare name of this folder: only its
// last part is kept (no folder, no "..", no absolute path, '\' taken as a
// separator too), and each control character becomes '_'. Nothing when no
// name is left.
std::optional<QString> BareName(const QByteArray &sent);
// A name as a box may show it: control characters as \n, \x1b and so on.
QString Printable(const QString &name);
// The same, and cut in the middle when longer than most, so a box stays on the screen.
QString ShownName(const QString &name, qsizetype most = 60);

// Where a file a far end named goes in folder.
struct Placement {
    QString path;     // empty when refused
    QString name;     // the bare name
    QString note;     // what became of the name sent, when it was changed
    QString refusal;  // why it cannot be used
};
Placement PlaceReceived(const QString &folder, const QByteArray &sent);

// Why path may not be written, or nothing when it may: what is there is no
// regular file (a folder, a device, a FIFO). A link is never followed: it is
// a name that a file received may replace.
QString WriteRefusal(const QString &path);
// Something has the name: a file, or a link, whether or not it leads anywhere.
bool NameTaken(const QString &path);

// A file received: written beside its final name and moved into place only
// once it is complete, so a transfer cut off leaves what was there before.
// Nothing is ever written through a link at the name: the link itself is
// replaced. A regular file replaced keeps its owner and mode.
class ReceivedFile {
public:
    ReceivedFile() = default;
    ~ReceivedFile();
    // Each returns why it failed, or an empty text. replace: the user agreed
    // to replace what has the name; without it the file goes in only while
    // nothing has.
    QString Open(const QString &path, bool replace);
    QString Write(QByteArrayView bytes);
    // mtime: seconds since 1970, given to the file when not 0.
    QString Commit(qint64 mtime);
    void Discard();
    bool IsOpen() const { return file_ != nullptr; }
    const QString &Path() const { return path_; }

private:
    QString Why(const QString &reason) const;

    QString path_;
    QString temporary_;
    bool replace_ = false;
    std::unique_ptr<QFile> file_;
};
