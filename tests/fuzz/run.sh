#!/usr/bin/env bash
# Runs every fuzz target built in build-fuzz/bin, all at once, each for SECONDS (default 60),
# and exits non-zero when any of them finds a crash, a hang, a leak or runs out of memory,
# printing the command that reproduces it. It builds nothing:
#
#   cmake --preset fuzz && cmake --build --preset fuzz && tests/fuzz/run.sh [SECONDS]
#
# Each target starts from its seeds in tests/fuzz/corpus/<target>/, which it only reads; what it
# learns goes to build-fuzz/corpus/<target>/, so that a later run goes on from there. Findings
# land in build-fuzz/findings/<target>/ and each target's output in build-fuzz/logs/<target>.log.
set -u
cd "$(dirname "$0")/../.."

seconds=${1:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: tests/fuzz/run.sh [SECONDS]   (a whole number of seconds per target)" >&2
  exit 2
fi

bin=build-fuzz/bin
targets=()
for src in tests/fuzz/*_fuzz.cpp; do
  name=$(basename "$src" .cpp)
  if [ -x "$bin/$name" ]; then
    targets+=("$name")
  else
    echo "not built: $bin/$name (cmake --preset fuzz && cmake --build --preset fuzz)" >&2
  fi
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz target is built" >&2
  exit 2
fi

mkdir -p build-fuzz/logs
declare -A pids
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t" "build-fuzz/findings/$t"
  # Findings of an earlier run are kept apart, so that only this run's count.
  for old in "build-fuzz/findings/$t"/*; do
    [ -f "$old" ] || continue
    mkdir -p "build-fuzz/findings/$t/earlier"
    mv "$old" "build-fuzz/findings/$t/earlier/"
  done
  # -timeout: an input that takes this long is a hang. The seeds come second: libFuzzer writes
  # new inputs only to the first directory.
  "$bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/findings/$t/" \
    "build-fuzz/corpus/$t" "tests/fuzz/corpus/$t" >"build-fuzz/logs/$t.log" 2>&1 &
  pids[$t]=$!
done
echo "fuzzing ${targets[*]} for ${seconds} s each, in parallel"

status=0
for t in "${targets[@]}"; do
  wait "${pids[$t]}"
  rc=$?
  findings=()
  for f in "build-fuzz/findings/$t"/*; do
    [ -f "$f" ] && findings+=("$f")
  done
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/logs/$t.log" | tail -1)
  if [ "$rc" -eq 0 ] && [ ${#findings[@]} -eq 0 ]; then
    echo "ok    $t: ${runs:-?} inputs, nothing found"
    continue
  fi
  status=1
  echo "FAIL  $t: exit status $rc (log: build-fuzz/logs/$t.log)"
  # The check that failed, or the sanitizer's summary.
  grep -E "^$t: |^SUMMARY: |ERROR: libFuzzer" "build-fuzz/logs/$t.log" | head -3 | sed 's/^/      /'
  for f in "${findings[@]}"; do
    echo "      reproduce: $bin/$t $f"
  done
done
exit $status
