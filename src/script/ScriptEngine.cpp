// SPDX-License-Identifier: MIT
#include "script/ScriptEngine.h"

#include "script/ScriptCalls.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kHookCount = 1000;  // instructions between two looks at the slice's clock

const char kThreadKey[] = "serovik.script";

// A wait or a slice of the engine's, made in a coroutine of the script's
// own, is passed on up to the engine; what the engine resumes with goes back
// down. The script's coroutines otherwise behave as Lua's.
const char kCoroutines[] = R"lua(
local marked = ...
local create, resume, yield = coroutine.create, coroutine.resume, coroutine.yield
local pack, unpack = table.pack, table.unpack
local function pass(co, r)
  while r[1] and marked(co) do r = pack(resume(co, yield())) end
  return r
end
coroutine.resume = function(co, ...)
  local r = pass(co, pack(resume(co, ...)))
  return unpack(r, 1, r.n)
end
coroutine.wrap = function(f)
  local co = create(f)
  return function(...)
    local r = pass(co, pack(resume(co, ...)))
    if not r[1] then error(r[2], 0) end
    return unpack(r, 2, r.n)
  end
end
)lua";

}  // namespace

void *ScriptCalls::Allocate(void *ud, void *ptr, std::size_t osize, std::size_t nsize) {
    Run &r = *static_cast<Run *>(ud);
    const std::size_t old = ptr ? osize : 0;
    if (nsize == 0) {
        std::free(ptr);
        r.used -= old;
        return nullptr;
    }
    if (nsize > old && r.used + (nsize - old) > ScriptEngine::kMemoryLimit) {
        r.memoryHit = true;
        return nullptr;
    }
    void *p = std::realloc(ptr, nsize);
    if (!p) return nullptr;
    r.used = r.used - old + nsize;
    return p;
}

void ScriptCalls::Hook(lua_State *L, lua_Debug *) {
    Run &r = RunOf(L);
    if (!r.stopAsked && r.slice.elapsed() < ScriptEngine::kSliceMs) return;
    if (!lua_isyieldable(L)) {
        if (r.stopAsked) luaL_error(L, "stopped");
        return;
    }
    r.wait = Wait::Slice;
    MarkYield(L, r);
    lua_yield(L, 0);
}

// marked(co): whether co's last yield was the engine's; asked once per yield.
int ScriptCalls::Marked(lua_State *L) {
    Run &r = RunOf(L);
    const auto at = std::find(r.yielded.begin(), r.yielded.end(), lua_tothread(L, 1));
    const bool ours = at != r.yielded.end();
    if (ours) r.yielded.erase(at);
    lua_pushboolean(L, ours);
    return 1;
}

void ScriptCalls::WrapCoroutines(lua_State *L) {
    if (luaL_loadbufferx(L, kCoroutines, sizeof kCoroutines - 1, "=coroutines", "t") == LUA_OK) {
        lua_pushcfunction(L, Marked);
        lua_call(L, 1, 0);
    } else {
        lua_pop(L, 1);
    }
}

ScriptEngine::ScriptEngine(SendPath &path, TMSComm &port, QObject *parent)
    : QObject(parent), path_(path), port_(port) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &ScriptEngine::TimedOut);
    resume_.setSingleShot(true);
    resume_.setInterval(0);
    connect(&resume_, &QTimer::timeout, this, [this] {
        if (run_ && !run_->inside) Resume(0);
    });
    wake_.setSingleShot(true);
    wake_.setInterval(0);
    connect(&wake_, &QTimer::timeout, this, [this] {
        if (run_ && !run_->inside) CheckWait();
    });
}

ScriptEngine::~ScriptEngine() {
    if (run_ && !run_->inside) lua_close(run_->L);
}

bool ScriptEngine::AwaitsBytes() const {
    using Wait = Run::Wait;
    return run_ && (run_->wait == Wait::Expect || run_->wait == Wait::Read || run_->wait == Wait::ReadLine);
}

QString ScriptEngine::Name() const { return run_ ? run_->name : QString(); }

std::size_t ScriptEngine::MemoryUsed() const { return run_ ? run_->used : 0; }

bool ScriptEngine::Start(const QByteArray &source, const QString &name) {
    if (run_) return false;
    auto run = std::make_unique<Run>();
    run->engine = this;
    run->name = name;
    lua_State *L = lua_newstate(&ScriptCalls::Allocate, run.get());
    if (!L) return false;
    run->L = L;
    *static_cast<Run **>(lua_getextraspace(L)) = run.get();
    luaL_openlibs(L);
    ScriptCalls::Register(L);
    ScriptCalls::WrapCoroutines(L);
    run->co = lua_newthread(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kThreadKey);
    lua_sethook(run->co, &ScriptCalls::Hook, LUA_MASKCOUNT, kHookCount);
    const QByteArray chunk = '@' + name.toUtf8();
    const int loaded =
        luaL_loadbufferx(run->co, source.constData(), std::size_t(source.size()), chunk.constData(), "t");
    run_ = std::move(run);
    run_->clock.start();
    emit started(name, QDateTime::currentDateTime());
    if (loaded != LUA_OK) {
        const QString message = QString::fromUtf8(lua_tostring(run_->co, -1));
        Finish(End::Failed, message);
        return true;
    }
    resume_.start();
    return true;
}

void ScriptEngine::Stop(const QString &why) {
    if (!run_) return;
    if (run_->inside) {
        // Below the script (a box it opened): it ends at its next instructions.
        run_->stopAsked = true;
        run_->stopWhy = why;
        return;
    }
    Finish(End::Stopped, why);
}

void ScriptEngine::Feed(const QByteArray &bytes) {
    if (!run_) return;
    Run &r = *run_;
    r.unread += bytes;
    if (r.unread.size() > kUnreadBytes) {
        const qsizetype drop = r.unread.size() - kUnreadBytes;
        r.unread.remove(0, drop);
        r.searchedTo = std::max<qsizetype>(0, r.searchedTo - drop);
    }
    // From the event loop, not from within the receive path's hand-out: the
    // script may send or reopen the port next.
    if (!r.inside && r.wait != Run::Wait::None && r.wait != Run::Wait::Slice && r.wait != Run::Wait::Sleep)
        wake_.start();
}

void ScriptEngine::ArmTimeout(int ms) {
    if (ms > 0) timer_.start(ms);
    else timer_.stop();
}

int ScriptEngine::PushFound(lua_State *L, bool timedOut) {
    Run &r = *run_;
    switch (r.wait) {
    case Run::Wait::Expect: {
        const int n = ScriptCalls::PushMatch(L, r);
        if (n == 0 && timedOut) {
            lua_pushnil(L);
            return 1;
        }
        return n;
    }
    case Run::Wait::Read: return ScriptCalls::PushRead(L, r, timedOut);
    case Run::Wait::ReadLine: return ScriptCalls::PushLine(L, r, timedOut);
    default: return 0;
    }
}

void ScriptEngine::CheckWait() {
    Run &r = *run_;
    if (r.wait == Run::Wait::Send) {
        if (!ScriptCalls::Held(r)) Resume(0);
        return;
    }
    if (const int n = PushFound(r.co, false); n > 0) Resume(n);
}

void ScriptEngine::TimedOut() {
    if (!run_ || run_->inside) return;
    Run &r = *run_;
    switch (r.wait) {
    case Run::Wait::Sleep: return Resume(0);
    case Run::Wait::Send:
        if (ScriptCalls::Held(r)) timer_.start(kBusyPollMs);
        else Resume(0);
        return;
    case Run::Wait::Expect:
    case Run::Wait::Read:
    case Run::Wait::ReadLine: return Resume(PushFound(r.co, true));
    default: return;
    }
}

void ScriptEngine::Resume(int nargs) {
    Run &r = *run_;
    timer_.stop();
    wake_.stop();
    r.wait = Run::Wait::None;
    r.slice.start();
    r.inside = true;
    int nres = 0;
    const int status = lua_resume(r.co, r.L, nargs, &nres);
    r.inside = false;
    if (r.stopAsked) return Finish(End::Stopped, r.stopWhy);
    const auto memory = [] {
        return QStringLiteral("内存用量超过 %1 MB 的上限, 脚本已停止").arg(kMemoryLimit >> 20);
    };
    if (status != LUA_OK && status != LUA_YIELD && (r.memoryHit || status == LUA_ERRMEM))
        return Finish(End::Failed, memory());
    if (r.exitCode)
        return Finish(*r.exitCode == 0 ? End::Finished : End::Failed,
                      *r.exitCode == 0 ? QString() : QStringLiteral("os.exit(%1)").arg(*r.exitCode));
    if (status == LUA_YIELD) {
        lua_pop(r.co, nres);
        // A slice ended, or the script yielded by itself: it goes on after the event loop's turn.
        if (r.wait == Run::Wait::None || r.wait == Run::Wait::Slice) resume_.start();
        return;
    }
    if (status == LUA_OK) return Finish(End::Finished, QString());
    QString message;
    if (lua_type(r.co, -1) == LUA_TSTRING || lua_type(r.co, -1) == LUA_TNUMBER)
        message = QString::fromUtf8(lua_tostring(r.co, -1));
    else message = QStringLiteral("(错误对象是 %1)").arg(QString::fromUtf8(luaL_typename(r.co, -1)));
    Finish(End::Failed, message);
}

void ScriptEngine::Finish(End how, const QString &message) {
    const std::unique_ptr<Run> run = std::move(run_);
    timer_.stop();
    resume_.stop();
    wake_.stop();
    const qint64 ms = run->clock.elapsed();
    lua_close(run->L);
    emit ended(how, message, ms);
}
