// SPDX-License-Identifier: MIT
// The capture log's entries in the receive display's context menu.
#include "view/ByteView.h"
#include "app/ErrorReport.h"
#include "app/Prompts.h"
#include "app/Unit1.h"
#include "log/CaptureLog.h"
#include "port/TMSComm.h"

#include <QFileInfo>
#include <QMenu>

void TForm1::ConnectCapture() {
    capture_ = new CaptureLog(this);
    // Whatever a close of the port empties out, on any path, is still what
    // came off the line. The log alone is named, as the port's last close
    // comes while the window is going.
    connect(MSComm1, &TMSComm::Dropping, capture_, [log = capture_](const QByteArray &bytes) {
        if (log->Active()) log->Append(bytes);
    });
    connect(DISPLAY, &ByteView::menuAboutToShow, this, &TForm1::AddCaptureEntries);
    connect(capture_, &CaptureLog::failed, this, [this](const QString &message) {
        Guarded([&] { CaptureFailed(message); });
    });
}

void TForm1::AddCaptureEntries(QMenu *menu) {
    const bool on = capture_->Active();
    menu->addSeparator();
    QAction *start = menu->addAction(on ? QStringLiteral("正在记录: %1").arg(QFileInfo(capture_->Path()).fileName())
                                        : QStringLiteral("开始记录..."));
    start->setCheckable(true);
    start->setChecked(on);
    // While on, choosing it again moves the log to another file.
    On(start, &QAction::triggered, this, &TForm1::StartCaptureClick);
    QAction *stop = menu->addAction(QStringLiteral("停止记录"));
    stop->setEnabled(on);
    On(stop, &QAction::triggered, this, &TForm1::StopCapture);
}

void TForm1::StartCaptureClick() {
    const std::optional<QString> path = ActivePrompts().saveFile(
        {QStringLiteral("Log File(*.log *.txt)|*.log;*.txt"), QStringLiteral("RXLog.txt"), QStringLiteral("txt")});
    if (path) StartCapture(*path);
}

bool TForm1::StartCapture(const QString &path) {
    bool started = false;
    Guarded([&] {
        capture_->Start(path);
        started = true;
        ShowCaptureOnCounter(capture_->Path());
    });
    return started;
}

void TForm1::StopCapture() {
    capture_->Stop();
    ShowCaptureOnCounter(QString());
}

void TForm1::CaptureFailed(const QString &message) {
    ShowCaptureOnCounter(capture_->Path());
    ShowError(message);
}
