#!/usr/bin/env bash
# Builds everything (Release, build-demo/), starts ztserver with its demo data on loopback and walks
# through the client against it with ztcli: sign-in, listing, upload, download, lock and unlock.
# The server's data and the client's settings stay under build-demo/ (your home is not touched).
#   ZT_DEMO_PORT=N   listen on port N instead of a free one
#   ZT_DEMO_KEEP=1   leave the server running at the end (stop it with: kill <pid>)
#   ZT_DEMO_BUILD_DIR=DIR, ZT_DEMO_SKIP_BUILD=1   use an existing build folder as it is
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
BUILD="${ZT_DEMO_BUILD_DIR:-$ROOT/build-demo}"

say() { printf '\n== %s\n' "$*"; }

if [ -z "${ZT_DEMO_SKIP_BUILD:-}" ]; then
  say "Installing dependencies"
  bash scripts/install-deps.sh
  say "Building (Release, $BUILD)"
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZT_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" -j"$(nproc)"
fi

SERVER="$BUILD/server/ztserver"
CLI="$BUILD/src/ztcli"
DATA="$BUILD/demo-data"
mkdir -p "$DATA"

say "Starting ztserver --demo on 127.0.0.1 (data in $DATA)"
OUT="$BUILD/ztserver.out"
"$SERVER" --data "$DATA" --host 127.0.0.1 --port "${ZT_DEMO_PORT:-0}" --demo >"$OUT" 2>"$BUILD/ztserver.err" &
SERVER_PID=$!
stop_server() {
  if [ -z "${ZT_DEMO_KEEP:-}" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
    echo "ztserver stopped"
  fi
}
trap stop_server EXIT
PORT=""
for _ in $(seq 1 100); do
  PORT="$(sed -n 's/^ztserver listening on .*:\([0-9][0-9]*\).*/\1/p' "$OUT" | head -n1)"
  [ -n "$PORT" ] && break
  kill -0 "$SERVER_PID" 2>/dev/null || { cat "$BUILD/ztserver.err"; exit 1; }
  sleep 0.1
done
[ -n "$PORT" ] || { echo "ztserver did not start"; exit 1; }
echo "ztserver (pid $SERVER_PID) listening on 127.0.0.1:$PORT"
echo "Demo accounts: demo/demo (groups Engineering and Sales, own folders), admin/admin; also alice, bob"
echo "Browser: http://127.0.0.1:$PORT/QRLogin?opr=page"

if [ ! -x "$CLI" ]; then
  echo "ztcli is not built in this tree; the server keeps running only if ZT_DEMO_KEEP is set."
  exit 0
fi

# The client's settings live in a demo home under build-demo.
export HOME="$BUILD/demo-home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"

CLI_HELP="$("$CLI" help 2>&1 || true)"
has_cmd() { printf '%s\n' "$CLI_HELP" | grep -Eq "^[[:space:]]*$1( |\$)"; }
run() {
  echo "\$ ztcli $*"
  "$CLI" "$@"
}
step() {  # step NAME ARGS...: runs a ztcli command when this build has it
  local name="$1"
  if has_cmd "$name"; then run "$@"; else echo "(ztcli $name is not available in this build; skipped)"; return 0; fi
}

OWNER=2  # the demo user's own space
say "Pointing the client at the server and signing in as demo"
step server 127.0.0.1 "$PORT"
step login demo demo

say "Folders of the demo user"
FOLDERS="$(step folders "$OWNER" || true)"
echo "$FOLDERS"
FOLDER="$(printf '%s\n' "$FOLDERS" | awk -F'\t' '$2=="My Documents"{print $1; exit}')"
FOLDER="${FOLDER:-101}"

say "Files in My Documents (folder $FOLDER)"
step ls "$OWNER" "$FOLDER" || true

WORK="$BUILD/demo-work"
mkdir -p "$WORK"
LOCAL="$WORK/hello-demo.txt"
printf 'Hello from the demo walk, %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" >"$LOCAL"
say "Uploading $LOCAL"
UP="$(step upload "$OWNER" "$FOLDER" "$LOCAL" || true)"
echo "$UP"
KEY="$(printf '%s\n' "$UP" | sed -n 's/.*key=\([0-9][0-9]*\).*/\1/p' | head -n1)"
if [ -z "$KEY" ] || [ "$KEY" = "0" ]; then
  echo "upload gave no key; the walk ends here"
  exit 0
fi
step ls "$OWNER" "$FOLDER" || true

say "Downloading document $KEY"
step download "$KEY" "$WORK/downloaded.txt" || true
if [ -f "$WORK/downloaded.txt" ] && cmp -s "$LOCAL" "$WORK/downloaded.txt"; then
  echo "downloaded copy is identical to the upload"
fi

say "Checking document $KEY out (lock) and releasing it (unlock)"
step lock "$KEY" || true
step ls "$OWNER" "$FOLDER" || true
step unlock "$KEY" || true

say "Administration: a 250 MB upload, refused under the 200 MB limit, accepted once it is raised"
BIG="$WORK/big-250MB.bin"
rm -f "$BIG"
truncate -s 250M "$BIG"  # sparse: made at once
"$SERVER" admin --data "$DATA" settings reset MaxFileSizeMB >/dev/null  # the default, as on a first run
step upload "$OWNER" "$FOLDER" "$BIG" || true
echo "\$ ztserver admin --data $DATA settings set MaxFileSizeMB 300   (while the server runs)"
"$SERVER" admin --data "$DATA" settings set MaxFileSizeMB 300
step upload "$OWNER" "$FOLDER" "$BIG" || true
rm -f "$BIG"

say "Demo finished"
if [ -n "${ZT_DEMO_KEEP:-}" ]; then
  echo "ztserver keeps running on 127.0.0.1:$PORT (pid $SERVER_PID)"
fi
