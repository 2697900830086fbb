// SPDX-License-Identifier: MIT
// The main window driven at its port controls, as a user does, whatever the
// port stands for (no pseudo-terminal needed: these build for Windows too).
#pragma once

#include "FormProbe.h"
#include "base/Controls.h"
#include "base/TerminalState.h"
#include "app/Unit1.h"
#include "port/PortList.h"
#include "port/TMSComm.h"
#include "receive/ReceivePath.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

// Boxes as the test prompts record them: title|text.
inline const QString kMissing = QStringLiteral("系统错误|该串口不存在或串口被占用!请检查...");
inline const QString kBadSettings = QStringLiteral("系统错误|设置不正确!请检查...");

inline std::unique_ptr<TForm1> Start() {
    auto form = std::make_unique<TForm1>();
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get())) qWarning("window not exposed");
    return form;
}

inline QComboBox *List(TForm1 &form, const QString &name) {
    if (name == QLatin1String("U_Port")) return form.U_Port;
    if (name == QLatin1String("U_Bond")) return form.U_Bond;
    if (name == QLatin1String("U_Check")) return form.U_Check;
    if (name == QLatin1String("U_Data")) return form.U_Data;
    if (name == QLatin1String("U_Stop")) return form.U_Stop;
    qFatal("no list %s", qPrintable(name));
}

// As a user picks an item: drop the list down, move to the item, press Enter.
// The list then shows the item, or `shows` when the program puts back another.
inline void Choose(QComboBox *list, const QString &text, const QString &shows = QString()) {
    const int i = list->findText(text);
    QVERIFY2(i >= 0, qPrintable(text));
    list->showPopup();
    QAbstractItemView *view = list->view();
    QTRY_VERIFY(view->isVisible());
    view->setCurrentIndex(list->model()->index(i, 0));
    QTest::keyClick(view, Qt::Key_Return);
    QVERIFY(!view->isVisible());
    QCOMPARE(list->currentText(), shows.isEmpty() ? text : shows);
}

// Select the list's text and type over it; no text erases it.
inline void TypeInto(QComboBox *list, const QString &text) {
    QTest::keyClick(list->lineEdit(), Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty()) QTest::keyClick(list->lineEdit(), Qt::Key_Backspace);
    else QTest::keyClicks(list->lineEdit(), text);
    QCOMPARE(list->currentText(), text);
}

inline void ExpectClosed(TForm1 &form) {
    QVERIFY(!Terminal.Port_Wanted);
    QVERIFY(!PortIsOpen(form));
    QCOMPARE(form.U_Status->Fill(), QColor(Qt::black));
    QCOMPARE(form.U_OPEN->text(), QStringLiteral("打开串口"));
}

// Every byte value, four times over.
inline QByteArray EveryByte() {
    QByteArray all;
    for (int round = 0; round < 4; ++round)
        for (int b = 0; b < 256; ++b) all.append(char(b));
    return all;
}

// What the window takes off the port, exactly.
struct Heard {
    QByteArray bytes;
    explicit Heard(TForm1 &form) {
        Parts(form).Receive().Listen([this](const QByteArray &b, TakenAt) { bytes += b; });
    }
};
