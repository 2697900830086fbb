# SPDX-License-Identifier: MIT
# Lua::lua: Lua 5.4, the scripts' language (lua.h, lauxlib.h, lualib.h and the
# library). Debian's liblua5.4-dev through pkg-config, or the copy named by
# SEROVIK_LUA_ROOT (include/lua.h, lib/liblua.a): scripts/windows.sh
# cross-builds one for MinGW and names it.
if(TARGET Lua::lua)
  return()
endif()

set(SEROVIK_LUA_ROOT "" CACHE PATH "A Lua 5.4 of its own: include/lua.h and lib/liblua.a under it")
if(SEROVIK_LUA_ROOT)
  set(_lua_lib "${SEROVIK_LUA_ROOT}/lib/liblua.a")
  if(NOT EXISTS "${SEROVIK_LUA_ROOT}/include/lua.h" OR NOT EXISTS "${_lua_lib}")
    message(FATAL_ERROR "SEROVIK_LUA_ROOT=${SEROVIK_LUA_ROOT} holds no include/lua.h and lib/liblua.a")
  endif()
  add_library(Lua::lua STATIC IMPORTED GLOBAL)
  set_target_properties(Lua::lua PROPERTIES
    IMPORTED_LOCATION "${_lua_lib}"
    INTERFACE_INCLUDE_DIRECTORIES "${SEROVIK_LUA_ROOT}/include")
  unset(_lua_lib)
elseif(CMAKE_CROSSCOMPILING)
  message(FATAL_ERROR "cross-building needs SEROVIK_LUA_ROOT: a Lua 5.4 built for the target (scripts/windows.sh makes one)")
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LUA REQUIRED IMPORTED_TARGET GLOBAL lua5.4)
  add_library(Lua::lua ALIAS PkgConfig::LUA)
endif()
