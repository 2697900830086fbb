// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayMatcher>
#include <QByteArrayView>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

class TextCodec;

// What a rule or a sequence's wait looks for, as the user wrote it.
struct PatternText {
    enum class Kind { Text, Regex, Hex } kind = Kind::Text;
    QString pattern;
};

// A pattern made ready to match received bytes.
//
// Text: the pattern in the chosen encoding, found as bytes. Regex: searched
// in the bytes decoded by the codec; ^ and $ also match at line breaks.
// Hex: byte pairs, "??" for any byte, blanks, tabs and commas between pairs
// optional, "0x" allowed before a pair.
//
// A match gives its captures: \0 the whole match, then for a regex its
// groups, for hex the bytes the "??" took (each as two hex digits); text has
// \0 alone. Text and hex matches are one length, which lets their search
// carry on over bytes that arrive in pieces.
class Pattern {
public:
    using Kind = PatternText::Kind;

    static Pattern Compile(const PatternText &wanted, const TextCodec &codec);

    bool Valid() const { return error_.isEmpty(); }
    // What is wrong, in the user's words; empty when valid.
    const QString &Error() const { return error_; }
    Kind PatternKind() const { return kind_; }
    // Text and hex: the bytes a match spans. Regex: 0.
    qsizetype Length() const;

    // The first match in one unit (a line or a frame) and its captures.
    std::optional<QStringList> Match(QByteArrayView unit) const;
    // Text and hex: the first match that begins at or after from.
    std::optional<QStringList> MatchFrom(QByteArrayView bytes, qsizetype from) const;
    // Text and hex: the match that begins exactly at at, if there is one.
    std::optional<QStringList> MatchAt(QByteArrayView bytes, qsizetype at) const;
    // Text and hex: the longest run of bytes every match holds, and where in
    // the match it begins; empty for hex that is "??" alone.
    QByteArray Literal(qsizetype *offset) const;
    // Regex: each match in the unit, in order, none overlapping. A match that
    // runs into the engine's limit (a pattern that backtracks without end)
    // stops the search: *cutShort tells.
    std::vector<QStringList> MatchAll(QByteArrayView unit, bool *cutShort) const;
    // Text and hex: where that match begins, -1 when there is none.
    qsizetype IndexFrom(QByteArrayView bytes, qsizetype from) const;
    // Regex: the expression, for a search that needs where a match ends.
    const QRegularExpression &Expression() const { return regex_; }

private:
    Kind kind_ = Kind::Text;
    QString error_;
    const TextCodec *codec_ = nullptr;
    QByteArrayMatcher text_;
    std::vector<int> hex_;  // each byte's value, -1 for "??"
    QRegularExpression regex_;
};

// The pattern searched in a stream that arrives in pieces, from the moment it
// is armed: a match split across pieces is found.
class PatternStream {
public:
    explicit PatternStream(Pattern pattern) : pattern_(std::move(pattern)) {}
    // Forgets what came before: the search starts with the next piece.
    void Rearm() { buffer_.clear(); }
    std::optional<QStringList> Feed(QByteArrayView piece);

private:
    Pattern pattern_;
    QByteArray buffer_;  // text and hex: what a match may still begin in; regex: what came
};

// The reply with \0 … \9 replaced by the captures (an absent one by nothing)
// and \\ by one backslash; any other backslash stays as it is.
QString ExpandCaptures(QStringView reply, const QStringList &captures);
