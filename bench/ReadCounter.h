// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// From now on, count the bytes that read() returns for fd (and forget earlier counts).
void WatchReads(int fd);
// Bytes read from the watched descriptor so far.
uint64_t BytesReadFromWatched();
