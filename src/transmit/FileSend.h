// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <cstddef>
#include <string>

// The most a loaded text may hold, after its line breaks are normalised.
inline constexpr std::size_t kSendBoxCapacity = 64u << 20;

struct LoadedText {
    std::string text;
    qint64 endedAt = -1;  // where in the file a 0x00 ended the text; -1 if none did
    qint64 fileSize = 0;
};

// A regular file's text as the send box takes it (line breaks normalised, cut
// at a 0x00), or a Failure whose message names the file and the reason.
LoadedText ReadTextFile(const QString &path, std::size_t capacity = kSendBoxCapacity);
// ReadTextFile on a thread of its own while the window goes on drawing and
// receiving (user input waits), so a slow or stalled disk holds up only the
// load. Throws Abandoned when the program quits meanwhile.
LoadedText ReadTextFileAside(const QString &path);
