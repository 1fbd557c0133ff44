#!/usr/bin/env bash
# Builds the program and the host benchmark, then runs it on a virtual display.
#   bash bench/host/run.sh [seek-reads]
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset default >/dev/null
cmake --build --preset default --target parlova host_bench
exec xvfb-run -a -s "-screen 0 1280x1024x24" build/default/bench/host/host_bench "${1:-64}"
