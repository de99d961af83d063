#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh

cd build
ctest --output-on-failure --timeout 1800 -j1
