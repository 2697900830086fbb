// SPDX-License-Identifier: MIT
#pragma once

#include "commands/CommandList.h"

#include <QString>

// The list's file, commands.json beside the options file. A file that cannot
// be read or parsed, holds a value of the wrong type, or is over 16 MB (each
// change rewrites it whole) is never written over: the first save of the run moves
// it aside to commands.json.bad-<time> (the user's data stays on disk), and
// when that fails nothing is saved. Something that is not a regular file
// there is left alone for the whole run.
class CommandStore {
public:
    explicit CommandStore(QString path);

    const QString &Path() const { return path_; }
    // The list in the file, empty when there is none; when the file is
    // there but unusable, Problem() says why and what happens to it.
    CommandList Load();
    const QString &Problem() const { return problem_; }
    // Writes the whole list atomically. Throws a Failure with the message.
    void Save(const CommandList &list);
    // Where a bad file went, once it was moved aside.
    const QString &MovedAside() const { return movedAside_; }

private:
    QString path_;
    QString problem_;
    QString movedAside_;
    enum class State { Ours, Bad, Foreign } state_ = State::Ours;
};
