// SPDX-License-Identifier: MIT
#pragma once

#include <QStringView>

#include <cstddef>
#include <string_view>
#include <vector>

class TextCodec;

// A match in the display: bytes [from, to).
struct TextMatch {
    std::size_t from, to;
    bool operator==(const TextMatch &) const = default;
};

// Every match of needle in the bytes as the codec reads them, in order and
// not overlapping. Latin letters match without regard to case; a run of
// blanks in the needle matches any run of blanks and tabs, so "0D 0A" finds
// the hex display's "0D  0A". An empty needle matches nothing.
std::vector<TextMatch> FindMatches(std::string_view bytes, const TextCodec &codec, QStringView needle);
