// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <string_view>

// Writes bytes to path, links followed. A regular file is written as a whole:
// beside it first, then in its place (keeping its owner and mode), so a
// failure half-way (disk full, device gone) leaves the old file as it was. A
// character device or a FIFO is written in place; anything else is refused.
// Throws a Failure naming the file and the reason.
void WriteWholeFile(const QString &path, std::string_view bytes);
