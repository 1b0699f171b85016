#!/bin/sh
# Two builds of the module side by side, in each width:
#
#   sh bench/ab.sh OTHER.spi OTHER.sph [rounds [picture...]]   (default 12 rounds)
#
# times this tree's modules (build/win32/plugin/pelorin.spi and
# build/win64/plugin/pelorin.sph, as bench/run.sh builds them, with its
# pictures in build/bench-data) against the other two: per width and picture,
# one run of wine_bench loads both builds and takes turns call by call
# (PELORIN_BENCH_AGAINST), so that a busy stretch of the machine meets both
# alike. Prints a table of the medians (ms) and this tree's time over the
# other's, and says when the two gave different blocks.
set -eu
[ $# -ge 2 ] || { echo "usage: $0 OTHER.spi OTHER.sph [rounds [picture...]]" >&2; exit 2; }
other32=$(realpath "$1")
other64=$(realpath "$2")
shift 2
rounds=${1:-12}
[ $# -gt 0 ] && shift
cd "$(dirname "$0")/.."
data=build/bench-data
if [ $# -gt 0 ]; then
  pictures="$*"
else
  pictures=$(cut -d' ' -f1 "$data/pictures.txt")
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for name in $pictures; do
  echo "  $name" >&2
  PELORIN_BENCH_AGAINST=$other32 build/win32/wine-run build/win32/bench/wine/wine_bench.exe \
    build/win32/plugin/pelorin.spi "$(pwd)/$data" "$rounds" "$name" | sed 's/^/32\t/' >>"$out"
  PELORIN_BENCH_AGAINST=$other64 build/win64/wine-run build/win64/bench/wine/wine_bench.exe \
    build/win64/plugin/pelorin.sph "$(pwd)/$data" "$rounds" "$name" | sed 's/^/64\t/' >>"$out"
done
/usr/bin/python3 - "$out" <<'PY'
import sys
t, bad = {}, []
for line in open(sys.argv[1]):
    f = line.rstrip("\n").split("\t")
    if f[1] == "time":
        t[(f[2], f[0], f[3])] = float(f[4])
    elif f[1] == "check" and f[4] != "ok":
        bad.append(f"{f[2]} {f[0]}-bit: {f[3]} {f[4]}")
print("| picture | module | by name: other | this | this/other | from memory: other | this | this/other |")
print("|---|---|---:|---:|---:|---:|---:|---:|")
for (name, width) in dict.fromkeys((k[0], k[1]) for k in t):
    row = [name, width + "-bit"]
    for mode in ("file", "memory"):
        a, b = t[(name, width, "against-plugin-" + mode)], t[(name, width, "plugin-" + mode)]
        row += [f"{a:.1f}", f"{b:.1f}", f"{b / a:.2f}"]
    print("| " + " | ".join(row) + " |")
for b in bad:
    print("DIFFERENT BLOCKS:", b)
PY
