#!/usr/bin/env bash
# Builds the UI, then measures the watch page's frame cost in Chromium with a 2,000-line transcript.
#   bash bench/watch/run.sh [lines] [seconds per phase]
set -euo pipefail
cd "$(dirname "$0")/../.."
(cd ui && npx svelte-kit sync && npx vite build --logLevel warn)
exec node bench/watch/frame_bench.mjs "${1:-2000}" "${2:-8}"
