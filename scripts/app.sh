#!/usr/bin/env bash
# Sets up the machine, builds Parlova and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default -DPARLOVA_TESTS=OFF >/dev/null
cmake --build --preset default --target parlova
exec build/default/parlova "$@"
