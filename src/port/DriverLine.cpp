// SPDX-License-Identifier: MIT
#include "port/DriverLine.h"

#include <QStringList>

#include <cstdlib>

#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#include <termios.h>
#endif
#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace {

#ifdef Q_OS_LINUX
// The kernel's termios2 (asm/termbits.h clashes with <termios.h>): the only
// place a custom rate shows.
struct Termios2 {
    tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed, c_ospeed;
};
#endif

QString ParityName(QSerialPort::Parity p) {
    switch (p) {
        case QSerialPort::OddParity: return QStringLiteral("ODD");
        case QSerialPort::EvenParity: return QStringLiteral("EVEN");
        case QSerialPort::SpaceParity: return QStringLiteral("SPACE");
        case QSerialPort::MarkParity: return QStringLiteral("MARK");
        default: break;
    }
    return QStringLiteral("NONE");
}

QString StopName(QSerialPort::StopBits s) {
    if (s == QSerialPort::OneAndHalfStop) return QStringLiteral("1.5");
    return s == QSerialPort::TwoStop ? QStringLiteral("2") : QStringLiteral("1");
}

}  // namespace

std::optional<DriverLine> ReadDriverLine(QSerialPort &port) {
    DriverLine d;
#if defined(Q_OS_UNIX)
    const int fd = int(port.handle());
    termios t{};
    if (fd < 0 || ::tcgetattr(fd, &t) != 0) return std::nullopt;
    switch (t.c_cflag & CSIZE) {
        case CS5: d.line.dataBits = QSerialPort::Data5; break;
        case CS6: d.line.dataBits = QSerialPort::Data6; break;
        case CS7: d.line.dataBits = QSerialPort::Data7; break;
        default: d.line.dataBits = QSerialPort::Data8; break;
    }
    // PARODD and CMSPAR mean nothing without PARENB (a pseudo-terminal keeps them).
    if (!(t.c_cflag & PARENB)) d.line.parity = QSerialPort::NoParity;
#ifdef CMSPAR
    else if (t.c_cflag & CMSPAR) d.line.parity = t.c_cflag & PARODD ? QSerialPort::MarkParity : QSerialPort::SpaceParity;
#endif
    else d.line.parity = t.c_cflag & PARODD ? QSerialPort::OddParity : QSerialPort::EvenParity;
    d.line.stopBits = t.c_cflag & CSTOPB ? QSerialPort::TwoStop : QSerialPort::OneStop;
    if ((t.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF)) d.flow = QSerialPort::SoftwareControl;
#ifdef CRTSCTS
    if (t.c_cflag & CRTSCTS) d.flow = QSerialPort::HardwareControl;
#endif
    d.line.baud = 0;
#ifdef Q_OS_LINUX
    Termios2 t2{};
    if (::ioctl(fd, _IOR('T', 0x2A, Termios2), &t2) == 0) d.line.baud = qint32(t2.c_ospeed);  // TCGETS2
#endif
#elif defined(Q_OS_WIN)
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(static_cast<HANDLE>(port.handle()), &dcb)) return std::nullopt;
    d.line.baud = qint32(dcb.BaudRate);
    d.line.dataBits = dcb.ByteSize >= 5 && dcb.ByteSize <= 8 ? QSerialPort::DataBits(dcb.ByteSize) : QSerialPort::Data8;
    switch (dcb.Parity) {
        case ODDPARITY: d.line.parity = QSerialPort::OddParity; break;
        case EVENPARITY: d.line.parity = QSerialPort::EvenParity; break;
        case MARKPARITY: d.line.parity = QSerialPort::MarkParity; break;
        case SPACEPARITY: d.line.parity = QSerialPort::SpaceParity; break;
        default: d.line.parity = QSerialPort::NoParity; break;
    }
    d.line.stopBits = dcb.StopBits == TWOSTOPBITS    ? QSerialPort::TwoStop
                      : dcb.StopBits == ONE5STOPBITS ? QSerialPort::OneAndHalfStop
                                                     : QSerialPort::OneStop;
    if (dcb.fOutxCtsFlow) d.flow = QSerialPort::HardwareControl;
    else if (dcb.fOutX && dcb.fInX) d.flow = QSerialPort::SoftwareControl;
#else
    Q_UNUSED(port);
    return std::nullopt;
#endif
    return d;
}

bool NearRate(qint32 asked, qint32 runs) {
    // 3 %: the error a UART link is commonly allowed, well inside the half
    // bit over a whole character that sampling can stand.
    return std::llabs(qint64(runs) - asked) * 100 <= qint64(asked) * 3;
}

QString LineWords(const LineSettings &asked, const LineSettings &runs) {
    QStringList words;
    if (runs.baud != 0 && !NearRate(asked.baud, runs.baud)) words << QStringLiteral("波特率 %1").arg(asked.baud);
    if (asked.parity != runs.parity) words << QStringLiteral("校验位 ") + ParityName(asked.parity);
    if (asked.dataBits != runs.dataBits) words << QStringLiteral("数据位 %1").arg(int(asked.dataBits));
    if (asked.stopBits != runs.stopBits) words << QStringLiteral("停止位 ") + StopName(asked.stopBits);
    return words.join(QStringLiteral("、"));
}

QString FlowWords(QSerialPort::FlowControl flow) {
    if (flow == QSerialPort::HardwareControl) return QStringLiteral("流控 RTS/CTS");
    if (flow == QSerialPort::SoftwareControl) return QStringLiteral("流控 XON/XOFF");
    return QStringLiteral("无流控");
}
