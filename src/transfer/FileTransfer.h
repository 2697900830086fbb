// SPDX-License-Identifier: MIT
#pragma once

#include "transfer/Modem.h"
#include "transfer/ModemReceive.h"
#include "transfer/ReceivedFile.h"
#include "transmit/FileProgress.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <vector>

class ByteView;
class QMenu;
class QWidget;
class ReceivePath;
class SendPath;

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

signals:
    // The transfer ended; message is what the box says.
    void finished(const modem::Outcome &outcome, const QString &message);

private:
    void RequirePort() const;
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
