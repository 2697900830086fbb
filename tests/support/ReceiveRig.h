// SPDX-License-Identifier: MIT
// The main window on COM1, a pseudo-terminal whose far end the test holds.
#pragma once

#include "FormProbe.h"
#include "PtyLine.h"
#include "TestPrompts.h"
#include "text/GbkText.h"
#include "base/TerminalState.h"
#include "app/Unit1.h"
#include "receive/DisplayMenu.h"
#include "receive/ReceivePath.h"
#include "view/ByteView.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRadioButton>
#include <QTest>

#include <memory>

struct ReceiveRig {
    PtyLine line;
    TestPrompts prompts;
    std::unique_ptr<TForm1> form;

    ReceiveRig() {
        line.Attach(1);
        form = std::make_unique<TForm1>();
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get())) qFatal("the main window never showed");
    }

    ByteView *Display() const { return form->DISPLAY; }
    QByteArray Shown() const { return QByteArray::fromStdString(form->DISPLAY->Model().Bytes()); }
    int Lines() const { return form->DISPLAY->Model().LineCount(); }
    // Whether the poll sleeps, nothing left to take or show.
    bool PollIdle() const { return Parts(*form).Receive().Idle(); }
};

enum Format { Text, Hex, Dec };

// Picks the display format with the mouse.
inline void Choose(TForm1 &form, Format format) {
    if (format == Text) return;
    QTest::mouseClick(form.T_TypeSet, Qt::LeftButton);
    // On the caption, where a user clicks; the button is wider than what it draws.
    QTest::mouseClick(format == Hex ? form.T_Type_Hex : form.T_Type_Dec, Qt::LeftButton, {}, QPoint(8, 8));
}

inline QByteArray GbkBytes(const char *utf8) { return Gbk::Instance().Encode(QString::fromUtf8(utf8)); }

// Waits for a condition with a fine step, for waits that must stay short.
template <class Condition>
bool WaitFor(Condition done, int timeoutMs = 10000) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QTest::qSleep(1);
    }
    return true;
}
