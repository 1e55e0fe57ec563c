#!/usr/bin/env bash
# Builds the Debian packages (scripts/package.sh), installs them on this machine as root and checks
# what a desktop and systemd will read: the desktop entry, the AppStream metadata, the service unit,
# the ztclient:// handler as a fresh user sees it, the manual pages, and that the installed programs
# start without a display. Any failure ends the script with a non-zero status. The packages are
# purged again at the end (ZT_PKG_KEEP=1 keeps them).
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
OUT=${ZT_PKG_DIR:-build-pkg}
start=$(date +%s)

bash scripts/package.sh
built=$(date +%s)

fail=0
check() {  # check WHAT COMMAND...: runs the command, reports and remembers a failure
  local what=$1
  shift
  if "$@"; then echo "package-check: ok: $what"; else echo "package-check: FAILED: $what" >&2; fail=1; fi
}

cleanup() {
  if [ "${ZT_PKG_KEEP:-0}" != "1" ]; then
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q -o DPkg::Lock::Timeout=600 ztclient ztserver \
      >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT

# Dependencies come from the machine's packages (the build's own); recommended extras are not needed
# for these checks.
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall --no-install-recommends \
  -o DPkg::Lock::Timeout=600 "$(cd "$OUT" && pwd)"/ztclient_*.deb "$(cd "$OUT" && pwd)"/ztserver_*.deb

# libcurl and libsecret are opened at run time, so the library scan cannot find them: the package names them.
depends=$(dpkg-query -W -f='${Depends}' ztclient)
for lib in libcurl4 libsecret-1-0; do
  check "ztclient depends on $lib" sh -c "echo '$depends' | tr ',' '\n' | grep -q '^ *$lib\b'"
done
check "desktop entry" desktop-file-validate /usr/share/applications/ztclient.desktop
check "AppStream metadata" appstreamcli validate --no-net /usr/share/metainfo/io.github.ztclient.ZtClient.metainfo.xml
unit=$(dpkg -L ztserver | grep '/ztserver\.service$')
check "service unit" systemd-analyze verify "$unit"
check "service user" getent passwd ztserver

for size in 16 32 48 64 128 256; do
  check "icon ${size}x${size}" test -s /usr/share/icons/hicolor/${size}x${size}/apps/ztclient.png
done
check "scalable icon" test -s /usr/share/icons/hicolor/scalable/apps/ztclient.svg
for page in ztclient ztcli ztserver; do
  check "manual page $page" test -s /usr/share/man/man1/$page.1.gz
done
check "bash completion" test -s /usr/share/bash-completion/completions/ztserver

# A new user who never ran "xdg-mime default" gets the installed entry as the link handler.
fresh=$(mktemp -d)
handler=$(env -i HOME="$fresh" PATH=/usr/local/bin:/usr/bin:/bin xdg-mime query default x-scheme-handler/ztclient || true)
rm -rf "$fresh"
check "ztclient:// handler is ztclient.desktop (got '$handler')" test "$handler" = "ztclient.desktop"

# The installed programs answer without a display.
version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ztclient --version || true)
check "ztclient --version (got '$version')" test "${version#ztclient }" != "$version"
check "ztclient --help" sh -c 'env -u DISPLAY -u WAYLAND_DISPLAY ztclient --help | grep -q "^usage: ztclient"'
check "ztcli --version" sh -c 'ztcli --version | grep -q "^ztcli "'
check "ztserver --help" sh -c 'ztserver --help | grep -q "^usage: ztserver"'

end=$(date +%s)
echo "package-check: packages built in $((built - start)) s, installed and checked in $((end - built)) s"
exit $fail
