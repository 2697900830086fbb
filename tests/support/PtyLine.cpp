// SPDX-License-Identifier: MIT
#include "PtyLine.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>
#endif

#ifdef Q_OS_UNIX
PtyLine::PtyLine() {
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) qFatal("openpty failed: %s", strerror(errno));
    // Raw on both ends, so no byte is translated on the way.
    termios t;
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    // The program opens the slave itself; keeping ours open would hide a hang-up.
    ::close(slave);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    path = name;
}

PtyLine::~PtyLine() {
    if (master >= 0) ::close(master);
}

void PtyLine::Attach(int n) const {
    qputenv(QByteArray("SEROVIK_COM" + QByteArray::number(n)).constData(), path);
}

void PtyLine::Send(QByteArrayView bytes) {
    qsizetype done = 0;
    const QDeadlineTimer deadline(30000);
    while (done < bytes.size()) {
        const ssize_t n = ::write(master, bytes.data() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            qFatal("write to pty failed: %s", strerror(errno));
        } else {
            if (deadline.hasExpired()) qFatal("pty stayed full for 30 s");
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
}

QByteArray PtyLine::Received(int quietMs) {
    QByteArray out;
    QDeadlineTimer quiet(quietMs);
    while (!quiet.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        char buf[4096];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, n);
            quiet = QDeadlineTimer(quietMs);
        } else {
            QTest::qWait(1);
        }
    }
    return out;
}

termios PtyLine::Line() const {
    termios t{};
    ::tcgetattr(master, &t);
    return t;
}

speed_t PtyLine::Speed() const {
    const termios t = Line();
    return ::cfgetospeed(&t);
}

bool PtyLine::TwoStopBits() const { return Line().c_cflag & CSTOPB; }

bool PtyLine::Held() const {
    pollfd p{master, POLLOUT, 0};
    ::poll(&p, 1, 0);
    return !(p.revents & POLLHUP);
}

void PtyLine::Unplug() {
    if (master >= 0) ::close(master);
    master = -1;
}

#endif

void IsolatePorts() {
    for (int n = 1; n <= 16; ++n)
        qputenv(QByteArray("SEROVIK_COM" + QByteArray::number(n)).constData(),
                QByteArray("/nonexistent/serovik-test-com" + QByteArray::number(n)));
}
