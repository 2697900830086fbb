// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

// What the command line asks for.
struct CommandLine {
    QStringList devices;  // the first stands for COM1, the second for COM2, …
    QString logFile;      // --log: a file every received byte is appended to; empty if not given
    qint32 baud = 0;      // --baud: the rate to start with instead of 9600; 0 if not given
    QString error;        // a mistake the program cannot start with; empty if none
};

// arguments as QCoreApplication::arguments() gives them, program name first.
// --help, --help-all, --version and unknown options are answered as every Qt
// program answers them: on the console, and the process ends there.
CommandLine ParseCommandLine(const QStringList &arguments);
