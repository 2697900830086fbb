// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <string_view>

// Writes bytes to path as a whole: beside it first, then in its place, so a
// failure half-way (disk full, device gone) leaves the old file as it was.
// Throws a Failure naming the file and the reason.
void WriteWholeFile(const QString &path, std::string_view bytes);
