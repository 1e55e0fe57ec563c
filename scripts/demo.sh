#!/usr/bin/env bash
# Builds everything (Release, build-demo/), starts ztserver with its demo data on loopback, walks
# through the client against it with ztcli (sign-in, listing, upload, download, lock and unlock),
# then starts the desktop client ZtClient signed in as demo with its main window up. With a display
# the client stays up until you exit it; without one it runs under xvfb-run and screenshots are
# saved under build-demo/screenshots/.
# The server's data and the client's settings stay under build-demo/ (your home is not touched).
#   ZT_DEMO_NO_CLIENT=1   stop after the ztcli walk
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

# The desktop client, signed in as demo through the browser's route: the server was set beforehand
# ("ztcli server" below), so the page's URL carries only the "-u" identity token. A URL that named
# another server, or another user than the remembered one, would make the client ask first.
desktop_client() {
  local client="$BUILD/src/ZtClient"
  if [ -n "${ZT_DEMO_NO_CLIENT:-}" ] || [ ! -x "$client" ]; then
    echo "(the desktop client is not started${ZT_DEMO_NO_CLIENT:+: ZT_DEMO_NO_CLIENT is set})"
    return 0
  fi
  say "Starting the desktop client ZtClient, signed in as demo"
  local token
  # The QR sign-in as a phone does it: open the page, approve its link with demo/demo, collect the token.
  token="$(python3 - "http://127.0.0.1:$PORT" <<'PY'
import html, re, sys, urllib.parse, urllib.request
base = sys.argv[1]
page = urllib.request.urlopen(base + "/QRLogin?opr=page", timeout=10).read().decode()
link = html.unescape(re.search(r'<code id="link">([^<]*)</code>', page).group(1))
poll = re.search(r"var poll='([0-9a-f]+)'", page).group(1)
form = urllib.parse.urlencode({"name": "demo", "ps": "demo"}).encode()
urllib.request.urlopen(base + link[link.index("/QRLogin"):], data=form, timeout=10).read()
print(urllib.request.urlopen(base + "/QRLogin?opr=poll&p=" + poll, timeout=10).read().decode())
PY
)"
  "$CLI" server 127.0.0.1 "$PORT" >/dev/null
  local url="ZtClient://-u%20$token"
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "The main window is up; end the client with its Exit button (the server stops afterwards)."
    "$client" "$url"
    return 0
  fi
  local shots="$BUILD/screenshots"
  mkdir -p "$shots"
  echo "No display: running under xvfb-run; screenshots go to $shots"
  ZT_CLIENT="$client" ZT_URL="$url" ZT_SHOTS="$shots" ZT_LOG="$BUILD/ztclient.log" \
    xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
      QT_LOGGING_RULES="zt.app.info=true" "$ZT_CLIENT" "$ZT_URL" >"$ZT_LOG" 2>&1 &
      pid=$!
      for _ in $(seq 1 150); do
        grep -q "open work area" "$ZT_LOG" 2>/dev/null && break
        sleep 0.2
      done
      sleep 2
      import -window root "$ZT_SHOTS/main_window.png" && echo "saved $ZT_SHOTS/main_window.png"
      kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
      grep -q "session started true" "$ZT_LOG" && echo "ZtClient signed in as demo (log: $ZT_LOG)"
    ' || echo "the desktop client could not run under xvfb-run"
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
  desktop_client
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

desktop_client

say "Demo finished"
if [ -n "${ZT_DEMO_KEEP:-}" ]; then
  echo "ztserver keeps running on 127.0.0.1:$PORT (pid $SERVER_PID)"
fi
