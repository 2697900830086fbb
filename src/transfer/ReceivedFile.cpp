// SPDX-License-Identifier: MIT
#include "transfer/ReceivedFile.h"

#include "base/FileOwner.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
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
    QString last = parts.constLast();
    if (last == QLatin1String(".") || last == QLatin1String("..")) return std::nullopt;
    // A newline or an escape sequence in a name misleads whoever lists the folder.
    for (QChar &c : last)
        if (c.category() == QChar::Other_Control) c = QLatin1Char('_');
    return last;
}

QString Printable(const QString &name) {
    QString shown;
    shown.reserve(name.size());
    for (const QChar c : name) {
        if (c.category() != QChar::Other_Control) {
            shown += c;
            continue;
        }
        switch (c.unicode()) {
        case '\n': shown += QLatin1String("\\n"); break;
        case '\r': shown += QLatin1String("\\r"); break;
        case '\t': shown += QLatin1String("\\t"); break;
        default: shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        }
    }
    return shown;
}

namespace {

// A name a far end chose may be a whole header long.
QString Elided(const QString &text, qsizetype most) {
    if (text.size() <= most) return text;
    return text.left(most / 2) + QChar(0x2026) + text.right(most - most / 2 - 1);
}

// The longest name the folder's file system takes, in the units of NameLength.
qsizetype LongestName(const QString &folder) {
#ifdef Q_OS_UNIX
    const long most = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    return most > 0 ? qsizetype(most) : 255;
#else
    Q_UNUSED(folder);
    return 255;
#endif
}

qsizetype NameLength(const QString &name) {
#ifdef Q_OS_UNIX
    return QFile::encodeName(name).size();
#else
    return name.size();
#endif
}

#ifdef Q_OS_UNIX
const char *const kNameUnit = "字节";
#else
const char *const kNameUnit = "个字符";
#endif

}  // namespace

QString ShownName(const QString &name, qsizetype most) { return Elided(Printable(name), most); }

Placement PlaceReceived(const QString &folder, const QByteArray &sent) {
    Placement p;
    const QString asSent = QString::fromUtf8(sent);
    const QString shown = Elided(Printable(asSent), 120);
    const std::optional<QString> name = BareName(sent);
    if (!name) {
        p.refusal = QStringLiteral("对方发来的文件名 \"%1\" 不是可用的文件名, 已拒绝").arg(shown);
        return p;
    }
    if (const qsizetype length = NameLength(*name), most = LongestName(folder); length > most) {
        p.refusal = QStringLiteral("对方发来的文件名过长 (%1 %2, 这里的文件系统最多 %3 %2), 已拒绝: \"%4\"")
                        .arg(length)
                        .arg(QString::fromUtf8(kNameUnit))
                        .arg(most)
                        .arg(Elided(*name, 60));
        return p;
    }
    if (*name != asSent) p.note = QStringLiteral("对方发来的文件名 \"%1\" 已改为 \"%2\"").arg(shown, *name);
    p.name = *name;
    p.path = QDir(folder).filePath(*name);
    return p;
}

QString WriteRefusal(const QString &path) {
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return {};
    if (S_ISDIR(st.st_mode)) return QStringLiteral("不是普通文件, 而是文件夹");
    if (S_ISFIFO(st.st_mode)) return QStringLiteral("不是普通文件, 而是管道 (FIFO)");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return QStringLiteral("不是普通文件, 而是设备");
    return QStringLiteral("不是普通文件");
#else
    const QFileInfo at(path);
    if (at.isSymbolicLink() || at.isJunction() || !at.exists() || at.isFile()) return {};
    return at.isDir() ? QStringLiteral("不是普通文件, 而是文件夹") : QStringLiteral("不是普通文件");
#endif
}

bool NameTaken(const QString &path) {
#ifdef Q_OS_UNIX
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
#else
    const QFileInfo at(path);
    return at.exists() || at.isSymbolicLink() || at.isJunction();
#endif
}

ReceivedFile::~ReceivedFile() { Discard(); }

QString ReceivedFile::Why(const QString &reason) const {
    return QStringLiteral("无法保存文件 %1:\n%2").arg(QDir::toNativeSeparators(path_), reason);
}

QString ReceivedFile::Open(const QString &path, bool replace) {
    Discard();
    path_ = path;
    replace_ = replace;
    if (const QString refusal = WriteRefusal(path); !refusal.isEmpty()) return Why(refusal);
    const QFileInfo at(path);
    // Created new beside the final name, never opened through a link that
    // someone put at a name we chose.
    for (int tries = 0; tries < 100; ++tries) {
        temporary_ = at.absolutePath() + QStringLiteral("/.") + at.fileName().left(32) + QLatin1Char('.') +
                     QString::number(QRandomGenerator::global()->generate(), 36);
        file_ = std::make_unique<QFile>(temporary_);
        if (file_->open(QIODevice::WriteOnly | QIODevice::NewOnly)) break;
        const QString reason = file_->errorString();
        file_.reset();
        if (!NameTaken(temporary_)) {
            temporary_.clear();
            return Why(reason);
        }
    }
    if (!file_) {
        temporary_.clear();
        return Why(QStringLiteral("无法创建临时文件"));
    }
#ifdef Q_OS_UNIX
    struct stat st {};
    if (replace && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode))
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
    if (!file_->flush()) {
        const QString reason = file_->errorString();
        Discard();
        return Why(reason);
    }
    // Through the file held open, not by a name.
    if (mtime > 0) file_->setFileTime(QDateTime::fromSecsSinceEpoch(mtime), QFileDevice::FileModificationTime);
#ifdef Q_OS_UNIX
    if (::fsync(file_->handle()) != 0) {
        const QString reason = qt_error_string(errno);
        Discard();
        return Why(reason);
    }
#endif
    file_->close();
    file_.reset();
    const QString appeared = QStringLiteral("接收期间出现了同名的文件, 未替换它");
    QString reason;
#ifdef Q_OS_UNIX
    // A rename replaces a link at the name; it never follows it.
    const QByteArray from = QFile::encodeName(temporary_), to = QFile::encodeName(path_);
    int done = -1;
    if (replace_) {
        done = ::rename(from.constData(), to.constData());
    } else {
#ifdef Q_OS_LINUX
        done = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
        if (done != 0 && (errno == EINVAL || errno == ENOSYS))
#endif
        {
            // A file system that cannot rename without replacing: a second name
            // is made only where none is, then the first is dropped.
            done = ::link(from.constData(), to.constData());
            if (done == 0) ::unlink(from.constData());
        }
    }
    if (done != 0) reason = errno == EEXIST ? appeared : qt_error_string(errno);
#else
    const DWORD how = MOVEFILE_WRITE_THROUGH | (replace_ ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!::MoveFileExW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(temporary_).utf16()),
                       reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path_).utf16()), how)) {
        const DWORD error = ::GetLastError();
        reason = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? appeared : qt_error_string(int(error));
    }
#endif
    if (!reason.isEmpty()) {
        QFile::remove(temporary_);
        temporary_.clear();
        return Why(reason);
    }
    temporary_.clear();
    return {};
}

void ReceivedFile::Discard() {
    if (file_) file_->close();
    file_.reset();
    if (!temporary_.isEmpty()) QFile::remove(temporary_);
    temporary_.clear();
}
