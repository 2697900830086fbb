// SPDX-License-Identifier: MIT
#include "commands/CommandSend.h"

#include "base/ErrorReport.h"
#include "text/TextCodec.h"
#include "transmit/DecimalSend.h"
#include "transmit/LineBreaks.h"
#include "transmit/SendFrame.h"
#include "transmit/SendPath.h"
#include "transmit/SendRefusal.h"

ComposedPayload ComposePayload(const Payload &payload, const TextCodec &codec) {
    // The send box keeps every line break as CR LF; typed content does the same.
    const std::string text = NormaliseLineBreaks(codec.FromText(payload.content));
    const QByteArrayView bytes(text.data(), qsizetype(text.size()));
    ComposedPayload out;
    if (payload.format == PayloadFormat::Script) {
        out.problem = ComposedPayload::IsScript;
        return out;
    }
    if (payload.format == PayloadFormat::Dec) {
        DecimalEntry entry = ParseDecimalEntry(bytes);
        if (entry.verdict == DecimalEntry::NotDigit) out.problem = ComposedPayload::NotANumber;
        else if (entry.verdict == DecimalEntry::Overflow) out.problem = ComposedPayload::TooLarge;
        else out.bytes = std::move(entry.bytes);
        return out;
    }
    const SendSettings settings{payload.format == PayloadFormat::Hex, payload.ending, payload.checksum};
    std::optional<QByteArray> frame = ComposeFrame(bytes, settings);
    if (frame) out.bytes = std::move(*frame);
    else out.problem = ComposedPayload::NotHex;
    return out;
}

void SendPayload(SendPath &path, const Payload &payload, const TextCodec &codec) {
    path.Require(SendSource::Command, QStringLiteral("发送命令"));
    const ComposedPayload composed = ComposePayload(payload, codec);
    switch (composed.problem) {
    case ComposedPayload::NotHex: return SayNotHex();
    case ComposedPayload::NotANumber: return SayBadDecimal(DecimalEntry::NotDigit);
    case ComposedPayload::TooLarge: return SayBadDecimal(DecimalEntry::Overflow);
    case ComposedPayload::IsScript: throw Failure(QStringLiteral("脚本条目由脚本窗口运行, 不能作为数据发送"));
    case ComposedPayload::None: break;
    }
    path.Send(composed.bytes, SendSource::Command);
}
