#!/usr/bin/env bash
# Redirected standard input and output, on the Linux build, on the Windows build under Wine and
# on the ARM64 build under qemu-user: conprint copies its input to channel 0 byte for byte, an
# input that is no console reaches a program as key presses and then one close, and choice_bench
# ends with status 0 and its report whatever its input is (a program that waits for a key must
# never hang on a redirect). On the Windows build that last is bench_probe, choice_bench with its
# lock's semaphores in memory: there each pick's lock is two kernel calls, under Wine two round
# trips to its server, and the point here is the input and the report, not the lock
# (bench_test.sh runs the program itself).
set -u
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=tests/e2e/wine_lib.sh
. "$(dirname "$0")/wine_lib.sh"
# shellcheck source=tests/e2e/report_lib.sh
. "$(dirname "$0")/report_lib.sh"
cd "$E2E_ROOT" || exit 1

# Deadlines only stop a hang.
NATIVE_DEADLINE=120
WINE_DEADLINE=600
# An emulated processor runs the same code some times slower.
QEMU_DEADLINE=300

PLATFORMS=(linux wine arm64)

deadline_of() {  # PLATFORM
  case $1 in
    wine) echo "$WINE_DEADLINE" ;;
    arm64) echo "$QEMU_DEADLINE" ;;
    *) echo "$NATIVE_DEADLINE" ;;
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
all_bytes=$E2E_TMP/all_bytes
for ((i = 0; i < 256; i++)); do printf '%b' "\\0$(printf %03o "$i")"; done >"$all_bytes"
large=$E2E_TMP/large
head -c $((10 * 1024 * 1024)) /dev/urandom >"$large"

# ---- conprint: standard input to channel 0, unchanged ----
# copies_exactly PLATFORM HOW FILE: HOW is "file" (< f > g) or "pipe" (cat f | conprint > g).
copies_exactly() {
  local platform=$1 how=$2 input=$3 output=$E2E_TMP/copy status
  rm -f "$output"
  if [ "$how" = file ]; then
    run_on "$platform" conprint <"$input" >"$output" 2>"$E2E_TMP/stderr"
    status=$?
  else
    # shellcheck disable=SC2002 # a pipe is the point
    cat "$input" | run_on "$platform" conprint >"$output" 2>"$E2E_TMP/stderr"
    status=${PIPESTATUS[1]}
  fi
  cat "$E2E_TMP/stderr" >&2
  status_ok "$status" || return 1
  if ! cmp -s "$input" "$output"; then
    echo "  output differs: $(cmp "$input" "$output" 2>&1 | head -1)," \
      "$(stat -c %s "$input") bytes in, $(stat -c %s "$output") out" >&2
    return 1
  fi
}

for platform in "${PLATFORMS[@]}"; do
  e2e_check "$platform: conprint < all 256 byte values > file is identical" \
    copies_exactly "$platform" file "$all_bytes"
  e2e_check "$platform: all 256 byte values through a pipe into conprint are identical" \
    copies_exactly "$platform" pipe "$all_bytes"
  e2e_check "$platform: conprint < 10 MB > file is identical" \
    copies_exactly "$platform" file "$large"
done

# ---- input_probe: an input that is no console is key presses, then one close ----
# input_probe -e reports each key event and ends after the close it takes; q and S have a
# meaning to it, so the long input leaves them out.
keys_in=$E2E_TMP/keys_in
for ((r = 0; r < 20; r++)); do
  for ((i = 0; i < 256; i++)); do
    [ "$i" -eq 113 ] || [ "$i" -eq 83 ] || printf '%b' "\\0$(printf %03o "$i")"
  done
done >"$keys_in"
printf 'ab' >"$E2E_TMP/ab"

# keys_then_close PLATFORM INPUT EXPECTED: INPUT is "pipe FILE", "file FILE", "null" or
# "closed"; EXPECTED the report's lines but "ready", or "chars FILE" for one key press and
# release per byte of FILE, in order, before the close.
keys_then_close() {
  local platform=$1 how=$2 from=$3 expected=$4 rep=$E2E_TMP/keys.rep status got
  rm -f "$rep"
  case $how in
    pipe)
      # shellcheck disable=SC2002 # a pipe is the point
      cat "$from" | run_on "$platform" input_probe -r "$rep" -e >/dev/null 2>&1
      status=${PIPESTATUS[1]}
      ;;
    file)
      run_on "$platform" input_probe -r "$rep" -e <"$from" >/dev/null 2>&1
      status=$?
      ;;
    null)
      run_on "$platform" input_probe -r "$rep" -e </dev/null >/dev/null 2>&1
      status=$?
      ;;
    closed)
      run_on "$platform" input_probe -r "$rep" -e <&- >/dev/null 2>&1
      status=$?
      ;;
  esac
  status_ok "$status" || return 1
  # The Windows build writes its report in text mode. The close is reported on a thread of its
  # own, as a console calls its handlers, so at once-ended input its line may come before "ready".
  got=$(tr -d '\r' <"$rep" | grep -v '^ready ')
  if [ "${expected%% *}" = chars ]; then
    local file=${expected#chars }
    expected=$(od -An -v -tx1 "$file" | tr a-f A-F | tr -s ' ' '\n' | grep . |
      sed 's/.*/down &\nup &/')
    expected+=$'\nctrl 2\nend'
    got=$(sed 's/^key 1 .. .. \(..\) .*/down \1/; s/^key 0 .. .. \(..\) .*/up \1/' <<<"$got")
  fi
  if [ "$got" != "$expected" ]; then
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$got") | head -n 10 | sed 's/^/  /' >&2
    return 1
  fi
}

ab_keys="key 1 41 1E 61 000
key 0 41 1E 61 000
key 1 42 30 62 000
key 0 42 30 62 000
ctrl 2
end"
for platform in "${PLATFORMS[@]}"; do
  e2e_check "$platform: piped bytes are key presses as the keyboard maps them, then a close" \
    keys_then_close "$platform" pipe "$E2E_TMP/ab" "$ab_keys"
  e2e_check "$platform: the bytes of a file are key presses, then a close" \
    keys_then_close "$platform" file "$E2E_TMP/ab" "$ab_keys"
  e2e_check "$platform: 5 KB of byte values through a pipe arrive whole and in order" \
    keys_then_close "$platform" pipe "$keys_in" "chars $keys_in"
  e2e_check "$platform: /dev/null is one close" \
    keys_then_close "$platform" null - $'ctrl 2\nend'
  # Wine differs from Windows here: Wine's own start-up may open a file or a socket of its own on
  # a closed descriptor 0, which the program then sees as its standard input (seen in CI runs as a
  # report that read back its own lines). Windows gives such a process no input handle at all,
  # which the unit suite checks (Win32Input.NoInputHandleIsAnImmediateClose). The check runs natively.
  if [ "$platform" != wine ]; then
    e2e_check "$platform: no standard input at all is one close" \
      keys_then_close "$platform" closed - $'ctrl 2\nend'
  fi
done

# ---- choice_bench: ends with status 0 and its seven report lines, whatever its input ----
key_file=$E2E_TMP/key
printf 'x' >"$key_file"

bench_of() { if [ "$1" = wine ]; then echo bench_probe; else echo choice_bench; fi; }  # PLATFORM

# bench_ends PLATFORM INPUT: INPUT is how the standard input is given; the output is a file.
bench_ends() {
  local platform=$1 input=$2 output=$E2E_TMP/report status bench
  bench=$(bench_of "$platform")
  rm -f "$output"
  case $input in
    null)
      run_on "$platform" "$bench" </dev/null >"$output" 2>"$E2E_TMP/stderr"
      status=$?
      ;;
    key-pipe)
      printf 'x' | run_on "$platform" "$bench" >"$output" 2>"$E2E_TMP/stderr"
      status=${PIPESTATUS[1]}
      ;;
    empty-pipe)
      : | run_on "$platform" "$bench" >"$output" 2>"$E2E_TMP/stderr"
      status=${PIPESTATUS[1]}
      ;;
    key-file)
      run_on "$platform" "$bench" <"$key_file" >"$output" 2>"$E2E_TMP/stderr"
      status=$?
      ;;
    output-pipe)
      run_on "$platform" "$bench" </dev/null 2>"$E2E_TMP/stderr" | cat >"$output"
      status=${PIPESTATUS[0]}
      ;;
  esac
  cat "$E2E_TMP/stderr" >&2
  status_ok "$status" || return 1
  report_file_ok "$output"
}

# waits_for_key PLATFORM: with a pipe that stays open and silent, the report comes and then the
# program waits; a key sent down the pipe ends the wait.
waits_for_key() {
  local platform=$1 fifo=$E2E_TMP/keys.fifo output=$E2E_TMP/report pid fd status deadline bench
  bench=$(bench_of "$platform")
  deadline=$(deadline_of "$platform")
  rm -f "$fifo" "$output"
  mkfifo "$fifo" || return 1
  run_on "$platform" "$bench" <"$fifo" >"$output" 2>"$E2E_TMP/stderr" &
  pid=$!
  exec {fd}>"$fifo"
  local waited=1
  if ! e2e_poll "$deadline" e2e_lines_at_least "$output" 7; then
    echo "  no report" >&2
    waited=0
  elif ! kill -0 "$pid" 2>/dev/null; then
    echo "  it ended without a key" >&2
    waited=0
  else
    # The pipe stays open until the program has ended: the key alone must end the wait.
    printf 'x' >&"$fd"
  fi
  [ "$waited" = 1 ] || exec {fd}>&-
  wait "$pid"
  status=$?
  [ "$waited" = 0 ] || exec {fd}>&-
  cat "$E2E_TMP/stderr" >&2
  status_ok "$status" && [ "$waited" = 1 ] || return 1
  report_file_ok "$output"
}

for platform in "${PLATFORMS[@]}"; do
  e2e_check "$platform: choice_bench waits on an open pipe until a key comes through it" \
    waits_for_key "$platform"
  e2e_check "$platform: choice_bench < /dev/null > file: status 0 and the report" \
    bench_ends "$platform" null
  e2e_check "$platform: a key through a pipe ends choice_bench > file: status 0 and the report" \
    bench_ends "$platform" key-pipe
  e2e_check "$platform: an empty pipe ends choice_bench > file: status 0 and the report" \
    bench_ends "$platform" empty-pipe
  e2e_check "$platform: choice_bench < a file with a key > file: status 0 and the report" \
    bench_ends "$platform" key-file
  e2e_check "$platform: choice_bench < /dev/null | a pipe: status 0 and the report" \
    bench_ends "$platform" output-pipe
done

e2e_finish
