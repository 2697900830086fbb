// SPDX-License-Identifier: MIT
#include "transmit/LineBreaks.h"

bool LineBreakNormaliser::Feed(QByteArrayView piece, std::string &out) {
    if (ended_) return false;
    for (const char c : piece) {
        if (c == '\0') {
            ended_ = true;
            return false;
        }
        if (c == '\n' && afterCr_) {
            afterCr_ = false;
            continue;
        }
        afterCr_ = c == '\r';
        if (c == '\r' || c == '\n') out += "\r\n";
        else out += c;
    }
    return true;
}

std::string NormaliseLineBreaks(QByteArrayView bytes) {
    std::string out;
    out.reserve(std::size_t(bytes.size()));
    LineBreakNormaliser().Feed(bytes, out);
    return out;
}
