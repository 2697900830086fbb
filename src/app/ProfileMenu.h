// SPDX-License-Identifier: MIT
#pragma once

#include "base/Options.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QMenu;

// The saved profile of that name, if there is one.
std::optional<Profile> FindProfile(const Options &options, const QString &name);

// The port column's 配置 entries: the window's set-up saved under a name,
// and the saved ones, newest first, to apply one.
class ProfileMenu : public QObject {
    Q_OBJECT
public:
    // current: the window's set-up now; apply: puts a profile in force.
    ProfileMenu(Options &options, std::function<Profile()> current, std::function<void(const Profile &)> apply,
                QObject *parent);

    void AddEntries(QMenu *menu);
    void SaveClick();
    void ApplyClick(const QString &name);

private:
    Options &options_;
    std::function<Profile()> current_;
    std::function<void(const Profile &)> apply_;
    QString lastName_;  // offered when saving again
};
