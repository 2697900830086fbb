// SPDX-License-Identifier: MIT
// The 编码 menu: the same bytes shown, copied and typed as GBK or as UTF-8.
#include "ContextMenuSteps.h"
#include "MenuLetters.h"
#include "OptionsSandbox.h"
#include "ReceiveRig.h"
#include "RowCheck.h"
#include "TransmitRig.h"
#include "base/Options.h"
#include "port/TMSComm.h"

#include <QClipboard>
#include <QComboBox>
#include <QMimeData>
#include <QPushButton>

namespace {

const QString kStray = QString(QChar(GlyphWidths::kPlaceholder));

QString Esc(std::initializer_list<int> bytes) {
    QString out;
    for (int b : bytes) out += QChar(char16_t(0xF700 + b));
    return out;
}

// The rows as the display draws them, a line feed between rows.
QString Drawn(const ByteView &view) {
    QStringList rows;
    for (int r = 0; r < view.Model().RowCount(); ++r) rows << view.RowText(r);
    return rows.join('\n');
}

}  // namespace

class EncodingTest : public QObject {
    Q_OBJECT
    OptionsSandbox sandbox_;

private slots:
    void init() {
        QFile::remove(sandbox_.File());
        ResetTerminalState();
    }

    // Each piece is taken off the line before the next is sent, so a
    // character split across pieces is split across reads.
    void bytesShownAndCopied_data() {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QByteArray>("held");    // what the display holds
        QTest::addColumn<QString>("drawn");
        QTest::addColumn<QString>("copied");
        const QByteArray gbk("\xD6\xD0\xCE\xC4"), utf8("\xE4\xB8\xAD\xE6\x96\x87");
        const QByteArray grin("\xF0\x9F\x98\x80");
        QTest::newRow("GBK text in GBK") << "GBK(&G)" << QList{gbk} << gbk << "中文" << "中文";
        QTest::newRow("UTF-8 text in UTF-8") << "UTF-8(&U)" << QList{utf8} << utf8 << "中文" << "中文";
        QTest::newRow("GBK text in UTF-8: stray bytes")
            << "UTF-8(&U)" << QList{gbk} << gbk << kStray.repeated(4) << Esc({0xD6, 0xD0, 0xCE, 0xC4});
        for (int cut = 1; cut < 4; ++cut)
            QTest::addRow("an emoji split after byte %d", cut)
                << "UTF-8(&U)" << QList{grin.left(cut), grin.mid(cut)} << grin << "😀" << "😀";
        QTest::newRow("a Chinese character split in three")
            << "UTF-8(&U)" << QList{utf8.left(1), utf8.mid(1, 1), utf8.mid(2)} << utf8 << "中文" << "中文";
        QTest::newRow("a cut sequence, then a letter")
            << "UTF-8(&U)" << QList<QByteArray>{"\xE4\xB8", "A"} << QByteArray("\xE4\xB8" "A") << kStray + kStray + "A"
            << Esc({0xE4, 0xB8}) + "A";
        QTest::newRow("a cut sequence, then a line feed")
            << "UTF-8(&U)" << QList<QByteArray>{"\xE4\n"} << QByteArray("\xE4\r\n") << kStray + "\n" << Esc({0xE4}) + "\n";
        QTest::newRow("a lead byte, then a line feed, in GBK")
            << "GBK(&G)" << QList<QByteArray>{"\xD6\n"} << QByteArray("\xD6\r\n") << kStray + "\n" << Esc({0xD6}) + "\n";
        QTest::newRow("a lead byte before a line feed, in GBK, split")
            << "GBK(&G)" << QList<QByteArray>{"line1 temp=25\xB0", "\nline2 ok\n"}
            << QByteArray("line1 temp=25\xB0\r\nline2 ok\r\n") << "line1 temp=25" + kStray + "\nline2 ok\n"
            << "line1 temp=25" + Esc({0xB0}) + "\nline2 ok\n";
        QTest::newRow("a sequence cut at the end") << "UTF-8(&U)" << QList{grin.left(3)} << grin.left(3)
                                                   << kStray.repeated(3) << Esc({0xF0, 0x9F, 0x98});
        QTest::newRow("bad sequences byte by byte")
            << "UTF-8(&U)" << QList<QByteArray>{"\x80|\xC0\xAF|\xED\xA0\x80|\xF5|\xEF\x9C\x80"}
            << QByteArray("\x80|\xC0\xAF|\xED\xA0\x80|\xF5|\xEF\x9C\x80") << kStray + "|" + kStray.repeated(2) + "|" +
                   kStray.repeated(3) + "|" + kStray + "|" + kStray.repeated(3)
            << Esc({0x80}) + "|" + Esc({0xC0, 0xAF}) + "|" + Esc({0xED, 0xA0, 0x80}) + "|" + Esc({0xF5}) + "|" +
                   Esc({0xEF, 0x9C, 0x80});
        QTest::newRow("wide and narrow mixed")
            << "UTF-8(&U)" << QList{QStringLiteral("温度=23.5℃ ＡＢ😀ok").toUtf8()}
            << QStringLiteral("温度=23.5℃ ＡＢ😀ok").toUtf8() << "温度=23.5℃ ＡＢ😀ok" << "温度=23.5℃ ＡＢ😀ok";
    }
    void bytesShownAndCopied() {
        QFETCH(QString, encoding);
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QByteArray, held);
        QFETCH(QString, drawn);
        QFETCH(QString, copied);
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        ChooseEncoding(rig.Display(), encoding.toUtf8().constData());
        // At 110 baud the wait for the rest of a character is about a quarter of a second.
        form.U_Bond->setCurrentText(QStringLiteral("110"));
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            const uint32_t before = Terminal.RX_Total;
            rig.line.Send(pieces[i]);
            if (i + 1 < pieces.size())
                QVERIFY(WaitFor([&] { return Terminal.RX_Total > before && WaitingToBeTaken(form) == 0; }));
        }
        QTRY_COMPARE(rig.Shown(), held);
        QTRY_VERIFY(rig.PollIdle());  // nothing held back any more
        QCOMPARE(rig.Shown(), held);
        ByteView *view = rig.Display();
        view->SyncNow();
        QCOMPARE(Drawn(*view), drawn);
        VERIFY_ROWS_MATCH_FRESH_LAYOUT(view->Model());
        view->setFocus();
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        const QMimeData *copy = QGuiApplication::clipboard()->mimeData();
        QCOMPARE(copy->text(), copied);
        QCOMPARE(copy->data(QStringLiteral("application/x-serovik-gbk")), held);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("shown.txt"));
        ActivePrompts().saveFile = [path](const FileRequest &) { return std::optional<QString>(path); };
        QTest::mouseClick(form.T_Save, Qt::LeftButton);
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), held);
    }

    // Switching shows the same bytes anew; saving keeps them as they are.
    void switchingKeepsTheBytes() {
        ReceiveRig rig;
        ByteView *view = rig.Display();
        // 中 in GBK, 文 in UTF-8.
        const QByteArray held("\xD6\xD0\xE6\x96\x87!");
        rig.line.Send(held);
        QTRY_COMPARE(rig.Shown(), held);
        view->SyncNow();
        const QString inGbk = view->RowText(0);
        QVERIFY(inGbk.startsWith(QStringLiteral("中")));
        ChooseEncoding(view, "UTF-8(&U)");
        view->SyncNow();
        QCOMPARE(rig.Shown(), held);
        QCOMPARE(view->RowText(0), kStray + kStray + QStringLiteral("文!"));
        VERIFY_ROWS_MATCH_FRESH_LAYOUT(view->Model());
        ChooseEncoding(view, "GBK(&G)");
        view->SyncNow();
        QCOMPARE(view->RowText(0), inGbk);
        ChooseEncoding(view, "UTF-8(&U)");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("shown.txt"));
        ActivePrompts().saveFile = [path](const FileRequest &) { return std::optional<QString>(path); };
        QTest::mouseClick(rig.form->T_Save, Qt::LeftButton);
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), held);
    }

    // Typed and pasted text becomes bytes in the chosen encoding; the bytes
    // already in the box stay.
    void sendBoxTypesInTheEncoding() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        ChooseEncoding(form.DISPLAY, "UTF-8(&U)");
        form.Send_Box->setFocus();
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("温度😀"));
        QApplication::sendEvent(form.Send_Box, &commit);
        QTest::keyClicks(form.Send_Box, QStringLiteral("=23"));
        QTest::sendKeyEvent(QTest::Click, form.Send_Box, Qt::Key_unknown, QStringLiteral("℃"), Qt::NoModifier);
        QGuiApplication::clipboard()->setText(QStringLiteral("ＯＫ"));
        QTest::keyClick(form.Send_Box, Qt::Key_V, Qt::ControlModifier);
        const QByteArray utf8 = QStringLiteral("温度😀=23℃ＯＫ").toUtf8();
        QCOMPARE(BoxBytes(form), utf8);
        QTest::mouseClick(form.Send_Button, Qt::LeftButton);
        QCOMPARE(rig.line.Received(), utf8);
        // Back in GBK the same bytes go out; new text is GBK.
        ChooseEncoding(form.DISPLAY, "GBK(&G)");
        form.Send_Box->setFocus();
        QTest::keyClick(form.Send_Box, Qt::Key_End, Qt::ControlModifier);
        QApplication::sendEvent(form.Send_Box, &commit);
        QCOMPARE(BoxBytes(form), utf8 + GbkBytes("温度") + "?");
    }

    // One key press chooses: no two entries of a menu share a letter.
    void menuLettersUnique() {
        ReceiveRig rig;
        const QStringList captions = MenuCaptions(rig.Display());
        QVERIFY(captions.contains(QStringLiteral("编码(&E)/UTF-8(&U)")));
        QVERIFY(captions.contains(QStringLiteral("查找(&F)...\tCtrl+F")));
        QVERIFY(captions.contains(QStringLiteral("显示行数(&L)/1000000(&M)")));
        QVERIFY(captions.contains(QStringLiteral("显示发送(&W)")));
        QVERIFY(captions.contains(QStringLiteral("终端模式(&M)")));
        QVERIFY(captions.contains(QStringLiteral("波形图(&G)...")));
        QVERIFY(captions.contains(QStringLiteral("退格键(&B)/BS (0x08)(&H)")));
        QMap<QString, QStringList> menus;  // "" for the menu itself, else its submenu's caption
        for (const QString &caption : captions) {
            const qsizetype slash = caption.lastIndexOf('/');
            menus[slash < 0 ? QString() : caption.left(slash)] << caption.mid(slash + 1);
        }
        for (const QStringList &menu : menus) QVERIFY2(SharedLetter(menu).isEmpty(), qPrintable(SharedLetter(menu)));
    }

    void encodingRemembered() {
        {
            ReceiveRig rig;
            QVERIFY(OpenMenuAt(rig.Display(), {QStringLiteral("编码(&E)"), QStringLiteral("GBK(&G)")}, false).checked);
            ChooseEncoding(rig.Display(), "UTF-8(&U)");
        }
        ReceiveRig rig;
        QVERIFY(OpenMenuAt(rig.Display(), {QStringLiteral("编码(&E)"), QStringLiteral("UTF-8(&U)")}, false).checked);
        QVERIFY(!OpenMenuAt(rig.Display(), {QStringLiteral("编码(&E)"), QStringLiteral("GBK(&G)")}, false).checked);
        QCOMPARE(&rig.form->Send_Box->Codec(), &Utf8Codec());
        rig.line.Send("\xE4\xB8\xAD");
        QTRY_COMPARE(rig.Display()->Text(), QStringLiteral("中"));
    }
};

QTEST_MAIN(EncodingTest)
#include "tst_encoding.moc"
