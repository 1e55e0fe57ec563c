#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time (seconds, default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found; skipped"
  exit 0
fi
BUILD=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZT_BUILD_FUZZ=ON -DZT_BUILD_UI=OFF -DZT_BUILD_TESTS=OFF >/dev/null
shopt -s nullglob
targets=()
for src in fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets"
  exit 0
fi
cmake --build "$BUILD" -j "$(nproc)" --target "${targets[@]}"
for src in fuzz/*.cpp; do
  name=$(basename "$src" .cpp)
  # ZT_FUZZ_SKIP: space-separated targets left out of this run (built all the same).
  case " ${ZT_FUZZ_SKIP:-} " in *" $name "*) echo "fuzz: $name skipped (ZT_FUZZ_SKIP)"; continue ;; esac
  corpus="$BUILD/corpus/$name"
  mkdir -p "$corpus"
  seeds="fuzz/corpus/$name"
  args=("$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  echo "fuzz: $name for ${SECONDS_EACH}s"
  "$BUILD/fuzz/$name" -max_total_time="$SECONDS_EACH" -timeout=30 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=0 "${args[@]}" 2>&1 | tail -n 3
done
