#!/bin/sh
# Builds the three modules, pelorin.spi (32-bit), pelorin.sph (64-bit x64)
# and pelorin.spha (64-bit ARM64), and shows each at work: the host program
# of its width and processor (spihost.exe, spihost64.exe, spihost-arm64.exe)
# loads it under wine and reads the sample picture, by name and from memory,
# and writes the decoded picture to build/demo/sample-out.bmp,
# build/demo/sample-out64.bmp and build/demo/sample-out-arm64.bmp; the
# modules must decode it to the same bytes. The ARM64 module runs under
# Debian's arm64 wine through qemu (scripts/arm64-route.sh, which makes its
# arm64 root and C runtime the first time, some minutes, and reuses them
# after); where this machine cannot run that route, the script says so and
# the ARM64 module is only built. PELORIN_BUILD, PELORIN_BUILD64,
# PELORIN_BUILDARM64 and PELORIN_DEMO choose other directories for the
# builds and the pictures.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
build=${PELORIN_BUILD:-build/win32}
build64=${PELORIN_BUILD64:-build/win64}
buildarm64=${PELORIN_BUILDARM64:-build/winarm64}
demo=${PELORIN_DEMO:-build/demo}
jobs=$(nproc)
# Only the module and its host: the demo needs nothing else of either build.
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$jobs" --target pelorin spihost
cmake -S . -B "$build64" -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build "$build64" -j"$jobs" --target pelorin spihost
found=$(sh scripts/arm64-route.sh prepare) && status=0 || status=$?
case $status in
  0|3) ;;
  *) exit "$status" ;;
esac
# Its answer: the line route=DIR, taken as text, never run.
route=$(printf '%s\n' "$found" | sed -n 's/^route=//p')
cmake -S . -B "$buildarm64" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release \
  -DPELORIN_ARM64_ROUTE="$route"
if [ -n "$route" ]; then
  cmake --build "$buildarm64" -j"$jobs" --target pelorin spihost
else
  cmake --build "$buildarm64" -j"$jobs" --target pelorin
fi
mkdir -p "$demo"
# same A B WHAT: the two decoded pictures must be the same bytes.
same() {
  if cmp -s "$1" "$2"; then
    echo "the $3 modules decoded the sample to the same bytes"
  else
    echo "the $3 modules decoded the sample differently:" >&2
    cmp "$1" "$2" >&2 || true
    exit 1
  fi
}
echo "== pelorin.spi through spihost.exe"
"$build/wine-run" "$build/tools/spihost/spihost.exe" "$build/plugin/pelorin.spi" \
  samples/sample.bmp --out "$demo/sample-out.bmp"
echo "== pelorin.sph through spihost64.exe"
"$build64/wine-run" "$build64/tools/spihost/spihost64.exe" "$build64/plugin/pelorin.sph" \
  samples/sample.bmp --out "$demo/sample-out64.bmp"
same "$demo/sample-out.bmp" "$demo/sample-out64.bmp" "32- and 64-bit"
if [ -n "$route" ]; then
  echo "== pelorin.spha through spihost-arm64.exe (arm64 wine, through qemu)"
  "$buildarm64/wine-run" --prepare
  "$buildarm64/wine-run" "$buildarm64/tools/spihost/spihost-arm64.exe" "$buildarm64/plugin/pelorin.spha" \
    samples/sample.bmp --out "$demo/sample-out-arm64.bmp"
  same "$demo/sample-out64.bmp" "$demo/sample-out-arm64.bmp" "x64 and ARM64"
  arm64_out=", $demo/sample-out-arm64.bmp"
else
  echo "(pelorin.spha built but not run: see the arm64 route's line above)"
  arm64_out=""
fi
echo "plug-ins: $build/plugin/pelorin.spi, $build64/plugin/pelorin.sph, $buildarm64/plugin/pelorin.spha"
echo "decoded pictures: $demo/sample-out.bmp, $demo/sample-out64.bmp$arm64_out"
