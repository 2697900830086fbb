// SPDX-License-Identifier: MIT
#include "terminal/CellColumns.h"

#include "text/Utf8.h"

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

}  // namespace

int CellColumns(char32_t u) {
    if (u < 0x20 || (u >= 0x7F && u < 0xA0) || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return 1;
    static const std::unique_ptr<Probe> probe = std::make_unique<Probe>();
    // A base first, so a combining mark has something to join.
    char bytes[8] = {'\r', 'a'};
    const std::size_t n = 2 + EncodeUtf8(u, bytes + 2);
    vterm_input_write(probe->vt, bytes, n);
    VTermPos after;
    vterm_state_get_cursorpos(vterm_obtain_state(probe->vt), &after);
    // The cursor went past 'a' by the character's columns (a mark adds none).
    return after.col - 1;
}
