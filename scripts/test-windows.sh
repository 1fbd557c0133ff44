#!/usr/bin/env bash
# The Windows build: every module cross-compiled with mingw-w64 over the Windows builds of SQLite,
# libsodium and brotli (scripts/cross-libs.sh, cached outside the clone), and the program with its
# WebView2 window when the WebView2 SDK can be had (scripts/webview2-sdk.sh, also outside the
# clone). Its tests run under wine on a virtual display, since the window's tests open windows.
set -euo pipefail
cd "$(dirname "$0")/.."
export WINEDEBUG=-all
# The installer's tests make Start-menu entries: wine must not copy them into this desktop's menu.
export WINEDLLOVERRIDES="winemenubuilder.exe=d"
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wine}"

if [ "${1:-}" != "--tests" ]; then
  started=$(date +%s)
  prefix=$(bash scripts/cross-libs.sh)
  echo "test-windows: the Windows libraries took $(( $(date +%s) - started )) s ($prefix)"
  # The WebView2 SDK from NuGet; without it everything else is still built.
  sdk=""
  if sdk_out=$(bash scripts/webview2-sdk.sh 2>/tmp/parlova-webview2-sdk.$$); then
    sdk="$sdk_out"
  else
    echo "test-windows: the Windows window is not built: $(cat /tmp/parlova-webview2-sdk.$$)"
  fi
  rm -f /tmp/parlova-webview2-sdk.$$
  cmake --preset windows -DPARLOVA_CROSS_PREFIX="$prefix" -DPARLOVA_WEBVIEW2_SDK="$sdk" >/dev/null
  cmake --build --preset windows
  # The tests get a network of their own where the system allows it, so the AnkiConnect stand-in's
  # fixed port is this run's alone; wineserver makes the sockets, so it starts in there too.
  if unshare -n true 2>/dev/null; then
    exec unshare -n bash "$0" --tests
  elif unshare -rn true 2>/dev/null; then
    exec unshare -rn bash "$0" --tests
  fi
  echo "test-windows: no network namespace; the stand-ins share this machine's loopback"
  exec bash "$0" --tests
fi

ip link set lo up 2>/dev/null || true
/usr/lib/wine/wineserver -k 2>/dev/null || true
# The Linux programs the tests talk to, started on request (tests/support/peer_helper.py).
peers_out=$(mktemp)
python3 tests/support/peer_helper.py >"$peers_out" &
helper=$!
trap 'kill $helper 2>/dev/null; rm -f "$peers_out"' EXIT
until [ -s "$peers_out" ]; do
  kill -0 $helper 2>/dev/null || { echo "test-windows: the peer helper did not start"; exit 1; }
  sleep 0.1
done
export PARLOVA_PEERS="127.0.0.1:$(head -1 "$peers_out")"
# A fresh prefix takes a while to set up; doing it once here keeps it out of the tests' time.
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
# The installer's passive mode shows its progress window, and the window's tests open windows:
# a virtual display takes them.
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset windows
