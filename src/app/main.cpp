// SPDX-License-Identifier: MIT
#include "app/Application.h"
#include "app/CommandLine.h"
#include "base/ErrorReport.h"
#include "base/Options.h"
#include "app/ProfileStore.h"
#include "base/Prompts.h"
#include "base/TerminalState.h"
#include "app/ProfileMenu.h"
#include "app/Unit1.h"
#include "extras/Unit2.h"
#include "log/CaptureMenu.h"
#include "port/PortListing.h"
#include "port/PortNames.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

namespace {

int Refuse(const QString &error) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(error));
    return 1;
}

// --list and the mistakes, before any display is opened.
int AnswerOnConsole(const CommandLine &command) {
    if (!command.error.isEmpty()) return Refuse(command.error);
    Options options;
    std::function<QString(int)> mappingOf = [&](int n) { return options.PortMapping(n); };
    std::optional<Profile> profile;
    if (!command.profile.isEmpty()) {
        QString why;
        profile = ProfileByNameOrPath(ProfileStore(options), command.profile, &why);
        if (!profile) return Refuse(why);
        // A profile maps the port it opens; the others keep the user's mapping.
        mappingOf = [&](int n) { return n == profile->port ? profile->mapping : options.PortMapping(n); };
    }
    SetCommandLinePorts(command.devices);
    for (const QString &line : ListPorts(mappingOf)) std::printf("%s\n", qUtf8Printable(line));
    return 0;
}

}  // namespace

int main(int argc, char *argv[]) {
    IgnoreBrokenPipes();
    ResetTerminalState();
    QCoreApplication::setApplicationName(QStringLiteral("Serovik"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SEROVIK_VERSION));
    QStringList given;
    for (int i = 0; i < argc; ++i) given.append(QString::fromLocal8Bit(argv[i]));
    // A QApplication without a display aborts, so what needs none gets a
    // QCoreApplication (for the arguments as the system gives them).
    const auto isSaved = [](const QString &given) {
        Options options;
        QString why;
        return ProfileByNameOrPath(ProfileStore(options), given, &why).has_value();
    };
    if (AnswersOnConsole(given, isSaved)) {
        const QCoreApplication app(argc, argv);
        LoadQtTranslations();
        return AnswerOnConsole(ParseCommandLine(QCoreApplication::arguments()));
    }
    TApplication app(argc, argv);
    const CommandLine command = ParseCommandLine(app.arguments());
    if (!command.error.isEmpty() || command.list) return AnswerOnConsole(command);
    // In force before the main window's start-up opens COM1.
    SetCommandLinePorts(command.devices);
    FormStart start;
    start.flow = command.flow;
    start.dtr = command.dtr;
    start.rts = command.rts;
    start.show = command.show;
    start.stamps = command.stamps;
    start.send = command.send;
    if (!command.profile.isEmpty()) {
        Options options;
        QString why;
        start.profile = ProfileByNameOrPath(ProfileStore(options), command.profile, &why);
        if (!start.profile) return Refuse(why);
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
