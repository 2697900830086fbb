// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QKeySequence>
#include <QStringList>

// The entries of one menu that share an accelerator, "剪切(&T) and RTS(&T)",
// or nothing when each letter chooses one entry. A shared letter makes the
// menu cycle between them instead of choosing.
inline QString SharedLetter(const QStringList &captions) {
    QHash<QKeySequence, QString> taken;
    for (const QString &caption : captions) {
        const QKeySequence key = QKeySequence::mnemonic(caption);
        if (key.isEmpty()) continue;
        if (taken.contains(key)) return taken.value(key) + QStringLiteral(" and ") + caption;
        taken.insert(key, caption);
    }
    return {};
}
