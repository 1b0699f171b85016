#!/bin/sh
# The whole benchmark suite in one command:
#
#   sh bench/run.sh [rounds]        (default 7)
#
# builds the native Release benchmarks (build/bench-native) and the 32-bit
# plug-in with its timing program (build/bench-win), writes the pictures into
# build/bench-data (again only when the generator changed), then times, one
# after the other so that they never share the machine:
#   1. the DLL under wine, the limit and WIC (wine_bench),
#   2. Pillow and ImageMagick natively, in-process (peers.py),
#   3. the native build with Google Benchmark (bench_native),
# and prints the table of all of them (report.py), which it also leaves in
# build/bench-data/results.md.
set -eu
cd "$(dirname "$0")/.."
rounds=${1:-7}
jobs=$(nproc)
native=build/bench-native
win=build/bench-win
data=build/bench-data
py=/usr/bin/python3  # Debian's, which has PIL

cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DPELORIN_BENCH=ON \
  -DPELORIN_WINDOWS=OFF -DPELORIN_SANITIZE=OFF -DPELORIN_FUZZ=OFF >/dev/null
cmake --build "$native" -j"$jobs" --target gen_pictures bench_native
cmake -S . -B "$win" -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$win" -j"$jobs" --target pelorin wine_bench

mkdir -p "$data"
if [ ! -f "$data/pictures.txt" ] || [ "$native/bench/gen_pictures" -nt "$data/pictures.txt" ]; then
  echo "writing the pictures into $data" >&2
  "$native/bench/gen_pictures" "$data"
fi

echo "timing the plug-in under wine ($rounds rounds)" >&2
"$win/wine-run" "$win/bench/wine/wine_bench.exe" "$win/plugin/pelorin.spi" \
  "$(pwd)/$data" "$rounds" >"$data/wine.tsv"
echo "timing Pillow and ImageMagick" >&2
"$py" bench/peers.py "$data" "$rounds" >"$data/peers.tsv"
echo "timing the native build" >&2
"$native/bench/bench_native" --data="$data" --benchmark_repetitions="$rounds" \
  --benchmark_report_aggregates_only=true --benchmark_out="$data/native.json" \
  --benchmark_out_format=json >&2

"$py" bench/report.py "$data" >"$data/results.md"
cat "$data/results.md"
