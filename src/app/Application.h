// SPDX-License-Identifier: MIT
#pragma once

#include <QApplication>

// The form's design font is "MS Sans Serif", which most systems lack: name a
// close sans-serif for it, then a CJK family, so the Chinese captions render
// whole at the same pixel height. Safe to call more than once.
void SubstituteFormFonts();

// Qt's own words (standard buttons, file dialogs, regular-expression errors)
// in Chinese, as the rest of the interface: qtbase_zh_CN.qm from the
// translations folder beside the program (the Windows zip) or Qt's own.
// Whether one was found.
bool LoadQtTranslations();

// A pipe or socket whose reader went away (a log to `| head`, a FIFO) makes
// the next write fail with EPIPE instead of ending the process by a signal.
void IgnoreBrokenPipes();

// The event loop. Handlers are connected through the error report already;
// this is the last net for a failure escaping any other event (a key press,
// a paint), which would otherwise cross Qt's loop.
class TApplication : public QApplication {
public:
    TApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};
