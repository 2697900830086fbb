// SPDX-License-Identifier: MIT
// Any byte string comes back unchanged from decoding and encoding, in GBK and
// in UTF-8: stray lead bytes, unmapped pairs, bad and cut sequences included.
#include "text/GbkText.h"
#include "text/TextCodec.h"

#include <QStringDecoder>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Expect(const QByteArray &bytes, const QByteArray &back, const char *codec) {
    if (back == bytes) return;
    std::fprintf(stderr, "%s round trip changed the bytes:\n  in  %s\n  out %s\n", codec, bytes.toHex(' ').constData(),
                 back.toHex(' ').constData());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Gbk &gbk = Gbk::Instance();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    Expect(bytes, gbk.Encode(gbk.Decode(bytes)), "GBK");
    Expect(bytes, GbkCodec().FromText(GbkCodec().ToText(bytes)), "GBK codec");
    Expect(bytes, Utf8Codec().FromText(Utf8Codec().ToText(bytes)), "UTF-8");
    // Where the bytes are UTF-8 throughout, they read as Qt reads them, a
    // leading byte order mark kept as the character it is.
    const QString text = Utf8Codec().ToText(bytes);
    QStringDecoder qt(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    bool stray = false;
    for (const QChar c : text) stray = stray || (c.unicode() >= 0xF700 && c.unicode() <= 0xF7FF);
    if (!stray && text != QString(qt(bytes))) {
        std::fprintf(stderr, "UTF-8 read otherwise than Qt reads it: %s\n", bytes.toHex(' ').constData());
        std::abort();
    }
    return 0;
}
