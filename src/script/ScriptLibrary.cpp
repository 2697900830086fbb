// SPDX-License-Identifier: MIT
// The Lua calls: the serial table and the globals the scripts see. The run,
// its hook and its coroutines are in ScriptEngine.cpp.
#include "script/ScriptCalls.h"

#include "base/TerminalState.h"
#include "port/TMSComm.h"
#include "text/TextCodec.h"
#include "transmit/Checksum.h"
#include "transmit/HexSend.h"
#include "transmit/SendPath.h"

#include <QList>
#include <QRegularExpression>
#include <QUtf8StringView>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

// A regular expression looks at no more than the newest so much of what is unread.
constexpr qsizetype kRegexWindow = 64 * 1024;

}  // namespace

// ---- sending

bool ScriptCalls::Held(Run &r) {
    // Two things hold a send back: the optional lineHeld callback, or a queue already above
    // kQueuedBytes. The limit is compared before the new string is counted, so a queue of exactly
    // kQueuedBytes still lets one more string in.
    ScriptEngine &e = *r.engine;
    return (e.lineHeld && e.lineHeld()) || e.path_.Queued() > ScriptEngine::kQueuedBytes;
}

// Sends the string on top of the stack, once the line is free.
bool ScriptCalls::TrySend(lua_State *L, Run &r) {
    // On failure an error value is left on the stack and false returned; the caller raises it with
    // lua_error. Raising it here could jump past the destructor of the QString below.
    ScriptEngine &e = *r.engine;
    if (!Terminal.Port_Wanted || !e.path_.PortOpen()) {
        PushError(L, QStringLiteral("串口未打开, 不能发送"));
        return false;
    }
    std::size_t n = 0;
    const char *s = lua_tolstring(L, -1, &n);
    // s points into the Lua string, so that string has to stay on the stack until Send returns. An
    // empty text from Caught means success.
    const QString failure = Caught([&] { e.path_.Send(QByteArrayView(s, qsizetype(n)), SendSource::Script); });
    if (failure.isEmpty()) return true;
    PushError(L, failure);
    return false;
}

// Serves both as the last step of the send calls and as its own continuation. After a yield Lua
// enters it again and Held is asked anew, so a line still busy just means another kBusyPollMs of
// waiting. The string to send has to be on top at each entry.
int ScriptCalls::SendTop(lua_State *L, int, lua_KContext) {
    Run &r = RunOf(L);
    if (Held(r)) {
        r.engine->ArmTimeout(ScriptEngine::kBusyPollMs);
        return Yield(L, r, Wait::Send, &SendTop);
    }
    if (!TrySend(L, r)) return lua_error(L);
    return 0;
}

int ScriptCalls::Send(lua_State *L) {
    Arg(L, 1);
    // Extra arguments are cut off because SendTop takes whatever is on top: send("a", "b") sends
    // "a".
    lua_settop(L, 1);
    return SendTop(L, LUA_OK, 0);
}

int ScriptCalls::SendLn(lua_State *L) {
    Arg(L, 1);
    lua_settop(L, 1);
    // Each case pushes one string, so lua_concat finds two values whichever ending is set. With
    // CrLf, "AT" goes out as the four bytes "AT\r\n".
    switch (RunOf(L).engine->path_.Settings().ending) {
    case Options::LineEnding::None: lua_pushliteral(L, ""); break;
    case Options::LineEnding::Cr: lua_pushliteral(L, "\r"); break;
    case Options::LineEnding::Lf: lua_pushliteral(L, "\n"); break;
    case Options::LineEnding::CrLf: lua_pushliteral(L, "\r\n"); break;
    }
    lua_concat(L, 2);
    return SendTop(L, LUA_OK, 0);
}

// Pushes nothing when the text does not parse. The optional is gone again on return, so SendHex
// may raise its error without leaving a C++ object behind.
bool ScriptCalls::PushUnhex(lua_State *L, QByteArrayView text) {
    const std::optional<QByteArray> bytes = ParseHexText(text);
    if (bytes) PushBytes(L, *bytes);
    return bytes.has_value();
}

int ScriptCalls::SendHex(lua_State *L) {
    const QByteArrayView text = Arg(L, 1);
    // text still points into the string at index 1, which this call keeps. The parsed bytes then
    // land above it, where SendTop looks.
    lua_settop(L, 1);
    if (!PushUnhex(L, text)) return luaL_argerror(L, 1, "not hex: pairs of hex digits, separated or not by blanks");
    return SendTop(L, LUA_OK, 0);
}

// ---- receiving

// The match of the expect waited for in what is unread, pushed with its
// captures and taken out; 0 when there is none yet.
int ScriptCalls::PushMatch(lua_State *L, Run &r) {
    // begin and end are byte positions in unread, whichever of the three kinds of pattern found
    // them.
    qsizetype begin = -1, end = -1;
    QList<QByteArray> captures;
    const QByteArray &u = r.unread;
    if (!r.pattern) {
        // Steps back by one less than the pattern's length, so a match split over two arrivals is
        // found. For "OK" with 5 bytes searched, the next search starts at 4, where an "O" may
        // have been waiting for its "K".
        const qsizetype from = std::max<qsizetype>(0, r.searchedTo - r.text.size() + 1);
        begin = u.indexOf(r.text, from);
        if (begin >= 0) end = begin + r.text.size();
    } else if (r.pattern->PatternKind() == Pattern::Kind::Hex) {
        const qsizetype m = r.pattern->Length();
        // The same step back as for plain text; it works because a hex pattern has a fixed length
        // m.
        begin = r.pattern->IndexFrom(u, std::max<qsizetype>(0, r.searchedTo - m + 1));
        if (begin >= 0) {
            end = begin + m;
            // Entry 0 is skipped, since the whole match is pushed from unread itself. The others
            // are hex text and go to the script as raw bytes.
            const QStringList hex = *r.pattern->MatchFrom(u, begin);
            for (qsizetype i = 1; i < hex.size(); ++i) captures.append(QByteArray::fromHex(hex[i].toLatin1()));
        }
    } else {
        // searchedTo is not used for a regular expression, as later bytes can change what matches;
        // the window is matched afresh. With 70000 bytes unread the window starts at 4464.
        const qsizetype offset = std::max<qsizetype>(0, u.size() - kRegexWindow);
        const TextCodec &codec = r.engine->codec();
        const QString text = codec.ToText(QByteArrayView(u).sliced(offset));
        const QRegularExpressionMatch m = r.pattern->Expression().match(text);
        if (m.hasMatch()) {
            // Positions in a QString count UTF-16 units, not bytes, so the text before the match
            // is encoded again and its size taken. With a UTF-8 codec, a match after two
            // three-byte characters is at 2 in the text but at 6 in unread.
            begin = offset + codec.FromText(QStringView(text).left(m.capturedStart(0))).size();
            end = offset + codec.FromText(QStringView(text).left(m.capturedEnd(0))).size();
            for (int i = 1; i <= r.pattern->Expression().captureCount(); ++i)
                captures.append(codec.FromText(m.capturedView(i)));
        }
    }
    if (begin < 0) {
        // The next try for plain text or hex starts near here instead of at the beginning.
        r.searchedTo = u.size();
        return 0;
    }
    lua_checkstack(L, int(captures.size()) + 2);
    PushBytes(L, QByteArrayView(u).sliced(begin, end - begin));
    for (const QByteArray &c : captures) PushBytes(L, c);
    // Drops what came before the match as well: expecting "OK" in "xxOK>" leaves ">". It must
    // follow the pushes, which read from unread, and since positions have shifted searchedTo goes
    // back to 0.
    r.unread.remove(0, end);
    r.searchedTo = 0;
    return 1 + int(captures.size());
}

int ScriptCalls::PushRead(lua_State *L, Run &r, bool timedOut) {
    // 0 means keep waiting. After a time-out whatever has come is given: 4 bytes when 10 were
    // wanted, or nil when there are none.
    if (r.unread.size() < r.readWanted && !timedOut) return 0;
    const qsizetype n = std::min(r.readWanted, r.unread.size());
    if (n == 0) lua_pushnil(L);
    else PushBytes(L, QByteArrayView(r.unread).first(n));
    r.unread.remove(0, n);
    return 1;
}

int ScriptCalls::PushLine(lua_State *L, Run &r, bool timedOut) {
    const qsizetype at = r.unread.indexOf('\n');
    if (at < 0) {
        // An unfinished line is not taken on a time-out; it stays in unread for a later call.
        if (!timedOut) return 0;
        lua_pushnil(L);
        return 1;
    }
    // For "ab\r\ncd" the newline is at 3, the line is "ab", and "cd" remains. The test for at > 0
    // keeps the look-behind inside the array when the newline comes first; that gives an empty
    // string, not nil.
    const qsizetype length = at > 0 && r.unread[at - 1] == '\r' ? at - 1 : at;
    PushBytes(L, QByteArrayView(r.unread).first(length));
    r.unread.remove(0, at + 1);
    return 1;
}
// What is already there answers at once; otherwise the script waits.
int ScriptCalls::Await(lua_State *L, Run &r, Wait wait, int timeoutMs) {
    // The kind of wait is stored before PushFound, which is handed no more than the state and the
    // time-out flag. The pattern or readWanted must therefore be in the Run by now as well. A
    // result found here goes back to Lua without a yield, and the wait is cleared.
    r.wait = wait;
    const int found = r.engine->PushFound(L, false);
    if (found > 0) {
        r.wait = Wait::None;
        return found;
    }
    r.engine->ArmTimeout(timeoutMs);
    return Yield(L, r, wait);
}

bool ScriptCalls::CompilePattern(lua_State *L, Run &r) {
    // The pattern lives in the Run because it has to outlast the yield. searchedTo must be cleared
    // for a new expect, as read and read_line remove bytes without adjusting it.
    r.pattern.reset();
    r.text.clear();
    r.searchedTo = 0;
    if (lua_type(L, 1) == LUA_TSTRING) {
        // Copied, since the view belongs to a Lua string and the search may go on long after this
        // call.
        r.text = Arg(L, 1).toByteArray();
        if (r.text.isEmpty()) {
            PushError(L, QStringLiteral("bad argument #1 to 'expect' (empty pattern)"));
            return false;
        }
        return true;
    }
    // The table's fields are at 3 and 4, fetched before any C++ object lives.
    const bool regex = lua_type(L, 3) == LUA_TSTRING, hex = lua_type(L, 4) == LUA_TSTRING;
    // Equal means both fields or neither were strings; exactly one is accepted.
    if (regex == hex) {
        PushError(L, QStringLiteral("bad argument #1 to 'expect' (a string, {regex = \"...\"} or {hex = \"...\"})"));
        return false;
    }
    PatternText wanted;
    wanted.kind = regex ? PatternText::Kind::Regex : PatternText::Kind::Hex;
    wanted.pattern = QString::fromUtf8(lua_tostring(L, regex ? 3 : 4));
    Pattern p = Pattern::Compile(wanted, r.engine->codec());
    if (!p.Valid()) {
        PushError(L, QStringLiteral("bad pattern: %1").arg(p.Error()));
        return false;
    }
    r.pattern = std::move(p);
    return true;
}

int ScriptCalls::Expect(lua_State *L) {
    const int t = lua_type(L, 1);
    luaL_argexpected(L, t == LUA_TSTRING || t == LUA_TTABLE, 1, "string or table");
    const int timeout = Timeout(L, 2);
    // Pads or cuts the stack to two slots, so that the fields fetched next land at 3 and 4, where
    // CompilePattern reads them, even if no timeout was passed.
    lua_settop(L, 2);
    if (t == LUA_TTABLE) {
        lua_getfield(L, 1, "regex");
        lua_getfield(L, 1, "hex");
    }
    Run &r = RunOf(L);
    if (!CompilePattern(L, r)) return lua_error(L);
    return Await(L, r, Wait::Expect, timeout);
}

int ScriptCalls::Read(lua_State *L) {
    const lua_Integer n = luaL_checkinteger(L, 1);
    // With n = 0 PushRead would be satisfied at once and answer nil, the same as a time-out with
    // nothing received.
    luaL_argcheck(L, n >= 1 && n <= ScriptEngine::kUnreadBytes, 1, "n must be 1 or more");
    const int timeout = Timeout(L, 2);
    Run &r = RunOf(L);
    r.readWanted = qsizetype(n);
    return Await(L, r, Wait::Read, timeout);
}

int ScriptCalls::ReadLine(lua_State *L) {
    const int timeout = Timeout(L, 1);
    return Await(L, RunOf(L), Wait::ReadLine, timeout);
}

int ScriptCalls::Flush(lua_State *L) {
    Run &r = RunOf(L);
    // The script gets the number of bytes thrown away.
    lua_pushinteger(L, lua_Integer(r.unread.size()));
    r.unread.clear();
    r.searchedTo = 0;
    return 1;
}

// ---- the line

bool ScriptCalls::Field(lua_State *L, const char *name, QByteArray &into, std::initializer_list<const char *> words,
                  std::initializer_list<const char *> names) {
    // An absent field returns true and leaves into alone; an unknown word returns false. words and
    // names run in parallel, so the word at one position stands for the name at the same position.
    lua_getfield(L, 1, name);
    const bool given = !lua_isnil(L, -1);
    if (given) {
        // luaL_tolstring pushes a text copy, so the number 8 and the string "8" are both accepted,
        // and "E" becomes "e" and then "EVEN". The copy is popped at once.
        const QByteArray value = QByteArray(luaL_tolstring(L, -1, nullptr)).toLower();
        lua_pop(L, 1);
        auto name_ = names.begin();
        for (const char *word : words) {
            if (value == word) into = *name_;
            ++name_;
        }
        // Still empty means no word matched, so the caller has to pass into empty.
        if (into.isEmpty()) {
            lua_pop(L, 1);
            return false;
        }
    }
    lua_pop(L, 1);
    return true;
}

int ScriptCalls::Set(lua_State *L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 1);
    // Names the fields it does not know: a typo must not pass as "left as it is".
    for (lua_pushnil(L); lua_next(L, 1); lua_pop(L, 1)) {
        // Works on a copy of the key: lua_tostring turns a number into a string in place, which
        // would confuse lua_next.
        lua_pushvalue(L, -2);
        const char *key = lua_tostring(L, -1);
        static const char *const kKnown[] = {"baud", "parity", "data_bits", "stop_bits", "flow"};
        bool known = false;
        for (const char *k : kKnown) known = known || (key && std::strcmp(key, k) == 0);
        // key is null for a key that is neither string nor number, such as true.
        if (!known) return luaL_error(L, "bad argument #1 to 'set' (unknown field '%s')", key ? key : "?");
        lua_pop(L, 1);
    }
    return DoSet(L);
}

int ScriptCalls::DoSet(lua_State *L) {
    // Index into kWhat, 0 meaning no complaint. The error is raised only after the block below has
    // closed, so request and the other objects in it are destroyed first.
    int bad = 0;
    QString refusal;
    {
        LineRequest request;
        lua_getfield(L, 1, "baud");
        if (!lua_isnil(L, -1)) {
            lua_Integer baud = 0;
            // Takes Lua integers only: 9600 passes, while 9600.0 and "9600" are refused.
            if (lua_isinteger(L, -1) && (baud = lua_tointeger(L, -1)) >= 1 && baud <= INT32_MAX)
                request.baud = QByteArray::number(baud);
            else bad = 1;
        }
        lua_pop(L, 1);
        if (!bad && !Field(L, "parity", request.parity,
                           {"none", "odd", "even", "mark", "space", "n", "o", "e", "m", "s"},
                           {"NONE", "ODD", "EVEN", "MARK", "SPACE", "NONE", "ODD", "EVEN", "MARK", "SPACE"}))
            bad = 2;
        if (!bad && !Field(L, "data_bits", request.dataBits, {"5", "6", "7", "8"}, {"5", "6", "7", "8"})) bad = 3;
        if (!bad && !Field(L, "stop_bits", request.stopBits, {"1", "1.5", "2"}, {"1", "1.5", "2"})) bad = 4;
        QByteArray flow;
        if (!bad && !Field(L, "flow", flow, {"none", "rtscts", "xonxoff"}, {"none", "rtscts", "xonxoff"})) bad = 5;
        // Without a flow field none of the three applies and request.flow keeps its initial value.
        if (flow == "none") request.flow = Options::Flow::None;
        else if (flow == "rtscts") request.flow = Options::Flow::RtsCts;
        else if (flow == "xonxoff") request.flow = Options::Flow::XonXoff;
        if (!bad) {
            ScriptEngine &e = *RunOf(L).engine;
            QString answer;
            // An empty answer is success. A failure caught on the way takes the place of the
            // answer.
            const QString failure = Caught([&] {
                answer = e.setLine ? e.setLine(request) : QStringLiteral("不能设置串口");
            });
            refusal = failure.isEmpty() ? answer : failure;
        }
    }
    if (bad) {
        static const char *const kWhat[] = {"", "baud must be a whole number from 1 to 2147483647",
                                            "parity must be none, odd, even, mark or space",
                                            "data_bits must be 5, 6, 7 or 8", "stop_bits must be 1, 1.5 or 2",
                                            "flow must be none, rtscts or xonxoff"};
        return luaL_error(L, "bad argument #1 to 'set' (%s)", kWhat[bad]);
    }
    return PushAnswer(L, refusal);
}
// true, or nil and the reason.
int ScriptCalls::PushAnswer(lua_State *L, const QString &refusal) {
    // The count returned also tells the outcome: 1 for success, 2 for a refusal. Brk relies on
    // that.
    if (refusal.isEmpty()) {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushnil(L);
    const QByteArray text = refusal.toUtf8();
    lua_pushlstring(L, text.constData(), std::size_t(text.size()));
    return 2;
}

QString ScriptCalls::SetModemLine(Run &r, bool dtr, bool on) {
    TMSComm &port = r.engine->port_;
    // A non-empty text is the reason why the lines cannot be used; it is passed on inside the
    // refusal.
    if (!port.NoModemLines().isEmpty()) return QStringLiteral("不可用 (%1)").arg(port.NoModemLines());
    const QString failure = Caught([&] {
        if (dtr) port.SetDTREnable(on);
        else port.SetRTSEnable(on);
    });
    // RTS is read back, because a setting that did not take is reported as held by flow control.
    // DTR has no such test.
    if (failure.isEmpty() && !dtr && on != port.RTSEnable()) return QStringLiteral("RTS 由 RTS/CTS 流控控制");
    return failure;
}

int ScriptCalls::ModemLine(lua_State *L, bool dtr) {
    // Insists on a boolean because Lua counts 0 as true: dtr(0) would otherwise switch the line
    // on.
    luaL_checktype(L, 1, LUA_TBOOLEAN);
    const bool on = lua_toboolean(L, 1);
    const int pushed = PushAnswer(L, SetModemLine(RunOf(L), dtr, on));
    return pushed;
}

int ScriptCalls::Dtr(lua_State *L) { return ModemLine(L, true); }

int ScriptCalls::Rts(lua_State *L) { return ModemLine(L, false); }

// Continuation of Brk, run when the wait is over; it gives the script its true.
int ScriptCalls::BreakDone(lua_State *L, int, lua_KContext) {
    lua_pushboolean(L, 1);
    return 1;
}

QString ScriptCalls::StartBreak(Run &r, int ms) {
    return Caught([&] { r.engine->port_.SendBreak(ms); });
}

int ScriptCalls::Brk(lua_State *L) {
    const lua_Integer ms = luaL_optinteger(L, 1, 250);
    luaL_argcheck(L, ms >= 1 && ms <= 60'000, 1, "ms must be from 1 to 60000");
    Run &r = RunOf(L);
    // A closed port is answered with nil and a reason, where the send calls raise an error.
    if (!r.engine->port_.PortOpen()) return PushAnswer(L, QStringLiteral("串口未打开"));
    if (const int pushed = PushAnswer(L, StartBreak(r, int(ms))); pushed == 2) return pushed;
    // Takes the true of PushAnswer off again; BreakDone pushes the one the script sees.
    lua_pop(L, 1);
    // The script goes on once the line is out of the break.
    r.engine->ArmTimeout(int(ms));
    return Yield(L, r, Wait::Sleep, &BreakDone);
}

// ---- globals

int ScriptCalls::Sleep(lua_State *L) {
    const lua_Number ms = luaL_checknumber(L, 1);
    // The upper limit keeps the conversion to int in range; NaN fails both comparisons and is
    // refused too.
    luaL_argcheck(L, ms >= 0 && ms <= INT32_MAX, 1, "ms must be 0 or more");
    Run &r = RunOf(L);
    // sleep(0) arms no timer and gives up just the current slice.
    if (ms <= 0) return Yield(L, r, Wait::Slice);
    // Rounds to whole milliseconds but never to 0: 0.3 becomes 1 and 1.5 becomes 2.
    r.engine->ArmTimeout(std::max(1, int(std::lround(ms))));
    return Yield(L, r, Wait::Sleep);
}

int ScriptCalls::NowMs(lua_State *L) {
    // Nanoseconds to milliseconds with the fraction kept: 1500000 ns gives 1.5.
    lua_pushnumber(L, lua_Number(RunOf(L).clock.nsecsElapsed()) / 1e6);
    return 1;
}

int ScriptCalls::Crc16(lua_State *L) {
    lua_pushinteger(L, Crc16Modbus(Arg(L, 1)));
    return 1;
}

int ScriptCalls::Sum(lua_State *L) {
    lua_pushinteger(L, Sum8(Arg(L, 1)));
    return 1;
}

int ScriptCalls::Xor(lua_State *L) {
    lua_pushinteger(L, Xor8(Arg(L, 1)));
    return 1;
}

int ScriptCalls::Hex(lua_State *L) {
    const QByteArrayView bytes = Arg(L, 1);
    // Upper case with blanks between: the bytes 1 and 171 give "01 AB", which unhex can read back.
    PushBytes(L, bytes.toByteArray().toHex(' ').toUpper());
    return 1;
}

int ScriptCalls::Unhex(lua_State *L) {
    if (PushUnhex(L, Arg(L, 1))) return 1;
    // Bad text gives nil and a reason here, so a script can test its input; send_hex raises an
    // error for the same text.
    return PushAnswer(L, QStringLiteral("不是十六进制: 应为成对的十六进制数字, 可用空格分隔"));
}

int ScriptCalls::Plot(lua_State *L) {
    const int n = lua_gettop(L);
    luaL_argcheck(L, n >= 1, 1, "one value at least");
    // Must come before the loop, which fills an array of 32.
    luaL_argcheck(L, n <= 32, 33, "32 values at most");
    std::array<double, 32> values{};
    // Values are checked even when no plot callback is set, so a wrong argument shows up either
    // way.
    for (int i = 0; i < n; ++i) values[std::size_t(i)] = luaL_checknumber(L, i + 1);
    if (ScriptEngine &e = *RunOf(L).engine; e.plot)
        Caught([&] { e.plot(std::span<const double>(values.data(), std::size_t(n))); });
    return 0;
}

// The text is judged as a whole: one print argument that is not UTF-8 sends the entire line
// through the codec.
void ScriptCalls::Say(Run &r, QByteArrayView bytes) {
    // The script's own text is UTF-8; bytes from the line are read as the display reads them.
    const QString text = QUtf8StringView(bytes.data(), bytes.size()).isValidUtf8() || !r.engine->codec
                             ? QString::fromUtf8(bytes)
                             : r.engine->codec().ToText(bytes);
    emit r.engine->printed(text);
}

int ScriptCalls::Print(lua_State *L) {
    const int n = lua_gettop(L);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (int i = 1; i <= n; ++i) {
        if (i > 1) luaL_addchar(&b, '\t');
        // The buffer may keep its own values on the stack, so the string is pushed and taken
        // straight off by luaL_addvalue. i counts from the bottom and is not disturbed.
        luaL_tolstring(L, i, nullptr);
        luaL_addvalue(&b);
    }
    luaL_pushresult(&b);
    std::size_t len = 0;
    const char *s = lua_tolstring(L, -1, &len);
    Say(RunOf(L), QByteArrayView(s, qsizetype(len)));
    return 0;
}
// os.exit ends the script, not the program: 0 or true finished, anything else failed.
int ScriptCalls::Exit(lua_State *L) {
    // The code is stored before leaving, so it is there whether the script leaves by yield or by
    // error. No argument counts as 0.
    Run &r = RunOf(L);
    if (lua_isboolean(L, 1)) r.exitCode = lua_toboolean(L, 1) ? 0 : 1;
    else r.exitCode = int(luaL_optinteger(L, 1, 0));
    // Below a C call that cannot be yielded across, such as a table.sort comparison, an error is
    // the way out.
    if (!lua_isyieldable(L)) return luaL_error(L, "os.exit(%d)", *r.exitCode);
    return Yield(L, r, Wait::None);
}

void ScriptCalls::Register(lua_State *L) {
    static const luaL_Reg kSerial[] = {
        {"send", Send},         {"sendln", SendLn},      {"send_hex", SendHex}, {"expect", Expect},
        {"read", Read},         {"read_line", ReadLine}, {"flush", Flush},      {"set", Set},
        {"dtr", Dtr},           {"rts", Rts},            {"brk", Brk},          {nullptr, nullptr}};
    luaL_newlib(L, kSerial);
    lua_setglobal(L, "serial");
    static const luaL_Reg kGlobals[] = {{"sleep", Sleep}, {"now_ms", NowMs},   {"crc16_modbus", Crc16},
                                        {"sum8", Sum},     {"xor8", Xor},       {"hex", Hex},
                                        {"unhex", Unhex},  {"plot", Plot},      {"print", Print},
                                        {nullptr, nullptr}};
    lua_pushglobaltable(L);
    // Replaces the print of the base library, so that library must be loaded earlier.
    luaL_setfuncs(L, kGlobals, 0);
    lua_pop(L, 1);
    // The os table must exist already; lua_setfield on nil would raise an error.
    lua_getglobal(L, "os");
    lua_pushcfunction(L, Exit);
    lua_setfield(L, -2, "exit");
    lua_pop(L, 1);
}
