#!/usr/bin/env bash
# conprint as a file tool, on the Linux build and on the Windows build under Wine, with its
# output redirected: its files in turn and standard input, its options, files it cannot read and
# files it must not read (the output itself), a standard input or output it was started without,
# an output it cannot write and a reader that goes away, and the names its messages show. Each
# check looks at the exit status, the exact bytes on standard output and the exact lines on
# standard error. Where cat has an answer, conprint's must be cat's (its name for cat's): the
# cases run beside cat, on Linux and, where the case is one for a Windows program, under Wine.
#
# Where Wine differs from Windows, in one place:
# - A standard handle that Wine makes of a Unix descriptor (a program started from a Unix shell:
#   `wine conprint.exe f >> f`) answers no identity query: GetFileInformationByHandle fails with
#   ERROR_INVALID_HANDLE there, while the same file opened by name answers. The output that is
#   an input is therefore tried as a Windows user makes it, through cmd.
# - A Unix descriptor 0 that is closed still reaches the program as a standard input handle:
#   console_probe.exe starts the program without one instead, as a Windows program can.
# - Bytes of a Unix command line that make no UTF-8 reach the program as U+FFFD; on Windows the
#   command line is UTF-16 already. The names below are UTF-8 where Wine runs them.
# - The C runtime's reasons: a folder is "Permission denied", a full disk "Disk full", a name
#   that Windows cannot hold (a control character, " < > |) "Invalid argument".
#
# The cases' commands are shell code in single quotes, expanded where they run.
# shellcheck disable=SC2016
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
mkdir -p "$files/a-folder" "$files/wild"
printf 'alpha\r\n' >"$files/alpha"
for ((i = 0; i < 256; i++)); do printf '%b' "\\0$(printf %03o "$i")"; done >"$files/bytes"
printf 'from standard input\n' >"$files/stdin"
printf 'a file called -x\n' >"$files/-x"
printf 'a file called --\n' >"$files/--"
printf 'not for others\n' >"$files/private"
chmod 600 "$files/private"
: >"$files/empty"
printf 'first\nsecond\n' >"$files/two-lines"
printf 'first\n' >"$files/first"
printf 'second\n' >"$files/second"
ln "$files/alpha" "$files/alpha-link"
ln -s alpha "$files/alpha-symlink"
# Names beyond ASCII, and files for patterns: in name order with case folded, wa.txt comes before
# Wb.txt, which byte order puts first.
for n in 日本語 Ωmega 😀; do printf '%s\n' "$n" >"$files/$n.txt"; done
for n in Wb wa wΩ w日本語 w😀; do printf 'wild %s\n' "$n" >"$files/wild/$n.txt"; done
wild_in_order=(wild/wa.txt wild/Wb.txt wild/wΩ.txt wild/w日本語.txt wild/w😀.txt)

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

# with_eol PLATFORM: standard input's lines ended as PLATFORM's program ends its own lines.
with_eol() { if [ "$1" = wine ]; then sed 's/$/\r/'; else cat; fi; }
# lines_of PLATFORM TEXT: TEXT's lines as the program writes them, nothing for no text.
lines_of() { [ -z "$2" ] || printf '%s\n' "$2" | with_eol "$1"; }

# expect_run NAME PLATFORM STATUS STDOUT-FILE STDERR-TEXT -- ARG...: runs conprint with the
# standard input from $files/stdin and checks all three.
expect_run() {
  local name=$1 platform=$2 status=$3 out=$4 err=$5 got
  shift 6
  run "$platform" "$@" <"$files/stdin" >"$E2E_TMP/out" 2>"$E2E_TMP/err"
  got=$?
  e2e_expect "$platform: $name: exit status" "$status" "$got"
  expect_same_bytes "$platform: $name: standard output" "$out" "$E2E_TMP/out"
  e2e_expect "$platform: $name: standard error" "$(lines_of "$platform" "$err")" \
    "$(cat "$E2E_TMP/err")"
}

expect_same_bytes() {  # DESC EXPECTED-FILE FILE
  if cmp -s "$2" "$3"; then
    e2e_pass "$1"
  else
    e2e_fail "$1" "$(cmp "$2" "$3" 2>&1 | head -1); $(stat -c %s "$2") bytes expected, $(stat -c %s "$3") written"
  fi
}

expected() { (cd "$files" && cat -- "$@") >"$E2E_TMP/expected"; echo "$E2E_TMP/expected"; }
: >"$E2E_TMP/nothing"
nothing=$E2E_TMP/nothing
usage_error="Usage: conprint [FILE]...
Try 'conprint --help'."
version_lines="conprint (choice_bench) $E2E_VERSION
Copyright (c) 2026 The choice_bench authors
License MIT: <https://opensource.org/licenses/MIT>.
This is free software: you are free to change and redistribute it.
There is NO WARRANTY, to the extent permitted by law."

# ---- Beside cat ----
# beside_cat PLATFORM NAME COMMAND: COMMAND, shell code that runs the program as `prog`, runs in
# a fresh copy of the files for cat and then for PLATFORM's conprint, its standard input the
# stdin file and its standard output a file unless it redirects them. conprint's status, output,
# messages and files afterwards must be cat's. On Linux a file size limit stops a copy that
# grows its own input. cat also says, as it ends, that it failed to close a standard input it
# never had; conprint closes nothing it did not open, and that line of cat's is left out.
beside_cat() {
  local platform=$1 name=$2 command=$3 program base=$E2E_TMP/beside
  mkdir -p "$base"
  for program in cat conprint; do
    rm -rf "${base:?}/$program"
    cp -a "$files" "$base/$program"
    case $program:$platform in
      cat:*) prog() { timeout -k 5 "$DEADLINE" cat "$@"; } ;;
      conprint:*) eval "prog() { run_on $platform conprint \"\$@\"; }" ;;
    esac
    (
      cd "$base/$program" || exit 1
      [ "$platform" = wine ] || ulimit -f 1024
      eval "$command"
    ) <"$files/stdin" >"$base/$program.out" 2>"$base/$program.err"
    echo "$?" >"$base/$program.status"
  done
  e2e_expect "$platform: $name: exit status, as cat's" "$(cat "$base/cat.status")" \
    "$(cat "$base/conprint.status")"
  expect_same_bytes "$platform: $name: standard output, as cat's" "$base/cat.out" \
    "$base/conprint.out"
  e2e_expect "$platform: $name: standard error, as cat's" \
    "$(grep -v '^cat: closing standard input: ' "$base/cat.err" | sed 's/^cat:/conprint:/' |
      with_eol "$platform")" "$(cat "$base/conprint.err")"
  e2e_check "$platform: $name: the files afterwards, as cat left them" \
    diff -r "$base/cat" "$base/conprint"
}

# Names whose messages must be cat's, as missing files. The GNU tools' form is unsound for a
# name with a single quote followed later by an escape, and for braces that bash expands (see
# tests/unit/shell_quote_test.cpp): those are in OWN_FORM, whose forms are only read back.
NAMES=(notes.txt -x '%+,-./@]_09AZaz' '' 'a b' a:b 'a$b' 'a"b' 'a\b' 'a!b' a=b 'a^b' '&' '('
  ';' '<' '>' '|' '`' '[' '#a' 'a#' '~x' 'x~' '{' '}' '{a' 'a}' '{}' "it's" "'" "a' b:c" "#'"
  "a'@" "'é" "a'b\$" "a'{b" "{'" "'?" $'\e]2;FROMNAME\a\e[?1049h' $'a\nb' $'a\tb'
  $'\a\b\t\n\v\f\r' $'\x01\x02' $'\x7f' $'\x01'"'" é 日本語.txt Ωmega.txt 😀.txt "it's é"
  'a*b' '?')
# Bytes that make no UTF-8 (U+0085, a C1 control, is one that does but is no printable
# character), only where the command line is bytes.
LINUX_NAMES=($'\x80x' $'\xc2\x85' $'\xe6\x97')
OWN_FORM=("a'"$'\x01' $'\x01'"'"$'\x01' '{a,b}' '{1..3}' 'x{a,b}y')
# In the C locale every byte beyond ASCII is an escape.
# shellcheck disable=SC2034 # for a case's command
C_NAMES=(é 日本語.txt $'\x80x' "'é" "é'")

# quoted_forms PLATFORM NAME...: the form each NAME takes in conprint's message about it, a line
# each (the message is "conprint: FORM: REASON", and no reason holds a colon), in a folder where
# none of them is a file.
mkdir "$E2E_TMP/no-files"
quoted_forms() {
  (cd "$E2E_TMP/no-files" && run_on "$1" conprint -- "${@:2}" 2>&1 >/dev/null </dev/null) |
    tr -d '\r' | sed 's/^conprint: //; s/: [^:]*$//'
}

# reads_back FORM NAME: a shell reads FORM as the one word NAME (a pattern in it that matches
# nothing is an error, not a word).
reads_back() {
  (
    name=$2
    shopt -s failglob
    eval "set -- $1" 2>/dev/null && [ "$#" -eq 1 ] && [ "$1" = "$name" ]
  )
}

# expect_forms_read_back PLATFORM FORMS-FILE NAME...
expect_forms_read_back() {
  local platform=$1 forms=$2 i=0 form bad=
  shift 2
  if [ "$(wc -l <"$forms")" -ne "$#" ]; then
    e2e_fail "$platform: a message line for each name" "$# names, $(wc -l <"$forms") lines"
    return
  fi
  while IFS= read -r form; do
    i=$((i + 1))
    reads_back "$form" "${!i}" || bad+="$(printf '%q' "${!i}") shown as $form"$'\n'
  done <"$forms"
  if [ -z "$bad" ]; then e2e_pass "$platform: each form reads back as its name"; else
    e2e_fail "$platform: each form reads back as its name" "$bad"
  fi
}

beside_cat linux "files in turn, - for standard input" 'prog alpha - bytes'
beside_cat linux "no file: standard input" 'prog'
beside_cat linux "-- before a file called --" 'prog -- -- alpha'
beside_cat linux "- twice from a pipe: the second finds its end" 'printf a | prog - -'
beside_cat linux "standard input a folder" 'prog </'
beside_cat linux "a missing file among others" 'prog alpha no-such-file bytes'
beside_cat linux "a folder among others" 'prog alpha a-folder -'
beside_cat linux "> /dev/full" 'prog alpha >/dev/full'
# A file that is the output, with bytes still to read, is skipped: a copy would grow it for ever.
beside_cat linux "f >> f" 'prog alpha >>alpha'
beside_cat linux "< f >> f" 'prog <alpha >>alpha'
beside_cat linux "f 1<> f" 'prog alpha 1<>alpha'
beside_cat linux "g f g >> f" 'prog bytes alpha bytes >>alpha'
beside_cat linux "a hard link to the output" 'prog alpha-link >>alpha'
beside_cat linux "a symbolic link to the output" 'prog alpha-symlink >>alpha'
beside_cat linux "an empty output read" 'prog empty >>empty'
beside_cat linux "f > f (emptied before the copy)" 'prog alpha >alpha'
beside_cat linux "the output as standard input, read to its end" \
  '{ read -r _; prog; } <alpha >>alpha'
beside_cat linux "the output as standard input, a line read of two" \
  '{ read -r _; prog; } <two-lines >>two-lines'
# The process started without standard input: reading it fails.
beside_cat linux "<&-" 'prog <&-'
beside_cat linux "<&-, - between files" 'prog alpha - bytes <&-'
beside_cat linux "<&-, standard input not read" 'prog alpha <&-'
# Names in messages.
beside_cat linux "names in a UTF-8 locale" 'prog -- "${NAMES[@]}" "${LINUX_NAMES[@]}"'
beside_cat linux "names in the C locale" 'export LC_ALL=C; prog -- "${C_NAMES[@]}"'
quoted_forms linux "${NAMES[@]}" "${LINUX_NAMES[@]}" "${OWN_FORM[@]}" >"$E2E_TMP/forms.linux"
expect_forms_read_back linux "$E2E_TMP/forms.linux" "${NAMES[@]}" "${LINUX_NAMES[@]}" \
  "${OWN_FORM[@]}"

# The process started without standard output: the write fails (the descriptor has /dev/null,
# but no handle). cat finds it out before it reads, and words it so.
echo hi | run linux >&- 2>"$E2E_TMP/err"
e2e_expect "linux: echo hi | conprint >&-: exit status, as cat's" 1 "${PIPESTATUS[1]}"
e2e_expect "linux: echo hi | conprint >&-: the write error" \
  "conprint: write error: Bad file descriptor" "$(cat "$E2E_TMP/err")"

if [ "${#PLATFORMS[@]}" -gt 1 ]; then
  beside_cat wine "files in turn, - for standard input" 'prog alpha - bytes'
  beside_cat wine "-- before a file called --" 'prog -- -- alpha'
  beside_cat wine "- twice from a pipe: the second finds its end" 'printf a | prog - -'
  beside_cat wine "a missing file among others" 'prog alpha no-such-file bytes'
  # Each name takes the Linux build's form, whatever reason Windows gives for it.
  quoted_forms wine "${NAMES[@]}" "${OWN_FORM[@]}" >"$E2E_TMP/forms.wine"
  e2e_expect "wine: names take the forms they take on Linux" \
    "$(quoted_forms linux "${NAMES[@]}" "${OWN_FORM[@]}")" "$(cat "$E2E_TMP/forms.wine")"
  expect_forms_read_back wine "$E2E_TMP/forms.wine" "${NAMES[@]}" "${OWN_FORM[@]}"
fi

# ---- Each platform: options, and files that cannot be read or written ----
for p in "${PLATFORMS[@]}"; do
  expect_run "no file copies standard input" "$p" 0 "$(expected stdin)" "" --
  expect_run "-- ends the options" "$p" 0 "$(expected -x alpha)" "" -- -- -x alpha

  # ---- Options ----
  run "$p" --help >"$E2E_TMP/help.$p" 2>"$E2E_TMP/err"
  e2e_expect "$p: --help: exit status" 0 "$?"
  e2e_expect "$p: --help: the usage on standard output" "Usage: conprint [FILE]..." \
    "$(head -n 1 "$E2E_TMP/help.$p" | tr -d '\r')"
  e2e_check "$p: --help: names every option" \
    grep -q -- '-h, --help.*--version' <<<"$(tr '\n' ' ' <"$E2E_TMP/help.$p")"
  e2e_expect "$p: --help: nothing on standard error" "" "$(cat "$E2E_TMP/err")"
  expect_same_bytes "$p: --help: the lines end as the platform's lines end" \
    <(tr -d '\r' <"$E2E_TMP/help.$p" | with_eol "$p") "$E2E_TMP/help.$p"
  expect_run "-h is --help" "$p" 0 "$E2E_TMP/help.$p" "" -- -h
  expect_run "--help among files copies nothing" "$p" 0 "$E2E_TMP/help.$p" "" -- alpha --help
  lines_of "$p" "$version_lines" >"$E2E_TMP/version.$p"
  expect_run "--version" "$p" 0 "$E2E_TMP/version.$p" "" -- --version
  expect_run "an unknown option" "$p" 2 "$nothing" \
    "conprint: unknown option '-x'
$usage_error" -- alpha -x
  expect_run "an unknown long option" "$p" 2 "$nothing" \
    "conprint: unknown option '--verbose'
$usage_error" -- --verbose
  expect_run "an unknown option with control bytes, quoted" "$p" 2 "$nothing" \
    "conprint: unknown option '--'\$'\\033'']2;X'\$'\\a'
$usage_error" -- $'--\e]2;X\a'

  # ---- Files that cannot be read: reported, skipped, status 1 ----
  expect_run "a missing file" "$p" 1 "$(expected alpha bytes)" \
    "conprint: no-such-file: $(reason "$p" missing)" -- alpha no-such-file bytes
  expect_run "a folder" "$p" 1 "$(expected alpha stdin)" \
    "conprint: a-folder: $(reason "$p" folder)" -- alpha a-folder -
  expect_run "two bad files, both reported" "$p" 1 "$(expected bytes)" \
    "conprint: gone: $(reason "$p" missing)
conprint: a-folder: $(reason "$p" folder)" -- gone a-folder bytes
  expect_run "names beyond ASCII" "$p" 0 "$(expected 日本語.txt Ωmega.txt 😀.txt)" "" \
    -- 日本語.txt Ωmega.txt 😀.txt

  # ---- An output that fails: the copy ends at once, status 1 ----
  run "$p" alpha >/dev/full 2>"$E2E_TMP/err"
  e2e_expect "$p: > /dev/full: exit status" 1 "$?"
  e2e_expect "$p: > /dev/full: the reason on standard error" \
    "$(lines_of "$p" "conprint: write error: $(reason "$p" full)")" "$(cat "$E2E_TMP/err")"
  # Endless input: only stopping at the first failed write ends this, with one message.
  yes | run "$p" >/dev/full 2>"$E2E_TMP/err"
  e2e_expect "$p: endless input > /dev/full ends at once: exit status" 1 "${PIPESTATUS[1]}"
  e2e_expect "$p: endless input > /dev/full: one message" \
    "$(lines_of "$p" "conprint: write error: $(reason "$p" full)")" "$(cat "$E2E_TMP/err")"
  # A reader that has read all it wants: no message, as is usual in a pipeline.
  yes | run "$p" 2>"$E2E_TMP/err" | head -c 10 >"$E2E_TMP/out"
  statuses=("${PIPESTATUS[@]}")
  e2e_expect "$p: yes | conprint | head -c 10 ends: conprint's exit status" 1 "${statuses[1]}"
  e2e_expect "$p: yes | conprint | head -c 10: what head read" "y y y y y " \
    "$(tr '\n' ' ' <"$E2E_TMP/out")"
  e2e_expect "$p: yes | conprint | head -c 10: nothing on standard error" "" \
    "$(cat "$E2E_TMP/err")"
done

if [ "${#PLATFORMS[@]}" -gt 1 ]; then
  # ---- Windows: patterns in operands, expanded by the program ----
  expect_run "w*.txt: every match, in name order" wine 0 "$(expected "${wild_in_order[@]}")" "" \
    -- 'wild/w*.txt'
  expect_run "a pattern after a folder named with a backslash" wine 0 \
    "$(expected "${wild_in_order[@]}")" "" -- 'wild\w*.txt'
  expect_run "? for one character" wine 0 "$(expected alpha)" "" -- '?lpha'
  expect_run "a pattern that matches nothing" wine 1 "$(expected alpha bytes)" \
    "conprint: 'q*.txt': $(reason wine missing)" -- alpha 'q*.txt' bytes

  # ---- Windows: what cmd gives the program ----
  # cmd_run COMMAND: COMMAND to cmd in a fresh copy of the files, conprint.exe by its Windows
  # path; standard output and error to cmd.out and cmd.err there.
  conprint_exe=$(program_path wine conprint)
  conprint_exe="Z:${conprint_exe//\//\\}"
  cmd_run() {
    rm -rf "$E2E_TMP/cmd"
    cp -a "$files" "$E2E_TMP/cmd"
    (cd "$E2E_TMP/cmd" && timeout -k 5 "$DEADLINE" "${WINE_RUN[@]}" cmd /c "$1") \
      >"$E2E_TMP/cmd.out" 2>"$E2E_TMP/cmd.err" </dev/null
  }
  cmd_run "$conprint_exe wild\\w*.txt"
  e2e_expect "wine: cmd passes w*.txt on: exit status" 0 "$?"
  expect_same_bytes "wine: cmd passes w*.txt on: every match, in name order" \
    "$(expected "${wild_in_order[@]}")" "$E2E_TMP/cmd.out"
  cmd_run "$conprint_exe alpha >> alpha"
  e2e_expect "wine: cmd: f >> f: exit status" 1 "$?"
  e2e_expect "wine: cmd: f >> f: the message" \
    "$(lines_of wine "conprint: alpha: input file is output file")" "$(cat "$E2E_TMP/cmd.err")"
  expect_same_bytes "wine: cmd: f >> f: the file as it was" "$files/alpha" "$E2E_TMP/cmd/alpha"
  cmd_run "$conprint_exe bytes alpha bytes >> alpha"
  e2e_expect "wine: cmd: g f g >> f: exit status" 1 "$?"
  cat "$files/alpha" "$files/bytes" "$files/bytes" >"$E2E_TMP/expected"
  expect_same_bytes "wine: cmd: g f g >> f: the other files appended" "$E2E_TMP/expected" \
    "$E2E_TMP/cmd/alpha"
  cmd_run "$conprint_exe empty >> empty"
  e2e_expect "wine: cmd: an empty output read: exit status" 0 "$?"

  # ---- Windows: started without a standard input ----
  # Reading it fails as on Linux (<&-); the other files are still copied.
  (cd "$files" && timeout -k 5 "$DEADLINE" "${WINE_RUN[@]}" "$(program_path wine console_probe)" \
    -r "$E2E_TMP/noinput.rep" "noinput $conprint_exe alpha - bytes") \
    >"$E2E_TMP/out" 2>"$E2E_TMP/err" </dev/null
  e2e_expect "wine: no standard input handle: exit status" "run exit 1" \
    "$(tr -d '\r' <"$E2E_TMP/noinput.rep")"
  expect_same_bytes "wine: no standard input handle: the files copied" "$(expected alpha bytes)" \
    "$E2E_TMP/out"
  e2e_expect "wine: no standard input handle: the message" \
    "$(lines_of wine "conprint: -: Bad file descriptor")" "$(cat "$E2E_TMP/err")"

  # ---- Windows: names on Wine's console, in a terminal ----
  # The console shows a name's characters; a control byte in it shows as its escape, and the
  # pane's title stays the shell's.
  shows_text() { e2e_capture "$1" | grep -qxF -- "$2"; }  # NAME TEXT: a line of the screen is TEXT
  name=console_names
  e2e_start_watched "$name" 100 10 catch - - bash -c 'cd "$1" && shift && exec "$@"' _ \
    "$files" "${WINE_RUN[@]}" "$(program_path wine conprint)" missing-日本語.txt Ωmega-gone \
    $'esc-\e]2;FROMNAME\a'
  e2e_expect "wine console: status 1" 1 "$(e2e_watched_status "$name" "$DEADLINE")"
  e2e_check "wine console: a name beyond ASCII as its characters" \
    shows_text "$name" "conprint: missing-日本語.txt: No such file or directory"
  e2e_check "wine console: another" \
    shows_text "$name" "conprint: Ωmega-gone: No such file or directory"
  e2e_check "wine console: a control byte as its escape" \
    shows_text "$name" "conprint: 'esc-'\$'\\033'']2;FROMNAME'\$'\\a': Invalid argument"
  e2e_check "wine console: the pane's title unchanged" \
    test "$(e2e_pane "$name" '#{pane_title}')" != FROMNAME
fi

# ---- A message among the text, in a terminal ----
# conprint lays its text out itself, and writes its messages beside that on standard error: the
# next text must go on below a message, as cat's does, never over it.
in_files=(bash -c 'cd "$1" && shift && exec "$@"' _ "$files")
e2e_start_watched between_cat 60 8 catch - - "${in_files[@]}" cat first missing second
e2e_watched_status between_cat "$DEADLINE" >/dev/null
cat_screen=$(e2e_capture between_cat | sed 's/^cat:/conprint:/')
for p in "${PLATFORMS[@]}"; do
  name=between_$p
  runner=()
  [ "$p" = linux ] || runner=("${WINE_RUN[@]}")
  e2e_start_watched "$name" 60 8 catch - - "${in_files[@]}" "${runner[@]}" \
    "$(program_path "$p" conprint)" first missing second
  e2e_expect "$p: a message between two files in a terminal: status" 1 \
    "$(e2e_watched_status "$name" "$DEADLINE")"
  e2e_expect "$p: a message between two files in a terminal: the screen, as cat's" \
    "$cat_screen" "$(e2e_capture "$name")"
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
