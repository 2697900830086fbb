// SPDX-License-Identifier: MIT
#include "commands/CommandStore.h"

#include "app/ErrorReport.h"
#include "log/SaveDisplay.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

CommandStore::CommandStore(QString path) : path_(std::move(path)) {}

CommandList CommandStore::Load() {
    problem_.clear();
    state_ = State::Ours;
    const QFileInfo info(path_);
    const QString shown = QDir::toNativeSeparators(path_);
    if (!info.exists() && !info.isSymLink()) return {};
    // A FIFO would block the read, a device would be written in place.
    if (!info.isFile()) {
        state_ = State::Foreign;
        problem_ = QStringLiteral("%1 不是普通文件: 命令列表从空开始, 本次运行的修改不会保存。").arg(shown);
        return {};
    }
    QFile file(path_);
    QString why;
    std::optional<CommandList> list;
    if (!file.open(QIODevice::ReadOnly)) {
        why = file.errorString();
    } else {
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) why = file.errorString();
        else list = ReadCommandList(bytes, &why);
    }
    if (list) return *list;
    state_ = State::Bad;
    problem_ = QStringLiteral("无法读取 %1 (%2): 命令列表从空开始。原文件不会被覆盖, 第一次修改时它改名为 %3.bad-<时间> 留在原处。")
                   .arg(shown, why, QFileInfo(path_).fileName());
    return {};
}

void CommandStore::Save(const CommandList &list) {
    if (state_ == State::Foreign) return;
    if (state_ == State::Bad) {
        const QString stem =
            path_ + QStringLiteral(".bad-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QString aside = stem;
        for (int n = 2; QFileInfo::exists(aside) && n < 100; ++n) aside = stem + QStringLiteral("-%1").arg(n);
        if (!QFile::rename(path_, aside) && QFileInfo::exists(path_))
            throw Failure(QStringLiteral("无法把 %1 改名为 %2, 命令列表没有保存。")
                              .arg(QDir::toNativeSeparators(path_), QDir::toNativeSeparators(aside)));
        movedAside_ = aside;
        state_ = State::Ours;
    }
    QDir().mkpath(QFileInfo(path_).absolutePath());
    WriteWholeFile(path_, WriteCommandList(list).toStdString());
}
