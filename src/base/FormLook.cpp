// SPDX-License-Identifier: MIT
#include "base/FormLook.h"

#include <QFont>

// Builds the font, with another sans serif standing in if missing.
QFont FormFont() {
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(11);
    return f;
}
