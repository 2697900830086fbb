// SPDX-License-Identifier: MIT
// What the driver holds for a line beyond what termios shows.
#pragma once

#include <sys/ioctl.h>
#include <termios.h>

// The kernel's termios2 (asm/termbits.h clashes with <termios.h>): the only
// place a custom speed shows; cfgetospeed and stty give 0 for one.
struct Termios2 {
    tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed, c_ospeed;
};

inline speed_t OutputRate(int fd) {
    Termios2 t{};
    if (::ioctl(fd, _IOR('T', 0x2A, Termios2), &t) != 0) return 0;  // TCGETS2
    return t.c_ospeed;
}
