#!/usr/bin/env bash
# The Windows build: every module cross-compiled with mingw-w64 over the Windows builds of SQLite,
# libsodium and brotli (scripts/cross-libs.sh, cached outside the clone), and its tests run under
# wine (headless: no display needed).
set -euo pipefail
cd "$(dirname "$0")/.."
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wine}"
started=$(date +%s)
prefix=$(bash scripts/cross-libs.sh)
echo "test-windows: Windows libraries ready in $(( $(date +%s) - started )) s ($prefix)"
cmake --preset windows -DPARLOVA_CROSS_PREFIX="$prefix" >/dev/null
cmake --build --preset windows
# A fresh prefix takes a while to set up; doing it once here keeps it out of the tests' time.
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
ctest --preset windows
