// SPDX-License-Identifier: MIT
#pragma once

#include "transfer/Modem.h"
#include "transfer/ModemReceive.h"
#include "transfer/ReceivedFile.h"
#include "transmit/FileProgress.h"
#include "transfer/ZmodemFrames.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

class ByteView;
class QMenu;
class QWidget;
class ReceivePath;
class SendPath;
namespace zmodem {
struct FileStart;
}

// "文件传输": XMODEM and YMODEM, both ways, over the port. While one runs
// its bytes go out through the send path and what arrives is taken from the
// receive path before the display; a progress dialog over the window shows
// how far it came, and its "取消" aborts. The outcome comes in one box.
class FileTransfer : public QObject {
    Q_OBJECT
public:
    FileTransfer(SendPath &path, ReceivePath &receive, ByteView *sendBox, QWidget *window);
    ~FileTransfer() override;

    bool Active() const { return engine_ != nullptr; }
    void AddEntries(QMenu *menu);
    void XmodemSendClick();
    void XmodemReceiveClick();
    void YmodemSendClick();
    void YmodemReceiveClick();
    void Cancel();
    QProgressDialog *Dialog() const { return progress_.Dialog(); }
    // ZMODEM into folder, or of paths; bytes: what came with a start the far
    // end made (for a send, its ZRINIT, which is then not asked for).
    void RunZmodemReceive(const QString &folder, const QByteArray &bytes = {});
    void RunZmodemSend(const QStringList &paths, const QByteArray &bytes = {});
    // How long ZMODEM waits for the far end.
    void SetZmodemTiming(zmodem::Timing timing) { zmodemTiming_ = timing; }
    // Throws unless a transfer could start now.
    void RequirePort() const;

signals:
    // The transfer ended; message is what the box says.
    void finished(const modem::Outcome &outcome, const QString &message);
    // "文件传输" was filled: other parts add their entries to it.
    void entriesAdded(QMenu *sub);

private:
    void Run(std::unique_ptr<modem::Engine> engine, const QString &what);
    void Take(const QByteArray &bytes);
    void Drain();
    void Step();
    void After();
    void ShowProgress(bool now);
    void Finish();
    QString Describe(const modem::Outcome &outcome) const;
    bool AskReplace(const QString &path) const;
    QString BeginReceivedFile(const modem::Header &header);
    QString FinishReceivedFile();
    zmodem::FileStart BeginZmodemFile(const QByteArray &sentName, qint64 mtime, std::optional<qint64> size, bool resume);

    SendPath &path_;
    // Made before this and so destroyed first when the window goes.
    QPointer<ReceivePath> receive_;
    QWidget *window_;
    std::unique_ptr<modem::Engine> engine_;
    QString what_;  // "XMODEM 发送" and so on
    QStringList files_;  // the files sent, or received and in place
    QStringList notes_;  // names a far end sent that were made bare
    std::vector<std::unique_ptr<QFile>> sending_;
    ReceivedFile received_;
    QString receivedName_;
    qint64 receivedMtime_ = 0;
    QString sizeNote_;  // said once the file is in place
    bool skipping_ = false;
    QString folder_;
    QString xmodemTarget_;
    zmodem::Timing zmodemTiming_;
    QTimer timer_;
    // After an abort the far end's block in flight still comes: it is the
    // transfer's, not the display's, until the line is quiet.
    QTimer drain_;
    QElapsedTimer draining_;
    QElapsedTimer clock_;
    bool busy_ = false;
    bool cancelWaiting_ = false;
    QByteArray pending_;
    // The last byte that came while no transfer ran, and when.
    char lastByte_ = 0;
    QElapsedTimer lastByteAt_;
    bool waitingForFar_ = false;  // a sender has not sent its first block yet
    FileProgress progress_;
};
