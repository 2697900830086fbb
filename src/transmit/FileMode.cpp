// SPDX-License-Identifier: MIT
#include "transmit/FileMode.h"

#include "base/Prompts.h"
#include "base/TerminalState.h"
#include "transmit/FileSend.h"
#include "transmit/SendPath.h"
#include "transmit/SendTimer.h"
#include "view/ByteView.h"

#include <QCheckBox>
#include <QPushButton>

namespace {
const QString kSendFile = QStringLiteral("发送文件");
const QString kStopSending = QStringLiteral("终止发送");
}  // namespace

FileMode::FileMode(SendPath &path, ByteView &box, SendTimer &timer, QPushButton &sendFiles, QPushButton &sendButton,
                   QCheckBox &autoSend, QObject *parent)
    : QObject(parent),
      path_(path),
      box_(box),
      timer_(timer),
      sendFiles_(sendFiles),
      sendButton_(sendButton),
      autoSend_(autoSend) {}

void FileMode::Open() {
    const std::optional<QString> path =
        ActivePrompts().openFile(FileRequest{QStringLiteral("Text Files(*.txt)|*.txt"), QString(), QString()});
    if (!path) return;
    // With the button disabled, the load's change of the box keeps file mode.
    const bool sendFilesWas = sendFiles_.isEnabled();
    sendFiles_.setEnabled(false);
    // A failed load puts the button back as it was: the user is not locked out.
    LoadedText loaded;
    try {
        loaded = ReadTextFileAside(*path);
        if (loaded.text != box_.Model().Bytes()) {
            box_.SetBytes(loaded.text);
            box_.SetCursor(0);
            // The box's change handling, as for any change of its text.
            Cancel();
        }
    } catch (...) {
        sendFiles_.setEnabled(sendFilesWas);
        throw;
    }
    sendButton_.setEnabled(false);
    // Unchecking auto-send stops the timer, as its click does; stopped below
    // also when it was not checked.
    autoSend_.setChecked(false);
    autoSend_.setEnabled(false);
    timer_.Stop();
    Terminal.File_Sending = false;
    path_.Release(SendSource::FileMode);
    sendFiles_.setText(kSendFile);
    sendFiles_.setEnabled(true);
    // The load stands, but it kept less than the file: say so.
    if (loaded.endedAt >= 0)
        ShowError(QStringLiteral("文件 \"%1\" 只载入了一部分: 第 %2 个字节是 0x00, 文本到此为止, 从这个字节起的 %3 字节没有载入。")
                      .arg(*path)
                      .arg(loaded.endedAt + 1)
                      .arg(loaded.fileSize - loaded.endedAt));
}

void FileMode::StartStop() {
    if (Terminal.File_Sending) {
        timer_.SetPeriod(1000);
        timer_.Stop();
        Stopped();
    } else {
        // Refused while a transfer or a raw file send has the line.
        path_.Hold(SendSource::FileMode);
        // Goes on from File_Pos.
        timer_.SetPeriod(1);
        timer_.Start();
        sendFiles_.setText(kStopSending);
        Terminal.File_Sending = true;
    }
}

void FileMode::Step(std::string_view text) {
    // Past the end: back to loaded, the file still there to send again.
    if (int64_t(text.size()) < int64_t(Terminal.File_Pos)) {
        Terminal.File_Pos = 1;
        timer_.Stop();
        timer_.SetPeriod(1000);
        Stopped();
        return;
    }
    // A line break costs its tick and sends nothing.
    const char c = text[std::size_t(Terminal.File_Pos - 1)];
    ++Terminal.File_Pos;
    if (c == '\r' || c == '\n') return;
    path_.Send(QByteArrayView(&c, 1), SendSource::FileMode);
}

void FileMode::Cancel() {
    if (!sendFiles_.isEnabled()) return;
    Terminal.File_Sending = false;
    path_.Release(SendSource::FileMode);
    sendButton_.setEnabled(true);
    autoSend_.setEnabled(true);
    timer_.SetPeriod(1000);
    timer_.Stop();
    sendFiles_.setText(kSendFile);
    sendFiles_.setEnabled(false);
    // The program's clear: the change handling does not run again.
    box_.Clear();
}

// Sending stopped, the file still loaded.
void FileMode::Stopped() {
    sendFiles_.setText(kSendFile);
    Terminal.File_Sending = false;
    path_.Release(SendSource::FileMode);
}
