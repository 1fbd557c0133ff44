#!/usr/bin/env bash
# The Windows build made here: the Windows platform files with the portable modules, cross-compiled
# with mingw-w64 and tested under wine (headless: no display needed).
set -euo pipefail
cd "$(dirname "$0")/.."
export WINEDEBUG=-all
# The installer's tests make Start-menu entries: wine must not copy them into this desktop's menu.
export WINEDLLOVERRIDES="winemenubuilder.exe=d"
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wine}"
cmake --preset windows >/dev/null
cmake --build --preset windows
# A fresh prefix takes a while to set up; doing it once here keeps it out of the tests' time.
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
# The installer's passive mode shows its progress window: a virtual display takes it.
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset windows
