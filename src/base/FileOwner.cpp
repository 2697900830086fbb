// SPDX-License-Identifier: MIT
#include "base/FileOwner.h"

#ifdef Q_OS_UNIX
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

QString FollowLinks(const QString &path) {
    QFileInfo at(path);
    for (int hops = 0; hops < 40 && at.isSymbolicLink(); ++hops) at.setFile(at.symLinkTarget());
    return at.absoluteFilePath();
}

// The owner first (root writing another user's file), as a change of owner
// clears the set-id bits. Only root can give a file away; other users keep
// the file as their own, as any editor does.
void KeepOwnerAndMode(int fd, uid_t uid, gid_t gid, mode_t mode) {
    if (uid != ::geteuid() || gid != ::getegid()) {
        [[maybe_unused]] const int given = ::fchown(fd, uid, gid);
    }
    ::fchmod(fd, mode & 07777);
}
#endif
