// SPDX-License-Identifier: MIT
#pragma once

#include <QFile>
#include <QString>

#include <memory>

// A file opened to be read and sent, or a Failure whose message is
// refusal.arg(path, why) ("无法发送文件 \"%1\": %2"). What is no regular file
// (a FIFO, socket, device or folder) is refused by its kind at once: opening
// or reading one may wait for ever, and opening a serial device alone may
// reset a board.
std::unique_ptr<QFile> OpenRegularFile(const QString &path, const QString &refusal);
