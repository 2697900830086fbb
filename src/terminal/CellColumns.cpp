// SPDX-License-Identifier: MIT
#include "terminal/CellColumns.h"

#include <vterm.h>

#include <memory>

namespace {

// libvterm keeps its width table to itself: a one-row screen of its own is
// asked, once per character, by the caller's cache.
struct Probe {
    VTerm *vt;
    VTermScreen *screen;
    Probe() : vt(vterm_new(1, 4)), screen(vterm_obtain_screen(vt)) {
        vterm_set_utf8(vt, 1);
        vterm_screen_reset(screen, 1);
    }
    ~Probe() { vterm_free(vt); }
};

int Utf8(char32_t u, char out[4]) {
    if (u < 0x80) return out[0] = char(u), 1;
    if (u < 0x800) return out[0] = char(0xC0 | (u >> 6)), out[1] = char(0x80 | (u & 0x3F)), 2;
    if (u < 0x10000)
        return out[0] = char(0xE0 | (u >> 12)), out[1] = char(0x80 | ((u >> 6) & 0x3F)),
               out[2] = char(0x80 | (u & 0x3F)), 3;
    return out[0] = char(0xF0 | (u >> 18)), out[1] = char(0x80 | ((u >> 12) & 0x3F)),
           out[2] = char(0x80 | ((u >> 6) & 0x3F)), out[3] = char(0x80 | (u & 0x3F)), 4;
}

}  // namespace

int CellColumns(char32_t u) {
    if (u < 0x20 || (u >= 0x7F && u < 0xA0) || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return 1;
    static const std::unique_ptr<Probe> probe = std::make_unique<Probe>();
    // A base first, so a combining mark has something to join.
    char bytes[8] = {'\r', 'a'};
    const int n = 2 + Utf8(u, bytes + 2);
    vterm_input_write(probe->vt, bytes, std::size_t(n));
    VTermPos after;
    vterm_state_get_cursorpos(vterm_obtain_state(probe->vt), &after);
    // The cursor went past 'a' by the character's columns (a mark adds none).
    return after.col - 1;
}
