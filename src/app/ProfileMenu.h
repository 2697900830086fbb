// SPDX-License-Identifier: MIT
#pragma once

#include "base/Options.h"

#include <QObject>
#include <QString>

#include <functional>

class QMenu;
class ProfileStore;

// The port column's 配置 entries: the window's set-up saved under a name; the
// saved ones, to apply one; and renaming, deleting and exporting the one in
// use, and importing a profile file.
class ProfileMenu : public QObject {
    Q_OBJECT
public:
    // current: the window's set-up now; apply: puts a profile in force.
    ProfileMenu(ProfileStore &store, std::function<Profile()> current, std::function<void(const Profile &)> apply,
                QObject *parent);

    void AddEntries(QMenu *menu);
    void SaveClick();
    void ApplyClick(const QString &name);
    void RenameClick();
    void DeleteClick();
    void ExportClick();
    void ImportClick();

    // The profile in force (a saved name, or a file's path given at the start); empty: none.
    QString InUse() const { return inUse_; }
    void SetInUse(const QString &name);

signals:
    void inUseChanged(const QString &name);

private:
    // The name typed, or nothing when it was cancelled or refused (refusals are shown).
    std::optional<QString> AskName(const QString &title, const QString &start);
    // Whether name may be written: not saved yet, or the user agrees to replace it.
    bool MayWrite(const QString &name, const QString &title);

    ProfileStore &store_;
    std::function<Profile()> current_;
    std::function<void(const Profile &)> apply_;
    QString inUse_;
};
