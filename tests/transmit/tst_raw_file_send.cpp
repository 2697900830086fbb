// SPDX-License-Identifier: MIT
// "原样发送文件": a file's bytes exactly, at the line's pace, with its progress
// dialog, cancelled, refused, cut off by a lost line, and changed while it goes.
#include "FileFaults.h"
#include "FormParts.h"
#include "SendMenuRig.h"
#include "base/Controls.h"
#include "port/TMSComm.h"
#include "transmit/CornerNote.h"
#include "transmit/RawFileSend.h"

#include <QProgressDialog>
#include <QToolTip>
#include <QHelpEvent>

#include <random>
#include <sys/stat.h>

namespace {

// Every byte value, shuffled, then random bytes: size bytes in all.
QByteArray FileContent(qsizetype size) {
    QByteArray all(256, Qt::Uninitialized);
    for (int b = 0; b < 256; ++b) all[b] = char(b);
    std::mt19937 random(7);
    std::shuffle(all.begin(), all.end(), random);
    QByteArray out = all + "\r\n\r\0\n" + all;
    while (out.size() < size) out.append(char(random()));
    out.truncate(size);
    return out;
}

bool SendRaw(TForm1 &form, const QString &path) {
    ActivePrompts().openFile = [path](const FileRequest &) { return std::optional<QString>(path); };
    return PressInMenu(form.Send_Box, "R");
}

QProgressDialog *Progress(TForm1 &form) { return Parts(form).SendOptions()->RawSend()->Dialog(); }

QString SentTip(TForm1 &form) {
    QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), form.TXCount->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(form.TXCount, &hover);
    const QString text = QToolTip::text();
    QToolTip::hideText();
    return text;
}

}  // namespace

class RawFileSendTest : public QObject {
    Q_OBJECT
    std::optional<SendStart> start_;
private slots:
    void init() { start_.emplace(); }
    void cleanup() { start_.reset(); }

    void bytesArriveExactly_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("empty") << qsizetype(0);
        QTest::newRow("every byte value") << qsizetype(600);
        QTest::newRow("many pieces") << qsizetype(3 * RawFileSend::kQueued + 12345);
    }
    void bytesArriveExactly() {
        QFETCH(qsizetype, size);
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        QTemporaryDir dir;
        const QByteArray file = FileContent(size);
        QVERIFY(SendRaw(form, WriteFile(dir, "image.bin", file)));
        QByteArray got;
        QVERIFY(WaitFor([&] {
            got += rig.line.Received(1);
            return !Parts(form).SendOptions()->RawSend()->Active();
        }));
        got += rig.line.Received();
        QCOMPARE(got.size(), file.size());
        QVERIFY(got == file);
        QCOMPARE(Terminal.TX_Total, 1);
        QCOMPARE(SentTip(form), QStringLiteral("已发送 %1 字节").arg(size));
        QTRY_VERIFY(!Progress(form));
        QVERIFY(rig.prompts.boxes.isEmpty());
        // "打开文件" and the send box are as they were.
        QVERIFY(form.Send_Button->isEnabled());
        QVERIFY(!form.Send_Files->isEnabled());
        QCOMPARE(BoxBytes(form), QByteArray());
    }

    // The far end reads nothing until "取消": what it then gets is the file's
    // beginning, and nothing more comes; receiving went on meanwhile.
    void cancelledHalfWay() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        QTemporaryDir dir;
        const QByteArray file = FileContent(8 << 20);
        QVERIFY(SendRaw(form, WriteFile(dir, "image.bin", file)));
        QTRY_VERIFY(Progress(form) && Progress(form)->isVisible());
        QCOMPARE(Progress(form)->windowModality(), Qt::WindowModal);
        // Held back: the queue fills, and the program holds little more than it.
        QTRY_VERIFY(WaitingToGo(form) >= RawFileSend::kQueued);
        QVERIFY(WaitingToGo(form) < RawFileSend::kQueued + RawFileSend::kPiece);
        QVERIFY(Progress(form)->labelText().contains(QStringLiteral("/ 8,388,608 字节")));

        rig.line.Send("ping");
        QTRY_VERIFY(rig.Shown().endsWith("ping"));

        QPushButton *cancel = nullptr;
        for (QPushButton *b : Progress(form)->findChildren<QPushButton *>())
            if (b->text() == QStringLiteral("取消")) cancel = b;
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
        QVERIFY(!Parts(form).SendOptions()->RawSend()->Active());
        const QByteArray got = rig.line.Received();
        QVERIFY2(got.size() > 0 && got.size() < file.size() / 2, qPrintable(QString::number(got.size())));
        QVERIFY(got == file.left(got.size()));
        QCOMPARE(Terminal.TX_Total, 1);
        // Counted: what left the program. The driver drops what it still held.
        const QString tip = SentTip(form);
        const qsizetype counted = tip.section(QLatin1Char(' '), 1, 1).toLongLong();
        QVERIFY2(counted >= got.size() && counted < file.size() / 2, qPrintable(tip));
        QTRY_VERIFY(!Progress(form));
        QVERIFY(rig.prompts.boxes.isEmpty());
        // The line is free again.
        TypeIntoBox(form, QStringLiteral("after"));
        QTest::mouseClick(form.Send_Button, Qt::LeftButton);
        QCOMPARE(rig.line.Received(), QByteArray("after"));
    }

    // Auto-send keeps ticking, but none of its copies lands inside the file.
    void autoSendWaitsForTheFile() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        QTemporaryDir dir;
        const QByteArray file(2 << 20, 'f');
        TypeIntoBox(form, QStringLiteral("X"));
        PastePeriod(form, QStringLiteral("1"));
        QTest::mouseClick(form.Auto_Send, Qt::LeftButton);
        QByteArray got;
        QVERIFY(ReceivedAtLeast(rig.line, got, 5));
        QVERIFY(SendRaw(form, WriteFile(dir, "image.bin", file)));
        QVERIFY(WaitFor([&] {
            got += rig.line.Received(1);
            return !Parts(form).SendOptions()->RawSend()->Active();
        }));
        QVERIFY(ReceivedAtLeast(rig.line, got, got.size() + 5));
        QTest::mouseClick(form.Auto_Send, Qt::LeftButton);
        got += rig.line.Received();
        const qsizetype at = got.indexOf(file);
        QVERIFY(at > 0);
        QCOMPARE(got.count('f'), file.size());
        QCOMPARE(got.left(at), QByteArray("X").repeated(at));
    }

    // "发送" while the file holds the line: nothing goes into the file, and the
    // corner note, not a box, says why until the line is free.
    void sendIsRefusedInTheNote() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        QTemporaryDir dir;
        TypeIntoBox(form, QStringLiteral("X"));
        QVERIFY(SendRaw(form, WriteFile(dir, "image.bin", FileContent(8 << 20))));
        QTRY_VERIFY(WaitingToGo(form) >= RawFileSend::kQueued);
        const qint64 queued = WaitingToGo(form);
        QTest::mouseClick(form.Send_Button, Qt::LeftButton);
        QTest::keyClick(form.Send_Box, Qt::Key_Return);
        CornerNote *note = form.Send_Box->findChild<CornerNote *>();
        QCOMPARE(note->text(), QStringLiteral("正在原样发送文件, 不能发送"));
        QVERIFY(rig.prompts.boxes.isEmpty());
        QCOMPARE(WaitingToGo(form), queued);
        QCOMPARE(Terminal.TX_Total, 0);
        Parts(form).SendOptions()->RawSend()->Cancel();
        QVERIFY(note->text().isEmpty());
        QTest::mouseClick(form.Send_Button, Qt::LeftButton);
        QCOMPARE(Terminal.TX_Total, 2);
    }

    void refused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("FIFO") << "fifo" << QStringLiteral("不是普通文件");
        QTest::newRow("folder") << "folder" << QStringLiteral("文件夹");
        QTest::newRow("missing") << "missing" << QStringLiteral("文件不存在");
        QTest::newRow("device") << "device" << QStringLiteral("不是普通文件, 而是设备");
        QTest::newRow("unreadable") << "unreadable" << QStringLiteral("没有读取权限");
    }
    // At once and without waiting on the file: a FIFO nobody writes would hold open() for good.
    void refused() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        QTemporaryDir dir;
        QString path = dir.filePath("image.bin");
        if (kind == "fifo") QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        if (kind == "folder") QVERIFY(QDir(dir.path()).mkdir("image.bin"));
        if (kind == "device") path = QStringLiteral("/dev/zero");
        std::optional<WithoutDacOverride> asUser;
        if (kind == "unreadable") {
            WriteFile(dir, "image.bin", "secret");
            QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
            asUser.emplace();
            QVERIFY(asUser->Ok());
        }
        QVERIFY(SendRaw(form, path));
        QCOMPARE(rig.prompts.Errors().size(), 1);
        const QString message = rig.prompts.Errors().first();
        QVERIFY2(message.contains(path) && message.contains(reason), qPrintable(message));
        QVERIFY(!Parts(form).SendOptions()->RawSend()->Active());
        QVERIFY(!Progress(form));
        QCOMPARE(rig.line.Received(), QByteArray());
        QCOMPARE(Terminal.TX_Total, 0);
    }

    // The device goes away half-way: one box says how far the file came.
    void lineLostHalfWay() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        QTemporaryDir dir;
        QVERIFY(SendRaw(form, WriteFile(dir, "image.bin", FileContent(8 << 20))));
        QTRY_VERIFY(WaitingToGo(form) > 0);
        rig.line.Unplug();
        QTRY_VERIFY(!Parts(form).SendOptions()->RawSend()->Active());
        QTRY_VERIFY(!rig.prompts.Errors().isEmpty());
        QCOMPARE(rig.prompts.Errors().size(), 1);
        QVERIFY2(rig.prompts.Errors().first().contains(QStringLiteral("未发送完")), qPrintable(rig.prompts.Errors().first()));
        QTRY_VERIFY(!Progress(form));
    }

    // The file changes while its first pieces wait in the port: what was
    // announced, or what is left of it, goes out, and one box says so.
    void fileChangesSizeHalfWay_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<qsizetype>("changedTo");
        QTest::addColumn<qsizetype>("arrives");
        QTest::addColumn<QString>("said");
        QTest::newRow("truncated") << qsizetype(8 << 20) << qsizetype(1 << 20) << qsizetype(1 << 20)
                                   << QStringLiteral("未发送完: 文件在发送中变小了 (已发送 1,048,576 / 8,388,608 字节)");
        QTest::newRow("grown") << qsizetype(2 << 20) << qsizetype(3 << 20) << qsizetype(2 << 20)
                               << QStringLiteral("在发送中变大了: 已发送开始时的 2,097,152 字节, 多出的 1,048,576 字节未发送");
    }
    void fileChangesSizeHalfWay() {
        QFETCH(qsizetype, size);
        QFETCH(qsizetype, changedTo);
        QFETCH(qsizetype, arrives);
        QFETCH(QString, said);
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        QTemporaryDir dir;
        const QByteArray file = FileContent(std::max(size, changedTo));
        const QString path = WriteFile(dir, "image.bin", file.left(size));
        QVERIFY(SendRaw(form, path));
        QTRY_VERIFY(WaitingToGo(form) >= RawFileSend::kQueued);
        QFile changed(path);
        QVERIFY(changed.open(QIODevice::ReadWrite));
        if (changedTo < size) {
            QVERIFY(changed.resize(changedTo));
        } else {
            QVERIFY(changed.seek(size));
            QCOMPARE(changed.write(file.mid(size)), changedTo - size);
        }
        changed.close();
        QByteArray got;
        QVERIFY(WaitFor([&] {
            got += rig.line.Received(1);
            return !Parts(form).SendOptions()->RawSend()->Active();
        }));
        got += rig.line.Received();
        QCOMPARE(got.size(), arrives);
        QVERIFY(got == file.left(arrives));
        QCOMPARE(rig.prompts.Errors().size(), 1);
        QVERIFY2(rig.prompts.Errors().first().contains(QStringLiteral("\"image.bin\" ") + said),
                 qPrintable(rig.prompts.Errors().first()));
        QCOMPARE(SentTip(form), QStringLiteral("已发送 %1 字节").arg(arrives));
        QTRY_VERIFY(!Progress(form));
    }

    void refusedWhileThePortIsClosed() {
        ReceiveRig rig;
        TForm1 &form = *rig.form;
        QTemporaryDir dir;
        QTest::mouseClick(form.U_OPEN, Qt::LeftButton);
        QVERIFY(SendRaw(form, WriteFile(dir, "image.bin", "abc")));
        QCOMPARE(rig.prompts.Errors().size(), 1);
        QVERIFY(!Parts(form).SendOptions()->RawSend()->Active());
    }
};

QTEST_MAIN(RawFileSendTest)
#include "tst_raw_file_send.moc"
