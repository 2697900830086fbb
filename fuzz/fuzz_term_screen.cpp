// SPDX-License-Identifier: MIT
// Any bytes from the far end, cut anywhere into reads: never a crash, and the
// screen, the lines scrolled off and the answers are those of one read. Then
// resized, fed again, read, a key and a paste: never a crash.
#include "terminal/TermScreen.h"
#include "text/TextCodec.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Seen {
    std::vector<TermLine> scrolled;
    QByteArray replies;
};

void Watch(TermScreen &screen, Seen &seen) {
    screen.onScrolledOff = [&seen](const TermLine &line) { seen.scrolled.push_back(line); };
    screen.onReply = [&seen](QByteArrayView bytes) { seen.replies += bytes.toByteArray(); };
}

[[noreturn]] void Fail(const char *what, int row) {
    std::fprintf(stderr, "split reads differ from one read: %s %d\n", what, row);
    std::abort();
}

}  // namespace

// The first byte: the encoding (bit 0); the next four: where the reads are cut.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5) return 0;
    const TextCodec &codec = data[0] & 1 ? Utf8Codec() : GbkCodec();
    const QByteArrayView bytes(reinterpret_cast<const char *>(data + 5), qsizetype(size - 5));
    constexpr int kRows = 5, kColumns = 12;

    TermScreen whole(kRows, kColumns, codec), split(kRows, kColumns, codec);
    Seen wholeSeen, splitSeen;
    Watch(whole, wholeSeen);
    Watch(split, splitSeen);
    whole.Feed(bytes);
    qsizetype at = 0;
    for (int i = 1; i <= 4; ++i) {
        const qsizetype cut = std::min(bytes.size(), at + qsizetype(data[i]) % 16);
        split.Feed(bytes.sliced(at, cut - at));
        at = cut;
    }
    split.Feed(bytes.sliced(at));

    for (int r = 0; r < kRows; ++r)
        if (!(whole.Row(r) == split.Row(r))) Fail("row", r);
    if (!(wholeSeen.scrolled == splitSeen.scrolled)) Fail("lines scrolled off", int(wholeSeen.scrolled.size()));
    if (wholeSeen.replies != splitSeen.replies) Fail("answers", 0);
    if (whole.CursorRow() != split.CursorRow() || whole.CursorColumn() != split.CursorColumn() ||
        whole.CursorVisible() != split.CursorVisible() || whole.AlternateScreen() != split.AlternateScreen())
        Fail("cursor", whole.CursorRow());

    // The same again on a screen resized in between: never a crash.
    whole.Resize(1 + data[1] % 8, 1 + data[2] % 20);
    whole.Feed(bytes);
    whole.Resize(1 + data[3] % 8, 1 + data[4] % 20);
    for (int r = 0; r < whole.Rows(); ++r) (void)whole.Row(r);
    (void)whole.KeyBytes(Qt::Key_Up, Qt::ShiftModifier);
    (void)whole.PasteBytes(codec.ToText(bytes));
    return 0;
}
