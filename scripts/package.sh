#!/usr/bin/env bash
# Builds the Debian packages into build-pkg/: ztclient_<version>_<arch>.deb (ZtClient as ztclient,
# ztcli, desktop entry, icons, metadata, manual pages) and ztserver_<version>_<arch>.deb (the server,
# its systemd service and user). Release build with Debian's hardening flags and no sanitizers, in
# build-pkg/tree; then lintian checks both packages (any error or warning fails).
#   ZT_PKG_DIR=DIR     output folder instead of build-pkg
#   ZT_JOBS=N          parallel build jobs
#   ZT_SKIP_LINTIAN=1  leave lintian out
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=${ZT_PKG_DIR:-build-pkg}
BUILD="$OUT/tree"
JOBS=${ZT_JOBS:-$(nproc)}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)

# Fortified, stack-protected programs with full RELRO and immediate binding, as Debian builds them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CFLAGS CXXFLAGS LDFLAGS
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZT_SANITIZE=OFF -DZT_BUILD_UI=ON \
  -DZT_BUILD_TESTS=OFF -DZT_BUILD_BENCH=OFF -DZT_BUILD_FUZZ=OFF
cmake --build "$BUILD" -j "$JOBS"

rm -f "$OUT"/*.deb
(cd "$BUILD" && cpack -G DEB -B "$OUT")
rm -rf "$OUT/_CPack_Packages"
ls -l "$OUT"/*.deb

if [ "${ZT_SKIP_LINTIAN:-0}" != "1" ] && command -v lintian >/dev/null; then
  lintian --fail-on error,warning --display-info "$OUT"/*.deb
  echo "package: lintian passed"
fi
