#!/usr/bin/env bash
# Screenshots of every window in Chinese and English, against ztserver --demo on loopback.
#   bash scripts/shots.sh [OUT_DIR] [SUBSTRING]     (default OUT_DIR: build-shots)
# ZT_SHOTS_CHECK=1 also checks every window for clipped texts (tests/shots/clip_allow.txt lists the
# accepted ones) and fails when one is found; ZT_SHOTS_DARK=1 takes them on a dark palette.
# Uses a real X server through xvfb-run when there is one, else Qt's offscreen platform.
# ZT_SHOTS_BUILD_DIR picks the build folder (default build-test, configured as scripts/test.sh does).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
OUT="$(realpath -m "${1:-build-shots}")"
ONLY="${2:-}"
BUILD="${ZT_SHOTS_BUILD_DIR:-build-test}"
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DZT_SANITIZE=ON -DZT_BUILD_UI=ON -DZT_BUILD_TESTS=ON >/dev/null
fi
cmake --build "$BUILD" -j "${ZT_JOBS:-2}" --target zt_shots ztserver
mkdir -p "$OUT"
SCRATCH="$(mktemp -d)"
trap 'kill "$SERVER_PID" 2>/dev/null || true; rm -rf "$SCRATCH"' EXIT
"$BUILD/server/ztserver" --data "$SCRATCH/data" --host 127.0.0.1 --port 0 --demo >"$SCRATCH/server.out" 2>&1 &
SERVER_PID=$!
PORT=""
for _ in $(seq 1 100); do
  PORT="$(sed -n 's/^ztserver listening on .*:\([0-9][0-9]*\).*/\1/p' "$SCRATCH/server.out" | head -n1)"
  [ -n "$PORT" ] && break
  sleep 0.1
done
[ -n "$PORT" ] || { cat "$SCRATCH/server.out"; exit 1; }
export HOME="$SCRATCH/home" XDG_DATA_HOME="$SCRATCH/home/.local/share" XDG_CONFIG_HOME="$SCRATCH/home/.config"
export XDG_CACHE_HOME="$SCRATCH/home/.cache" XDG_RUNTIME_DIR="$SCRATCH/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0  # the embedded browser's engine trips the latter
ARGS=(--out "$OUT" --server "127.0.0.1:$PORT")
[ -n "$ONLY" ] && ARGS+=(--only "$ONLY")
[ "${ZT_SHOTS_CHECK:-0}" = "1" ] && ARGS+=(--check-clip "$ROOT/tests/shots/clip_allow.txt")
if command -v xvfb-run >/dev/null && [ -z "${ZT_SHOTS_OFFSCREEN:-}" ]; then
  xvfb-run -a -s "-screen 0 1280x1024x24" "$ROOT/$BUILD/tests/zt_shots" "${ARGS[@]}"
else
  QT_QPA_PLATFORM=offscreen "$ROOT/$BUILD/tests/zt_shots" "${ARGS[@]}"
fi
echo "screenshots in $OUT"
