#!/usr/bin/env bash
# Redirected standard input and output, on the Linux build and on the Windows build under Wine:
# conprint copies its input to channel 0 byte for byte, and choice_bench ends with status 0
# whatever its input is (a program that waits for a key must never hang on a redirect).
set -u
cd "$(dirname "$0")/../.."
source tests/e2e/wine_lib.sh

# Deadlines only stop a hang. Under Wine every lock operation is a round trip to the Wine
# server, so the benchmark's 100000 locked picks take tens of seconds on a busy machine.
NATIVE_DEADLINE=120
WINE_DEADLINE=600

passed=0
failed=0
# check NAME COMMAND...: one line per check; COMMAND may say why it failed on stderr.
check() {
  local name=$1
  shift
  if "$@"; then
    echo "ok    $name"
    passed=$((passed + 1))
  else
    echo "FAIL  $name"
    failed=$((failed + 1))
  fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

PLATFORMS=(linux wine)
wine_ok=1
wine_ready || wine_ok=0

program_path() {  # PLATFORM NAME
  case $1 in
    linux) echo "build/bin/$2" ;;
    wine) echo "build-win/bin/$2.exe" ;;
  esac
}

# run_on PLATFORM NAME ARGS...: runs a program in this shell's redirections, under its deadline.
run_on() {
  local platform=$1 path
  path=$(program_path "$1" "$2")
  shift 2
  if [ ! -x "$path" ]; then
    echo "  $path is not built" >&2
    return 127
  fi
  case $platform in
    linux) timeout -k 5 "$NATIVE_DEADLINE" "$path" "$@" ;;
    wine)
      if [ "$wine_ok" = 0 ]; then
        echo "  wine cannot run here" >&2
        return 127
      fi
      timeout -k 5 "$WINE_DEADLINE" env LANG="$WINE_LOCALE" LC_ALL="$WINE_LOCALE" wine "$path" "$@"
      ;;
  esac
}

status_ok() {  # STATUS
  case $1 in
    0) return 0 ;;
    124 | 137) echo "  hung: stopped after its deadline" >&2 ;;
    *) echo "  exit status $1" >&2 ;;
  esac
  return 1
}

# ---- Inputs ----
all_bytes=$work/all_bytes
for ((i = 0; i < 256; i++)); do printf "\\$(printf %03o "$i")"; done >"$all_bytes"
large=$work/large
head -c $((10 * 1024 * 1024)) /dev/urandom >"$large"

# ---- conprint: standard input to channel 0, unchanged ----
# copies_exactly PLATFORM HOW FILE: HOW is "file" (< f > g) or "pipe" (cat f | conprint > g).
copies_exactly() {
  local platform=$1 how=$2 input=$3 output=$work/copy status
  rm -f "$output"
  if [ "$how" = file ]; then
    run_on "$platform" conprint <"$input" >"$output" 2>"$work/stderr"
    status=$?
  else
    cat "$input" | run_on "$platform" conprint >"$output" 2>"$work/stderr"
    status=${PIPESTATUS[1]}
  fi
  cat "$work/stderr" >&2
  status_ok "$status" || return 1
  if ! cmp -s "$input" "$output"; then
    echo "  output differs: $(cmp "$input" "$output" 2>&1 | head -1)," \
      "$(stat -c %s "$input") bytes in, $(stat -c %s "$output") out" >&2
    return 1
  fi
}

for platform in "${PLATFORMS[@]}"; do
  check "$platform: conprint < all 256 byte values > file is identical" \
    copies_exactly "$platform" file "$all_bytes"
  check "$platform: all 256 byte values through a pipe into conprint are identical" \
    copies_exactly "$platform" pipe "$all_bytes"
  check "$platform: conprint < 10 MB > file is identical" copies_exactly "$platform" file "$large"
done

# ---- choice_bench: ends, status 0, whatever its input ----
# Checks of the report each redirect leaves; each takes the output file.
REPORT_CHECKS=()

key_file=$work/key
printf 'x' >"$key_file"

# bench_ends PLATFORM INPUT: INPUT is how the standard input is given; the output is a file.
bench_ends() {
  local platform=$1 input=$2 output=$work/report status check_fn
  rm -f "$output"
  case $input in
    null)
      run_on "$platform" choice_bench </dev/null >"$output" 2>"$work/stderr"
      status=$?
      ;;
    key-pipe)
      printf 'x' | run_on "$platform" choice_bench >"$output" 2>"$work/stderr"
      status=${PIPESTATUS[1]}
      ;;
    empty-pipe)
      : | run_on "$platform" choice_bench >"$output" 2>"$work/stderr"
      status=${PIPESTATUS[1]}
      ;;
    key-file)
      run_on "$platform" choice_bench <"$key_file" >"$output" 2>"$work/stderr"
      status=$?
      ;;
    output-pipe)
      run_on "$platform" choice_bench </dev/null 2>"$work/stderr" | cat >"$output"
      status=${PIPESTATUS[0]}
      ;;
  esac
  cat "$work/stderr" >&2
  status_ok "$status" || return 1
  for check_fn in "${REPORT_CHECKS[@]}"; do
    "$check_fn" "$output" || return 1
  done
}

for platform in "${PLATFORMS[@]}"; do
  check "$platform: choice_bench < /dev/null > file ends with status 0" bench_ends "$platform" null
  check "$platform: a key through a pipe ends choice_bench > file with status 0" \
    bench_ends "$platform" key-pipe
  check "$platform: an empty pipe ends choice_bench > file with status 0" \
    bench_ends "$platform" empty-pipe
  check "$platform: choice_bench < a file with a key > file ends with status 0" \
    bench_ends "$platform" key-file
  check "$platform: choice_bench < /dev/null | a pipe ends with status 0" \
    bench_ends "$platform" output-pipe
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
