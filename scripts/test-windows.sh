#!/usr/bin/env bash
# The Windows build: every module cross-compiled with mingw-w64 over the Windows builds of SQLite,
# libsodium and brotli (scripts/cross-libs.sh, cached outside the clone), and the program with its
# WebView2 window when the WebView2 SDK can be had (scripts/webview2-sdk.sh, also outside the
# clone). Its tests run under wine on a virtual display, since the window's tests open windows.
#   bash scripts/test-windows.sh [ctest arguments, e.g. -R update --repeat until-fail:10]
set -euo pipefail
cd "$(dirname "$0")/.."
export WINEDEBUG=-all
# The installer's tests make Start-menu entries: wine must not copy them into this desktop's menu.
export WINEDLLOVERRIDES="winemenubuilder.exe=d"
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wine}"

if [ "${1:-}" = "--on-display" ]; then
  # Wine closes its desktop a moment after the last program on it ends, and a program started in
  # that moment gets no window; one program that holds the desktop for the whole run keeps it open.
  # It says "desktop ready" once the desktop takes windows.
  holder_in=$(mktemp -u) holder_out=$(mktemp)
  mkfifo "$holder_in"
  /usr/lib/wine/wine64 build/windows/support/parlova_desktop_holder.exe <"$holder_in" >"$holder_out" 2>&1 &
  holder=$!
  exec 3>"$holder_in"
  rm -f "$holder_in"
  until grep -q "desktop ready" "$holder_out"; do
    kill -0 $holder 2>/dev/null || { cat "$holder_out"; echo "test-windows: wine's desktop did not open"; exit 1; }
    sleep 0.1
  done
  shift
  status=0
  ctest --preset windows "$@" || status=$?
  exec 3>&-
  wait $holder || true
  rm -f "$holder_out"
  exit $status
fi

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
    exec unshare -n bash "$0" --tests "$@"
  elif unshare -rn true 2>/dev/null; then
    exec unshare -rn bash "$0" --tests "$@"
  fi
  echo "test-windows: no network namespace; the stand-ins share this machine's loopback"
  exec bash "$0" --tests "$@"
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
# A fresh prefix takes a while to set up; doing it once here keeps it out of the tests' time. Its
# processes end before the tests start, so the tests' desktop is a new one on their display.
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
/usr/lib/wine/wineserver -w
# The installer's passive mode shows its progress window, and the window's tests open windows:
# a virtual display takes them.
shift
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --on-display "$@"

