#!/usr/bin/env bash
# Builds the Windows host's tests with mingw-w64 (libraries from
# scripts/win-deps.sh) into build-win-tests/ and runs them under Wine through
# CTest, in a Wine prefix and HOME of their own that are removed afterwards.
# Where Wine cannot run 64-bit Windows programs the tests are skipped, and
# this says so and why: skipped tests are never counted as passed.
# Arguments go to ctest (e.g. -R RequestLayer).
set -euo pipefail
cd "$(dirname "$0")/.."

say() { printf 'windows tests: %s\n' "$*"; }

deps="$(scripts/win-deps.sh | tail -n 1)"
# A build made against another set of libraries (their key changed) starts
# afresh: its cached library paths would still name the old ones.
if [ -f build-win-tests/CMakeCache.txt ] &&
   ! grep -qxF "OV_WIN_DEPS:UNINITIALIZED=$deps" build-win-tests/CMakeCache.txt &&
   ! grep -qxF "OV_WIN_DEPS:PATH=$deps" build-win-tests/CMakeCache.txt; then
  rm -rf build-win-tests
fi
cmake -S . -B build-win-tests -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DOV_WIN_DEPS="$deps" \
      -DCMAKE_BUILD_TYPE=Debug -DOV_TEST_BUILD=ON -DOV_API_BASE_URL=http://127.0.0.1:18731 \
      -DCMAKE_CROSSCOMPILING_EMULATOR=wine >/dev/null
cmake --build build-win-tests -j"${OV_JOBS:-$(nproc)}"

if ! command -v wine >/dev/null; then
  say "SKIPPED: wine is not installed (scripts/setup.sh installs it)"
  exit 0
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/ov-wine.XXXXXX")"
export WINEPREFIX="$work/prefix" HOME="$work/home" WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko: their install prompts would wait for a click.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME" "$WINEPREFIX"
xvfb_pid=""
cleanup() {
  # Every Wine process of this prefix ends before the prefix goes.
  wineserver -k 2>/dev/null || true
  timeout 120 wineserver -w 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The program's own tests answer its message boxes, which need a display:
# an X server of this run's own (Xvfb picks a free display and names it),
# started before the Wine prefix is made: Wine's desktop process, which
# every later program draws through, takes the display it is started with.
if command -v Xvfb >/dev/null; then
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 </dev/null &
  xvfb_pid=$!
  for _ in $(seq 1 600); do [ -s "$work/display" ] && break; sleep 0.1; done
  if [ -s "$work/display" ]; then
    export DISPLAY=":$(head -n 1 "$work/display")"
  else
    say "Xvfb did not start: the program's tests are skipped"
  fi
else
  say "Xvfb is not installed: the program's tests are skipped"
fi

# One wineserver for the whole run, started first: a Wine program started
# just while an idle server shuts itself down fails at once, without a word
# (seen here as a test list that came back empty). The prefix is made once
# before any test runs (tests starting Wine at once would race to make it);
# the services that this starts live as long as the server, so their output
# goes to a file, never to a pipe that someone waits on.
wineserver -p >"$work/wineserver.log" 2>&1 </dev/null
if ! timeout 600 wineboot -i >"$work/wineboot.log" 2>&1 </dev/null; then
  say "SKIPPED: Wine cannot make a prefix here:"
  sed 's/^/  /' "$work/wineboot.log" | tail -n 20
  exit 0
fi
probe="build-win-tests/tests/win/base64_test.exe"
if ! timeout 300 wine "$probe" --gtest_list_tests >"$work/probe.log" 2>&1 </dev/null ||
   ! grep -q '^Base64' "$work/probe.log"; then
  say "SKIPPED: Wine cannot run 64-bit Windows programs on this host:"
  sed 's/^/  /' "$work/probe.log" | tail -n 20
  exit 0
fi

say "running under $(wine --version)"
# A new prefix has no WebView2 runtime: the runtime check must find none.
export OV_EXPECT_NO_WEBVIEW2_RUNTIME=1
cd build-win-tests
# One test at a time: a folder-walk test of the bundle reader failed once when run
# beside the others under a loaded machine and passed alone; until that is
# understood the Windows tests take turns (about a minute on many cores).
ctest --output-on-failure -j"${OV_TEST_JOBS:-1}" "$@"
