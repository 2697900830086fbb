// SPDX-License-Identifier: MIT
#include "transfer/ReceivedFile.h"

#include "app/FileOwner.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

std::optional<QString> BareName(const QByteArray &sent) {
    QString name = QString::fromUtf8(sent);
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
#ifdef Q_OS_WIN
    // "C:x" names a folder of drive C on Windows.
    name.replace(QLatin1Char(':'), QLatin1Char('/'));
#endif
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) return std::nullopt;
    const QString last = parts.constLast();
    if (last == QLatin1String(".") || last == QLatin1String("..")) return std::nullopt;
    return last;
}

namespace {

QString Target(const QString &path) {
#ifdef Q_OS_UNIX
    return FollowLinks(path);
#else
    return path;
#endif
}

}  // namespace

QString WriteRefusal(const QString &path) {
    const QString target = Target(path);
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::stat(QFile::encodeName(target).constData(), &st) != 0) return {};
    if (S_ISREG(st.st_mode)) return {};
    if (S_ISDIR(st.st_mode)) return QStringLiteral("不是普通文件, 而是文件夹");
    if (S_ISFIFO(st.st_mode)) return QStringLiteral("不是普通文件, 而是管道 (FIFO)");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return QStringLiteral("不是普通文件, 而是设备");
    return QStringLiteral("不是普通文件");
#else
    const QFileInfo at(target);
    if (!at.exists() || at.isFile()) return {};
    return at.isDir() ? QStringLiteral("不是普通文件, 而是文件夹") : QStringLiteral("不是普通文件");
#endif
}

bool RegularFileExists(const QString &path) {
    const QFileInfo at(Target(path));
    return at.exists() && WriteRefusal(path).isEmpty();
}

ReceivedFile::~ReceivedFile() { Discard(); }

QString ReceivedFile::Why(const QString &reason) const {
    return QStringLiteral("无法保存文件 %1:\n%2").arg(QDir::toNativeSeparators(path_), reason);
}

QString ReceivedFile::Open(const QString &path) {
    Discard();
    path_ = path;
    if (const QString refusal = WriteRefusal(path); !refusal.isEmpty()) return Why(refusal);
    const QString target = Target(path);
    file_ = std::make_unique<QSaveFile>(target);
    // Never written in place: a folder the user cannot create files in fails here.
    file_->setDirectWriteFallback(false);
    if (!file_->open(QIODevice::WriteOnly)) {
        const QString reason = file_->errorString();
        file_.reset();
        return Why(reason);
    }
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::stat(QFile::encodeName(target).constData(), &st) == 0)
        KeepOwnerAndMode(file_->handle(), st.st_uid, st.st_gid, st.st_mode);
#endif
    return {};
}

QString ReceivedFile::Write(QByteArrayView bytes) {
    if (!file_) return Why(QStringLiteral("文件未打开"));
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 n = file_->write(bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            const QString reason = file_->errorString();
            Discard();
            return Why(reason);
        }
        done += n;
    }
    return {};
}

QString ReceivedFile::Commit(qint64 mtime) {
    if (!file_) return Why(QStringLiteral("文件未打开"));
    // Something else may have taken the name meanwhile.
    if (const QString refusal = WriteRefusal(path_); !refusal.isEmpty()) {
        Discard();
        return Why(refusal);
    }
    const bool done = file_->commit();
    const QString reason = file_->errorString();
    const QString target = file_->fileName();
    file_.reset();
    if (!done) return Why(reason);
    if (mtime > 0) {
        QFile written(target);
        if (written.open(QIODevice::ReadWrite))
            written.setFileTime(QDateTime::fromSecsSinceEpoch(mtime), QFileDevice::FileModificationTime);
    }
    return {};
}

void ReceivedFile::Discard() {
    if (file_) file_->cancelWriting();
    file_.reset();
}
