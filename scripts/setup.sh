#!/usr/bin/env bash
# Installs everything the build, the tool and the tests need on a fresh Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

pkgs=(
  build-essential cmake pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libzip-dev
  libgtest-dev googletest libcpp-httplib-dev
  libqpdf-dev libpng-dev libjpeg-dev libexif-dev libpoppler-glib-dev poppler-data libxml2-dev
  libpango1.0-dev libcairo2-dev
  dpkg-dev lintian desktop-file-utils appstream librsvg2-bin shared-mime-info  # the package and its checks
  libopencv-imgproc-dev libtesseract-dev tesseract-ocr-chi-sim tesseract-ocr-eng tesseract-ocr-osd
  xvfb xauth x11-utils webkit2gtk-driver dbus-x11 xdg-utils
  chromium poppler-utils imagemagick openssl
  fonts-noto-cjk
  libsqlite3-dev
  libxlsxwriter-dev python3-openpyxl  # the spreadsheet written by the host; read back by its tests
  python3-gi dbus-daemon  # the tests' file manager on a private session bus
  # The Windows build (scripts/win-deps.sh, scripts/win-test.sh): mingw-w64
  # with posix threads, zlib for it, the autotools one source package needs,
  # tclsh that SQLite's one-file source is generated with,
  # Wine to run the tests, NSIS for the installer.
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
  autoconf automake libtool autopoint tcl
  wine wine64 nsis
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ ! -d frontend/node_modules ] || [ frontend/package-lock.json -nt frontend/node_modules/.package-lock.json ]; then
  (cd frontend && npm ci --no-audit --no-fund)
fi
