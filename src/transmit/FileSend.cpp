// SPDX-License-Identifier: MIT
// File mode: loading a text file into the send box and pacing it out one
// byte per tick of the send timer.
#include "transmit/FileSend.h"

#include "app/ByteView.h"
#include "app/ErrorReport.h"
#include "app/Prompts.h"
#include "app/TerminalState.h"
#include "app/Unit1.h"
#include "port/TMSComm.h"
#include "transmit/LineBreaks.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>

#include <cerrno>

namespace {

const QString kSendFile = QStringLiteral("发送文件");
const QString kStopSending = QStringLiteral("终止发送");

[[noreturn]] void CannotLoad(const QString &path, const QString &why) {
    throw Failure(QStringLiteral("无法载入文件 \"%1\": %2").arg(path, why));
}

}  // namespace

std::string ReadTextFile(const QString &path, std::size_t capacity) {
    const QFileInfo info(path);
    if (!info.exists()) CannotLoad(path, QStringLiteral("文件不存在"));
    if (info.isDir()) CannotLoad(path, QStringLiteral("这是一个文件夹, 不是文件"));
    QFile file(path);
    errno = 0;
    if (!file.open(QIODevice::ReadOnly)) {
        // Qt reports a refused open as a plain open error; errno still says why.
        const bool refused = file.error() == QFileDevice::PermissionsError || errno == EACCES;
        CannotLoad(path, refused ? QStringLiteral("没有读取权限") : file.errorString());
    }
    const auto tooLarge = [&] {
        CannotLoad(path, QStringLiteral("超过发送区的容量 %1 MiB").arg(capacity >> 20 ? capacity >> 20 : 1));
    };
    std::string text;
    // Normalising may add a CR per line; reserve a little more than the file.
    text.reserve(std::min(capacity, std::size_t(std::max<qint64>(0, file.size()))) * 17 / 16 + 16);
    LineBreakNormaliser normalise;
    // Read in pieces, so a huge file fails at the capacity without being read whole.
    QByteArray piece(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(piece.data(), piece.size());
        if (got < 0) CannotLoad(path, file.errorString());
        if (got == 0) break;
        const bool more = normalise.Feed(QByteArrayView(piece.constData(), got), text);
        if (text.size() > capacity) tooLarge();
        if (!more) break;
    }
    return text;
}

void TForm1::Open_FilseClick() {
    // 1.
    const std::optional<QString> path =
        ActivePrompts().openFile(FileRequest{QStringLiteral("Text Files(*.txt)|*.txt"), QString(), QString()});
    if (!path) return;
    // 2. With the button disabled, the load's change of the box keeps file mode.
    const bool sendFilesWas = Send_Files->isEnabled();
    Send_Files->setEnabled(false);
    // 3. A failed load puts the button back as it was: the user is not locked out.
    try {
        const std::string text = ReadTextFile(*path);
        if (text != Send_Box->Model().Bytes()) {
            Send_Box->SetBytes(text);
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
