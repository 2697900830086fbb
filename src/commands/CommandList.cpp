// SPDX-License-Identifier: MIT
#include "commands/CommandList.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>

namespace {

template <class Value, std::size_t N>
QString NameOf(const std::pair<const char *, Value> (&names)[N], Value v) {
    for (const auto &[name, value] : names)
        if (value == v) return QString::fromLatin1(name);
    return QString::fromLatin1(names[0].first);
}

template <class Value, std::size_t N>
Value ValueOf(const std::pair<const char *, Value> (&names)[N], const QJsonValue &v) {
    const QString text = v.toString();
    for (const auto &[name, value] : names)
        if (text == QLatin1String(name)) return value;
    return names[0].second;
}

const std::pair<const char *, PayloadFormat> kFormats[] = {
    {"text", PayloadFormat::Text}, {"hex", PayloadFormat::Hex}, {"dec", PayloadFormat::Dec},
    {"script", PayloadFormat::Script}};
const std::pair<const char *, Options::LineEnding> kEndings[] = {{"none", Options::LineEnding::None},
                                                                 {"cr", Options::LineEnding::Cr},
                                                                 {"lf", Options::LineEnding::Lf},
                                                                 {"crlf", Options::LineEnding::CrLf}};
const std::pair<const char *, Options::Checksum> kChecksums[] = {{"none", Options::Checksum::None},
                                                                 {"sum8", Options::Checksum::Sum8},
                                                                 {"xor8", Options::Checksum::Xor8},
                                                                 {"crc16modbus", Options::Checksum::Crc16Modbus}};
const std::pair<const char *, PatternKind> kKinds[] = {
    {"text", PatternKind::Text}, {"regex", PatternKind::Regex}, {"hex", PatternKind::Hex}};

int Number(const QJsonValue &v, int start, int low, int high) {
    if (!v.isDouble()) return start;
    return int(std::clamp(v.toDouble(), double(low), double(high)));
}

bool Flag(const QJsonValue &v, bool start) { return v.isBool() ? v.toBool() : start; }

// The keys this program does not know, kept for the next write.
QJsonObject Unknown(QJsonObject o, std::initializer_list<const char *> known) {
    for (const char *k : known) o.remove(QLatin1String(k));
    return o;
}

void PutPayload(QJsonObject &o, const Payload &p) {
    o[QStringLiteral("content")] = p.content;
    o[QStringLiteral("format")] = NameOf(kFormats, p.format);
    o[QStringLiteral("ending")] = NameOf(kEndings, p.ending);
    o[QStringLiteral("checksum")] = NameOf(kChecksums, p.checksum);
}

Payload TakePayload(const QJsonObject &o) {
    return Payload{o.value(QStringLiteral("content")).toString(), ValueOf(kFormats, o.value(QStringLiteral("format"))),
                   ValueOf(kEndings, o.value(QStringLiteral("ending"))),
                   ValueOf(kChecksums, o.value(QStringLiteral("checksum")))};
}

QJsonObject WriteEntry(const CommandEntry &e) {
    QJsonObject o = e.extra;
    o[QStringLiteral("name")] = e.name;
    PutPayload(o, e.payload);
    o[QStringLiteral("key")] = e.key;
    o[QStringLiteral("delayMs")] = e.delayMs;
    if (e.wait) {
        QJsonObject w = e.wait->extra;
        w[QStringLiteral("kind")] = NameOf(kKinds, e.wait->kind);
        w[QStringLiteral("pattern")] = e.wait->pattern;
        w[QStringLiteral("timeoutMs")] = e.wait->timeoutMs;
        w[QStringLiteral("onTimeout")] = e.wait->continueOnTimeout ? QStringLiteral("continue") : QStringLiteral("stop");
        o[QStringLiteral("wait")] = w;
    } else {
        o.remove(QStringLiteral("wait"));
    }
    return o;
}

CommandEntry ReadEntry(const QJsonObject &o) {
    CommandEntry e;
    e.extra = Unknown(o, {"name", "content", "format", "ending", "checksum", "key", "delayMs", "wait"});
    e.name = o.value(QStringLiteral("name")).toString();
    e.payload = TakePayload(o);
    const QString key = o.value(QStringLiteral("key")).toString();
    if (CommandKeyNames().contains(key)) e.key = key;
    e.delayMs = Number(o.value(QStringLiteral("delayMs")), 0, 0, kMaxDelayMs);
    const QJsonValue wait = o.value(QStringLiteral("wait"));
    if (wait.isObject()) {
        const QJsonObject w = wait.toObject();
        StepWait s;
        s.extra = Unknown(w, {"kind", "pattern", "timeoutMs", "onTimeout"});
        s.kind = ValueOf(kKinds, w.value(QStringLiteral("kind")));
        s.pattern = w.value(QStringLiteral("pattern")).toString();
        s.timeoutMs = Number(w.value(QStringLiteral("timeoutMs")), 1000, 0, kMaxDelayMs);
        s.continueOnTimeout = w.value(QStringLiteral("onTimeout")).toString() == QLatin1String("continue");
        e.wait = s;
    }
    return e;
}

QJsonObject WriteRule(const ReplyRule &r) {
    QJsonObject o = r.extra;
    o[QStringLiteral("enabled")] = r.enabled;
    o[QStringLiteral("kind")] = NameOf(kKinds, r.kind);
    o[QStringLiteral("pattern")] = r.pattern;
    QJsonObject reply = r.replyExtra;
    PutPayload(reply, r.reply);
    o[QStringLiteral("reply")] = reply;
    o[QStringLiteral("delayMs")] = r.delayMs;
    o[QStringLiteral("once")] = r.once;
    return o;
}

ReplyRule ReadRule(const QJsonObject &o) {
    ReplyRule r;
    r.extra = Unknown(o, {"enabled", "kind", "pattern", "reply", "delayMs", "once"});
    r.enabled = Flag(o.value(QStringLiteral("enabled")), true);
    r.kind = ValueOf(kKinds, o.value(QStringLiteral("kind")));
    r.pattern = o.value(QStringLiteral("pattern")).toString();
    const QJsonObject reply = o.value(QStringLiteral("reply")).toObject();
    r.replyExtra = Unknown(reply, {"content", "format", "ending", "checksum"});
    r.reply = TakePayload(reply);
    // A reply is text or hex: a decimal number has no line ending or checksum to give it.
    if (r.reply.format == PayloadFormat::Dec || r.reply.format == PayloadFormat::Script)
        r.reply.format = PayloadFormat::Text;
    r.delayMs = Number(o.value(QStringLiteral("delayMs")), 0, 0, kMaxDelayMs);
    r.once = Flag(o.value(QStringLiteral("once")), false);
    return r;
}

}  // namespace

// Made once: every entry read checks its key against them.
const QStringList &CommandKeyNames() {
    static const QStringList keys = [] {
        QStringList k;
        for (int i = 1; i <= 12; ++i) k << QStringLiteral("F%1").arg(i);
        for (int i = 1; i <= 9; ++i) k << QStringLiteral("Ctrl+%1").arg(i);
        return k;
    }();
    return keys;
}

QByteArray WriteCommandList(const CommandList &list) {
    QJsonObject top = list.extra;
    top[QStringLiteral("version")] = kFileVersion;
    QJsonArray groups;
    for (const CommandGroup &g : list.groups) {
        QJsonObject o = g.extra;
        o[QStringLiteral("name")] = g.name;
        o[QStringLiteral("repeat")] = g.repeat;
        o[QStringLiteral("runOnOpen")] = g.runOnOpen;
        QJsonArray entries;
        for (const CommandEntry &e : g.entries) entries.append(WriteEntry(e));
        o[QStringLiteral("entries")] = entries;
        groups.append(o);
    }
    top[QStringLiteral("groups")] = groups;
    QJsonArray rules;
    for (const ReplyRule &r : list.rules) rules.append(WriteRule(r));
    top[QStringLiteral("rules")] = rules;
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

std::optional<CommandList> ReadCommandList(const QByteArray &bytes, QString *error) {
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
    if (parse.error != QJsonParseError::NoError) {
        if (error) *error = QStringLiteral("第 %1 个字节处: %2").arg(parse.offset + 1).arg(parse.errorString());
        return std::nullopt;
    }
    if (!doc.isObject()) {
        if (error) *error = QStringLiteral("内容不是一个 JSON 对象");
        return std::nullopt;
    }
    const QJsonObject top = doc.object();
    CommandList list;
    list.extra = Unknown(top, {"version", "groups", "rules"});
    for (const QJsonValue &gv : top.value(QStringLiteral("groups")).toArray()) {
        if (!gv.isObject()) continue;
        const QJsonObject o = gv.toObject();
        CommandGroup g;
        g.extra = Unknown(o, {"name", "repeat", "runOnOpen", "entries"});
        g.name = o.value(QStringLiteral("name")).toString();
        g.repeat = Number(o.value(QStringLiteral("repeat")), 1, 0, 1'000'000'000);
        g.runOnOpen = Flag(o.value(QStringLiteral("runOnOpen")), false);
        for (const QJsonValue &ev : o.value(QStringLiteral("entries")).toArray())
            if (ev.isObject()) g.entries.append(ReadEntry(ev.toObject()));
        list.groups.append(g);
    }
    for (const QJsonValue &rv : top.value(QStringLiteral("rules")).toArray())
        if (rv.isObject()) list.rules.append(ReadRule(rv.toObject()));
    return list;
}
