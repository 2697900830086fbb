// SPDX-License-Identifier: MIT
#pragma once

#include "base/Options.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What the command line asks for.
struct CommandLine {
    QStringList devices;  // the first stands for COM1, the second for COM2, …
    QString logFile;      // --log: a file every received byte is appended to; empty if not given
    qint32 baud = 0;      // --baud: the rate to start with instead of 9600; 0 if not given
    // --parity, --data-bits, --stop-bits: as the lists name them ("EVEN", "7", "2"); empty if not given
    QByteArray parity, dataBits, stopBits;
    std::optional<Options::Flow> flow;  // --flow: this run's flow control
    QString profile;                    // --profile: the saved profile to start with; empty if not given
    bool list = false;                  // --list: print what each COMn stands for and end
    QString error;                      // a mistake the program cannot start with; empty if none
};

// arguments as QCoreApplication::arguments() gives them, program name first.
// --help, --help-all, --version and unknown options are answered as every Qt
// program answers them: on the console, and the process ends there.
CommandLine ParseCommandLine(const QStringList &arguments);

// Whether these arguments are answered on the console alone (--help,
// --version, --list, a mistake, a profile isSaved does not know), so the
// program needs no display for them. Takes no application object: it decides
// which one to make.
bool AnswersOnConsole(const QStringList &arguments, const std::function<bool(const QString &)> &isSaved);
