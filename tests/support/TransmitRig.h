// SPDX-License-Identifier: MIT
// The main window on a pseudo-terminal, driven from the send area.
#pragma once

#include "CleanStart.h"
#include "ReceiveRig.h"
#include "OptionsSandbox.h"
#include "base/Prompts.h"
#include "port/TMSComm.h"
#include "transmit/SendBoxHistory.h"
#include "transmit/SendMenu.h"
#include "transmit/SendPath.h"

#include <QCheckBox>
#include <QClipboard>
#include <QApplication>
#include <QInputMethodEvent>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

// Where every send test starts: the terminal state and the options at their
// start values (a menu choice of one test never reaches the next), and no
// port name that leads to a real device.
struct SendStart {
    OptionsSandbox options;
    SendStart() { CleanStart(); }
};

// Types as a user does: "\n" is the Enter key, a character beyond Latin-1
// comes from the input method.
inline void Type(QWidget *w, const QString &text) {
    w->setFocus();
    for (const QChar c : text) {
        if (c == QLatin1Char('\n')) {
            QTest::keyClick(w, Qt::Key_Return);
        } else if (c.unicode() < 0x80) {
            QTest::keyClicks(w, QString(c));
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(QString(c));
            QApplication::sendEvent(w, &commit);
        }
    }
}
inline void TypeIntoBox(TForm1 &form, const QString &text) { Type(form.Send_Box, text); }

inline QByteArray BoxBytes(const TForm1 &form) { return QByteArray::fromStdString(form.Send_Box->Model().Bytes()); }

// Replaces the period field's text the way a paste over a selection does.
inline void PastePeriod(TForm1 &form, const QString &text) {
    form.AutoSend_Time->setFocus();
    form.AutoSend_Time->selectAll();
    QApplication::clipboard()->setText(text);
    QTest::keySequence(form.AutoSend_Time, QKeySequence::Paste);
}

inline QString WriteFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Chooses the file in the open dialog ("打开文件").
inline void LoadFile(TForm1 &form, const QString &path) {
    ActivePrompts().openFile = [path](const FileRequest &) { return std::optional<QString>(path); };
    QTest::mouseClick(form.Open_Filse, Qt::LeftButton);
}

// What the far end has received so far, added to what it had.
inline bool ReceivedAtLeast(PtyLine &line, QByteArray &got, qsizetype n, int timeoutMs = 10000) {
    return WaitFor(
        [&] {
            got += line.Received(1);
            return got.size() >= n;
        },
        timeoutMs);
}
