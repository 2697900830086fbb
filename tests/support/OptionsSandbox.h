// SPDX-License-Identifier: MIT
#pragma once

#include <QSettings>
#include <QTemporaryDir>

// Points the program's options store at an empty folder of its own while it
// lives, so a test starts from the start values and leaves nothing behind.
struct OptionsSandbox {
    QTemporaryDir dir;
    OptionsSandbox() { QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path()); }
    ~OptionsSandbox() {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, qEnvironmentVariable("XDG_CONFIG_HOME"));
    }
    QString File() const { return dir.path() + QStringLiteral("/Serovik/Serovik.conf"); }
};
