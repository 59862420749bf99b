#!/usr/bin/env bash
# conprint as a file tool, on the Linux build and on the Windows build under Wine, with its
# output redirected: its files in turn and standard input, its options, a file it cannot read,
# an output it cannot write and a reader that goes away. Each check looks at the exit status,
# the exact bytes on standard output and the exact lines on standard error.
set -u
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=tests/e2e/wine_lib.sh
. "$(dirname "$0")/wine_lib.sh"
cd "$E2E_ROOT" || exit 1

# Deadlines only stop a hang, such as a copy that goes on after its reader has gone.
DEADLINE=60
deadline_of() { echo "$DEADLINE"; }  # PLATFORM: run_on's deadline, the same on each

PLATFORMS=(linux)
if wine_ready; then
  PLATFORMS+=(wine)
else
  e2e_fail "wine runs programs" "wine cannot run here"
fi

# The files, named relative to the folder the program runs in, so that a message shows the name
# as it was given, on both platforms.
files=$E2E_TMP/files
mkdir -p "$files/a-folder"
printf 'alpha\r\n' >"$files/alpha"
for ((i = 0; i < 256; i++)); do printf '%b' "\\0$(printf %03o "$i")"; done >"$files/bytes"
printf 'from standard input\n' >"$files/stdin"
printf 'a file called -x\n' >"$files/-x"
printf 'not for others\n' >"$files/private"
chmod 600 "$files/private"

# run PLATFORM ARG...: conprint in the files' folder, in this shell's redirections.
run() { (cd "$files" && run_on "$1" conprint "${@:2}"); }

# The system's reasons, as each platform's C library and Wine word them.
reason() {  # PLATFORM WHAT
  case $1:$2 in
    *:missing) echo "No such file or directory" ;;
    linux:folder) echo "Is a directory" ;;
    wine:folder) echo "Permission denied" ;;
    *:denied) echo "Permission denied" ;;
    linux:full) echo "No space left on device" ;;
    wine:full) echo "Disk full" ;;
  esac
}

# expect_run NAME PLATFORM STATUS STDOUT-FILE STDERR-TEXT -- ARG...: runs conprint with the
# standard input from $files/stdin and checks all three.
expect_run() {
  local name=$1 platform=$2 status=$3 out=$4 err=$5 got
  shift 6
  run "$platform" "$@" <"$files/stdin" >"$E2E_TMP/out" 2>"$E2E_TMP/err"
  got=$?
  e2e_expect "$platform: $name: exit status" "$status" "$got"
  if cmp -s "$out" "$E2E_TMP/out"; then
    e2e_pass "$platform: $name: standard output"
  else
    e2e_fail "$platform: $name: standard output" \
      "$(cmp "$out" "$E2E_TMP/out" 2>&1 | head -1); $(stat -c %s "$out") bytes expected, $(stat -c %s "$E2E_TMP/out") written"
  fi
  e2e_expect "$platform: $name: standard error" "$err" "$(tr -d '\r' <"$E2E_TMP/err")"
}

expected() { (cd "$files" && cat -- "$@") >"$E2E_TMP/expected"; echo "$E2E_TMP/expected"; }
: >"$E2E_TMP/nothing"
nothing=$E2E_TMP/nothing
usage_error="Usage: conprint [FILE]...
Try 'conprint --help'."

for p in "${PLATFORMS[@]}"; do
  # ---- Files and standard input ----
  expect_run "no file copies standard input" "$p" 0 "$(expected stdin)" "" --
  expect_run "files in turn, - for standard input" "$p" 0 \
    "$(expected alpha stdin bytes)" "" -- alpha - bytes
  expect_run "-- ends the options" "$p" 0 "$(expected -x alpha)" "" -- -- -x alpha

  # ---- Options ----
  run "$p" --help >"$E2E_TMP/help" 2>"$E2E_TMP/err"
  e2e_expect "$p: --help: exit status" 0 "$?"
  e2e_expect "$p: --help: the usage on standard output" "Usage: conprint [FILE]..." \
    "$(head -n 1 "$E2E_TMP/help")"
  e2e_check "$p: --help: names every option" \
    grep -q -- '-h, --help.*--version' <<<"$(tr '\n' ' ' <"$E2E_TMP/help")"
  e2e_expect "$p: --help: nothing on standard error" "" "$(cat "$E2E_TMP/err")"
  expect_run "-h is --help" "$p" 0 "$E2E_TMP/help" "" -- -h
  expect_run "--help among files copies nothing" "$p" 0 "$E2E_TMP/help" "" -- alpha --help
  printf 'conprint (choice_bench) %s\n' "$E2E_VERSION" >"$E2E_TMP/version"
  expect_run "--version" "$p" 0 "$E2E_TMP/version" "" -- --version
  expect_run "an unknown option" "$p" 2 "$nothing" \
    "conprint: unknown option '-x'
$usage_error" -- alpha -x
  expect_run "an unknown long option" "$p" 2 "$nothing" \
    "conprint: unknown option '--verbose'
$usage_error" -- --verbose

  # ---- Files that cannot be read: reported, skipped, status 1 ----
  expect_run "a missing file" "$p" 1 "$(expected alpha bytes)" \
    "conprint: no-such-file: $(reason "$p" missing)" -- alpha no-such-file bytes
  expect_run "a folder" "$p" 1 "$(expected alpha stdin)" \
    "conprint: a-folder: $(reason "$p" folder)" -- alpha a-folder -
  expect_run "two bad files, both reported" "$p" 1 "$(expected bytes)" \
    "conprint: gone: $(reason "$p" missing)
conprint: a-folder: $(reason "$p" folder)" -- gone a-folder bytes

  # ---- An output that fails: the copy ends at once, status 1 ----
  run "$p" alpha >/dev/full 2>"$E2E_TMP/err"
  e2e_expect "$p: > /dev/full: exit status" 1 "$?"
  e2e_expect "$p: > /dev/full: the reason on standard error" \
    "conprint: write error: $(reason "$p" full)" "$(tr -d '\r' <"$E2E_TMP/err")"
  # Endless input: only stopping at the first failed write ends this, with one message.
  yes | run "$p" >/dev/full 2>"$E2E_TMP/err"
  e2e_expect "$p: endless input > /dev/full ends at once: exit status" 1 "${PIPESTATUS[1]}"
  e2e_expect "$p: endless input > /dev/full: one message" \
    "conprint: write error: $(reason "$p" full)" "$(tr -d '\r' <"$E2E_TMP/err")"
  # A reader that has read all it wants: no message, as is usual in a pipeline.
  yes | run "$p" 2>"$E2E_TMP/err" | head -c 10 >"$E2E_TMP/out"
  statuses=("${PIPESTATUS[@]}")
  e2e_expect "$p: yes | conprint | head -c 10 ends: conprint's exit status" 1 "${statuses[1]}"
  e2e_expect "$p: yes | conprint | head -c 10: what head read" "y y y y y " \
    "$(tr '\n' ' ' <"$E2E_TMP/out")"
  e2e_expect "$p: yes | conprint | head -c 10: nothing on standard error" "" \
    "$(cat "$E2E_TMP/err")"
done

# ---- A file without read permission (Linux; root reads anything, so as nobody) ----
# The program is copied where nobody may run it, whatever the modes of the tree above.
install -m 755 build/bin/conprint "$E2E_TMP/conprint"
as_other=()
if [ "$(id -u)" -eq 0 ]; then
  as_other=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  chmod 755 "$E2E_TMP" "$files"
fi
chmod 000 "$files/private"
(cd "$files" && timeout -k 5 "$DEADLINE" "${as_other[@]}" "$E2E_TMP/conprint" private alpha \
  >"$E2E_TMP/out" 2>"$E2E_TMP/err")
e2e_expect "linux: a file without read permission: exit status" 1 "$?"
e2e_expect "linux: a file without read permission: the other file copied" \
  "$(cat "$files/alpha")" "$(cat "$E2E_TMP/out")"
e2e_expect "linux: a file without read permission: standard error" \
  "conprint: private: $(reason linux denied)" "$(cat "$E2E_TMP/err")"

e2e_finish
