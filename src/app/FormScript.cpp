// SPDX-License-Identifier: MIT
// 脚本: what a script may do to the window's line, and a script given on the
// command line.
#include "base/Prompts.h"
#include "base/TerminalState.h"
#include "app/Unit1.h"
#include "port/LineMenu.h"
#include "port/LostPort.h"
#include "port/TMSComm.h"
#include "script/ScriptEngine.h"
#include "script/ScriptWindow.h"
#include "transfer/FileTransfer.h"
#include "transmit/RawFileSend.h"
#include "transmit/SendMenu.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTimer>

#include <cstdio>

// As the port column's lists apply a setting; what it would say in a box is
// the script's answer instead.
QString TForm1::ScriptLine(const LineRequest &request) {
    QString refused;
    Prompts &prompts = ActivePrompts();
    // Copies of the handlers go back on every way out, a throw included: the replacements below
    // hold references to locals of this call and must not outlive it.
    const auto message = prompts.message;
    const auto detailed = prompts.detailedMessage;
    const auto restore = qScopeGuard([&] {
        prompts.message = message;
        prompts.detailedMessage = detailed;
    });
    // The first complaint is the answer; later ones in the same call are dropped.
    prompts.message = [&](const QString &text, const QString &) {
        if (refused.isEmpty()) refused = text;
    };
    prompts.detailedMessage = [&](const QString &text, const QString &, const QString &detail) {
        if (refused.isEmpty()) refused = detail.isEmpty() ? text : text + QStringLiteral(" ") + detail;
    };
    // Flow control is applied by itself: a request that names nothing else returns below without
    // reopening the port.
    if (request.flow) lineMenu_->SetRunFlow(*request.flow);
    if (request.baud.isEmpty() && request.parity.isEmpty() && request.dataBits.isEmpty() && request.stopBits.isEmpty())
        return refused;
    lostPort_->Stop();
    // An empty field keeps the present setting: a request with only baud "9600" leaves parity,
    // data bits and stop bits alone.
    if (!request.baud.isEmpty()) Terminal.Baud_Text = request.baud;
    if (!request.parity.isEmpty()) Terminal.Parity_Text = request.parity;
    if (!request.dataBits.isEmpty()) Terminal.DataBits_Text = request.dataBits;
    if (!request.stopBits.isEmpty()) Terminal.StopBits_Text = request.stopBits;
    // The lists change with their signals blocked, so the port reopens once, below, and not once
    // for each changed list.
    ShowLineSettings();
    Open_Uart();
    // A port that is not wanted was only probed, and an open still waiting for the system has not
    // failed; neither counts as a refusal here.
    if (refused.isEmpty() && Terminal.Port_Wanted && !MSComm1->PortOpen() && !MSComm1->Opening())
        refused = QStringLiteral("串口未能重新打开");
    return refused;
}

void TForm1::RunScriptAtStart(const QString &path, bool exitWhenDone) {
    startScript_ = path;
    exitAfterScript_ = exitWhenDone;
    if (exitWhenDone) {
        // A bench reads what the script prints, and how it ended, from the shell.
        connect(scriptEngine_, &ScriptEngine::printed, this, [](const QString &text) {
            std::fprintf(stdout, "%s\n", qUtf8Printable(text));
            // Output to a pipe is usually block-buffered; the flush lets the reader see each line
            // as it is printed.
            std::fflush(stdout);
        });
        connect(scriptEngine_, &ScriptEngine::ended, this,
                [](ScriptEngine::End how, const QString &message, qint64) {
                    if (how != ScriptEngine::End::Finished)
                        std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                                     qUtf8Printable(message.isEmpty() ? QStringLiteral("stopped") : message));
                    // The exit code is 0 for a script that finished and 1 for any other end, such
                    // as a stop because the port closed.
                    QCoreApplication::exit(how == ScriptEngine::End::Finished ? 0 : 1);
                });
    }
    if (Terminal.Port_Wanted && MSComm1->PortOpen()) {
        QTimer::singleShot(0, this, [this] { StartScriptFile(); });
        return;
    }
    if (exitWhenDone && !MSComm1->Opening()) {
        // Queued because QCoreApplication::exit has no effect before the event loop runs.
        QTimer::singleShot(0, this, [] {
            std::fprintf(stderr, "%s: the port did not open; the script was not run\n",
                         qPrintable(QCoreApplication::applicationName()));
            QCoreApplication::exit(1);
        });
        return;
    }
    // The script waits for the next successful open, by a pending answer or by the user's button,
    // and starts on that one alone.
    connect(this, &TForm1::portOpened, this, &TForm1::StartScriptFile, Qt::SingleShotConnection);
}

void TForm1::StartScriptFile() {
    if (startScript_.isEmpty()) return;
    // The path is taken out before the run, so a second call finds it empty and returns.
    const QString path = std::exchange(startScript_, QString());
    scriptWindow_->Open();
    if (!scriptWindow_->RunFile(path) && exitAfterScript_) {
        std::fprintf(stderr, "%s: cannot run %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(path));
        QCoreApplication::exit(1);
    }
}
