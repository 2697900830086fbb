// SPDX-License-Identifier: MIT
// File mode: loading a text file into the send box and pacing it out one
// byte per tick of the send timer.
#include "transmit/FileSend.h"

#include "view/ByteView.h"
#include "app/ErrorReport.h"
#include "app/Prompts.h"
#include "app/TerminalState.h"
#include "app/Unit1.h"
#include "port/TMSComm.h"
#include "transmit/LineBreaks.h"
#include "transmit/RegularFile.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTimer>

#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace {

const QString kSendFile = QStringLiteral("发送文件");
const QString kStopSending = QStringLiteral("终止发送");
const QString kCannotLoad = QStringLiteral("无法载入文件 \"%1\": %2");

[[noreturn]] void CannotLoad(const QString &path, const QString &why) { throw Failure(kCannotLoad.arg(path, why)); }

}  // namespace

LoadedText ReadTextFile(const QString &path, std::size_t capacity) {
    const std::unique_ptr<QFile> opened = OpenRegularFile(path, kCannotLoad);
    QFile &file = *opened;
    const auto tooLarge = [&] {
        CannotLoad(path, QStringLiteral("超过发送区的容量 %1 MiB").arg(capacity >> 20 ? capacity >> 20 : 1));
    };
    LoadedText loaded;
    loaded.fileSize = std::max<qint64>(0, file.size());
    std::string &text = loaded.text;
    // Normalising may add a CR per line; reserve a little more than the file.
    text.reserve(std::min(capacity, std::size_t(loaded.fileSize)) * 17 / 16 + 16);
    LineBreakNormaliser normalise;
    // Read in pieces, so a huge file fails at the capacity without being read whole.
    QByteArray piece(64 * 1024, Qt::Uninitialized);
    for (qint64 at = 0;;) {
        const qint64 got = file.read(piece.data(), piece.size());
        if (got < 0) CannotLoad(path, file.errorString());
        if (got == 0) break;
        const bool more = normalise.Feed(QByteArrayView(piece.constData(), got), text);
        if (text.size() > capacity) tooLarge();
        if (!more) {
            loaded.endedAt = at + (static_cast<const char *>(std::memchr(piece.constData(), 0, std::size_t(got))) -
                                   piece.constData());
            break;
        }
        at += got;
    }
    return loaded;
}

namespace {

// Reads the file on a thread of its own while the window goes on drawing and
// receiving (user input waits), so a slow or stalled disk holds up only the load.
LoadedText ReadTextFileAside(const QString &path) {
    struct Job {
        QString path;
        LoadedText loaded;
        std::exception_ptr failure;
        std::mutex lock;
        bool done = false;             // guarded by lock
        QEventLoop *waiting = nullptr;  // guarded by lock; null once nobody waits
    };
    auto job = std::make_shared<Job>();
    job->path = path;
    QEventLoop loop;
    job->waiting = &loop;
    // The reader owns the job: if the program quits while a read is stuck,
    // the reader ends whenever the read does, touching nothing else.
    std::thread reader([job] {
        try {
            job->loaded = ReadTextFile(job->path);
        } catch (...) {
            job->failure = std::current_exception();
        }
        std::lock_guard hold(job->lock);
        job->done = true;
        if (job->waiting) QMetaObject::invokeMethod(job->waiting, &QEventLoop::quit, Qt::QueuedConnection);
    });
    bool done;
    {
        std::lock_guard hold(job->lock);
        done = job->done;
    }
    if (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
    {
        std::lock_guard hold(job->lock);
        job->waiting = nullptr;
        done = job->done;
    }
    if (!done) {
        // The loop ended without the read: the program is quitting.
        reader.detach();
        throw Abandoned{};
    }
    reader.join();
    if (job->failure) std::rethrow_exception(job->failure);
    return std::move(job->loaded);
}

}  // namespace

void TForm1::Open_FilseClick() {
    // 1.
    const std::optional<QString> path =
        ActivePrompts().openFile(FileRequest{QStringLiteral("Text Files(*.txt)|*.txt"), QString(), QString()});
    if (!path) return;
    // 2. With the button disabled, the load's change of the box keeps file mode.
    const bool sendFilesWas = Send_Files->isEnabled();
    Send_Files->setEnabled(false);
    // 3. A failed load puts the button back as it was: the user is not locked out.
    LoadedText loaded;
    try {
        loaded = ReadTextFileAside(*path);
        if (loaded.text != Send_Box->Model().Bytes()) {
            Send_Box->SetBytes(loaded.text);
            Send_Box->SetCursor(0);
            Send_BoxChange();
        }
    } catch (...) {
        Send_Files->setEnabled(sendFilesWas);
        throw;
    }
    // 4.
    Send_Button->setEnabled(false);
    if (Auto_Send->isChecked()) {
        Auto_Send->setChecked(false);
        Auto_SendClick();
    }
    Auto_Send->setEnabled(false);
    Timer2->stop();
    // 5.
    Terminal.File_Sending = false;
    // 6.
    Send_Files->setText(kSendFile);
    Send_Files->setEnabled(true);
    // The load stands, but it kept less than the file: say so.
    if (loaded.endedAt >= 0)
        ShowError(QStringLiteral("文件 \"%1\" 只载入了一部分: 第 %2 个字节是 0x00, 文本到此为止, 从这个字节起的 %3 字节没有载入。")
                      .arg(*path)
                      .arg(loaded.endedAt + 1)
                      .arg(loaded.fileSize - loaded.endedAt));
}

void TForm1::Send_FilesClick() {
    if (Terminal.File_Sending) {
        Timer2->setInterval(1000);
        Timer2->stop();
        Send_Files->setText(kSendFile);
        Terminal.File_Sending = false;
    } else {
        // Goes on from File_Pos.
        Timer2->setInterval(1);
        Timer2->start();
        RestartSendSchedule();
        Send_Files->setText(kStopSending);
        Terminal.File_Sending = true;
    }
}

void TForm1::File_Step(std::string_view text) {
    // 1. Past the end: back to Loaded, the file still there to send again.
    if (int64_t(text.size()) < int64_t(Terminal.File_Pos)) {
        Terminal.File_Pos = 1;
        Timer2->stop();
        Timer2->setInterval(1000);
        Send_Files->setText(kSendFile);
        Terminal.File_Sending = false;
        return;
    }
    // 2. A line break costs its tick and sends nothing.
    const char c = text[std::size_t(Terminal.File_Pos - 1)];
    ++Terminal.File_Pos;
    if (c == '\r' || c == '\n') return;
    MSComm1->SetOutput(QByteArray(1, c));
    CountSentBytes(1);
    Count_Transmission();
}

void TForm1::Cancel_FileMode() {
    if (!Send_Files->isEnabled()) return;
    Terminal.File_Sending = false;
    Send_Button->setEnabled(true);
    Auto_Send->setEnabled(true);
    Timer2->setInterval(1000);
    Timer2->stop();
    Send_Files->setText(kSendFile);
    Send_Files->setEnabled(false);
    // The program's clear: the change handling does not run again.
    Send_Box->Clear();
}

// Any change of the box's text by the user, or by a load, gives up file mode.
void TForm1::Send_BoxChange() { Cancel_FileMode(); }
