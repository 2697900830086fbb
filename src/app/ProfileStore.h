// SPDX-License-Identifier: MIT
#pragma once

#include "base/Options.h"

#include <QString>
#include <QStringList>

#include <optional>

// Why a profile name cannot be a file name in the profiles folder; empty if it can.
// A name is its file's name, so it must stay one plain name on every system.
QString ProfileNameProblem(const QString &name);

// A profile as a small text file of key=value lines, values as words
// (parity=even, encoding=utf-8), so it can be read, diffed and kept in git.
QByteArray ProfileText(const Profile &profile);
// Read back; an unknown key or a bad value costs that field only. name is not set.
Profile ParseProfileText(const QByteArray &text);
// The profile in that file, named after it; or why it cannot be read.
std::optional<Profile> ReadProfileFile(const QString &path, QString *why);

// The saved profiles: one file NAME.ini each, in the folder profiles beside
// the options file. The array earlier versions kept in the options file is
// moved here once, when a store is first made over it.
class ProfileStore {
public:
    explicit ProfileStore(Options &options);

    QString Folder() const;
    QString FileOf(const QString &name) const;
    // In name order; files whose names are not safe profile names are left out.
    QStringList Names() const;
    bool Has(const QString &name) const;
    std::optional<Profile> Find(const QString &name) const;
    // Each throws a Failure with the user's message when it cannot be done.
    void Save(const Profile &profile);
    void Rename(const QString &from, const QString &to);
    void Remove(const QString &name);

private:
    void MoveOldProfiles(Options &options);
    QString folder_;
};

// --profile: a file by its path (one with a folder in it, or ending in .ini,
// that exists), otherwise a saved profile's name; or why there is none.
std::optional<Profile> ProfileByNameOrPath(const ProfileStore &store, const QString &given, QString *why);
