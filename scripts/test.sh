#!/usr/bin/env bash
# Installs the dependencies, checks the formatting, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# runs every test and the windows' clipping check, builds, installs and checks the Debian packages, then runs each fuzz target for a
# short bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/format.sh
BUILD=${ZT_TEST_BUILD_DIR:-build-test}
JOBS=${ZT_JOBS:-$(nproc)}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DZT_SANITIZE=ON -DZT_BUILD_UI=ON -DZT_BUILD_TESTS=ON
cmake --build "$BUILD" -j "$JOBS"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 600
# The clipping check: every window of the screenshot tool, in both languages, offscreen; it fails on a
# cut label, button, column header or number that tests/shots/clip_allow.txt does not list.
CLIP_START=$(date +%s)
ZT_SHOTS_OFFSCREEN=1 ZT_SHOTS_CHECK=1 ZT_SHOTS_BUILD_DIR="$BUILD" bash scripts/shots.sh "$BUILD/shots-check" \
  >"$BUILD/shots-check.log" 2>&1 || { grep -E '^(CLIPPED|FAILED)' "$BUILD/shots-check.log"; tail -n 20 "$BUILD/shots-check.log"; exit 1; }
grep -E '^clipping check' "$BUILD/shots-check.log"
echo "clipping check took $(($(date +%s) - CLIP_START)) s"
if [ "${ZT_SKIP_PACKAGE:-0}" != "1" ]; then
  bash scripts/package-check.sh
fi
if [ "${ZT_SKIP_FUZZ:-0}" != "1" ]; then
  bash scripts/fuzz.sh "${ZT_FUZZ_SECONDS:-15}"
fi
