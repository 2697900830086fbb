// SPDX-License-Identifier: MIT
#include "automation/Pattern.h"

#include "text/TextCodec.h"

#include <algorithm>

namespace {

// A regex waits over what came since it was armed; past this much, the
// oldest half goes, so a long wait over a busy line costs a bounded search.
constexpr qsizetype kRegexStreamBytes = 64 * 1024;
// PCRE2's own limit is ten million steps (tens of ms on a line that makes a
// pattern like (a+)+$ backtrack); this bounds one search to well under a
// millisecond, far more than a reasonable pattern takes on a line.
constexpr auto kRegexLimit = "(*LIMIT_MATCH=300000)";

int HexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

bool Separator(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char(',') || c == QLatin1Char('\r') ||
           c == QLatin1Char('\n');
}

QString BadHex(QStringView token) {
    return QStringLiteral("十六进制模式中的 \"%1\" 不是一个字节 (两位十六进制数字, 或 ?? 表示任意字节)").arg(token);
}

QString HexOf(uint8_t b) { return QString::number(b, 16).toUpper().rightJustified(2, QLatin1Char('0')); }

}  // namespace

Pattern Pattern::Compile(const PatternText &wanted, const TextCodec &codec) {
    Pattern p;
    p.kind_ = wanted.kind;
    p.codec_ = &codec;
    const QString &text = wanted.pattern;
    if (text.isEmpty()) {
        p.error_ = QStringLiteral("模式为空");
        return p;
    }
    switch (wanted.kind) {
    case Kind::Text:
        p.text_.setPattern(codec.FromText(text));
        break;
    case Kind::Regex:
        p.regex_.setPattern(text);
        p.regex_.setPatternOptions(QRegularExpression::MultilineOption);
        if (!p.regex_.isValid()) {
            p.error_ = QStringLiteral("正则表达式有误 (第 %1 个字符): %2")
                           .arg(p.regex_.patternErrorOffset() + 1)
                           .arg(p.regex_.errorString());
        } else {
            // Checked as typed, so an error's place is the user's.
            p.regex_.setPattern(QLatin1String(kRegexLimit) + text);
            p.regex_.optimize();
        }
        break;
    case Kind::Hex:
        for (qsizetype i = 0; i < text.size();) {
            if (Separator(text[i])) {
                ++i;
                continue;
            }
            qsizetype at = i;
            if (text[i] == QLatin1Char('0') && i + 1 < text.size() &&
                (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X')))
                at += 2;
            const QStringView pair = QStringView(text).mid(at, 2);
            if (pair == u"??") {
                p.hex_.push_back(-1);
            } else if (pair.size() == 2 && HexDigit(pair[0]) >= 0 && HexDigit(pair[1]) >= 0) {
                p.hex_.push_back(HexDigit(pair[0]) << 4 | HexDigit(pair[1]));
            } else {
                // Named as the user wrote it: the pair, and its "0x" if it had one.
                qsizetype end = at;
                while (end < text.size() && end < at + 2 && !Separator(text[end])) ++end;
                p.error_ = BadHex(QStringView(text).mid(i, std::max<qsizetype>(end - i, 1)));
                p.hex_.clear();
                return p;
            }
            i = at + 2;
        }
        if (p.hex_.empty()) p.error_ = QStringLiteral("模式为空");
        break;
    }
    return p;
}

qsizetype Pattern::Length() const {
    switch (kind_) {
    case Kind::Text: return text_.pattern().size();
    case Kind::Hex: return qsizetype(hex_.size());
    case Kind::Regex: break;
    }
    return 0;
}

qsizetype Pattern::IndexFrom(QByteArrayView bytes, qsizetype from) const {
    if (!Valid() || kind_ == Kind::Regex) return -1;
    if (kind_ == Kind::Text) return text_.indexIn(bytes.data(), bytes.size(), std::max<qsizetype>(from, 0));
    const auto *b = reinterpret_cast<const uint8_t *>(bytes.data());
    const qsizetype m = qsizetype(hex_.size());
    for (qsizetype at = std::max<qsizetype>(from, 0); at + m <= bytes.size(); ++at) {
        qsizetype k = 0;
        while (k < m && (hex_[std::size_t(k)] < 0 || hex_[std::size_t(k)] == b[at + k])) ++k;
        if (k == m) return at;
    }
    return -1;
}

std::optional<QStringList> Pattern::MatchFrom(QByteArrayView bytes, qsizetype from) const {
    const qsizetype at = IndexFrom(bytes, from);
    if (at < 0) return std::nullopt;
    if (kind_ == Kind::Text) return QStringList{codec_->ToText(bytes.sliced(at, Length()))};
    const auto *b = reinterpret_cast<const uint8_t *>(bytes.data());
    const qsizetype m = qsizetype(hex_.size());
    QStringList captures{QString()};
    QStringList whole;
    for (qsizetype k = 0; k < m; ++k) {
        whole += HexOf(b[at + k]);
        if (hex_[std::size_t(k)] < 0) captures += whole.back();
    }
    captures[0] = whole.join(QLatin1Char(' '));
    return captures;
}

std::optional<QStringList> Pattern::MatchAt(QByteArrayView bytes, qsizetype at) const {
    if (!Valid() || kind_ == Kind::Regex || at < 0 || at + Length() > bytes.size()) return std::nullopt;
    if (kind_ == Kind::Text) {
        const QByteArray &want = text_.pattern();
        if (bytes.sliced(at, want.size()) != QByteArrayView(want)) return std::nullopt;
        return QStringList{codec_->ToText(bytes.sliced(at, want.size()))};
    }
    const auto *b = reinterpret_cast<const uint8_t *>(bytes.data()) + at;
    for (std::size_t k = 0; k < hex_.size(); ++k)
        if (hex_[k] >= 0 && hex_[k] != b[k]) return std::nullopt;
    QStringList captures{QString()};
    QStringList whole;
    for (std::size_t k = 0; k < hex_.size(); ++k) {
        whole += HexOf(b[k]);
        if (hex_[k] < 0) captures += whole.back();
    }
    captures[0] = whole.join(QLatin1Char(' '));
    return captures;
}

QByteArray Pattern::Literal(qsizetype *offset) const {
    *offset = 0;
    if (!Valid()) return {};
    if (kind_ == Kind::Text) return text_.pattern();
    if (kind_ == Kind::Regex) return {};
    qsizetype bestAt = 0, bestLength = 0;
    for (qsizetype k = 0; k < qsizetype(hex_.size());) {
        if (hex_[std::size_t(k)] < 0) {
            ++k;
            continue;
        }
        qsizetype end = k;
        while (end < qsizetype(hex_.size()) && hex_[std::size_t(end)] >= 0) ++end;
        if (end - k > bestLength) bestAt = k, bestLength = end - k;
        k = end;
    }
    QByteArray run;
    for (qsizetype k = bestAt; k < bestAt + bestLength; ++k) run += char(hex_[std::size_t(k)]);
    *offset = bestAt;
    return run;
}

std::vector<QStringList> Pattern::MatchAll(QByteArrayView unit, bool *cutShort) const {
    *cutShort = false;
    std::vector<QStringList> all;
    if (!Valid() || kind_ != Kind::Regex) return all;
    const QString text = codec_->ToText(unit);
    qsizetype from = 0;
    while (from <= text.size()) {
        const QRegularExpressionMatch m = regex_.match(text, from);
        // An engine error (its step limit) leaves the match not valid.
        if (!m.isValid()) {
            *cutShort = true;
            break;
        }
        if (!m.hasMatch()) break;
        QStringList captures;
        for (int i = 0; i <= regex_.captureCount(); ++i) captures += m.captured(i);
        all.push_back(std::move(captures));
        // An empty match moves on a character, or it would be found again.
        from = std::max(m.capturedEnd(0), m.capturedStart(0) + 1);
    }
    return all;
}

std::optional<QStringList> Pattern::Match(QByteArrayView unit) const {
    if (!Valid()) return std::nullopt;
    if (kind_ != Kind::Regex) return MatchFrom(unit, 0);
    const QRegularExpressionMatch m = regex_.match(codec_->ToText(unit));
    if (!m.hasMatch()) return std::nullopt;
    QStringList captures;
    for (int i = 0; i <= regex_.captureCount(); ++i) captures += m.captured(i);
    return captures;
}

std::optional<QStringList> PatternStream::Feed(QByteArrayView piece) {
    if (!pattern_.Valid() || piece.isEmpty()) return std::nullopt;
    const qsizetype before = buffer_.size();
    buffer_.append(piece.data(), piece.size());
    if (pattern_.PatternKind() == Pattern::Kind::Regex) {
        if (buffer_.size() > kRegexStreamBytes) buffer_.remove(0, buffer_.size() - kRegexStreamBytes / 2);
        std::optional<QStringList> found = pattern_.Match(buffer_);
        if (found) buffer_.clear();
        return found;
    }
    // Only a match that takes some of the new piece is new.
    const qsizetype m = pattern_.Length();
    std::optional<QStringList> found = pattern_.MatchFrom(buffer_, std::max<qsizetype>(0, before - m + 1));
    if (found) buffer_.clear();
    else if (buffer_.size() >= m) buffer_.remove(0, buffer_.size() - (m - 1));
    return found;
}

QString ExpandCaptures(QStringView reply, const QStringList &captures) {
    QString out;
    out.reserve(reply.size());
    for (qsizetype i = 0; i < reply.size(); ++i) {
        const QChar c = reply[i];
        if (c == QLatin1Char('\\') && i + 1 < reply.size()) {
            const QChar next = reply[i + 1];
            if (next >= QLatin1Char('0') && next <= QLatin1Char('9')) {
                const int n = next.unicode() - '0';
                if (n < captures.size()) out += captures[n];
                ++i;
                continue;
            }
            if (next == QLatin1Char('\\')) {
                out += c;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}
