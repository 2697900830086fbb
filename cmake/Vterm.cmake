# SPDX-License-Identifier: MIT
# Vterm::vterm: libvterm, the terminal's state machine (vterm.h and the
# library). Debian's libvterm-dev through pkg-config, or the copy named by
# SEROVIK_VTERM_ROOT (include/vterm.h, lib/libvterm.a): scripts/windows.sh
# cross-builds one for MinGW and names it.
if(TARGET Vterm::vterm)
  return()
endif()

set(SEROVIK_VTERM_ROOT "" CACHE PATH "A libvterm of its own: include/vterm.h and lib/libvterm.a under it")
if(SEROVIK_VTERM_ROOT)
  set(_vterm_lib "${SEROVIK_VTERM_ROOT}/lib/libvterm.a")
  if(NOT EXISTS "${SEROVIK_VTERM_ROOT}/include/vterm.h" OR NOT EXISTS "${_vterm_lib}")
    message(FATAL_ERROR "SEROVIK_VTERM_ROOT=${SEROVIK_VTERM_ROOT} holds no include/vterm.h and lib/libvterm.a")
  endif()
  add_library(Vterm::vterm STATIC IMPORTED GLOBAL)
  set_target_properties(Vterm::vterm PROPERTIES
    IMPORTED_LOCATION "${_vterm_lib}"
    INTERFACE_INCLUDE_DIRECTORIES "${SEROVIK_VTERM_ROOT}/include")
  unset(_vterm_lib)
elseif(CMAKE_CROSSCOMPILING)
  # The host's pkg-config would hand over the host's library.
  message(FATAL_ERROR "cross-building needs SEROVIK_VTERM_ROOT: a libvterm built for the target (scripts/windows.sh makes one)")
else()
  find_package(PkgConfig REQUIRED)
  # 0.1.4 is Debian 12's, the one the terminal is written and tested against.
  pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET GLOBAL vterm>=0.1.4)
  add_library(Vterm::vterm ALIAS PkgConfig::VTERM)
endif()
