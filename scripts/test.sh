#!/usr/bin/env bash
# Builds the test configuration into build-tests/ and runs every test:
# C++ unit and loopback tests, page unit and browser tests, and end-to-end
# runs of the real binary under Xvfb; then the Windows host's tests,
# cross-built and run under Wine (scripts/win-test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=Debug -DOV_TEST_BUILD=ON \
      -DOV_API_BASE_URL=http://127.0.0.1:18731
cmake --build build-tests -j"$(nproc)"
(cd build-tests && ctest --output-on-failure "$@")
scripts/win-test.sh
