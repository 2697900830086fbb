// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

#include <sys/inotify.h>
#include <unistd.h>

// Counts the opens and closes of a device node. (Closing restores the line
// settings the port had, so they cannot tell whether it was opened.)
struct NodeWatch {
    int fd = ::inotify_init1(IN_NONBLOCK);
    int opens = 0, closes = 0;
    explicit NodeWatch(const QByteArray &path) {
        if (fd < 0 || ::inotify_add_watch(fd, path.constData(), IN_OPEN | IN_CLOSE) < 0) qFatal("inotify failed");
    }
    ~NodeWatch() { ::close(fd); }
    void Take() {
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            for (char *p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event *>(p)->len) {
                const auto *e = reinterpret_cast<inotify_event *>(p);
                if (e->mask & IN_OPEN) ++opens;
                if (e->mask & IN_CLOSE) ++closes;
            }
    }
};
