#!/usr/bin/env bash
# Builds the program and the start-up benchmark, then runs it on a virtual display.
#   bash bench/startup/run.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset default >/dev/null
cmake --build --preset default --target parlova startup_bench
exec xvfb-run -a -s "-screen 0 1280x1024x24" build/default/bench/startup/startup_bench "${1:-5}"
