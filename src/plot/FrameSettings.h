// SPDX-License-Identifier: MIT
// The binary frame's settings as the user types them.
#pragma once

#include "plot/FrameReader.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// "AA 55", "0xAA,0x55", "aa55"; empty gives no header. Nothing for anything
// that is not hex bytes.
std::optional<QByteArray> ParseFrameHeader(const QString &text);

// Field types separated by commas or blanks, each optionally repeated with
// *N: "float32*8", "int16, uint8 uint8". Case does not matter. Nothing for an
// unknown type, a bad count, no field at all, or more fields than channels.
std::optional<std::vector<FrameFormat::Field>> ParseFrameFields(const QString &text);
