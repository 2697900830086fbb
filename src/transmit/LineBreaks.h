// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>
#include <string>

// A loaded file's line breaks as the send box keeps them: CR LF stays, a lone
// CR or a lone LF becomes CR LF (so LF CR is two breaks), and a 0x00 ends the
// text. Fed in pieces, so a file is read without holding it twice.
class LineBreakNormaliser {
public:
    // Appends the piece's text to out; false once a 0x00 has ended the text.
    bool Feed(QByteArrayView piece, std::string &out);
    bool Ended() const { return ended_; }

private:
    bool afterCr_ = false;  // a CR was just written out as CR LF; its own LF is already there
    bool ended_ = false;
};

std::string NormaliseLineBreaks(QByteArrayView bytes);
