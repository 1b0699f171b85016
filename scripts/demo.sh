#!/bin/sh
# Builds both modules, pelorin.spi (32-bit) and pelorin.sph (64-bit), and
# shows each at work: the host program of its width (spihost.exe,
# spihost64.exe) loads it under wine and reads the sample picture, by name and
# from memory, and writes the decoded picture to build/demo/sample-out.bmp and
# build/demo/sample-out64.bmp; the two modules must decode it to the same
# bytes. PELORIN_BUILD, PELORIN_BUILD64 and PELORIN_DEMO choose other
# directories for the 32-bit build, the 64-bit build and the pictures.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
build=${PELORIN_BUILD:-build/win32}
build64=${PELORIN_BUILD64:-build/win64}
demo=${PELORIN_DEMO:-build/demo}
jobs=$(nproc)
# Only the module and its host: the demo needs nothing else of either build.
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$jobs" --target pelorin spihost
cmake -S . -B "$build64" -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build "$build64" -j"$jobs" --target pelorin spihost
mkdir -p "$demo"
echo "== pelorin.spi through spihost.exe"
"$build/wine-run" "$build/tools/spihost/spihost.exe" "$build/plugin/pelorin.spi" \
  samples/sample.bmp --out "$demo/sample-out.bmp"
echo "== pelorin.sph through spihost64.exe"
"$build64/wine-run" "$build64/tools/spihost/spihost64.exe" "$build64/plugin/pelorin.sph" \
  samples/sample.bmp --out "$demo/sample-out64.bmp"
if cmp -s "$demo/sample-out.bmp" "$demo/sample-out64.bmp"; then
  echo "the 32- and 64-bit modules decoded the sample to the same bytes"
else
  echo "the 32- and 64-bit modules decoded the sample differently:" >&2
  cmp "$demo/sample-out.bmp" "$demo/sample-out64.bmp" >&2 || true
  exit 1
fi
echo "plug-ins: $build/plugin/pelorin.spi, $build64/plugin/pelorin.sph"
echo "decoded pictures: $demo/sample-out.bmp, $demo/sample-out64.bmp"
