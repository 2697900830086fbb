// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#ifdef Q_OS_UNIX
#include <termios.h>

// The far end of a serial line, held by the test: a pseudo-terminal pair whose
// slave path the program opens (through SEROVIK_COMn) as its serial port.
struct PtyLine {
    int master = -1;
    QByteArray path;  // what SEROVIK_COMn points at

    PtyLine();   // openpty; fails the test loudly if it cannot
    ~PtyLine();
    PtyLine(const PtyLine &) = delete;
    PtyLine &operator=(const PtyLine &) = delete;

    // Points SEROVIK_COMn at this line.
    void Attach(int n) const;
    // Writes all bytes; when the line is full, lets the event loop drain it.
    void Send(QByteArrayView bytes);
    // What the program wrote, once the line has been quiet for quietMs.
    QByteArray Received(int quietMs = 100);
    // The program's line settings, as the driver holds them.
    termios Line() const;
    speed_t Speed() const;
    bool TwoStopBits() const;
    // Someone (the program) holds the serial end of the line open.
    bool Held() const;
    // The device goes away, as an unplugged adapter does.
    void Unplug();
};
#endif

// Points SEROVIK_COM1 … SEROVIK_COM16 at paths that do not exist, so no test
// falls through to a real device of the machine.
void IsolatePorts();
