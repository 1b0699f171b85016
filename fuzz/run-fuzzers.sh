#!/bin/sh
# Runs the fuzz targets of a native build with PELORIN_FUZZ=ON, each for a
# number of seconds, all at once, and prints each one's closing line
# (executions, coverage, features, executions per second).
#
#   fuzz/run-fuzzers.sh [-b BUILD] [-j JOBS] [-k] SECONDS [TARGET...]
#
#   -b BUILD  the build directory (default build/test)
#   -j JOBS   processes per target (libFuzzer's -fork), default 1
#   -k        keep what the run finds in BUILD/fuzz/work/TARGET, which later
#             runs start from; without it each run starts from the seeds
#             in a scratch directory of its own
# Inputs that fail are kept in BUILD/fuzz/findings/TARGET/. The exit code
# is nonzero when any target found something.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=build/test
jobs=1
keep=0
while getopts b:j:k opt; do
  case $opt in
    b) build=$OPTARG ;;
    j) jobs=$OPTARG ;;
    k) keep=1 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "usage: $0 [-b BUILD] [-j JOBS] [-k] SECONDS [TARGET...]" >&2; exit 2; }
seconds=$1
shift
fuzzdir=$(cd "$build/fuzz" && pwd)
targets=${*:-"fuzz_plugin fuzz_rle fuzz_faults"}

pids=""
for t in $targets; do
  if [ "$keep" = 1 ]; then
    work="$fuzzdir/work/$t"
    mkdir -p "$work"
  else
    mkdir -p "$fuzzdir/scratch"
    work=$(mktemp -d "$fuzzdir/scratch/$t.XXXXXX")
  fi
  findings="$fuzzdir/findings/$t"
  mkdir -p "$findings"
  fork=""
  [ "$jobs" -gt 1 ] && fork="-fork=$jobs -ignore_crashes=1"
  # Every input within 10 seconds and 6 GiB: an input may give the module
  # a 64-bit host's blocks, which cost only the pages written, but a
  # picture whose missing pixels must be filled commits its whole block.
  # shellcheck disable=SC2086
  "$fuzzdir/$t" $fork -max_total_time="$seconds" -timeout=10 -rss_limit_mb=6144 -max_len=16384 \
    -dict="$here/bmp.dict" -artifact_prefix="$findings/" -print_final_stats=1 \
    "$work" "$fuzzdir/corpus/$t" >"$fuzzdir/$t.log" 2>&1 &
  pids="$pids $!:$t:$work"
done

status=0
for entry in $pids; do
  pid=${entry%%:*}
  rest=${entry#*:}
  t=${rest%%:*}
  work=${rest#*:}
  if wait "$pid"; then result=ok; else result=FAILED; status=1; fi
  last=$(grep -E '^#[0-9]+' "$fuzzdir/$t.log" | tail -n 1)
  echo "$t: $result: $last"
  [ "$result" = ok ] || tail -n 40 "$fuzzdir/$t.log"
  [ "$keep" = 1 ] || rm -rf "$work"
done
exit $status
