#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (address and undefined-behaviour sanitizers) and
# runs each from its seed corpus for a bounded time. Fails on any finding; the input that caused it
# is left in build/fuzz/findings/<target>/.
#   scripts/fuzz.sh [seconds per target, default 12]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-12}"
targets=(json3 meta flags args anki_reply)

CLANG=""
for c in clang++-16 clang++; do
  if command -v "$c" >/dev/null; then CLANG="$c"; break; fi
done
[ -n "$CLANG" ] || { echo "fuzz: no clang++ found (scripts/setup.sh installs clang-16)"; exit 1; }
CC="${CLANG/clang++/clang}"

# libstdc++ 12 offers std::expected only to compilers that announce the C++20 concepts level, which
# clang 16 implements but does not yet announce.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
flags+=" -Wno-builtin-macro-redefined -Wno-macro-redefined -D__cpp_concepts=202002L"

build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CLANG" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DPARLOVA_FUZZ=ON -DPARLOVA_HOST=OFF -DPARLOVA_TESTS=ON >/dev/null
cmake --build "$build" -j4 --target "${targets[@]/#/fuzz_}"

status=0
for t in "${targets[@]}"; do
  work="$build/runs/$t"
  findings="$build/findings/$t"
  rm -rf "$work" "$findings"
  mkdir -p "$work" "$findings"
  cp tests/fuzz/corpus/"$t"/* "$work"/
  echo "fuzz: $t for ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$build/fuzz/fuzz_$t" "$work" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -artifact_prefix="$findings/" -print_final_stats=1 >"$build/runs/$t.log" 2>&1; then
    echo "fuzz: $t found a fault:"
    grep -E "ERROR|SUMMARY|runtime error|Test unit written" "$build/runs/$t.log" | head -20 || tail -30 "$build/runs/$t.log"
    status=1
  else
    grep -E "DONE" "$build/runs/$t.log" | tail -1 | sed "s/^/fuzz: $t: /"
  fi
done
exit $status
