// SPDX-License-Identifier: MIT
#pragma once

#include "base/Options.h"

#include <QByteArray>
#include <QStringView>
#include <QString>
#include <QStringList>

#include <cstdint>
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
    QString profile;                    // --profile: a saved profile's name or a profile file; empty if not given
    bool list = false;                  // --list: print what each COMn stands for and end

    QString script;                // --script: a Lua file run once the port is open; empty if not given
    bool exitAfterScript = false;  // --exit: the program ends with the script

    // For scripts: how the run starts, none of it remembered.
    std::optional<bool> dtr, rts;  // --dtr, --rts on|off
    std::optional<uint8_t> show;   // --hex, --dec: SHOW_HEX or SHOW_DEC
    bool stamps = false;           // --stamps
    std::optional<QString> send;   // --send: as typed, escapes and all (SendText decodes them)

    QString error;  // a mistake the program cannot start with, in the user's words; empty if none
};

// --send's text as bytes: \r \n \t \\ and \xHH are those bytes, the rest is
// encoded by encode (the send box's encoding). Nothing, and why, for an
// escape it does not know.
std::optional<QByteArray> SendText(const QString &text, const std::function<QByteArray(QStringView)> &encode,
                                   QString *why);

// arguments as QCoreApplication::arguments() gives them, program name first.
// --help, --help-all and --version are answered as every Qt program answers
// them: on the console, and the process ends there. An unknown option is a
// mistake like any other.
CommandLine ParseCommandLine(const QStringList &arguments);

// Whether these arguments are answered on the console alone (--help,
// --version, --list, a mistake, a profile isSaved does not know), so the
// program needs no display for them. Takes no application object: it decides
// which one to make.
bool AnswersOnConsole(const QStringList &arguments, const std::function<bool(const QString &)> &isSaved);
