#!/bin/sh
# The whole benchmark suite in one command:
#
#   sh bench/run.sh [rounds [picture...]]     (default 7 rounds, every picture)
#
# builds the native Release benchmarks (build/bench-native) and, in Release,
# both modules with their timing program: pelorin.spi and the 32-bit
# wine_bench in build/win32, pelorin.sph and the 64-bit wine_bench in
# build/win64 (those two targets only). It writes the pictures into
# build/bench-data (again only when the generator changed; the scanned
# page that libtiff codes for the Huffman 1D picture once): the large ones
# of pictures.txt and the small ones of small.txt (thumbnails and screens,
# which wine_bench alone times, each call many times over), then times, one
# after the other so that they never share the machine:
#   1. each module under wine in its own width, the limit built for that width
#      and WIC of that width (wine_bench; the two widths take turns round by
#      round, so that a busy stretch of the machine hits both alike),
#   2. Pillow and ImageMagick natively, in-process, on the large pictures
#      (peers.py; these do not depend on the module's width),
#   3. the native build with Google Benchmark (bench_native),
# and prints the table of all of them (report.py), which it also leaves in
# build/bench-data/results.md.
#
# With picture names, steps 1 and 2 run for those pictures alone and their
# lines replace the earlier ones of the same pictures; the native numbers stay
# those of the last full run. That is for timing an outlier again.
# PELORIN_BENCH_KEEP_PEERS=1 skips step 2 and keeps the peers' last times,
# which do not depend on the module, for timing the modules again quickly.
set -eu
cd "$(dirname "$0")/.."
rounds=${1:-7}
[ $# -gt 0 ] && shift
jobs=$(nproc)
[ "$jobs" -gt 6 ] && jobs=6  # the machine is shared: builds take six processors at most
native=build/bench-native
win32=build/win32
win64=build/win64
data=build/bench-data
py=/usr/bin/python3  # Debian's, which has PIL

# The native benchmarks are GCC's build, as every sweep so far measured them
# (a plain native configure would take clang++).
cmake -S . -B "$native" -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release -DPELORIN_BENCH=ON \
  -DPELORIN_SANITIZE=OFF -DPELORIN_FUZZ=OFF >/dev/null
cmake --build "$native" -j"$jobs" --target gen_pictures bench_native
cmake -S . -B "$win32" -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$win32" -j"$jobs" --target pelorin wine_bench
cmake -S . -B "$win64" -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$win64" -j"$jobs" --target pelorin wine_bench

mkdir -p "$data"
# The scanned page of the Huffman 1D picture, coded by libtiff (through
# Pillow), once: gen_pictures wraps its strip in a bitmap file.
if [ ! -f "$data/page/page.g3" ]; then
  echo "writing the scanned page into $data/page" >&2
  "$py" tests/unit/huffman1d_fixtures.py "$data/page" --page 2480 3508
fi
if [ ! -f "$data/pictures.txt" ] || [ "$native/bench/gen_pictures" -nt "$data/pictures.txt" ]; then
  echo "writing the pictures into $data" >&2
  "$native/bench/gen_pictures" "$data" "$data/page"
fi

if [ $# -gt 0 ]; then
  pictures="$*"
  partial=1
else
  pictures=$(cut -d' ' -f1 "$data/pictures.txt" "$data/small.txt")
  partial=0
  rm -f "$data/wine32.tsv" "$data/wine64.tsv" "$data/peers.tsv"
fi
new=$(mktemp -d)
trap 'rm -rf "$new"' EXIT

# keep <tsv> <new lines>: the lines of <tsv> of pictures not timed again, then
# the new lines.
keep() {
  touch "$1"
  awk -F'\t' -v names=" $pictures " \
    'index(names, " " $2 " ") == 0 || $1 == "width"' "$1" >"$new/kept"
  cat "$new/kept" "$2" >"$1"
}

# One round per run of wine_bench, the widths taking turns round by round:
# the machine drifts over the seconds that a picture's rounds take, and so
# both widths meet the same stretches of it. A width's first round also
# takes the peaks and the checks; the later ones time alone
# (PELORIN_BENCH_ONLY). report.py takes the median over the rounds.
timed=plugin-file,plugin-memory,limit-copy,limit-memcpy,limit-fill,limit-memset,wic-file,wic-memory
timed=$timed,limit-name,limit-memory,probe-memory  # the small pictures' own
echo "timing both modules under wine ($rounds rounds)" >&2
: >"$new/wine32" && : >"$new/wine64"
for name in $pictures; do
  echo "  $name" >&2
  round=1
  while [ "$round" -le "$rounds" ]; do
    only=
    [ "$round" -gt 1 ] && only=$timed
    PELORIN_BENCH_ONLY=$only "$win32/wine-run" "$win32/bench/wine/wine_bench.exe" \
      "$win32/plugin/pelorin.spi" "$(pwd)/$data" 1 "$name" >"$new/one"
    [ "$round" -gt 1 ] && sed -i '/^width/d' "$new/one"
    cat "$new/one" >>"$new/wine32"
    PELORIN_BENCH_ONLY=$only "$win64/wine-run" "$win64/bench/wine/wine_bench.exe" \
      "$win64/plugin/pelorin.sph" "$(pwd)/$data" 1 "$name" >"$new/one"
    [ "$round" -gt 1 ] && sed -i '/^width/d' "$new/one"
    cat "$new/one" >>"$new/wine64"
    round=$((round + 1))
  done
done
keep "$data/wine32.tsv" "$new/wine32"
keep "$data/wine64.tsv" "$new/wine64"

if [ "${PELORIN_BENCH_KEEP_PEERS:-0}" = 1 ]; then
  echo "keeping the last times of Pillow and ImageMagick" >&2
else
  echo "timing Pillow and ImageMagick" >&2
  # shellcheck disable=SC2086  # one argument per picture name
  "$py" bench/peers.py "$data" "$rounds" $pictures >"$new/peers"
  keep "$data/peers.tsv" "$new/peers"
fi

if [ "$partial" = 0 ]; then
  echo "timing the native build" >&2
  "$native/bench/bench_native" --data="$data" --benchmark_repetitions="$rounds" \
    --benchmark_report_aggregates_only=true --benchmark_out="$data/native.json" \
    --benchmark_out_format=json >&2
fi

"$py" bench/report.py "$data" >"$data/results.md"
cat "$data/results.md"
