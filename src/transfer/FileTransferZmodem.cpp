// SPDX-License-Identifier: MIT
// FileTransfer's ZMODEM: the engines joined to the files.
#include "transfer/FileTransfer.h"

#include "base/Prompts.h"
#include "transfer/ZmodemReceive.h"
#include "transfer/ZmodemSend.h"
#include "transmit/RegularFile.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// Joins the ZMODEM engines to files on disk. A receive run gives the engine callbacks that open,
// write, commit or discard received_, and BeginZmodemFile decides for each offered file whether it
// is skipped, replaced or resumed. The name and time it stores in receivedName_ and receivedMtime_
// are used later, when the finish callback commits the file. A send run opens its paths first and
// wraps each as a source that reads from a file held in sending_. Both runs feed the engine the
// bytes that came before it existed.
const QString kTitle = QStringLiteral("文件传输");

// Leaves why empty, so a passed-over file stays distinct from one that failed, for which
// BeginZmodemFile fills in why.
zmodem::FileStart Skip() {
    zmodem::FileStart s;
    s.skip = true;
    return s;
}

}  // namespace

// The callbacks capture this and work on the one received_, so files are handled strictly one
// after another: begin must have opened it before write, finish or discard run.
void FileTransfer::RunZmodemReceive(const QString &folder, const QByteArray &bytes) {
    RequirePort();
    folder_ = folder;
    files_.clear();
    zmodem::Sink sink;
    sink.begin = [this](const modem::Header &h, bool resume) { return BeginZmodemFile(h.name, h.mtime, h.size, resume); };
    sink.write = [this](QByteArrayView b) { return received_.Write(b); };
    sink.finish = [this] {
        const QString why = received_.Commit(receivedMtime_);
        // A name is listed only once Commit gives no error, so files_ never holds a file that
        // failed at its end.
        if (why.isEmpty()) files_ << ShownName(receivedName_);
        return why;
    };
    sink.discard = [this] { received_.Discard(); };
    Run(std::make_unique<zmodem::Receiver>(std::move(sink), zmodemTiming_), QStringLiteral("ZMODEM 接收"));
    // The early bytes go in only after Run has set up the engine, and engine_ is tested because
    // there may be none left to take them.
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
    const Placement place = PlaceReceived(folder_, sentName);
    if (!place.refusal.isEmpty()) {
        // YMODEM ends on a name it refuses; here only that file is passed over.
        QString note = place.refusal;
        // The refusal's closing 已拒绝 is three characters, cut off so that the note ends in 已跳过
        // instead; any other refusal gets a comma before it.
        if (note.endsWith(QStringLiteral("已拒绝"))) note.chop(3);
        else note += QStringLiteral(", ");
        notes_ << note + QStringLiteral("已跳过");
        return Skip();
    }
    if (!place.note.isEmpty()) notes_ << place.note;
    const QString path = place.path;
    const QString shown = QDir::toNativeSeparators(path);
    // Tested before any question, so the user is not asked about replacing a file that could not
    // be written anyway.
    if (const QString refusal = WriteRefusal(path); !refusal.isEmpty()) {
        notes_ << QStringLiteral("无法保存文件 %1: %2, 已跳过").arg(shown, refusal);
        return Skip();
    }
    zmodem::FileStart start;
    const bool taken = NameTaken(path);
    if (taken) {
        // Only a regular file there carries on; a link is a name to replace, never read through.
        const QFileInfo there(path);
        const qint64 have = there.isSymLink() ? 0 : there.size();
        // The question comes last, so it is put only when resuming can work. With 5000 bytes
        // offered, a copy of 1200 qualifies, while one of 0, 5000 or 6000 goes on to AskReplace,
        // as does a copy the user declines to resume.
        const bool carryOn = resume && size && have > 0 && have < *size &&
                             ActivePrompts().question(
                                 QStringLiteral("文件 \"%1\" 已有 %2 字节, 要从那里接着接收吗?").arg(shown).arg(have), kTitle);
        if (carryOn) {
            start.from = have;
        } else if (!AskReplace(path)) {
            notes_ << QStringLiteral("文件 \"%1\" 已存在, 未替换, 已跳过").arg(shown);
            return Skip();
        }
    }
    const std::optional<QString> name = place.name;
    receivedName_ = *name;
    receivedMtime_ = mtime;
    if (const QString why = received_.Open(path, taken); !why.isEmpty()) {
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
        // Copies in parts of at most 64 KiB to bound memory: a copy of 150000 bytes goes over as
        // 65536, 65536 and 18928.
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
        // The count really copied replaces the size measured before the question. If the copy
        // shrank from 1200 to 1000 bytes meanwhile, the offset returned is 1000, which matches
        // what was written to received_.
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
        // The callbacks keep this plain pointer, so sending_ must hold the file for as long as the
        // engine may read it.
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
    // The last argument tells the sender whether bytes from the far end are already at hand; they
    // follow through pending_ once the engine runs.
    Run(std::make_unique<zmodem::Sender>(std::move(files), zmodemTiming_, !bytes.isEmpty()), QStringLiteral("ZMODEM 发送"));
    if (engine_ && !bytes.isEmpty()) {
        pending_.append(bytes);
        After();
    }
}
