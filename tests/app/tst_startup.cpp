// SPDX-License-Identifier: MIT
#include "PtyLine.h"
#include "TestPrompts.h"
#include "app/TerminalState.h"
#include "app/Unit1.h"
#include "app/Controls.h"
#include "receive/ReceiveView.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        ResetTerminalState();
        IsolatePorts();
    }

    void freshStartOpensCom1() {
        PtyLine line;
        line.Attach(1);
        TestPrompts prompts;
        TForm1 form;
        QCOMPARE(prompts.boxes.size(), 0);
        QCOMPARE(form.U_OPEN->text(), QStringLiteral("关闭串口"));
        QCOMPARE(form.U_Status->Fill(), QColor(Qt::red));
        QCOMPARE(line.Speed(), speed_t(B9600));
        QVERIFY(!line.TwoStopBits());
        QCOMPARE(form.windowTitle(), QStringLiteral("Velmarin制作V1.4        "));
        QCOMPARE(form.windowTitle(), form.Label10->text());
        QCOMPARE(form.AutoSend_Time->text(), QStringLiteral("1000"));
        QVERIFY(form.Send_Box->toPlainText().isEmpty());
        QVERIFY(form.DISPLAY->Model().Empty());
        QCOMPARE(Terminal.Show_Type, uint8_t(SHOW_RAW));
    }
};

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
