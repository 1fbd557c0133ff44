#!/usr/bin/env bash
# The whole Windows program under wine, with the stand-in WebView2 loader beside it:
#   1. on the display (xvfb-run gives one), its window "Parlova" appears; a screenshot of the screen
#      goes to <out>/parlova-window.png;
#   2. on a machine without the WebView2 runtime (the stand-in told so) and without a display, the
#      program says why in its log and on standard error and exits with code 101;
#   3. so it does when WebView2Loader.dll is missing from its folder.
# Usage: program_window.sh <wine64> <parlova.exe> <stand-in WebView2Loader.dll> <out folder>
set -euo pipefail
wine=$1 exe=$2 standin=$3 out=$4
rm -rf "$out"
mkdir -p "$out/bin"
cp "$exe" "$out/bin/parlova.exe"
cp "$standin" "$out/bin/WebView2Loader.dll"
fail() { echo "program_window: $*" >&2; exit 1; }

# run_headless <file> <exe> [NAME=value...]: runs <exe> without a display and with those variables,
# its output into <file>, and sets `status`. On a loaded 2-core machine a start once ended with code 1
# and no output at all, where the program always says why it stops: such a start is tried once more,
# with wine's error channel on, so that a second one shows its cause.
run_headless() {
  local file=$1 exe_run=$2
  shift 2
  status=0
  env -u DISPLAY "$@" "$wine" "$exe_run" >"$file" 2>&1 || status=$?
  if [ "$status" -eq 1 ] && [ ! -s "$file" ]; then
    echo "program_window: wine ended the start with code 1 and no output; starting it again"
    status=0
    env -u DISPLAY WINEDEBUG=err+all "$@" "$wine" "$exe_run" >"$file" 2>&1 || status=$?
  fi
  cat "$file"
}

if [ -n "${DISPLAY:-}" ]; then
  "$wine" "$out/bin/parlova.exe" >"$out/run.txt" 2>&1 &
  pid=$!
  trap 'kill "$pid" 2>/dev/null || true' EXIT
  # The window's title on the display is the marker; the bound is only for a program that hangs.
  deadline=$((SECONDS + 120))
  until xwininfo -root -tree 2>/dev/null | grep -q '"Parlova"'; do
    kill -0 "$pid" 2>/dev/null || { cat "$out/run.txt" >&2; fail "the program ended before its window appeared"; }
    [ $SECONDS -lt $deadline ] || { cat "$out/run.txt" >&2; fail "no window \"Parlova\" appeared"; }
    sleep 0.2
  done
  xwininfo -root -tree | grep '"Parlova"' | tee "$out/window.txt"
  import -window root "$out/parlova-window.png"
  [ -s "$out/parlova-window.png" ] || fail "no screenshot was written"
  echo "program_window: screenshot $out/parlova-window.png"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  trap - EXIT
else
  echo "program_window: no display; the window is not looked at"
fi

# No runtime: no display either, so the message box cannot wait for a click.
run_headless "$out/absent.txt" "$out/bin/parlova.exe" PARLOVA_WEBVIEW2_STANDIN=absent
[ "$status" -eq 101 ] || fail "without a runtime the program exited with $status, not 101"
grep -q "error while running Parlova: no WebView2 runtime is installed" "$out/absent.txt" ||
  fail "without a runtime the program did not say so on standard error"
# The log file is opened by the setup hook, which never runs here: the log line goes to standard error.
grep -q "ERROR parlova_host\] no WebView2 runtime is installed (" "$out/absent.txt" ||
  fail "without a runtime the log did not say so"
echo "program_window: without a runtime: exit code 101, the error line and the log line"

# No loader beside the program: the same stop, the log naming the missing loader.
mkdir -p "$out/alone"
cp "$exe" "$out/alone/parlova.exe"
run_headless "$out/alone.txt" "$out/alone/parlova.exe"
[ "$status" -eq 101 ] || fail "without a loader the program exited with $status, not 101"
grep -q "no WebView2 runtime is installed (the WebView2 loader .*WebView2Loader.dll could not be loaded" "$out/alone.txt" ||
  fail "without a loader the log did not name it"
echo "program_window: without a loader: exit code 101 and the log line"
