#!/usr/bin/env bash
# Builds the Windows installer of the shipped configuration (Release, https
# API), cross-built with mingw-w64 (scripts/win-configure.sh), into
#   build-win-package/omvex-invoice-print-<version>-setup.exe
# Extra arguments go to cmake's configure step (e.g. -DOV_APP_VERSION=26.7.1).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/win-configure.sh build-win-package -DCMAKE_BUILD_TYPE=Release -DOV_BUILD_TESTS=OFF "$@"
cmake --build build-win-package -j"${OV_JOBS:-$(nproc)}" --target installer
ls -1 build-win-package/*-setup.exe
