#!/usr/bin/env bash
# Pipeline benchmark: builds the test configuration into build-tests/ (the
# same configure and build steps as scripts/test.sh, no tests run), then
# drives import, sheets, merged PDF and spreadsheet through the UI of the real
# app (WebKitGTK under Xvfb) and of Chromium, and prints a table.
#
#   scripts/bench.sh [invoices=100] [runs=3]
#
# BENCH_NO_BUILD=1 skips the build (uses build-tests/ as it is);
# BENCH_ENGINES=webkit or =chromium measures one engine only.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${BENCH_NO_BUILD:-}" != "1" ]; then
  scripts/setup.sh
  cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=Debug -DOV_TEST_BUILD=ON \
        -DOV_API_BASE_URL=http://127.0.0.1:18731
  cmake --build build-tests -j"$(nproc)" --target invoice-print
fi
exec node bench/pipeline.bench.mjs "$@"
