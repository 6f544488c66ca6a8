#!/usr/bin/env bash
# Builds the shipped configuration into build/ and starts the tool.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
exec build/invoice-print "$@"
