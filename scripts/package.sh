#!/bin/sh
# Makes the package that users download: builds the three modules in Release
# (pelorin.spi for 32-bit viewers, pelorin.sph for 64-bit x64 ones,
# pelorin.spha for 64-bit ARM64 ones) and packs them with the readmes and the
# licence into build/pelorin-VERSION.zip.
#
# usage: sh scripts/package.sh [--spi PATH] [--sph PATH] [--spha PATH] [--out ZIP]
#   --spi, --sph, --spha  pack this module as it is instead of building it
#   --out                 the zip to write (default <build root>/pelorin-VERSION.zip)
# The build trees are <build root>/win32, <build root>/win64 and
# <build root>/winarm64, the build root being $PELORIN_BUILD_ROOT or build.
set -eu

usage() { echo "usage: sh scripts/package.sh [--spi PATH] [--sph PATH] [--spha PATH] [--out ZIP]" >&2; exit 2; }
# Paths on the command line are the caller's, taken before the cd below.
absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }

spi="" sph="" spha="" out=""
while [ $# -gt 0 ]; do
  case $1 in
    --spi) [ $# -ge 2 ] || usage; spi=$(absolute "$2"); shift 2 ;;
    --sph) [ $# -ge 2 ] || usage; sph=$(absolute "$2"); shift 2 ;;
    --spha) [ $# -ge 2 ] || usage; spha=$(absolute "$2"); shift 2 ;;
    --out) [ $# -ge 2 ] || usage; out=$(absolute "$2"); shift 2 ;;
    *) usage ;;
  esac
done
root=$(absolute "${PELORIN_BUILD_ROOT:-build}")

cd "$(dirname "$0")/.."
version=$(sed -n 's/^#define PELORIN_VERSION_STRING "\(.*\)"$/\1/p' plugin/version.h)
[ -n "$version" ] || { echo "package.sh: no PELORIN_VERSION_STRING in plugin/version.h" >&2; exit 1; }
[ -n "$out" ] || out="$root/pelorin-$version.zip"

# build_module <tree> <toolchain> <module> <what>: the Release build of the
# module alone, nothing else of that tree; prints the module's path.
build_module() {
  if ! { cmake -S . -B "$root/$1" -DCMAKE_TOOLCHAIN_FILE="cmake/$2.cmake" -DCMAKE_BUILD_TYPE=Release &&
         cmake --build "$root/$1" --target pelorin -j"$(nproc)"; } >&2; then
    echo "package.sh: $4 ($3) did not build; see the messages above" >&2
    exit 1
  fi
  echo "$root/$1/plugin/$3"
}

if [ -z "$spi" ] || [ -z "$sph" ] || [ -z "$spha" ]; then
  sh scripts/install-deps.sh
fi
[ -n "$spi" ] || spi=$(build_module win32 i686-w64-mingw32 pelorin.spi "the 32-bit module")
[ -n "$sph" ] || sph=$(build_module win64 x86_64-w64-mingw32 pelorin.sph "the 64-bit module")
[ -n "$spha" ] || spha=$(build_module winarm64 aarch64-w64-mingw32 pelorin.spha "the ARM64 module")

python3 scripts/make-package.py --spi "$spi" --sph "$sph" --spha "$spha" --out "$out"
