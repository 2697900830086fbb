// SPDX-License-Identifier: MIT
// What the command window's files share: CommandWindow.cpp the window, its
// keys and the list's files; CommandWindowCommands.cpp the commands page;
// CommandWindowRules.cpp the automatic-reply page.
#pragma once

#include <QBoxLayout>
#include <QPushButton>
#include <QString>

namespace CommandWindowParts {

inline const QString kTitle = QStringLiteral("命令列表");

inline QPushButton *AddButton(const QString &caption, QWidget *parent, QBoxLayout *row) {
    auto *b = new QPushButton(caption, parent);
    b->setAutoDefault(false);
    row->addWidget(b);
    return b;
}

inline QString OneLine(const QString &text) {
    QString line = text;
    line.replace(QLatin1Char('\n'), QStringLiteral(" ↵ "));
    return line.size() > 200 ? line.left(200) + QStringLiteral("…") : line;
}

}  // namespace CommandWindowParts
