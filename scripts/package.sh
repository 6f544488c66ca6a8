#!/usr/bin/env bash
# Builds the Debian package of the shipped configuration (Release, https API)
# into build-package/omvex-invoice-print_<version>_<arch>.deb. Extra arguments
# go to cmake's configure step (e.g. -DOV_APP_VERSION=26.7.1).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# Debian's hardening flags: fortified functions, stack protector, full RELRO.
# (Full RELRO needs bind-now, which Debian's defaults leave out.)
export DEB_BUILD_MAINT_OPTIONS="hardening=+all${DEB_BUILD_MAINT_OPTIONS:+ $DEB_BUILD_MAINT_OPTIONS}"
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CFLAGS CXXFLAGS LDFLAGS
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build build-package -j"$(nproc)" --target package
ls -1 build-package/*.deb
