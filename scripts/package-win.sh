#!/usr/bin/env bash
# Builds the Windows installer of the shipped configuration (Release, https
# API), cross-built with mingw-w64 against the libraries scripts/win-deps.sh
# builds (once, into its cache), into
#   build-win-package/omvex-invoice-print-<version>-setup.exe
# Extra arguments go to cmake's configure step (e.g. -DOV_APP_VERSION=26.7.1).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
deps="$(scripts/win-deps.sh | tail -n 1)"
# A build made against another set of libraries (their key changed) starts
# afresh: its cached library paths would still name the old ones.
if [ -f build-win-package/CMakeCache.txt ] &&
   ! grep -qxF "OV_WIN_DEPS:PATH=$deps" build-win-package/CMakeCache.txt &&
   ! grep -qxF "OV_WIN_DEPS:UNINITIALIZED=$deps" build-win-package/CMakeCache.txt; then
  rm -rf build-win-package
fi
cmake -S . -B build-win-package -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DOV_WIN_DEPS="$deps" \
      -DCMAKE_BUILD_TYPE=Release -DOV_BUILD_TESTS=OFF "$@" >/dev/null
if ! cmake --build build-win-package --target help | grep -q '^\.\.\. installer$'; then
  echo "package-win: this build has no Windows program (invoice-print.exe) to install yet" >&2
  exit 1
fi
cmake --build build-win-package -j"${OV_JOBS:-$(nproc)}" --target installer
ls -1 build-win-package/*-setup.exe
