// SPDX-License-Identifier: MIT
// What a program that rewrites a file keeps of the file it replaces.
#pragma once

#include <QString>
#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <sys/types.h>

// The name at the end of path's links, whether or not a file is there yet.
QString FollowLinks(const QString &path);
// Gives the file open at fd the owner and mode of the file it takes the place of.
void KeepOwnerAndMode(int fd, uid_t uid, gid_t gid, mode_t mode);
#endif
