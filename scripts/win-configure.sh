#!/usr/bin/env bash
# Configures a Windows build folder: cross-built with mingw-w64
# (cmake/mingw-w64-x86_64.cmake) against the libraries scripts/win-deps.sh
# builds (once, into its cache).
#   scripts/win-configure.sh BUILD_DIR [cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir="$1"
shift
deps="$(scripts/win-deps.sh | tail -n 1)"
# A build made against another set of libraries (their key changed) starts
# afresh: its cached library paths would still name the old ones.
if [ -f "$dir/CMakeCache.txt" ] &&
   ! grep -qxF "OV_WIN_DEPS:UNINITIALIZED=$deps" "$dir/CMakeCache.txt" &&
   ! grep -qxF "OV_WIN_DEPS:PATH=$deps" "$dir/CMakeCache.txt"; then
  rm -rf "$dir"
fi
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DOV_WIN_DEPS="$deps" "$@" >/dev/null
