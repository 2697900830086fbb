// SPDX-License-Identifier: MIT
#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/ErrorReport.h"
#include "app/Options.h"
#include "app/ProfileMenu.h"
#include "app/Prompts.h"
#include "app/TerminalState.h"
#include "app/Unit1.h"
#include "extras/Unit2.h"
#include "log/CaptureMenu.h"
#include "port/PortListing.h"
#include "port/PortNames.h"

#include <cstdio>
#include <memory>

int main(int argc, char *argv[]) {
    IgnoreBrokenPipes();
    ResetTerminalState();
    TApplication app(argc, argv);
    app.setApplicationVersion(QStringLiteral(SEROVIK_VERSION));
    const CommandLine command = ParseCommandLine(app.arguments());
    const auto refuse = [](const QString &error) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(error));
        return 1;
    };
    if (!command.error.isEmpty()) return refuse(command.error);
    // In force before the main window's start-up opens COM1.
    SetCommandLinePorts(command.devices);
    if (command.list) {
        const Options options;
        for (const QString &line : ListPorts([&](int n) { return options.PortMapping(n); }))
            std::printf("%s\n", qUtf8Printable(line));
        return 0;
    }
    FormStart start;
    start.flow = command.flow;
    if (!command.profile.isEmpty()) {
        const Options options;
        start.profile = FindProfile(options, command.profile);
        if (!start.profile) {
            QStringList names;
            for (const Profile &p : options.Profiles()) names.append(p.name);
            return refuse(names.isEmpty() ? QStringLiteral("No profile named \"%1\": none is saved.").arg(command.profile)
                                          : QStringLiteral("No profile named \"%1\"; saved: %2.")
                                                .arg(command.profile, names.join(QStringLiteral(", "))));
        }
        Terminal.Port_Number = start.profile->port;
        Terminal.Baud_Text = start.profile->baud;
        Terminal.Parity_Text = start.profile->parity;
        Terminal.DataBits_Text = start.profile->dataBits;
        Terminal.StopBits_Text = start.profile->stopBits;
    }
    // The options given go over the profile's.
    if (command.baud > 0) Terminal.Baud_Text = QByteArray::number(command.baud);
    if (!command.parity.isEmpty()) Terminal.Parity_Text = command.parity;
    if (!command.dataBits.isEmpty()) Terminal.DataBits_Text = command.dataBits;
    if (!command.stopBits.isEmpty()) Terminal.StopBits_Text = command.stopBits;

    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;
    try {
        form1 = std::make_unique<TForm1>(nullptr, start);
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
    if (!command.script.isEmpty()) form1->RunScriptAtStart(command.script, command.exitAfterScript);
    return app.exec();
}
