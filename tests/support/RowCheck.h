// SPDX-License-Identifier: MIT
#pragma once

#include "view/DisplayModel.h"

#include <QString>

// Compares the rows a display keeps as its content changes with the rows a
// layout from scratch gives; empty when they agree, else where they part.
inline QString RowsDifferFromFreshLayout(const DisplayModel &m) {
    const std::vector<std::size_t> fresh = m.FreshRowStarts();
    if (int(fresh.size()) != m.RowCount())
        return QStringLiteral("%1 rows kept, %2 laid out afresh").arg(m.RowCount()).arg(fresh.size());
    for (int r = 0; r < m.RowCount(); ++r)
        if (m.RowBegin(r) != fresh[std::size_t(r)])
            return QStringLiteral("row %1 starts at %2, afresh at %3")
                .arg(r)
                .arg(m.RowBegin(r))
                .arg(fresh[std::size_t(r)]);
    const int lines = int(fresh.size()) - (fresh.back() == m.Size() ? 1 : 0);
    if (m.LineCount() != lines) return QStringLiteral("line count %1, afresh %2").arg(m.LineCount()).arg(lines);
    return {};
}

#define VERIFY_ROWS_MATCH_FRESH_LAYOUT(model)                      \
    do {                                                           \
        const QString differs_ = RowsDifferFromFreshLayout(model); \
        QVERIFY2(differs_.isEmpty(), qPrintable(differs_));        \
    } while (false)
