# SPDX-License-Identifier: MIT
# libvterm, the terminal state behind the display's terminal mode, as the
# target Vterm::vterm.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET GLOBAL vterm)
if(NOT TARGET Vterm::vterm)
  add_library(Vterm::vterm ALIAS PkgConfig::VTERM)
endif()
