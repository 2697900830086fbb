// SPDX-License-Identifier: MIT
// Keys and pasted text as the bytes the far end is sent.
#include "terminal/TermScreen.h"

#include "text/TextCodec.h"

#include <vterm.h>

namespace {

constexpr uint8_t kEsc = 0x1B;

VTermModifier ToVtermModifier(Qt::KeyboardModifiers m) {
    int mod = VTERM_MOD_NONE;
    if (m & Qt::ShiftModifier) mod |= VTERM_MOD_SHIFT;
    if (m & Qt::AltModifier) mod |= VTERM_MOD_ALT;
    if (m & Qt::ControlModifier) mod |= VTERM_MOD_CTRL;
    return VTermModifier(mod);
}

VTermKey ToVtermKey(int key, bool keypad) {
    switch (key) {
    case Qt::Key_Up: return VTERM_KEY_UP;
    case Qt::Key_Down: return VTERM_KEY_DOWN;
    case Qt::Key_Left: return VTERM_KEY_LEFT;
    case Qt::Key_Right: return VTERM_KEY_RIGHT;
    case Qt::Key_Home: return VTERM_KEY_HOME;
    case Qt::Key_End: return VTERM_KEY_END;
    case Qt::Key_Insert: return VTERM_KEY_INS;
    case Qt::Key_Delete: return VTERM_KEY_DEL;
    case Qt::Key_PageUp: return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown: return VTERM_KEY_PAGEDOWN;
    default: break;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return VTermKey(VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1));
    if (!keypad) return VTERM_KEY_NONE;
    // The keypad's own keys, which the far end may switch to application keypad mode.
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return VTermKey(VTERM_KEY_KP_0 + (key - Qt::Key_0));
    switch (key) {
    case Qt::Key_Asterisk: return VTERM_KEY_KP_MULT;
    case Qt::Key_Plus: return VTERM_KEY_KP_PLUS;
    case Qt::Key_Comma: return VTERM_KEY_KP_COMMA;
    case Qt::Key_Minus: return VTERM_KEY_KP_MINUS;
    case Qt::Key_Period: return VTERM_KEY_KP_PERIOD;
    case Qt::Key_Slash: return VTERM_KEY_KP_DIVIDE;
    case Qt::Key_Enter: return VTERM_KEY_KP_ENTER;
    case Qt::Key_Equal: return VTERM_KEY_KP_EQUAL;
    default: return VTERM_KEY_NONE;
    }
}

// The control byte Ctrl with this key types, or -1.
int ControlByte(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return key - Qt::Key_A + 1;
    switch (key) {
    case Qt::Key_Space:
    case Qt::Key_2:
    case Qt::Key_At: return 0x00;
    case Qt::Key_Slash: return 0x1F;
    case Qt::Key_Question: return 0x7F;
    case Qt::Key_BracketLeft: return 0x1B;
    case Qt::Key_Backslash: return 0x1C;
    case Qt::Key_BracketRight: return 0x1D;
    case Qt::Key_AsciiCircum: return 0x1E;
    case Qt::Key_Underscore: return 0x1F;
    default: return -1;
    }
}

}  // namespace

QByteArray TermScreen::KeyBytes(const TermKey &k) {
    QByteArray out;
    const Qt::KeyboardModifiers m = k.modifiers;
    const bool ctrl = m & Qt::ControlModifier, alt = m & Qt::AltModifier;
    const bool printable = !k.text.isEmpty() && k.text[0].unicode() >= 0x20 && k.text[0].unicode() != 0x7F;
    // AltGr comes as Ctrl+Alt on Windows, with the character it types.
    const bool altGr = ctrl && alt && printable;
    const QByteArray escape = alt && !altGr ? QByteArray(1, char(kEsc)) : QByteArray();

    auto viaVterm = [&](VTermKey key, VTermModifier mod) {
        capture_ = &out;
        vterm_keyboard_key(vt_, key, mod);
        capture_ = nullptr;
        return out;
    };
    switch (k.key) {
    case Qt::Key_Return:
        return viaVterm(VTERM_KEY_ENTER, VTERM_MOD_NONE);  // CR, or CR LF in newline mode
    case Qt::Key_Enter:
        // libvterm's keypad Enter sends LF outside application keypad mode; xterm's sends Return's bytes.
        if (m & Qt::KeypadModifier) {
            viaVterm(VTERM_KEY_KP_ENTER, VTERM_MOD_NONE);
            if (out != "\n") return out;
            out.clear();
        }
        return viaVterm(VTERM_KEY_ENTER, VTERM_MOD_NONE);
    case Qt::Key_Backspace: return escape + char(backspaceBs_ ? 0x08 : 0x7F);
    case Qt::Key_Tab: return escape + '\t';
    case Qt::Key_Backtab: return viaVterm(VTERM_KEY_TAB, VTERM_MOD_SHIFT);
    case Qt::Key_Escape: return QByteArray(1, char(kEsc));
    default: break;
    }
    const VTermKey key = ToVtermKey(k.key, m & Qt::KeypadModifier);
    if (key != VTERM_KEY_NONE) return viaVterm(key, ToVtermModifier(m));
    if (ctrl && !altGr) {
        const int control = ControlByte(k.key);
        if (control >= 0) return escape + char(control);
    }
    if (printable) return escape + codec_->FromText(k.text);
    return out;
}

QByteArray TermScreen::PasteBytes(const QString &text) {
    QString body = text;
    body.replace(QLatin1String("\r\n"), QLatin1String("\r"));
    body.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    // The text cannot end the bracket early.
    body.remove(QLatin1String("\x1b[201~"));
    QByteArray out;
    capture_ = &out;
    vterm_keyboard_start_paste(vt_);
    out += codec_->FromText(body);
    vterm_keyboard_end_paste(vt_);
    capture_ = nullptr;
    return out;
}
