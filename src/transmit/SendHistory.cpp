// SPDX-License-Identifier: MIT
#include "transmit/SendHistory.h"

#include "text/TextCodec.h"

SendHistory::SendHistory(const QList<QByteArray> &entries) {
    for (const QByteArray &e : entries) {
        if (entries_.size() == kLimit) break;
        if (!e.isEmpty() && e.size() <= kLongestEntry && !entries_.contains(e)) entries_.append(e);
    }
}

bool SendHistory::Add(const QByteArray &text) {
    at_ = -1;
    if (text.isEmpty() || text.size() > kLongestEntry) return false;
    if (!entries_.isEmpty() && entries_.front() == text) return false;
    entries_.removeOne(text);
    entries_.prepend(text);
    if (entries_.size() > kLimit) entries_.resize(kLimit);
    return true;
}

std::optional<QByteArray> SendHistory::Step(int direction, const QByteArray &current) {
    const int to = at_ + (direction > 0 ? 1 : -1);
    if (to < -1 || to >= int(entries_.size())) return std::nullopt;
    if (at_ == -1) draft_ = current;
    at_ = to;
    return at_ == -1 ? draft_ : entries_[at_];
}

QString HistoryLabel(const QByteArray &text, const TextCodec &codec, int maxChars) {
    const QString decoded = codec.ToText(text);
    QString line;
    line.reserve(qMin<qsizetype>(decoded.size(), maxChars + 1));
    for (qsizetype i = 0; i < decoded.size(); ++i) {
        if (line.size() >= maxChars) {
            line += QChar(0x2026);
            break;
        }
        const QChar c = decoded[i];
        if (c == QLatin1Char('\r') && i + 1 < decoded.size() && decoded[i + 1] == QLatin1Char('\n')) ++i;
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) line += QChar(0x21B5);
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F || TextCodec::IsEscape(c.unicode())) line += QChar(0xB7);
        else line += c;
        // A character beyond the BMP (an emoji in UTF-8) is never cut in half.
        if (c.isHighSurrogate() && i + 1 < decoded.size()) line += decoded[++i];
    }
    return line.replace(QLatin1Char('&'), QStringLiteral("&&"));
}
