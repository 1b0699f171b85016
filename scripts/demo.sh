#!/bin/sh
# Builds pelorin.spi and shows it at work: the host program loads it under
# wine and reads the sample picture, by name and from memory, and writes the
# decoded picture to build/demo/sample-out.bmp.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
build=${PELORIN_BUILD:-build/win32}
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$(nproc)"
mkdir -p build/demo
"$build/wine-run" "$build/tools/spihost/spihost.exe" "$build/plugin/pelorin.spi" \
  samples/sample.bmp --out build/demo/sample-out.bmp
echo "plug-in: $build/plugin/pelorin.spi   decoded picture: build/demo/sample-out.bmp"
