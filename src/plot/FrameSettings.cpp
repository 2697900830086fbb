// SPDX-License-Identifier: MIT
#include "plot/FrameSettings.h"

#include "transmit/HexSend.h"

#include <QRegularExpression>

#include <algorithm>

std::optional<QByteArray> ParseFrameHeader(const QString &text) {
    // A character beyond Latin-1 would become '?', which is no hex digit either.
    return ParseHexText(text.toLatin1());
}

std::optional<std::vector<FrameFormat::Field>> ParseFrameFields(const QString &text) {
    using Field = FrameFormat::Field;
    static const std::pair<const char *, Field> kTypes[] = {
        {"int8", Field::Int8},   {"uint8", Field::UInt8},   {"int16", Field::Int16},    {"uint16", Field::UInt16},
        {"int32", Field::Int32}, {"uint32", Field::UInt32}, {"float32", Field::Float32},
    };
    static const QRegularExpression kSeparators(QStringLiteral("[,\\s]+"));
    std::vector<Field> fields;
    for (const QString &word : text.split(kSeparators, Qt::SkipEmptyParts)) {
        const qsizetype star = word.indexOf(u'*');
        const QString name = (star < 0 ? word : word.left(star)).toLower();
        int count = 1;
        if (star >= 0) {
            bool ok = false;
            count = word.mid(star + 1).toInt(&ok);
            if (!ok || count < 1 || count > Sample::kMaxChannels) return std::nullopt;
        }
        const auto *type = std::find_if(std::begin(kTypes), std::end(kTypes),
                                        [&](const auto &t) { return name == QLatin1String(t.first); });
        if (type == std::end(kTypes)) return std::nullopt;
        if (fields.size() + std::size_t(count) > std::size_t(Sample::kMaxChannels)) return std::nullopt;
        fields.insert(fields.end(), std::size_t(count), type->second);
    }
    if (fields.empty()) return std::nullopt;
    return fields;
}
