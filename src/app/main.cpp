// SPDX-License-Identifier: MIT
#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/ErrorReport.h"
#include "app/Prompts.h"
#include "app/TerminalState.h"
#include "app/Unit1.h"
#include "extras/Unit2.h"
#include "log/CaptureMenu.h"
#include "port/PortNames.h"

#include <cstdio>
#include <memory>

int main(int argc, char *argv[]) {
    IgnoreBrokenPipes();
    ResetTerminalState();
    TApplication app(argc, argv);
    app.setApplicationVersion(QStringLiteral(SEROVIK_VERSION));
    const CommandLine command = ParseCommandLine(app.arguments());
    if (!command.error.isEmpty()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(command.error));
        return 1;
    }
    // In force before the main window's start-up opens COM1.
    SetCommandLinePorts(command.devices);
    if (command.baud > 0) Terminal.Baud_Text = QByteArray::number(command.baud);

    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;
    try {
        form1 = std::make_unique<TForm1>();
        form2 = std::make_unique<TForm2>();
    } catch (const Failure &f) {
        ActivePrompts().error(f.Message());
        return 1;
    } catch (const std::exception &e) {
        ActivePrompts().error(QString::fromLocal8Bit(e.what()));
        return 1;
    } catch (...) {
        ActivePrompts().error(QString());
        return 1;
    }
    form1->Form2 = form2.get();
    form1->show();
    // Before the first receive tick, so the log has every byte taken off the port.
    if (!command.logFile.isEmpty()) form1->Capture().Start(command.logFile);
    return app.exec();
}
