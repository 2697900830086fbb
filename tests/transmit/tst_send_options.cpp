// SPDX-License-Identifier: MIT
// The send box's menu options at the far end of a line: hex, line endings,
// checksums, Enter to send, the history, the note and the tooltip; and the
// counters' byte counts.
#include "ContextMenuSteps.h"
#include "FormParts.h"
#include "MenuLetters.h"
#include "SendMenuRig.h"
#include "base/Controls.h"
#include "base/Options.h"
#include "port/TMSComm.h"
#include "transmit/CornerNote.h"

#include <QHelpEvent>
#include <QToolTip>

namespace {

// What a hover over a counter shows.
QString HoverTip(QWidget *w) {
    QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), w->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(w, &hover);
    const QString text = QToolTip::text();
    QToolTip::hideText();
    return text;
}

void Send(TForm1 &form) { QTest::mouseClick(form.Send_Button, Qt::LeftButton); }

CornerNote *Note(TForm1 &form) { return form.Send_Box->findChild<CornerNote *>(); }

}  // namespace

class SendOptionsTest : public QObject {
    Q_OBJECT
    std::optional<SendStart> start_;
private slots:
    void init() { start_.emplace(); }
    void cleanup() { start_.reset(); }

    // Keys: one entry of the menu each, pressed as its accelerators.
    void optionsShapeTheBytes_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<bool>("decimal");
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<bool>("utf8");  // the 编码 menu's choice
        QTest::newRow("start values: the box as it stands") << "AT\nZ" << QStringList{} << false << QByteArray("AT\r\nZ") << false;
        QTest::newRow("Modbus request with its CRC")
            << "01 03 00 00 00 0A" << QStringList{"H", "SM"} << false << QByteArray::fromHex("01030000000AC5CD") << false;
        QTest::newRow("AT with CR") << "AT" << QStringList{"LC"} << false << QByteArray("AT\r") << false;
        QTest::newRow("AT with CR+LF") << "AT" << QStringList{"LB"} << false << QByteArray("AT\r\n") << false;
        QTest::newRow("AT with LF") << "AT" << QStringList{"LF"} << false << QByteArray("AT\n") << false;
        QTest::newRow("GBK text with CR+LF") << "温度?" << QStringList{"LB"} << false << GbkBytes("温度?") + "\r\n" << false;
        QTest::newRow("SUM8 of a hex frame") << "AA 01 02 03" << QStringList{"H", "SA"} << false
                                             << QByteArray::fromHex("AA010203B0") << false;
        QTest::newRow("XOR8 of a hex frame") << "AA 01 02 03" << QStringList{"H", "SX"} << false
                                             << QByteArray::fromHex("AA010203AA") << false;
        QTest::newRow("text, its checksum, then the line ending") << "AB" << QStringList{"SA", "LB"} << false
                                                                  << QByteArray("AB\x83\r\n") << false;
        QTest::newRow("hex with every separator") << "0x01,02\t0X03\n04 05,\t0x06" << QStringList{"H"} << false
                                                  << QByteArray::fromHex("010203040506") << false;
        QTest::newRow("hex takes no line ending") << "41 42" << QStringList{"H", "LB"} << false << QByteArray("AB") << false;
        QTest::newRow("DEC overrides hex and checksum") << "256" << QStringList{"H", "SM", "LC"} << true
                                                        << QByteArray("\x00\x01", 2) << false;
        const QByteArray temperature = QStringLiteral("温度?").toUtf8();
        QTest::newRow("UTF-8 text with CR+LF") << "温度?" << QStringList{"LB"} << false << temperature + "\r\n" << true;
        QTest::newRow("UTF-8 text, SUM8, then CR") << "温度?" << QStringList{"SA", "LC"} << false
                                                   << temperature + char(0xCB) + '\r' << true;
        QTest::newRow("hex in a UTF-8 box") << "01 03 00 00 00 0A" << QStringList{"H", "SM"} << false
                                            << QByteArray::fromHex("01030000000AC5CD") << true;
        QTest::newRow("decimal in a UTF-8 box") << "258" << QStringList{} << true << QByteArray("\x02\x01") << true;
        QTest::newRow("option turned off again") << "41" << QStringList{"H", "H"} << false << QByteArray("41") << false;
    }
    void optionsShapeTheBytes() {
        QFETCH(QString, typed);
        QFETCH(QStringList, keys);
        QFETCH(bool, decimal);
        QFETCH(QByteArray, wire);
        QFETCH(bool, utf8);
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        if (utf8) ChooseEncoding(form.DISPLAY, "UTF-8(&U)");
        for (const QString &k : keys) QVERIFY2(PressInMenu(form.Send_Box, k), qPrintable(k));
        if (decimal) QTest::mouseClick(form.Dec_Send, Qt::LeftButton);
        TypeIntoBox(form, typed);
        Send(form);
        QCOMPARE(rig.line.Received().toHex(' '), wire.toHex(' '));
        QCOMPARE(Terminal.TX_Total, 1);
        QCOMPARE(HoverTip(form.TXCount), QStringLiteral("已发送 %1 字节").arg(wire.size()));
        QVERIFY(rig.prompts.boxes.isEmpty());
    }

    void badHexSendsAndCountsNothing_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("utf8");
        QTest::newRow("odd digit count") << "01 0" << false;
        QTest::newRow("G") << "0G" << false;
        QTest::newRow("Chinese character") << "01 中" << false;
        QTest::newRow("Chinese character in a UTF-8 box") << "01 中" << true;
        QTest::newRow("full-width digits in a UTF-8 box") << "０１" << true;
        QTest::newRow("lone digit at the very end") << "010" << false;
        QTest::newRow("0x with nothing after") << "01 0x" << false;
    }
    void badHexSendsAndCountsNothing() {
        QFETCH(QString, typed);
        QFETCH(bool, utf8);
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        if (utf8) ChooseEncoding(form.DISPLAY, "UTF-8(&U)");
        QVERIFY(PressInMenu(form.Send_Box, "H"));
        QVERIFY(PressInMenu(form.Send_Box, "SM"));
        TypeIntoBox(form, typed);
        Send(form);
        QCOMPARE(rig.prompts.Messages(), QStringList{QStringLiteral("输入错误|请输入合法的十六进制数据!")});
        QCOMPARE(rig.line.Received(), QByteArray());
        QCOMPARE(Terminal.TX_Total, 0);
        QCOMPARE(HoverTip(form.TXCount), QStringLiteral("已发送 0 字节"));
        QVERIFY(Parts(form).BoxHistory()->Entries().isEmpty());
    }

    // Auto-send of a hex frame with its CRC: every copy whole, none in the history.
    void hexFrameUnderAutoSend() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        QVERIFY(PressInMenu(form.Send_Box, "H"));
        QVERIFY(PressInMenu(form.Send_Box, "SM"));
        TypeIntoBox(form, QStringLiteral("01 03 00 00 00 0A"));
        PastePeriod(form, QStringLiteral("2"));
        QTest::mouseClick(form.Auto_Send, Qt::LeftButton);
        QTRY_VERIFY(Terminal.TX_Total >= 20);
        QTest::mouseClick(form.Auto_Send, Qt::LeftButton);
        QByteArray got;
        QVERIFY(ReceivedAtLeast(rig.line, got, Terminal.TX_Total * 8));
        got += rig.line.Received();
        QCOMPARE(got, QByteArray::fromHex("01030000000AC5CD").repeated(Terminal.TX_Total));
        QVERIFY(Parts(form).BoxHistory()->Entries().isEmpty());
    }

    void enterKey_data() {
        QTest::addColumn<bool>("enterSends");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QByteArray>("box");
        QTest::newRow("off: Enter starts a line") << false << int(Qt::NoModifier) << QByteArray() << QByteArray("AT\r\n");
        QTest::newRow("on: Enter sends") << true << int(Qt::NoModifier) << QByteArray("AT\r") << QByteArray("AT");
        QTest::newRow("on: keypad Enter sends") << true << int(Qt::KeypadModifier) << QByteArray("AT\r")
                                                << QByteArray("AT");
        QTest::newRow("on: Ctrl+Enter starts a line") << true << int(Qt::ControlModifier) << QByteArray()
                                                      << QByteArray("AT\r\n");
        QTest::newRow("on: Shift+Enter starts a line") << true << int(Qt::ShiftModifier) << QByteArray()
                                                       << QByteArray("AT\r\n");
    }
    void enterKey() {
        QFETCH(bool, enterSends);
        QFETCH(int, modifiers);
        QFETCH(QByteArray, wire);
        QFETCH(QByteArray, box);
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        QVERIFY(PressInMenu(form.Send_Box, "LC"));
        if (enterSends) QVERIFY(PressInMenu(form.Send_Box, "E"));
        TypeIntoBox(form, QStringLiteral("AT"));
        const int key = modifiers == int(Qt::KeypadModifier) ? Qt::Key_Enter : Qt::Key_Return;
        QTest::keyClick(form.Send_Box, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(rig.line.Received(), wire);
        QCOMPARE(BoxBytes(form), box);
        QCOMPARE(Terminal.TX_Total, wire.isEmpty() ? 0 : 1);
        QCOMPARE(Parts(form).BoxHistory()->Entries(), wire.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{"AT"});
    }

    // In file mode "发送" is locked; Enter is no way around it.
    void enterSendsNothingInFileMode() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        QVERIFY(PressInMenu(form.Send_Box, "E"));
        QTemporaryDir dir;
        LoadFile(form, WriteFile(dir, "f.txt", "abc"));
        QVERIFY(!form.Send_Button->isEnabled());
        QTest::keyClick(form.Send_Box, Qt::Key_Return);
        QCOMPARE(rig.line.Received(), QByteArray());
        QCOMPARE(Terminal.TX_Total, 0);
    }

    // Newest first, each once, at most 20; chosen back byte for byte.
    void historyFromTheMenu() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        QVERIFY(!MenuItems(form.Send_Box).isEmpty());
        const auto historyEntry = [&] {
            for (const MenuItem &i : MenuItems(form.Send_Box))
                if (i.text == QStringLiteral("历史(&Y)")) return i;
            return MenuItem{};
        };
        QVERIFY(!historyEntry().enabled);
        for (int i = 0; i < 22; ++i) {
            form.Send_Box->SetBytes("cmd" + std::to_string(i));
            Send(form);
        }
        const QByteArray stray("\x81\x7F\xFF\r\n\x00" "end", 9);
        form.Send_Box->SetBytes(std::string_view(stray.constData(), std::size_t(stray.size())));
        Send(form);
        form.Send_Box->SetBytes("cmd5");
        Send(form);  // again: to the front, not twice
        form.Send_Box->SetBytes("");
        Send(form);  // nothing to remember
        QVERIFY(historyEntry().enabled);
        QList<MenuItem> items = MenuItems(form.Send_Box, "Y");
        QCOMPARE(items.size(), 20);
        QCOMPARE(items[0].text, QStringLiteral("cmd5"));
        QCOMPARE(items[1].text, QStringLiteral("··\uF8F5↵·end"));
        QCOMPARE(items[2].text, QStringLiteral("cmd21"));
        QCOMPARE(items[18].text, QStringLiteral("cmd4"));
        QCOMPARE(items[19].text, QStringLiteral("cmd3"));

        // Picked from the menu: the bytes come back as they were sent.
        QTimer::singleShot(0, form.Send_Box, [] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QVERIFY(menu);
            QTest::keyClick(menu, 'y');
            auto *history = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QVERIFY(history && history != menu);
            history->setActiveAction(history->actions()[1]);
            QTest::keyClick(history, Qt::Key_Return);
        });
        const QPoint at(10, 10);
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, form.Send_Box->viewport()->mapToGlobal(at));
        QApplication::sendEvent(form.Send_Box->viewport(), &click);
        QCOMPARE(BoxBytes(form).toHex(' '), stray.toHex(' '));
        rig.line.Received();
        Send(form);
        QCOMPARE(rig.line.Received().toHex(' '), stray.toHex(' '));
    }

    // With UTF-8 chosen the menu reads the entries as the box does.
    void historyInUtf8() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        ChooseEncoding(form.DISPLAY, "UTF-8(&U)");
        TypeIntoBox(form, QStringLiteral("温度?"));
        Send(form);
        QCOMPARE(rig.line.Received(), QStringLiteral("温度?").toUtf8());
        const QList<MenuItem> items = MenuItems(form.Send_Box, "Y");
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].text, QStringLiteral("温度?"));
    }

    void ctrlUpAndDownStepThroughTheHistory() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        for (const char *text : {"old", "new"}) {
            form.Send_Box->SetBytes(text);
            Send(form);
        }
        form.Send_Box->SetBytes("");
        TypeIntoBox(form, QStringLiteral("draft"));
        const auto key = [&](Qt::Key k) {
            QTest::keyClick(form.Send_Box, k, Qt::ControlModifier);
            return BoxBytes(form);
        };
        QCOMPARE(key(Qt::Key_Up), QByteArray("new"));
        QCOMPARE(key(Qt::Key_Up), QByteArray("old"));
        QCOMPARE(key(Qt::Key_Up), QByteArray("old"));
        QCOMPARE(key(Qt::Key_Down), QByteArray("new"));
        QCOMPARE(key(Qt::Key_Down), QByteArray("draft"));
        QCOMPARE(key(Qt::Key_Down), QByteArray("draft"));
        // Plain Up still moves the caret.
        QTest::keyClick(form.Send_Box, Qt::Key_Up);
        QCOMPARE(BoxBytes(form), QByteArray("draft"));
        QCOMPARE(rig.line.Received(), QByteArray("oldnew"));
    }

    // 发送后清空: a press of "发送" or Enter empties the box, the text kept
    // in the history; auto-send never does.
    void clearAfterSendEmptiesAfterAPressOnly() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        QVERIFY(!Options(start_->options.File()).ClearAfterSend());
        QVERIFY(PressInMenu(form.Send_Box, "K"));
        QVERIFY(Options(start_->options.File()).ClearAfterSend());
        QVERIFY(PressInMenu(form.Send_Box, "E"));
        TypeIntoBox(form, QStringLiteral("AT"));
        Send(form);
        QCOMPARE(BoxBytes(form), QByteArray());
        TypeIntoBox(form, QStringLiteral("AT+GMR\n"));
        QCOMPARE(BoxBytes(form), QByteArray());
        QCOMPARE(rig.line.Received(), QByteArray("ATAT+GMR"));
        QCOMPARE(Parts(form).BoxHistory()->Entries(), (QList<QByteArray>{"AT+GMR", "AT"}));
        // Bad hex is not sent, and the box keeps it to be mended.
        QVERIFY(PressInMenu(form.Send_Box, "H"));
        TypeIntoBox(form, QStringLiteral("0G"));
        Send(form);
        QCOMPARE(BoxBytes(form), QByteArray("0G"));
        rig.prompts.Reset();
        QVERIFY(PressInMenu(form.Send_Box, "H"));
        form.Send_Box->Clear();

        TypeIntoBox(form, QStringLiteral("P"));
        PastePeriod(form, QStringLiteral("20"));
        QTest::mouseClick(form.Auto_Send, Qt::LeftButton);
        QByteArray got;
        QVERIFY(ReceivedAtLeast(rig.line, got, 3));
        QTest::mouseClick(form.Auto_Send, Qt::LeftButton);
        QCOMPARE(BoxBytes(form), QByteArray("P"));
    }

    // One key press chooses: no accelerator twice in the menu (the box's
    // editing entries included) or in a submenu.
    void acceleratorsAreUniqueInEachMenu() {
        ReceiveRig rig;
        for (const QString &path : {QString(), QStringLiteral("L"), QStringLiteral("S")}) {
            QStringList captions;
            for (const MenuItem &i : MenuItems(rig.form->Send_Box, path)) captions << i.text;
            QVERIFY(captions.size() > 1);
            QVERIFY2(SharedLetter(captions).isEmpty(), qPrintable(SharedLetter(captions)));
        }
    }

    void noteAndTooltipShowWhatAPressSends() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        QVERIFY(Note(form));
        QVERIFY(Note(form)->isHidden());
        QCOMPARE(form.Send_Button->toolTip(), QString());
        QVERIFY(PressInMenu(form.Send_Box, "H"));
        QVERIFY(PressInMenu(form.Send_Box, "SM"));
        QVERIFY(PressInMenu(form.Send_Box, "LC"));
        QVERIFY(Note(form)->isVisible());
        QCOMPARE(Note(form)->text(), QStringLiteral("HEX · CRC16 · CR"));
        QVERIFY(Note(form)->testAttribute(Qt::WA_TransparentForMouseEvents));
        // In the corner of what is in sight, inside the box.
        const QRect view = form.Send_Box->viewport()->geometry();
        QVERIFY(view.contains(Note(form)->geometry()));
        QCOMPARE(Note(form)->geometry().bottomRight(), view.bottomRight());
        QVERIFY(form.Send_Button->toolTip().contains(QStringLiteral("CRC-16/MODBUS")));
        QTest::mouseClick(form.Dec_Send, Qt::LeftButton);
        QVERIFY(form.Send_Button->toolTip().contains(QStringLiteral("十进制")));
        // Nothing of the layout moved or changed its caption.
        QCOMPARE(form.Send_Button->text(), QStringLiteral("发送"));
        QCOMPARE(form.Send_Box->geometry(), QRect(169, 1, 517, 75));
        QVERIFY(PressInMenu(form.Send_Box, "H"));
        QVERIFY(PressInMenu(form.Send_Box, "SN"));
        QVERIFY(PressInMenu(form.Send_Box, "LN"));
        QVERIFY(Note(form)->isHidden());
        QCOMPARE(form.Send_Button->toolTip(), QString());
    }

    void optionsSurviveARestart() {
        {
            ReceiveRig rig;
            QVERIFY(PressInMenu(rig.form->Send_Box, "H"));
            QVERIFY(PressInMenu(rig.form->Send_Box, "SM"));
            QVERIFY(PressInMenu(rig.form->Send_Box, "LB"));
            QVERIFY(PressInMenu(rig.form->Send_Box, "E"));
            TypeIntoBox(*rig.form, QStringLiteral("01 03 00 00 00 0A"));
            QTest::keyClick(rig.form->Send_Box, Qt::Key_Return);
            QCOMPARE(Terminal.TX_Total, 1);
        }
        ResetTerminalState();
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        QCOMPARE(Note(form)->text(), QStringLiteral("HEX · CRC16 · CRLF"));
        QCOMPARE(Parts(form).BoxHistory()->Entries(), QList<QByteArray>{"01 03 00 00 00 0A"});
        QTest::keyClick(form.Send_Box, Qt::Key_Up, Qt::ControlModifier);
        QTest::keyClick(form.Send_Box, Qt::Key_Return);
        QCOMPARE(rig.line.Received().toHex(' '), QByteArray::fromHex("01030000000AC5CD").toHex(' '));
    }

    void brokenOptionsFileGivesStartValues() {
        const QByteArray noise("\x00\xff[\x01=\x80\n\x1b[[[=", 12);
        QDir().mkpath(QFileInfo(start_->options.File()).path());
        QFile f(start_->options.File());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(noise);
        f.close();
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        QVERIFY(rig.prompts.boxes.isEmpty());
        QVERIFY(Note(form)->isHidden());
        TypeIntoBox(form, QStringLiteral("41\n"));
        QCOMPARE(form.Send_Box->Model().Bytes(), std::string("41\r\n"));
        Send(form);
        QCOMPARE(rig.line.Received(), QByteArray("41\r\n"));
    }

    void countersGiveTheBytes() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        QCOMPARE(HoverTip(form.RXCount), QStringLiteral("已接收 0 字节"));
        TypeIntoBox(form, QStringLiteral("hello"));
        Send(form);
        Send(form);
        rig.line.Send(QByteArray(3000, 'x'));
        QTRY_COMPARE(HoverTip(form.RXCount), QStringLiteral("已接收 3000 字节"));
        QCOMPARE(HoverTip(form.TXCount), QStringLiteral("已发送 10 字节"));
        QCOMPARE(form.TXCount->Caption(), QStringLiteral("TX:1"));
        QTest::mouseClick(form.ClearTXRX, Qt::LeftButton);
        QCOMPARE(HoverTip(form.RXCount), QStringLiteral("已接收 0 字节"));
        QCOMPARE(HoverTip(form.TXCount), QStringLiteral("已发送 0 字节"));
        rig.line.Send("ab");
        QTRY_COMPARE(HoverTip(form.RXCount), QStringLiteral("已接收 2 字节"));
    }
};

QTEST_MAIN(SendOptionsTest)
#include "tst_send_options.moc"
