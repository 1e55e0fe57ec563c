#!/usr/bin/env bash
# Builds the benchmarks in Release (no sanitizers, no UI, no tests) and runs every bench program.
# With program names as arguments only those run; ZT_BENCH_ARGS is passed to each program run, e.g.
#   ZT_BENCH_ARGS="--size-mib 256 --runs 1" scripts/bench.sh transfer_bench
# limit_bench compares with rsync, which is installed here when missing (install-deps.sh --bench-only),
# and ends with one table of every speed goal (ratio, goal, met or not), repeated at the very end.
# The cost as the work grows (batch trees of 2k, 20k and 200k files and a 1 GiB file; long, and
# several GiB of disk) runs only when asked for, with the tree sizes as an optional argument:
#   scripts/bench.sh --scale [2000,20000,200000]
# The window benchmarks (UI_BENCHES) fill real windows: they are built in a second folder with the
# UI on (ZT_BENCH_UI_BUILD_DIR, default build-bench-ui), after the others have run, and run offscreen.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --scale ]; then
  sizes=${2:-2000,20000,200000}
  export ZT_BENCH_ARGS="--only scale --scale $sizes ${ZT_BENCH_ARGS:-}"
  set -- limit_bench
fi
wants_limit=1
if [ $# -gt 0 ]; then
  wants_limit=0
  for w in "$@"; do [ "$w" = limit_bench ] && wants_limit=1; done
fi
if [ $wants_limit = 1 ] && ! command -v rsync >/dev/null 2>&1; then
  bash scripts/install-deps.sh --bench-only || echo "bench: rsync could not be installed; limit_bench runs without it"
fi
BUILD=${ZT_BENCH_BUILD_DIR:-build-bench}
UI_BENCHES="file_list_bench view_bench"
JOBS=${ZT_JOBS:-$(nproc)}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZT_SANITIZE=OFF -DZT_BUILD_UI=OFF \
  -DZT_BUILD_TESTS=OFF -DZT_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS"
# limit_bench leaves its table of the speed goals here; it is shown again after every benchmark ran.
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
export ZT_BENCH_SUMMARY_FILE=$summary
status=0
for exe in "$BUILD"/bench/*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  name=$(basename "$exe")
  case " $UI_BENCHES " in *" $name "*) continue ;; esac
  if [ $# -gt 0 ]; then
    wanted=0
    for w in "$@"; do [ "$w" = "$name" ] && wanted=1; done
    [ $wanted = 1 ] || continue
  fi
  echo "=== $name"
  # shellcheck disable=SC2086
  if ! "$exe" ${ZT_BENCH_ARGS:-}; then
    echo "=== $name failed"
    status=1
  fi
done

# ---- the window benchmarks (their own build folder, with the UI)
ui_wanted=""
for name in $UI_BENCHES; do
  if [ $# -gt 0 ]; then
    wanted=0
    for w in "$@"; do [ "$w" = "$name" ] && wanted=1; done
    [ $wanted = 1 ] || continue
  fi
  ui_wanted="$ui_wanted $name"
done
if [ -n "$ui_wanted" ]; then
  UI_BUILD=${ZT_BENCH_UI_BUILD_DIR:-build-bench-ui}
  cmake -S . -B "$UI_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZT_SANITIZE=OFF -DZT_BUILD_UI=ON \
    -DZT_BUILD_TESTS=OFF -DZT_BUILD_BENCH=ON >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$UI_BUILD" -j "$JOBS" --target $ui_wanted
  ui_runtime=$(mktemp -d)
  for name in $ui_wanted; do
    echo "=== $name (window)"
    # shellcheck disable=SC2086
    if ! QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$ui_runtime" "$UI_BUILD/bench/$name" ${ZT_BENCH_ARGS:-}; then
      echo "=== $name failed"
      status=1
    fi
  done
  rm -rf "$ui_runtime"
fi
if [ -s "$summary" ]; then
  echo "=== limit_bench: the speed goals"
  cat "$summary"
fi
exit $status
