#!/usr/bin/env bash
# Builds the program (which builds the UI), then times opening and playing long videos in the
# program's window and in Chromium, each beside a minimal page.
#   bash bench/watch/open.sh [line counts=200,2000,20000] [seconds of playing=5] [engines=webkit,chromium]
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset default >/dev/null
cmake --build --preset default --target parlova
exec node bench/watch/open_bench.mjs "$@"
