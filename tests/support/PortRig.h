// SPDX-License-Identifier: MIT
// The main window driven at its port controls, as a user does.
#pragma once

#include "FormSteps.h"
#include "PtyLine.h"

inline void ExpectOpen(TForm1 &form, const PtyLine &line) {
    QVERIFY(Terminal.Port_Wanted);
    QVERIFY(PortIsOpen(form));
    QVERIFY(line.Held());
    QCOMPARE(form.U_Status->Fill(), QColor(Qt::red));
    QCOMPARE(form.U_OPEN->text(), QStringLiteral("关闭串口"));
}
