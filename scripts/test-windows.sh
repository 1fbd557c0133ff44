#!/usr/bin/env bash
# The Windows build made here: the Windows platform files with the portable modules, cross-compiled
# with mingw-w64 and tested under wine. The window's tests open real windows, so the tests run
# under a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wine}"
# The WebView2 SDK from NuGet (outside the clone); without it everything else is still built.
sdk=""
if sdk_out=$(bash scripts/webview2-sdk.sh 2>/tmp/parlova-webview2-sdk.$$); then
  sdk="$sdk_out"
else
  echo "test-windows: the Windows window is not built: $(cat /tmp/parlova-webview2-sdk.$$)"
fi
rm -f /tmp/parlova-webview2-sdk.$$
cmake --preset windows -DPARLOVA_WEBVIEW2_SDK="$sdk" >/dev/null
cmake --build --preset windows
# A fresh prefix takes a while to set up; doing it once here keeps it out of the tests' time.
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset windows
