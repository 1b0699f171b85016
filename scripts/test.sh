#!/bin/sh
# Runs every test: installs what is missing, builds the native tests (clang,
# AddressSanitizer and UBSan, the fuzz targets), the three modules, the unit
# tests for aarch64 and the threads test under ThreadSanitizer, then ctest
# runs them all, the tests under wine included, those of the ARM64 module
# under arm64 wine through scripts/arm64-route.sh.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
# The ARM64 module's route (its cache is made once and reused); where this
# machine cannot run it, the script says so in one line, the ARM64 wine
# tests are skipped and the aarch64 unit tests run on the arm64 packages
# alone.
found=$(sh scripts/arm64-route.sh prepare) && status=0 || status=$?
case $status in
  0|3) ;;
  *) exit "$status" ;;
esac
# Its answer: the lines route=DIR and root=DIR, taken as text, never run.
route=$(printf '%s\n' "$found" | sed -n 's/^route=//p')
root=$(printf '%s\n' "$found" | sed -n 's/^root=//p')
build=${PELORIN_BUILD:-build/test}
jobs=$(nproc)
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELORIN_SANITIZE=ON -DPELORIN_FUZZ=ON -DPELORIN_WINDOWS=ON -DPELORIN_TSAN=ON \
  -DPELORIN_ARM64_ROUTE="$route" -DPELORIN_ARM64_ROOT="$root"
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs" "$@"
