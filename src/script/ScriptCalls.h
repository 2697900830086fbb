// SPDX-License-Identifier: MIT
// What the engine and its Lua calls share: the run's record and the calls.
// ScriptEngine.cpp holds the run, its hook and its coroutines;
// ScriptLibrary.cpp the serial table and the globals.
#pragma once

#include "script/ScriptEngine.h"

#include "automation/Pattern.h"
#include "base/ErrorReport.h"

#include <QElapsedTimer>

#include <initializer_list>
#include <vector>

#include <lua.hpp>

// Lua unwinds its errors with longjmp: no C++ object may be alive in a frame
// an error leaves. So each call below checks its arguments first, does its
// C++ work in a helper that returns what it found (and pushes any message),
// and only then raises, from a frame that holds nothing to destroy.

struct ScriptEngine::Run {
    enum class Wait { None, Slice, Sleep, Expect, Read, ReadLine, Send };

    ScriptEngine *engine = nullptr;
    QString name;
    lua_State *L = nullptr;   // the state, closed with the run
    lua_State *co = nullptr;  // the script's own coroutine
    std::size_t used = 0;
    bool memoryHit = false;
    bool inside = false;  // the script runs: the engine is below lua_resume
    // The script's own coroutines the engine has yielded, not yet passed up
    // by the coroutine wrappers.
    std::vector<lua_State *> yielded;
    bool stopAsked = false;
    QString stopWhy;
    std::optional<int> exitCode;
    Wait wait = Wait::None;
    QByteArray unread;
    // The expect waited for: text as bytes, or a hex or regex pattern.
    QByteArray text;
    std::optional<Pattern> pattern;
    qsizetype searchedTo = 0;  // text and hex: no match begins before this, less the pattern's length
    qsizetype readWanted = 0;
    QElapsedTimer clock, slice;
};

struct ScriptCalls {
    using Run = ScriptEngine::Run;
    using Wait = Run::Wait;

    static Run &RunOf(lua_State *L) { return **static_cast<Run **>(lua_getextraspace(L)); }

    static void *Allocate(void *ud, void *ptr, std::size_t osize, std::size_t nsize);

    // The C++ work of a call: its failure in the user's words, empty when
    // none. No exception may cross Lua's frames.
    template <class Work>
    static QString Caught(Work work) {
        try {
            work();
        } catch (const Failure &f) {
            return f.Message();
        } catch (const Abandoned &) {
            return QStringLiteral("同一个提示框已在显示");
        } catch (const std::exception &e) {
            return QString::fromLocal8Bit(e.what());
        } catch (...) {
            return QStringLiteral("未知错误");
        }
        return QString();
    }

    // Pushes "where: message" for lua_error.
    static void PushError(lua_State *L, const QString &message) {
        luaL_where(L, 1);
        const QByteArray text = message.toUtf8();
        lua_pushlstring(L, text.constData(), std::size_t(text.size()));
        lua_concat(L, 2);
    }
    static void PushBytes(lua_State *L, QByteArrayView bytes) {
        lua_pushlstring(L, bytes.data(), std::size_t(bytes.size()));
    }
    static QByteArrayView Arg(lua_State *L, int i) {
        std::size_t n = 0;
        const char *s = luaL_checklstring(L, i, &n);
        return QByteArrayView(s, qsizetype(n));
    }
    static int Timeout(lua_State *L, int i) {
        const lua_Integer ms = luaL_optinteger(L, i, ScriptEngine::kDefaultTimeoutMs);
        luaL_argcheck(L, ms >= 0 && ms <= INT32_MAX, i, "timeout_ms must be 0 (no limit) or more");
        return int(ms);
    }

    // The engine's yield: the event loop has its turn; the wait set tells
    // what resumes the script.
    static int Yield(lua_State *L, Run &r, Wait wait, lua_KFunction k = nullptr) {
        r.wait = wait;
        MarkYield(L, r);
        return lua_yieldk(L, 0, 0, k);
    }

    static void Hook(lua_State *L, lua_Debug *);
    static void MarkYield(lua_State *L, Run &r) {
        if (L != r.co) r.yielded.push_back(L);
    }
    static int Marked(lua_State *L);
    // Installs the coroutine wrappers that pass the engine's yields up.
    static void WrapCoroutines(lua_State *L);
    // The serial table and the globals, os.exit among them.
    static void Register(lua_State *L);

    // ---- sending
    static bool Held(Run &r);
    static bool TrySend(lua_State *L, Run &r);
    static int SendTop(lua_State *L, int, lua_KContext);
    static int Send(lua_State *L);
    static int SendLn(lua_State *L);
    static bool PushUnhex(lua_State *L, QByteArrayView text);
    static int SendHex(lua_State *L);

    // ---- receiving
    static int PushMatch(lua_State *L, Run &r);
    static int PushRead(lua_State *L, Run &r, bool timedOut);
    static int PushLine(lua_State *L, Run &r, bool timedOut);
    static int Await(lua_State *L, Run &r, Wait wait, int timeoutMs);
    static bool CompilePattern(lua_State *L, Run &r);
    static int Expect(lua_State *L);
    static int Read(lua_State *L);
    static int ReadLine(lua_State *L);
    static int Flush(lua_State *L);

    // ---- the line
    static bool Field(lua_State *L, const char *name, QByteArray &into, std::initializer_list<const char *> words,
                      std::initializer_list<const char *> names);
    static int Set(lua_State *L);
    static int DoSet(lua_State *L);
    static int PushAnswer(lua_State *L, const QString &refusal);
    static QString SetModemLine(Run &r, bool dtr, bool on);
    static int ModemLine(lua_State *L, bool dtr);
    static int Dtr(lua_State *L);
    static int Rts(lua_State *L);
    static int BreakDone(lua_State *L, int, lua_KContext);
    static QString StartBreak(Run &r, int ms);
    static int Brk(lua_State *L);

    // ---- globals
    static int Sleep(lua_State *L);
    static int NowMs(lua_State *L);
    static int Crc16(lua_State *L);
    static int Sum(lua_State *L);
    static int Xor(lua_State *L);
    static int Hex(lua_State *L);
    static int Unhex(lua_State *L);
    static int Plot(lua_State *L);
    static void Say(Run &r, QByteArrayView bytes);
    static int Print(lua_State *L);
    static int Exit(lua_State *L);
};
