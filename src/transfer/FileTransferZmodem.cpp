// SPDX-License-Identifier: MIT
// FileTransfer's ZMODEM: the engines joined to the files.
#include "transfer/FileTransfer.h"

#include "app/Prompts.h"
#include "transfer/ZmodemReceive.h"
#include "transfer/ZmodemSend.h"
#include "transmit/RegularFile.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

const QString kTitle = QStringLiteral("文件传输");

// A name as the far end sent it, fit for a box: control bytes as \xNN.
QString Printable(const QString &sent) {
    QString out;
    for (const QChar c : sent) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else out += c;
    }
    return out;
}

zmodem::FileStart Skip() {
    zmodem::FileStart s;
    s.skip = true;
    return s;
}

}  // namespace

void FileTransfer::RunZmodemReceive(const QString &folder, const QByteArray &bytes) {
    RequirePort();
    folder_ = folder;
    files_.clear();
    zmodem::Sink sink;
    sink.begin = [this](const modem::Header &h, bool resume) { return BeginZmodemFile(h.name, h.mtime, h.size, resume); };
    sink.write = [this](QByteArrayView b) { return received_.Write(b); };
    sink.finish = [this] {
        const QString why = received_.Commit(receivedMtime_);
        if (why.isEmpty()) files_ << Printable(receivedName_);
        return why;
    };
    sink.discard = [this] { received_.Discard(); };
    Run(std::make_unique<zmodem::Receiver>(std::move(sink), zmodemTiming_), QStringLiteral("ZMODEM 接收"));
    if (engine_ && !bytes.isEmpty()) {
        pending_.append(bytes);
        After();
    }
}

// As YMODEM's, but a file that cannot or may not be written is passed over
// and the batch goes on; crash recovery carries on from the copy there when
// the sender asks and the user agrees.
zmodem::FileStart FileTransfer::BeginZmodemFile(const QByteArray &sentName, qint64 mtime, std::optional<qint64> size,
                                                bool resume) {
    const QString sent = Printable(QString::fromUtf8(sentName));
    const std::optional<QString> name = BareName(sentName);
    if (!name) {
        notes_ << QStringLiteral("对方发来的文件名 \"%1\" 不是可用的文件名, 已跳过").arg(sent);
        return Skip();
    }
    if (*name != QString::fromUtf8(sentName)) notes_ << QStringLiteral("对方发来的文件名 \"%1\" 已改为 \"%2\"").arg(sent, *name);
    const QString path = QDir(folder_).filePath(*name);
    const QString shown = QDir::toNativeSeparators(path);
    if (const QString refusal = WriteRefusal(path); !refusal.isEmpty()) {
        notes_ << QStringLiteral("无法保存文件 %1: %2, 已跳过").arg(shown, refusal);
        return Skip();
    }
    zmodem::FileStart start;
    if (RegularFileExists(path)) {
        const qint64 have = QFileInfo(path).size();
        const bool carryOn = resume && size && have > 0 && have < *size &&
                             ActivePrompts().question(
                                 QStringLiteral("文件 \"%1\" 已有 %2 字节, 要从那里接着接收吗?").arg(shown).arg(have), kTitle);
        if (carryOn) {
            start.from = have;
        } else if (!ActivePrompts().question(QStringLiteral("文件 \"%1\" 已存在, 要替换它吗?").arg(shown), kTitle)) {
            notes_ << QStringLiteral("文件 \"%1\" 已存在, 未替换, 已跳过").arg(shown);
            return Skip();
        }
    }
    receivedName_ = *name;
    receivedMtime_ = mtime;
    if (const QString why = received_.Open(path); !why.isEmpty()) {
        start.why = why;
        return start;
    }
    if (start.from > 0) {
        // The copy there comes first, then what the sender sends from its end on.
        QFile have(path);
        if (!have.open(QIODevice::ReadOnly)) {
            start.why = QStringLiteral("无法读取文件 \"%1\": %2").arg(shown, have.errorString());
            return start;
        }
        qint64 copied = 0;
        while (copied < start.from) {
            const QByteArray part = have.read(std::min<qint64>(64 * 1024, start.from - copied));
            if (part.isEmpty()) break;
            if (const QString why = received_.Write(part); !why.isEmpty()) {
                start.why = why;
                return start;
            }
            copied += part.size();
        }
        start.from = copied;
        notes_ << QStringLiteral("文件 \"%1\" 从第 %2 字节接着接收").arg(shown).arg(copied);
    }
    return start;
}

void FileTransfer::RunZmodemSend(const QStringList &paths, const QByteArray &bytes) {
    RequirePort();
    sending_.clear();
    files_.clear();
    std::vector<zmodem::Source> files;
    for (const QString &p : paths) {
        sending_.push_back(OpenRegularFile(p, QStringLiteral("无法发送文件 \"%1\": %2")));
        QFile *file = sending_.back().get();
        const QFileInfo info(p);
        zmodem::Source s;
        s.file.name = info.fileName();
        s.file.size = file->size();
        s.file.mtime = info.lastModified().toSecsSinceEpoch();
        s.file.read = [file](char *to, qint64 max) { return file->read(to, max); };
        s.file.errorText = [file, p] {
            return QStringLiteral("无法读取文件 \"%1\": %2").arg(QDir::toNativeSeparators(p), file->errorString());
        };
        s.seek = [file](qint64 pos) { return file->seek(pos); };
        files.push_back(std::move(s));
        files_ << info.fileName();
    }
    Run(std::make_unique<zmodem::Sender>(std::move(files), zmodemTiming_, !bytes.isEmpty()), QStringLiteral("ZMODEM 发送"));
    if (engine_ && !bytes.isEmpty()) {
        pending_.append(bytes);
        After();
    }
}
