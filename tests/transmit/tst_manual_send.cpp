// SPDX-License-Identifier: MIT
// "发送" as text and as a decimal number, and "清空发送区", at the far end of a line.
#include "TransmitRig.h"
#include "base/Controls.h"


class ManualSendTest : public QObject {
    Q_OBJECT
    std::optional<SendStart> start_;
private slots:
    void init() { start_.emplace(); }
    void cleanup() { start_.reset(); }

    void textGoesOutAsItsGbkBytes_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("two lines") << QStringLiteral("A\nB") << QByteArray("\x41\x0D\x0A\x42");
        QTest::newRow("Chinese character") << QStringLiteral("中") << QByteArray("\xD6\xD0");
        QTest::newRow("mixed, trailing line break") << QStringLiteral("温度=23\n") << GbkBytes("温度=23") + "\r\n";
    }
    void textGoesOutAsItsGbkBytes() {
        QFETCH(QString, typed);
        QFETCH(QByteArray, wire);
        ReceiveRig rig;
        TypeIntoBox(*rig.form, typed);
        QTest::mouseClick(rig.form->Send_Button, Qt::LeftButton);
        QCOMPARE(rig.line.Received().toHex(' '), wire.toHex(' '));
        QCOMPARE(Terminal.TX_Total, 1);
    }

    // A pasted text keeps its characters: line breaks become CR LF, nothing else changes.
    void pastedTextGoesOutAsTyped() {
        ReceiveRig rig;
        QGuiApplication::clipboard()->setText(QStringLiteral("a\tb\r\nc\rd€"));
        rig.form->Send_Box->setFocus();
        QTest::keySequence(rig.form->Send_Box, QKeySequence::Paste);
        QTest::mouseClick(rig.form->Send_Button, Qt::LeftButton);
        QCOMPARE(rig.line.Received().toHex(' '), QByteArray("a\tb\r\nc\r\nd\x80").toHex(' '));
    }

    void decimal_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("256 low byte first") << QStringLiteral("256") << QByteArray("\x00\x01", 2);
        QTest::newRow("largest") << QStringLiteral("4294967295") << QByteArray("\xFF\xFF\xFF\xFF");
        QTest::newRow("0 sends nothing") << QStringLiteral("0") << QByteArray();
        QTest::newRow("empty box sends nothing") << QString() << QByteArray();
    }
    void decimal() {
        QFETCH(QString, typed);
        QFETCH(QByteArray, wire);
        ReceiveRig rig;
        QTest::mouseClick(rig.form->Dec_Send, Qt::LeftButton);
        TypeIntoBox(*rig.form, typed);
        QTest::mouseClick(rig.form->Send_Button, Qt::LeftButton);
        QCOMPARE(rig.line.Received().toHex(' '), wire.toHex(' '));
        QCOMPARE(Terminal.TX_Total, 1);  // counted even when nothing went out
        QVERIFY(rig.prompts.boxes.isEmpty());
    }

    void badDecimalSendsAndCountsNothing_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        const QString notANumber = QStringLiteral("输入错误|请输入合法数字!");
        const QString overflow = QStringLiteral("输入错误|数值溢出!");
        QTest::newRow("letter") << QStringLiteral("12a") << notANumber;
        QTest::newRow("leading blank") << QStringLiteral(" 12") << notANumber;
        QTest::newRow("two lines") << QStringLiteral("12\n34") << notANumber;
        QTest::newRow("full-width digits") << QStringLiteral("１２") << notANumber;
        QTest::newRow("eleven characters") << QStringLiteral("00000000001") << overflow;
        QTest::newRow("one above the largest") << QStringLiteral("4294967296") << overflow;
    }
    void badDecimalSendsAndCountsNothing() {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        ReceiveRig rig;
        QTest::mouseClick(rig.form->Dec_Send, Qt::LeftButton);
        TypeIntoBox(*rig.form, typed);
        QTest::mouseClick(rig.form->Send_Button, Qt::LeftButton);
        QCOMPARE(rig.prompts.Messages(), QStringList{message});
        QCOMPARE(rig.line.Received(), QByteArray());
        QCOMPARE(Terminal.TX_Total, 0);
        QCOMPARE(rig.form->TXCount->Caption(), QStringLiteral("TX:0"));
    }

    void captionShowsSendsBeforeThisOne() {
        ReceiveRig rig;
        TypeIntoBox(*rig.form, QStringLiteral("x"));
        for (int i = 0; i < 3; ++i) QTest::mouseClick(rig.form->Send_Button, Qt::LeftButton);
        QCOMPARE(rig.form->TXCount->Caption(), QStringLiteral("TX:2"));
        QCOMPARE(rig.line.Received(), QByteArray("xxx"));
    }

    void closedByTheUserSendsAndCountsNothing() {
        ReceiveRig rig;
        TypeIntoBox(*rig.form, QStringLiteral("x"));
        QTest::mouseClick(rig.form->U_OPEN, Qt::LeftButton);
        QTest::mouseClick(rig.form->Send_Button, Qt::LeftButton);
        QCOMPARE(Terminal.TX_Total, 0);
        QTest::mouseClick(rig.form->U_OPEN, Qt::LeftButton);
        QCOMPARE(rig.line.Received(), QByteArray());
        QVERIFY(rig.prompts.boxes.isEmpty());
    }

    // The port wanted open but not open: the control's failure is reported, and uncounted.
    void writeFailureIsReportedAndNotCounted() {
        ReceiveRig rig;
        TypeIntoBox(*rig.form, QStringLiteral("x"));
        PortClosesUnderTheProgram(*rig.form);
        QTest::mouseClick(rig.form->Send_Button, Qt::LeftButton);
        QCOMPARE(rig.prompts.Errors().size(), 1);
        QCOMPARE(Terminal.TX_Total, 0);
    }

    void clearEmptiesTheBox() {
        ReceiveRig rig;
        TypeIntoBox(*rig.form, QStringLiteral("abc\ndef"));
        QTest::mouseClick(rig.form->S_Clear, Qt::LeftButton);
        QCOMPARE(BoxBytes(*rig.form), QByteArray());
        QTest::mouseClick(rig.form->Send_Button, Qt::LeftButton);
        QCOMPARE(rig.line.Received(), QByteArray());
        QCOMPARE(Terminal.TX_Total, 1);
    }
};

QTEST_MAIN(ManualSendTest)
#include "tst_manual_send.moc"
