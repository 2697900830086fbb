// SPDX-License-Identifier: MIT
#include "CleanStart.h"
#include "PtyLine.h"
#include "TestPrompts.h"
#include "base/TerminalState.h"
#include "app/Unit1.h"
#include "base/Controls.h"
#include "view/ByteView.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPort>
#include <QTemporaryFile>
#include <QTest>


class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void init() { CleanStart(); }

    void freshStartOpensCom1() {
        PtyLine line;
        line.Attach(1);
        TestPrompts prompts;
        TForm1 form;
        QCOMPARE(prompts.boxes.size(), 0);
        QCOMPARE(form.U_OPEN->text(), QStringLiteral("关闭串口"));
        QCOMPARE(form.U_Status->Fill(), QColor(Qt::red));
        QVERIFY(line.Held());
        QCOMPARE(line.Speed(), speed_t(B9600));
        QVERIFY(!line.TwoStopBits());
        QCOMPARE(form.windowTitle(), QStringLiteral("Velmarin制作V1.4        "));
        QCOMPARE(form.windowTitle(), form.Label10->text());
        QCOMPARE(form.AutoSend_Time->text(), QStringLiteral("1000"));
        QVERIFY(form.Send_Box->Text().isEmpty());
        QVERIFY(form.DISPLAY->Model().Empty());
        QCOMPARE(Terminal.Show_Type, uint8_t(SHOW_RAW));
    }

    void com1Unavailable_data() {
        QTest::addColumn<QString>("why");
        QTest::newRow("absent") << "absent";
        QTest::newRow("held by another program") << "held";
        QTest::newRow("not a serial device") << "file";
    }

    // The box comes once, the rest of start-up completes after it.
    void com1Unavailable() {
        QFETCH(QString, why);
        PtyLine line;
        QSerialPort holder;
        QTemporaryFile file;
        if (why == QLatin1String("held")) {
            line.Attach(1);
            holder.setPortName(QString::fromLocal8Bit(line.path));
            QVERIFY(holder.open(QIODevice::ReadWrite));
        } else if (why == QLatin1String("file")) {
            QVERIFY(file.open());
            qputenv("SEROVIK_COM1", QFile::encodeName(file.fileName()));
        }
        TestPrompts prompts;
        prompts.nestedMs = 20;  // the poll timer ticks under the box
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(prompts.Messages(), QStringList{"系统错误|该串口不存在或串口被占用!请检查..."});
        QCOMPARE(prompts.Errors(), QStringList{});
        QVERIFY(!Terminal.Port_Wanted);
        QCOMPARE(form.U_Status->Fill(), QColor(Qt::black));
        QCOMPARE(form.U_OPEN->text(), QStringLiteral("打开串口"));
        QCOMPARE(form.windowTitle(), QStringLiteral("Velmarin制作V1.4        "));
        QVERIFY(form.Send_Box->Text().isEmpty());
        QVERIFY(form.DISPLAY->Model().Empty());
        QCOMPARE(form.AutoSend_Time->text(), QStringLiteral("1000"));
        QVERIFY(!form.Send_Files->isEnabled());
    }

    // Any other failure of the first open goes to the error report and ends
    // start-up there: the window comes up with its design values.
    void otherOpenFailureEndsStartUp() {
        PtyLine line;
        line.Attach(1);
        Terminal.Port_Number = 0;  // what an erased port list leaves; the control refuses it
        TestPrompts prompts;
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(prompts.Errors(), QStringList{"无效的串口号: 0"});
        QCOMPARE(prompts.Messages(), QStringList{});
        QVERIFY(Terminal.Port_Wanted);
        QCOMPARE(form.U_Status->Fill(), QColor(Qt::red));
        QCOMPARE(form.U_OPEN->text(), QStringLiteral("关闭串口"));
        QCOMPARE(form.windowTitle(), QStringLiteral("SerovikV1.2"));
        QCOMPARE(form.Send_Box->Text(), QStringLiteral("Send_Box"));
        QCOMPARE(form.DISPLAY->Model().Bytes(), std::string("DISPLAY"));
        QCOMPARE(form.AutoSend_Time->text(), QStringLiteral("AutoSend_Time"));
        QVERIFY(form.Send_Files->isEnabled());
        QVERIFY(!form.T_Type_Hex->isChecked());
        QVERIFY(!line.Held());
    }
};

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
