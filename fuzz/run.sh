#!/bin/sh
# Builds the fuzz targets and runs each for a bounded time.
#
#   fuzz/run.sh [seconds-per-target] [target...]
#
# Default: 60 seconds each, every target. New inputs that find new paths go to
# build/fuzz/corpus/<target> (the seeds in fuzz/corpus/<target> are only read);
# a failing input is written to build/fuzz/crashes/. Exit status 1 when any
# target failed. A longer run of one target:
#
#   fuzz/run.sh 3600 payload_gzip_fuzzer
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${VESKO_FUZZ_BUILD:-$root/build/fuzz}
seconds=${1:-60}
[ $# -gt 0 ] && shift

"$root/tools/require-packages.sh" clang-16 libc++-16-dev libc++abi-16-dev libfuzzer-16-dev libclang-rt-16-dev \
  zlib1g-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev cmake

cmake -S "$here" -B "$build" >/dev/null
cmake --build "$build" -j4 >/dev/null

if [ $# -gt 0 ]; then
  targets="$*"
else
  targets=$(cd "$here" && ls ./*_fuzzer.cpp | sed 's|^\./||; s|\.cpp$||')
fi

mkdir -p "$build/crashes"
status=0
for target in $targets; do
  mkdir -p "$build/corpus/$target"
  dict=""
  [ -f "$here/$target.dict" ] && dict="-dict=$here/$target.dict"
  log="$build/$target.log"
  if "$build/$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/crashes/$target-" \
      $dict "$build/corpus/$target" "$here/corpus/$target" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$target: clean, ${runs:-?} inputs in ${seconds} s"
  else
    status=1
    echo "$target: FAILED (see $log)"
    grep -E 'property violated|ERROR:|SUMMARY:' "$log" | head -5 || true
  fi
done
exit $status
