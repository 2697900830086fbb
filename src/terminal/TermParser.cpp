// SPDX-License-Identifier: MIT
// What libvterm 0.1.4 is fed: the line's bytes read as characters by the
// codec, and its sequences guarded where libvterm would go wrong.
#include "terminal/TermScreen.h"

#include "terminal/CellColumns.h"
#include "terminal/TermGrid.h"
#include "text/TextCodec.h"
#include "text/Utf8.h"

#include <vterm.h>

#include <algorithm>
#include <cstring>

namespace {

// libvterm 0.1.4 keeps 16 parameters of a CSI sequence and writes past them.
constexpr int kMaxCsiParameters = 16;
constexpr std::size_t kMaxGlyphBytes = 16;

void AppendUtf8(std::string &out, char32_t u) {
    char bytes[4];
    out.append(bytes, EncodeUtf8(u, bytes));
}

}  // namespace

void TermScreen::Feed(QByteArrayView bytes) {
    utf8_.clear();
    cuts_.clear();
    lateMarks_.clear();
    lateChars_.clear();
    glyphBefore_ = false;
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    std::size_t n = std::size_t(bytes.size());
    // A character begun in the last Feed: complete it with the first bytes of this one.
    while (heldCount_ > 0 && n > 0) {
        uint8_t joined[TextCodec::kMaxLength * 2];
        const std::size_t take = std::min<std::size_t>(n, TextCodec::kMaxLength);
        std::memcpy(joined, held_, heldCount_);
        std::memcpy(joined + heldCount_, p, take);
        const std::size_t total = heldCount_ + take;
        const TextCodec::Char c = codec_->Decode(joined, total);
        if (c.length == 0) {  // still cut short: all of it is held
            std::memcpy(held_ + heldCount_, p, take);
            heldCount_ += take;
            p += take;
            n -= take;
            break;
        }
        const std::size_t used = std::size_t(c.length);
        AppendChar(c.code);
        if (used >= heldCount_) {
            p += used - heldCount_;
            n -= used - heldCount_;
            heldCount_ = 0;
        } else {  // a stray byte: the rest of the held bytes begin again
            std::memmove(held_, held_ + used, heldCount_ - used);
            heldCount_ -= used;
        }
    }
    Transcode(p, n);
    // libvterm reads a run of text by its first byte: begun with a character
    // past ASCII, the ASCII after it skips the character set in use (DEC line
    // drawing, say), so the screen would depend on where reads were cut.
    // Once the far end has chosen a character set, such a run is written in
    // two; before, each write costs libvterm for nothing.
    std::size_t from = 0, cut = 0;
    auto writeTo = [&](std::size_t to) {
        for (; cut < cuts_.size() && cuts_[cut] <= to; ++cut) {
            Write(utf8_.data() + from, cuts_[cut] - from);
            from = cuts_[cut];
        }
        Write(utf8_.data() + from, to - from);
        from = to;
    };
    for (const LateMarks &m : lateMarks_) {
        writeTo(m.begin);
        if (!JoinLateMarks(lateChars_.data() + m.firstChar, m.endChar - m.firstChar))
            Write(utf8_.data() + m.begin, m.end - m.begin);
        from = m.end;
    }
    writeTo(utf8_.size());
    EmitDamage();
    // Answered once libvterm is done with the bytes, so the listener may feed
    // what comes back at once.
    if (!replies_.isEmpty()) {
        const QByteArray replies = std::exchange(replies_, {});
        if (onReply) onReply(replies);
    }
}

// Appends the bytes as libvterm reads them to utf8_, and holds a character cut at the end.
void TermScreen::Transcode(const uint8_t *p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const uint8_t b = p[i];
        if (b < 0x80) {
            if (seq_ == Seq::Ground) {
                // Plain text and controls go as they are, up to the next escape.
                const void *esc = std::memchr(p + i, kEsc, n - i);
                std::size_t end = esc ? std::size_t(static_cast<const uint8_t *>(esc) - p) : n;
                std::size_t j = i;
                while (j < end && p[j] < 0x80) ++j;
                if (afterNonAscii_ && j > i && charsetChosen_) cuts_.push_back(utf8_.size());
                afterNonAscii_ = false;
                utf8_.append(reinterpret_cast<const char *>(p + i), j - i);
                for (std::size_t k = j; k > i; --k)
                    if (p[k - 1] >= 0x20 && p[k - 1] < 0x7F) {
                        lastGlyph_.assign(1, char(p[k - 1]));
                        break;
                    }
                if (j > i) glyphBefore_ = p[j - 1] >= 0x20 && p[j - 1] < 0x7F;
                i = j;
                if (i < n && p[i] == kEsc) {
                    PassSequenceByte(kEsc);
                    ++i;
                }
            } else {
                PassSequenceByte(b);
                ++i;
            }
            continue;
        }
        const TextCodec::Char c = codec_->Decode(p + i, n - i);
        if (c.length == 0) {
            heldCount_ = n - i;
            std::memcpy(held_, p + i, heldCount_);
            return;
        }
        AppendChar(c.code);
        i += std::size_t(c.length);
    }
}

void TermScreen::AppendChar(char32_t u) {
    // Stray bytes and C1 controls show as the display shows them; libvterm
    // would take the controls for its own.
    // A stray byte is kept as its escape, drawn as U+FFFD (see ReadCells),
    // so that another encoding can read it again.
    if (u >= 0x80 && u < 0xA0) u = kReplacement;
    if (seq_ == Seq::Hidden) return;
    if (seq_ == Seq::HiddenEscape) {  // the string was cut short: the ESC goes on
        seq_ = Seq::Ground;
        PassSequenceByte(kEsc);
    }
    const std::size_t at = utf8_.size();
    AppendUtf8(utf8_, u);
    afterNonAscii_ = seq_ == Seq::Ground;
    if (seq_ == Seq::Ground) {
        const QChar::Category c = QChar::category(u);
        // A mark that begins a run of text may find its base where libvterm
        // no longer joins it (see JoinLateMarks): it goes apart.
        const bool lateMark = !glyphBefore_ || (!lateMarks_.empty() && lateMarks_.back().end == at);
        if (lateMark && MayCombine(u)) {
            if (lateMarks_.empty() || lateMarks_.back().end != at)
                lateMarks_.push_back({at, at, lateChars_.size(), lateChars_.size()});
            lateMarks_.back().end = utf8_.size();
            lateChars_.push_back(u);
            lateMarks_.back().endChar = lateChars_.size();
        }
        glyphBefore_ = true;
        // What REP repeats: the last character with the marks that combine with it.
        const bool mark = c == QChar::Mark_NonSpacing || c == QChar::Mark_Enclosing || c == QChar::Mark_SpacingCombining;
        if (!mark) lastGlyph_.clear();
        if (lastGlyph_.size() < kMaxGlyphBytes) AppendUtf8(lastGlyph_, u);
    } else if (seq_ != Seq::Escape && seq_ != Seq::String) {
        seq_ = Seq::Ground;  // a character ends a CSI sequence
    }
}

// Passes on a byte of an escape sequence, following the sequence as
// libvterm's parser does, for what libvterm 0.1.4 gets wrong: more than 16
// parameters in a CSI sequence write past its array (so the rest of them are
// dropped here, as terminals drop what is past their limit), REP can hang it
// or write past a row (so it is done here), and the SGR parameters that set and clear
// faint are ignored (so the alternate font that stands for faint is set after
// them). Where the two could disagree, this side sees more sequences than
// libvterm, never fewer. One state machine over every state of a sequence,
// kept whole: it runs for each byte of one.
void TermScreen::PassSequenceByte(uint8_t b) {
    // libvterm 0.1.4 ends SOS, PM and APC at their introducer and shows what
    // follows, so a string's text, controls and marks would reach the screen:
    // dropped here until ST, as xterm does. Nothing of it is written, so what
    // comes after joins what came before as if it had never been sent.
    if (seq_ == Seq::HiddenEscape) {
        seq_ = Seq::Ground;
        if (b == '\\') return;  // ST
        PassSequenceByte(kEsc);  // another ESC cuts the string short and begins a sequence
    }
    if (seq_ == Seq::Hidden) {
        if (b == kEsc)
            seq_ = Seq::HiddenEscape;
        else if (b == 0x07 || b == 0x18 || b == 0x1A)
            seq_ = Seq::Ground;
        return;
    }
    afterNonAscii_ = false;
    glyphBefore_ = false;
    utf8_.push_back(char(b));
    if (b == kEsc) {
        seq_ = Seq::Escape;
        return;
    }
    if (b == 0x07 && seq_ == Seq::String) {  // BEL ends a string as ST does
        seq_ = Seq::Ground;
        return;
    }
    if (b == 0x18 || b == 0x1A) {  // CAN and SUB cancel
        seq_ = Seq::Ground;
        return;
    }
    // Other controls are acted on inside a sequence without ending it; NUL and DEL are ignored.
    if (b < 0x20 || b == 0x7F) return;
    switch (seq_) {
    case Seq::Ground:
        return;
    case Seq::String:
    case Seq::Hidden:
    case Seq::HiddenEscape:
        return;
    case Seq::Escape:
        if (b == ']' || b == 'P') {
            seq_ = Seq::String;  // OSC and DCS: libvterm reads them to their end
        } else if (b == 'X' || b == '^' || b == '_') {
            seq_ = Seq::Hidden;  // libvterm takes ESC and the introducer as a sequence of their own
        } else if (b == '[') {
            seq_ = Seq::Csi;
            separators_ = 0;
            csiFirst_ = -1;
            dropping_ = false;
            sgrPlain_ = true;
            sgrParam_ = -1;
            sgrSkip_ = sgrColour_ = 0;
            faint_ = -1;
            csiText_.clear();
        } else if (b == 'c' && utf8_.size() >= 2 && uint8_t(utf8_[utf8_.size() - 2]) == kEsc) {
            // RIS: libvterm's reset keeps the alternate screen and inverse
            // video; both go first, so a board reset in vi or top leaves the
            // main screen.
            utf8_.pop_back();
            utf8_.append("[?1049l\x1b[?5l\x1b" "c");
            leftRightMargins_ = false;
            seq_ = Seq::Ground;
        } else if (b >= 0x30) {
            seq_ = Seq::Ground;
        } else {
            // ESC ( 0 and the like designate a character set; any
            // intermediate is taken for one, which only costs the cuts.
            charsetChosen_ = true;
        }
        // libvterm 0.1.4 takes ESC, intermediates, then [ for a CSI sequence too.
        return;
    case Seq::Csi:
    case Seq::SubParameters:
        break;
    }
    const bool parameter = (b >= '0' && b <= '9') || b == ';' || b == ':';
    if (parameter && (dropping_ || ((b == ';' || b == ':') && ++separators_ >= kMaxCsiParameters))) {
        dropping_ = true;
        utf8_.pop_back();
        return;
    }
    dropping_ = false;
    if (b < 0x40 && csiText_.size() < 8) csiText_.push_back(char(b));
    if ((b == ';' || b == ':') && separators_ == 1) csiFirst_ = sgrParam_;
    auto apply = [this](int v) {
        if (v < 0) v = 0;
        if (sgrColour_) {
            sgrColour_ = 0;
            sgrSkip_ = v == 5 ? 1 : v == 2 ? 3 : 0;
        } else if (sgrSkip_ > 0) {
            --sgrSkip_;
        } else if (v == 38 || v == 48 || v == 58) {
            sgrColour_ = 1;
        } else if (v == 2) {
            faint_ = 1;
        } else if (v == 22) {
            faint_ = 0;
        } else if (v == 0) {
            faint_ = -1;  // SGR 0 clears the font with the rest
        }
    };
    if (b >= '0' && b <= '9') {
        if (seq_ == Seq::Csi) sgrParam_ = std::min(std::max(sgrParam_, 0) * 10 + (b - '0'), 100000);
    } else if (b == ';') {
        if (seq_ == Seq::Csi) apply(sgrParam_);
        seq_ = Seq::Csi;
        sgrParam_ = -1;
    } else if (b == ':') {
        // 38:5:n and 38:2:r:g:b carry their colour in sub-parameters.
        if (seq_ == Seq::Csi && sgrSkip_ == 0 && !sgrColour_ && sgrParam_ != 38 && sgrParam_ != 48 && sgrParam_ != 58)
            apply(sgrParam_);
        seq_ = Seq::SubParameters;
        sgrParam_ = -1;
    } else if (b < 0x40) {
        sgrPlain_ = false;  // intermediates and private markers: ESC[>4;2m is no SGR
    } else {
        // REP: libvterm 0.1.4 repeats for ever a character of no width, and
        // writes past the row a wide one that does not fit. It gets a
        // sequence it swallows, then the character as often as asked, as if
        // sent again (as xterm takes REP).
        if (b == 'b' && sgrPlain_) {
            utf8_.back() = 'z';
            // No more than a row's worth: a few bytes must not make megabytes.
            const int count = std::clamp(separators_ == 0 ? sgrParam_ : csiFirst_, 1, columns_);
            if (!lastGlyph_.empty())
                for (int k = 0; k < count; ++k) utf8_ += lastGlyph_;
        }
        if (csiText_ == "?69" && (b == 'h' || b == 'l')) {
            leftRightMargins_ = b == 'h';
        } else if (csiText_.empty() && ((b == 's' && !leftRightMargins_) || b == 'u')) {
            // SCO save and restore: libvterm takes ESC [ s for DECSLRM (and
            // homes the cursor) even without left and right margins; as
            // xterm does, they are DECSC and DECRC then.
            utf8_.back() = 'z';
            utf8_.append(b == 's' ? "\x1b" "7" : "\x1b" "8");
        } else if (csiText_ == "3" && b == 'J') {
            // libvterm drops ED 3; a sequence of its own reaches the listener
            // in order, after the lines scrolled off before it.
            utf8_.append("\x1b[>3J");
        }
        if (b == 'm' && sgrPlain_) {
            if (seq_ == Seq::Csi) apply(sgrParam_);
            if (faint_ == 1)
                utf8_.append("\x1b[11m");
            else if (faint_ == 0)
                utf8_.append("\x1b[10m");
        }
        seq_ = Seq::Ground;
    }
}

// What libvterm takes for a combining mark: no columns of its own. Its
// table is older than Qt's (U+06DE is a mark to it), so it is asked, once
// per character of the Basic Multilingual Plane.
bool TermScreen::MayCombine(char32_t u) {
    if (u < 0x300) return false;
    if (u > 0xFFFF) return CellColumns(u) == 0;
    const std::size_t word = u / 64;
    const uint64_t bit = uint64_t(1) << (u % 64);
    if (combiningKnown_.empty()) {
        combiningKnown_.assign(1024, 0);
        combining_.assign(1024, 0);
    }
    if (!(combiningKnown_[word] & bit)) {
        combiningKnown_[word] |= bit;
        if (CellColumns(u) == 0) combining_[word] |= bit;
    }
    return combining_[word] & bit;
}

// libvterm joins a mark to its base only while the cursor stands past the
// base; after a base in the last column the cursor stays on it, and a mark
// in a later run of text (a later Feed, or after a sequence) was dropped.
// There it joins the base here.
bool TermScreen::JoinLateMarks(const char32_t *marks, std::size_t n) {
    if (lastPut_.grid != grid_) return false;
    // A double-width line ends halfway.
    const VTermLineInfo *line = vterm_state_get_lineinfo(state_, lastPut_.row);
    if (lastPut_.column + lastPut_.width < (line && line->doublewidth ? columns_ / 2 : columns_)) return false;
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    if (pos.row != lastPut_.row || pos.col != lastPut_.column) return false;
    Cell &c = grid_->Row(pos.row)[pos.col];
    if (c.ch == 0 || c.ch == kWideRest) return false;
    if (!c.marks) {
        c.marks = NewMarks();
        MarksOf(c)[0] = 0;
    }
    char32_t *joined = MarksOf(c);
    int k = 0;
    while (k < kMaxMarks && joined[k]) ++k;
    for (std::size_t i = 0; i < n && k < kMaxMarks; ++i) joined[k++] = marks[i];
    if (k < kMaxMarks) joined[k] = 0;
    Damage(pos.row, pos.row + 1);
    return true;
}

void TermScreen::Write(const char *bytes, std::size_t n) {
    if (n > 0) vterm_input_write(vt_, bytes, n);
}
