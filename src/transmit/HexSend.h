// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// The send box read as hexadecimal bytes: pairs of hex digits in either case,
// separated or not by blanks, tabs, commas and line breaks, each pair with an
// optional 0x before it. Nothing when anything else is in it: an odd digit,
// a pair split by a separator, a "0x" not followed by a pair, any other
// character. An empty or blank text gives no bytes.
std::optional<QByteArray> ParseHexText(QByteArrayView text);
