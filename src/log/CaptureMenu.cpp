// SPDX-License-Identifier: MIT
#include "log/CaptureMenu.h"

#include "base/ErrorReport.h"
#include "base/Prompts.h"
#include "log/CaptureLog.h"

#include <QFileInfo>
#include <QMenu>
#include <QWidget>

CaptureMenu::CaptureMenu(CaptureLog &log, QObject *parent) : QObject(parent), log_(log) {
    connect(&log_, &CaptureLog::failed, this, [this](const QString &message) { Guarded([&] { Failed(message); }); });
}

void CaptureMenu::AddEntries(QMenu *menu) {
    const bool on = log_.Active();
    menu->addSeparator();
    QAction *start = menu->addAction(on ? QStringLiteral("正在记录: %1").arg(QFileInfo(log_.Path()).fileName())
                                        : QStringLiteral("开始记录..."));
    start->setCheckable(true);
    start->setChecked(on);
    // While on, choosing it again moves the log to another file.
    On(start, &QAction::triggered, this, &CaptureMenu::StartClick);
    QAction *stop = menu->addAction(QStringLiteral("停止记录"));
    stop->setEnabled(on);
    On(stop, &QAction::triggered, this, &CaptureMenu::Stop);
}

void CaptureMenu::NameFileOn(QWidget *widget) {
    connect(this, &CaptureMenu::logging, widget, [widget](const QString &path) {
        widget->setToolTip(path.isEmpty() ? QString() : QStringLiteral("正在记录到 %1").arg(path));
    });
}

void CaptureMenu::StartClick() {
    const std::optional<QString> path = ActivePrompts().saveFile(
        {QStringLiteral("Log File(*.log *.txt)|*.log;*.txt"), QStringLiteral("RXLog.txt"), QStringLiteral("txt")});
    if (path) Start(*path);
}

bool CaptureMenu::Start(const QString &path) {
    bool started = false;
    Guarded([&] {
        log_.Start(path);
        started = true;
        emit logging(log_.Path());
    });
    return started;
}

void CaptureMenu::Stop() {
    log_.Stop();
    emit logging(QString());
}

void CaptureMenu::Failed(const QString &message) {
    emit logging(log_.Path());
    ShowError(message);
}
