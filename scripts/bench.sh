#!/usr/bin/env bash
# Pipeline benchmark: builds an optimised (Release) app with the test hooks
# into build-bench/ (WebDriver automation needs them), then drives import,
# sheets, merged PDF and spreadsheet through the UI of the real app (WebKitGTK
# under Xvfb) and of Chromium, and prints a table.
#
#   scripts/bench.sh [invoices=100] [runs=3]
#
# BENCH_NO_BUILD=1 skips the build (uses build-bench/ as it is);
# BENCH_ENGINES=webkit or =chromium measures one engine only.
# Then the photo corpus (bench/photos.bench.mjs: phone photos and scans, per
# picture: import, straightening, OCR) in the real app; BENCH_PHOTOS=0 skips
# it, BENCH_PHOTO_INVOICES sets how many invoices it is made from (4).
# Last, the signature check per invoice over the shared fixtures
# (bench/signatures_bench.cpp, the median of each file's runs);
# BENCH_SIGNATURES=0 skips it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${BENCH_NO_BUILD:-}" != "1" ]; then
  scripts/setup.sh
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DOV_TEST_BUILD=ON \
        -DOV_BUILD_TESTS=OFF -DOV_API_BASE_URL=http://127.0.0.1:18731
  cmake --build build-bench -j"$(nproc)" --target invoice-print signatures-bench
fi
export OV_APP_BINARY="$PWD/build-bench/invoice-print"
node bench/pipeline.bench.mjs "$@"
if [ "${BENCH_PHOTOS:-1}" != "0" ]; then
  node bench/photos.bench.mjs "${BENCH_PHOTO_INVOICES:-4}"
fi
if [ "${BENCH_SIGNATURES:-1}" != "0" ] && [ -x build-bench/signatures-bench ]; then
  build-bench/signatures-bench || echo "签名验证的测量跳过: 没有共享的样例文件"
fi
