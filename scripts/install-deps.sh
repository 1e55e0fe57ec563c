#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent; works as root or through sudo.
#   --bench   also (or, with --bench-only, only) what the benchmarks compare with: rsync, for
#             bench/limit_bench, and gnuplot for its latency plot. Builds and tests never need them.
set -euo pipefail
BENCH=0
ONLY_BENCH=0
for a in "$@"; do
  case "$a" in
    --bench) BENCH=1 ;;
    --bench-only) BENCH=1; ONLY_BENCH=1 ;;
    *) echo "usage: $0 [--bench | --bench-only]" >&2; exit 2 ;;
  esac
done
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
PKGS=(
  build-essential cmake ninja-build pkg-config git
  libssl-dev openssl libcurl4-openssl-dev libpugixml-dev libzip-dev zlib1g-dev libsqlite3-dev
  qt6-base-dev qt6-svg-dev libgl-dev
  qt6-webengine-dev
  xvfb xauth fonts-wqy-zenhei imagemagick
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  python3 python3-aiosmtpd
  xdg-utils ccache
  libpoppler-qt6-dev libgmime-3.0-dev libcups2-dev libglib2.0-dev
  libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui libreoffice-draw-nogui python3-uno
  libxcb1-dev
  libsane-dev libsane1 sane-utils libv4l-dev libjpeg-dev
  dpkg-dev
  lintian
  desktop-file-utils
  appstream
  systemd
  man-db
  help2man
  librsvg2-bin
  xdotool
  openbox
  x11-utils
  ghostscript
  libchm-dev
  fp-utils
  qt6-image-formats-plugins
  libreoffice-math-nogui
  libsecret-1-dev
  gnome-keyring
  dbus
  libsecret-tools
  libqrencode-dev
  zbar-tools
)
BENCH_PKGS=(
  rsync
  gnuplot-nox
)
if [ $ONLY_BENCH = 1 ]; then PKGS=(); fi
if [ $BENCH = 1 ]; then PKGS+=("${BENCH_PKGS[@]}"); fi
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
