// SPDX-License-Identifier: MIT
#pragma once

#include "base/Options.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The command list as the user keeps it: named groups of entries, each group
// also a sequence, and the automatic-reply rules. Each item keeps the keys of
// its file object that this program does not know (extra), so a file written
// by a newer program loses nothing when this one saves it.

// Script: the content is the path of a Lua script, run by the script window
// (an entry's only, never a reply).
enum class PayloadFormat { Text, Hex, Dec, Script };
enum class PatternKind { Text, Regex, Hex };

// Bytes to send, as the send box's options shape them.
struct Payload {
    QString content;
    PayloadFormat format = PayloadFormat::Text;
    Options::LineEnding ending = Options::LineEnding::None;
    Options::Checksum checksum = Options::Checksum::None;
    bool operator==(const Payload &) const = default;
};

struct StepWait {
    PatternKind kind = PatternKind::Text;
    QString pattern;
    int timeoutMs = 1000;
    bool continueOnTimeout = false;  // false: the sequence stops
    QJsonObject extra;
    bool operator==(const StepWait &) const = default;
};

struct CommandEntry {
    QString name;
    Payload payload;
    QString key;      // "", "F1".."F12", "Ctrl+1".."Ctrl+9"
    int delayMs = 0;  // before the step, 0..kMaxDelayMs
    std::optional<StepWait> wait;
    QJsonObject extra;
    bool operator==(const CommandEntry &) const = default;
};

struct CommandGroup {
    QString name;
    int repeat = 1;  // 0: until stopped
    bool runOnOpen = false;
    QList<CommandEntry> entries;
    QJsonObject extra;
    bool operator==(const CommandGroup &) const = default;
};

struct ReplyRule {
    bool enabled = true;
    PatternKind kind = PatternKind::Text;
    QString pattern;
    Payload reply;
    int delayMs = 0;
    bool once = false;
    QJsonObject extra;
    QJsonObject replyExtra;
    bool operator==(const ReplyRule &) const = default;
};

struct CommandList {
    QList<CommandGroup> groups;
    QList<ReplyRule> rules;
    QJsonObject extra;
    bool operator==(const CommandList &) const = default;
};

inline constexpr int kMaxDelayMs = 3'600'000;
inline constexpr int kFileVersion = 1;

// The keys an entry may send on, in the order the editor offers them.
const QStringList &CommandKeyNames();

// The file's text, indented for a person to read.
QByteArray WriteCommandList(const CommandList &list);
// Nothing, with the reason in error, when the bytes are no JSON object; a
// key missing or of the wrong kind takes its default.
std::optional<CommandList> ReadCommandList(const QByteArray &bytes, QString *error);
