// SPDX-License-Identifier: MIT
// Any file loaded into the send box: read from disk in pieces, its text is
// the bytes up to the first 0x00 with every line break made CR LF, nothing
// else changed; a text over the capacity fails with a message, never a crash.
#include "base/ErrorReport.h"
#include "transmit/FileSend.h"
#include "transmit/LineBreaks.h"

#include <QFile>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(const char *what, const std::string &in) {
    std::fprintf(stderr, "%s\n  file %s\n", what, QByteArray::fromStdString(in).toHex(' ').constData());
    std::abort();
}

// The rule read plainly: look at each byte and its neighbours.
std::string Reference(const std::string &file) {
    const std::string text = file.substr(0, file.find('\0'));
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

// A plain buffer, not a QString: the unlink at exit runs after static objects are gone.
char scratchName[] = "/tmp/serovik-fuzz-load-XXXXXX";

QString ScratchFile() {
    static const bool made = [] {
        const int fd = ::mkstemp(scratchName);
        if (fd < 0) std::abort();
        ::close(fd);
        std::atexit([] { ::unlink(scratchName); });
        return true;
    }();
    (void)made;
    return QString::fromLocal8Bit(scratchName);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string file(reinterpret_cast<const char *>(data), size);
    const std::string expected = Reference(file);

    // Pieces cut where the first byte says, as reads of any size would cut them.
    const std::size_t cut = size ? data[0] % (size + 1) : 0;
    LineBreakNormaliser pieces;
    std::string out;
    if (pieces.Feed(QByteArrayView(file.data(), qsizetype(cut)), out))
        pieces.Feed(QByteArrayView(file.data() + cut, qsizetype(size - cut)), out);
    if (out != expected) Fail("normalising in two pieces differs from the rule", file);

    QFile f(ScratchFile());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(file.data(), qint64(size)) != qint64(size))
        std::abort();
    f.close();
    // A capacity around the text's size, so both sides of it are reached.
    const std::size_t capacity = size > 1 ? data[1] % (expected.size() + 2) : expected.size();
    try {
        const LoadedText loaded = ReadTextFile(ScratchFile(), capacity);
        if (loaded.text != expected) Fail("the loaded text differs from the rule", file);
        const auto nul = std::find(file.begin(), file.end(), '\0');
        if (loaded.endedAt != (nul == file.end() ? -1 : nul - file.begin()))
            Fail("the 0x00 that ended the text is not where the load says", file);
        if (expected.size() > capacity) Fail("a text over the capacity loaded", file);
    } catch (const Failure &e) {
        if (expected.size() <= capacity) Fail("a text within the capacity failed to load", file);
        if (!e.Message().contains(ScratchFile())) Fail("the failure does not name the file", file);
    }
    return 0;
}
