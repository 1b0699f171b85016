#!/bin/sh
# Runs every test: installs what is missing, builds the native tests (clang,
# AddressSanitizer and UBSan, the fuzz targets) and the Windows plug-in, then
# ctest runs both, the tests under wine included.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
build=${PELORIN_BUILD:-build/test}
jobs=$(nproc)
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELORIN_SANITIZE=ON -DPELORIN_FUZZ=ON
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs" "$@"
