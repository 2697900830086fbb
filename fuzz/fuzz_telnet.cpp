// SPDX-License-Identifier: MIT
// What a network port's server sends, however hostile: the Telnet decoder
// gives back every escaped byte exactly, never more bytes than came, and no
// subnegotiation beyond its cap; any URL that parses reads back the same from
// its plain form.
#include "port/PortUrl.h"
#include "port/Telnet.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void Fail(const char *what, const QByteArray &input) {
    std::fprintf(stderr, "%s\n  input %s\n", what, input.toHex(' ').constData());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype cut = input.isEmpty() ? 0 : quint8(input[0]) % (input.size() + 1);

    // As a hostile stream, split in two anywhere.
    telnet::Decoder hostile;
    QByteArray out;
    QList<telnet::Command> said;
    hostile.Feed(QByteArrayView(input).first(cut), out, said);
    hostile.Feed(QByteArrayView(input).sliced(cut), out, said);
    if (out.size() > input.size()) Fail("more bytes out than in", input);
    for (const telnet::Command &c : said)
        if (c.data.size() > telnet::Decoder::kMaxSub) Fail("a subnegotiation beyond its cap", input);

    // As payload: escaped, it comes back exactly, with no command in it.
    const QByteArray wire = telnet::Escape(input);
    telnet::Decoder payload;
    QByteArray back;
    QList<telnet::Command> none;
    payload.Feed(QByteArrayView(wire).first(std::min(cut, wire.size())), back, none);
    payload.Feed(QByteArrayView(wire).sliced(std::min(cut, wire.size())), back, none);
    if (back != input || !none.isEmpty()) Fail("escaped payload did not come back", input);

    const QString text = QString::fromUtf8(input);
    if (const std::optional<PortUrl> url = ParsePortUrl(text); url && ParsePortUrl(url->Text()) != url)
        Fail("a URL's plain form reads back otherwise", input);
    return 0;
}
