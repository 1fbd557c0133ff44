#!/usr/bin/env bash
# The Windows build made here: the Windows platform files with the portable modules, cross-compiled
# with mingw-w64 and tested under wine (headless: no display needed).
set -euo pipefail
cd "$(dirname "$0")/.."
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wine}"
cmake --preset windows >/dev/null
cmake --build --preset windows
# A fresh prefix takes a while to set up; doing it once here keeps it out of the tests' time.
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
ctest --preset windows
