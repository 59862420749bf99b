#!/usr/bin/env bash
# The programs as a user gets them: `cmake --install` of the release build, and its removal by
# its manifest; the Debian package CPack makes of it, checked by lintian, its licence, hardening
# and time stamps, unpacked into a scratch folder and run from there; the same for the ARM64
# release build, whose programs run under qemu-user; the zip of the Windows release build,
# unpacked and run under Wine; and the same bytes, package for package, from two copies of the
# sources built and packed apart. The packages are made here, into the scratch folder, from trees
# already built (scripts/test-all.sh builds them all); only the two copies are built here.
#
#   [PACKAGE_TREE=build-release] [PACKAGE_ARM64_TREE=build-arm64-release]
#   [PACKAGE_WIN_TREE=build-win-release] bash tests/e2e/package_test.sh
set -u
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=tests/e2e/wine_lib.sh
. "$(dirname "$0")/wine_lib.sh"
# shellcheck source=tests/e2e/report_lib.sh
. "$(dirname "$0")/report_lib.sh"
cd "$E2E_ROOT" || exit 1

TREE=${PACKAGE_TREE:-build-release}
ARM64_TREE=${PACKAGE_ARM64_TREE:-build-arm64-release}
WIN_TREE=${PACKAGE_WIN_TREE:-build-win-release}
# Deadlines only stop a hang; under Wine the benchmark's locked picks take tens of seconds.
NATIVE_DEADLINE=120
WINE_DEADLINE=600
# The packages' time stamps are the change log's unless this says otherwise.
unset SOURCE_DATE_EPOCH

# What a Linux install holds, below its prefix.
INSTALLED="bin/choice_bench
bin/conprint
share/doc/choice-bench/changelog.gz
share/doc/choice-bench/copyright
share/man/man1/choice_bench.1.gz
share/man/man1/conprint.1.gz"
# What the Debian package holds besides, below /usr.
PACKAGE_ONLY="share/lintian/overrides/choice-bench"

files_below() { (cd "$1" && find . -type f | sed 's|^\./||' | sort); }

# The date of the newest entry of the project's change log, and that date in seconds since 1970
# as date(1) reads it.
CHANGELOG_DATE=$(sed -n 's/^ -- .*>  //p' "$E2E_ROOT/cmake/changelog" | head -n 1)
CHANGELOG_EPOCH=$(date -d "$CHANGELOG_DATE" +%s)
utc_time() { TZ=UTC0 date -d "@$1" '+%F %T'; }

# The licence's copyright holders, and its terms: what follows the copyright line and the empty
# line after it.
licence_holders() { sed -n 's/^Copyright (c) //p' "$E2E_ROOT/LICENSE"; }
licence_terms() { sed '1,/^Copyright (c) /d' "$E2E_ROOT/LICENSE" | sed '1{/^$/d;}'; }

# runs_from DIR NAME RUNNER...: the two programs of an unpacked package work from DIR: conprint
# copies a file byte for byte, and the benchmark gives its report and ends with status 0.
runs_from() {
  local dir=$1 name=$2 suffix=""
  shift 2
  [ "$name" = windows ] && suffix=.exe
  (cd "$dir" && timeout -k 5 "$NATIVE_DEADLINE" "$@" "./conprint$suffix" "$E2E_ROOT/README.md") \
    >"$E2E_TMP/copy" 2>"$E2E_TMP/err" </dev/null
  e2e_expect "$name: conprint from the package: exit status" 0 "$?"
  e2e_check "$name: conprint from the package copies a file byte for byte" \
    cmp "$E2E_ROOT/README.md" "$E2E_TMP/copy"
  (cd "$dir" && timeout -k 5 "$WINE_DEADLINE" "$@" "./choice_bench$suffix") \
    >"$E2E_TMP/report" 2>"$E2E_TMP/err" </dev/null
  e2e_expect "$name: choice_bench from the package: exit status" 0 "$?"
  e2e_check "$name: choice_bench from the package prints its report" report_file_ok "$E2E_TMP/report"
}

# package_times DEB: every time stamp in the Debian package DEB, once each, in UTC: its ar
# members' and the entries' of its two tar archives.
package_times() {
  local members=$E2E_TMP/members
  rm -rf "$members" && mkdir -p "$members"
  (cd "$members" && ar xo "$1")
  {
    for member in "$members"/*; do TZ=UTC0 date -r "$member" '+%F %T'; done
    for tar in "$members"/control.tar.* "$members"/data.tar.*; do
      TZ=UTC0 tar -tvf "$tar" --full-time | awk '{print $4, $5}'
    done
  } | sort -u
}

# hardening_of PROGRAM: what the ELF program has of bind-now, a position-independent executable,
# relocations made read-only after start-up and fortified calls of the C library (a __*_chk
# function besides the stack protector's), as readelf shows them. lintian is told to pass over
# the fortified calls (cmake/lintian-overrides): they are looked for here.
hardening_of() {
  local dynamic
  dynamic=$(readelf -dW "$1")
  grep -q '(FLAGS) *BIND_NOW' <<<"$dynamic" &&
    grep -Eq '\(FLAGS_1\) *Flags:.* NOW( |$)' <<<"$dynamic" && echo BIND_NOW
  grep -Eq '\(FLAGS_1\) *Flags:.* PIE( |$)' <<<"$dynamic" && echo PIE
  readelf -lW "$1" | grep -q GNU_RELRO && echo RELRO
  readelf --dyn-syms -W "$1" | grep -Eq ' UND __[a-z0-9]+_chk@' && echo FORTIFIED
}

if [ ! -f "$TREE/CPackConfig.cmake" ]; then
  e2e_fail "$TREE is configured" "build the release preset first"
  e2e_finish
  exit
fi

# ---- cmake --install ----
prefix=$E2E_TMP/prefix
if cmake --install "$TREE" --prefix "$prefix" >"$E2E_TMP/install.log" 2>&1; then
  e2e_pass "cmake --install $TREE"
  e2e_expect "cmake --install: the programs in bin/, a manual page each in share/man/man1/" \
    "$INSTALLED" "$(files_below "$prefix")"
  for page in choice_bench conprint; do
    man --warnings -l "$prefix/share/man/man1/$page.1.gz" >"$E2E_TMP/man" 2>"$E2E_TMP/man.err"
    e2e_expect "cmake --install: $page(1) reads as a manual page" \
      "$(tr '[:lower:]' '[:upper:]' <<<"$page")(1)" "$(head -n 1 "$E2E_TMP/man" | awk '{print $1}')"
    e2e_expect "cmake --install: $page(1) has nothing for man to warn about" "" \
      "$(cat "$E2E_TMP/man.err")"
  done
  e2e_expect "cmake --install: its manifest lists what it installed" \
    "$(sed "s|^|$prefix/|" <<<"$INSTALLED")" "$(sort "$TREE/install_manifest.txt")"
  # The README's way to remove it.
  xargs -d '\n' rm -f -- <"$TREE/install_manifest.txt"
  e2e_expect "the manifest's files removed, nothing of the install is left" "" \
    "$(files_below "$prefix")"
else
  e2e_fail "cmake --install $TREE" "$(tail -n 5 "$E2E_TMP/install.log")"
fi

# ---- The packages' time: the newest change log entry's ----
# epoch_of_changelog DATE: what changelog_epoch (cmake/changelog_epoch.cmake) makes of a change
# log whose newest entry has DATE, with an older entry below it.
epoch_of_changelog() {
  printf '%s\n' "choice-bench (1.0.1) unstable; urgency=medium" "" "  * Newer." "" \
    " -- A <a@choice-bench.example>  $1" "" "choice-bench (1.0.0) unstable; urgency=medium" "" \
    "  * Older." "" " -- A <a@choice-bench.example>  Thu, 01 Jan 1970 00:00:00 +0000" \
    >"$E2E_TMP/changelog"
  printf '%s\n' "include($E2E_ROOT/cmake/changelog_epoch.cmake)" \
    "changelog_epoch($E2E_TMP/changelog epoch)" "message(\"\${epoch}\")" >"$E2E_TMP/epoch.cmake"
  cmake -P "$E2E_TMP/epoch.cmake" 2>&1
}
# Leap days, the months before March (counted with the year before), a century year that is no
# leap year, zones either side of UTC and across a year's end, and the project's own date.
while IFS= read -r date; do
  e2e_expect "changelog_epoch: $date" "$(date -d "$date" +%s)" "$(epoch_of_changelog "$date")"
done <<DATES
Thu, 29 Feb 2024 23:59:59 +0000
Tue, 28 Feb 2023 10:00:00 +1400
Sat, 01 Jan 2000 00:30:00 +0100
Mon, 01 Mar 2100 12:30:00 -0530
Sun, 31 Dec 2000 22:00:00 -0230
Wed, 15 Jan 2025 08:00:00 +0000
$CHANGELOG_DATE
DATES
e2e_check "changelog_epoch: a newest entry without a date stops the configuration, saying so" \
  grep -q 'the newest entry has no trailer line with a date' <<<"$(epoch_of_changelog tomorrow)"

# ---- The Debian packages ----
# debian_package_ok TREE ARCH RUNNER...: the package CPack makes from TREE is for ARCH, passes
# lintian, depends on the libraries by their Debian names, holds the licence, hardened programs
# and the change log's time, and its programs work unpacked, run through RUNNER (nothing for the
# machine's own architecture).
debian_package_ok() {
  local tree=$1 arch=$2 out=$E2E_TMP/deb-$2 deb status depends unpacked copyright program
  shift 2
  if [ ! -f "$tree/CPackConfig.cmake" ]; then
    e2e_fail "$tree is configured" "build its preset first"
    return
  fi
  if ! cpack --config "$tree/CPackConfig.cmake" -G DEB -B "$out" >"$E2E_TMP/cpack.log" 2>&1; then
    e2e_fail "$arch: cpack -G DEB" "$(tail -n 5 "$E2E_TMP/cpack.log")"
    return
  fi
  deb=$(ls "$out"/*.deb)
  e2e_expect "cpack makes choice-bench_${E2E_VERSION}_$arch.deb" "choice-bench_${E2E_VERSION}_$arch.deb" \
    "$(basename "$deb")"
  # No tag at any level up to pedantic (an override that no longer applies is one too).
  lintian -I --pedantic --fail-on error,warning,info,pedantic --tag-display-limit 0 "$deb" \
    >"$E2E_TMP/lintian" 2>&1
  status=$?
  e2e_expect "$arch: lintian -I --pedantic: no tag" "" "$(grep -E '^[EWIPX]: ' "$E2E_TMP/lintian")"
  e2e_expect "$arch: lintian: exit status" 0 "$status"
  e2e_expect "$arch: every time stamp in the package is the change log's newest entry's" \
    "$(utc_time "$CHANGELOG_EPOCH")" "$(package_times "$deb")"
  e2e_expect "$arch: the package's fields" "choice-bench $E2E_VERSION $arch utils" \
    "$(dpkg-deb -f "$deb" Package Version Architecture Section | awk '{printf "%s%s", sep, $2; sep=" "}')"
  depends=$(dpkg-deb -f "$deb" Depends)
  e2e_check "$arch: the package depends on the C and C++ libraries the programs link ($depends)" \
    grep -Eq '(^|, )libc6 .*libstdc\+\+6' <<<"$depends"
  # A cross compiler's own copies of the libraries are no dependency for a user's machine.
  e2e_expect "$arch: no dependency on a cross compiler's package" "" \
    "$(grep -o '[^ ,]*-cross[^ ,]*' <<<"$depends")"
  e2e_expect "$arch: the package's synopsis" "console benchmark of weighted random choice" \
    "$(dpkg-deb -f "$deb" Description | head -n 1)"
  e2e_check "$arch: the package's description says what both programs do" \
    grep -q 'conprint copies' <<<"$(dpkg-deb -f "$deb" Description)"
  unpacked=$E2E_TMP/unpacked-$arch
  dpkg-deb -x "$deb" "$unpacked"
  e2e_expect "$arch: the package holds the install below /usr, and lintian's overrides" \
    "$(sort <<<"$INSTALLED"$'\n'"$PACKAGE_ONLY")" "$(files_below "$unpacked/usr")"
  grep -v -e '^#' -e '^$' "$unpacked/usr/$PACKAGE_ONLY" |
    sed 's/^/    lintian is told to pass over: /'
  copyright=$unpacked/usr/share/doc/choice-bench/copyright
  e2e_expect "$arch: the copyright file: every file under the Expat licence, LICENSE's holders" \
    "Files: *
Copyright: $(licence_holders)
License: Expat" "$(grep -E '^(Files|Copyright|License):' "$copyright")"
  e2e_expect "$arch: the copyright file's licence text is LICENSE's terms" "$(licence_terms)" \
    "$(sed '1,/^License: Expat$/d; s/^ //; s/^\.$//' "$copyright")"
  for program in choice_bench conprint; do
    e2e_expect "$arch: $program: bind-now, position-independent, read-only relocations, fortified" \
      "BIND_NOW
PIE
RELRO
FORTIFIED" "$(hardening_of "$unpacked/usr/bin/$program")"
  done
  runs_from "$unpacked/usr/bin" "debian $arch" "$@"
}

debian_package_ok "$TREE" "$(dpkg --print-architecture)"
debian_package_ok "$ARM64_TREE" arm64 "$E2E_ROOT/scripts/run-arm64.sh"

# Packed by someone else: with SOURCE_DATE_EPOCH set, and a umask that lets the group write.
if (umask 002 && SOURCE_DATE_EPOCH=1000000000 cpack --config "$TREE/CPackConfig.cmake" -G DEB \
  -B "$E2E_TMP/deb-other") >"$E2E_TMP/cpack.log" 2>&1; then
  deb=$(ls "$E2E_TMP"/deb-other/*.deb)
  e2e_expect "with SOURCE_DATE_EPOCH set, every time stamp in the package is its" \
    "$(utc_time 1000000000)" "$(package_times "$deb")"
  e2e_expect "packed with umask 002, the package's folders are still rwxr-xr-x" "drwxr-xr-x" \
    "$(dpkg-deb -c "$deb" | awk '/^d/ {print $1}' | sort -u)"
else
  e2e_fail "cpack -G DEB with SOURCE_DATE_EPOCH set and umask 002" \
    "$(tail -n 5 "$E2E_TMP/cpack.log")"
fi

# ---- The Windows zip ----
if [ ! -f "$WIN_TREE/CPackConfig.cmake" ]; then
  e2e_fail "$WIN_TREE is configured" "build the win-release preset first"
elif cpack --config "$WIN_TREE/CPackConfig.cmake" -G ZIP -B "$E2E_TMP/zip" \
  >"$E2E_TMP/cpack.log" 2>&1; then
  zip=$(ls "$E2E_TMP"/zip/*.zip)
  top=choice-bench-$E2E_VERSION-windows-x86_64
  e2e_expect "cpack makes $top.zip" "$top.zip" "$(basename "$zip")"
  mkdir -p "$E2E_TMP/unzipped"
  (cd "$E2E_TMP/unzipped" && cmake -E tar xf "$zip")
  e2e_expect "the zip holds the two programs, the README and the licence" \
    "LICENSE
README.md
choice_bench.exe
conprint.exe" "$(files_below "$E2E_TMP/unzipped/$top")"
  e2e_check "the zip's README is the project's" cmp README.md "$E2E_TMP/unzipped/$top/README.md"
  e2e_check "the zip's LICENSE is the project's" cmp LICENSE "$E2E_TMP/unzipped/$top/LICENSE"
  e2e_expect "every time stamp in the zip is the change log's newest entry's" \
    "$(utc_time "$CHANGELOG_EPOCH")" \
    "$(find "$E2E_TMP/unzipped/$top" -type f -exec env TZ=UTC0 date -r {} '+%F %T' \; | sort -u)"
  if wine_ready; then
    runs_from "$E2E_TMP/unzipped/$top" windows "${WINE_RUN[@]}"
  else
    e2e_fail "wine runs the zipped programs" "wine cannot run here"
  fi
else
  e2e_fail "cpack -G ZIP" "$(tail -n 5 "$E2E_TMP/cpack.log")"
fi

# ---- The same bytes from two copies of the sources ----
# copy_sources DIR: the sources as they are now, copied into DIR: the files git knows of
# (tracked, and new ones it does not ignore), or, where there is no git (a fresh machine that got
# the sources some other way), every file but the build trees and git's own, as .gitignore says.
copy_sources() {
  mkdir -p "$1" &&
    (cd "$E2E_ROOT" &&
      if command -v git >/dev/null 2>&1 && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -z --cached --others --exclude-standard |
          tar --null --ignore-failed-read -T - -cf -
      else
        tar --exclude=./.git --exclude=./build --exclude='./build-*' --exclude='*.swp' -cf - .
      fi) | tar -xf - -C "$1"
}
# pack_copy DIR PRESET GENERATOR: the preset built in the copy DIR and packed there, as the
# README says; prints the package's path. The umask is Debian's for package builds: the ar
# members of a Debian package take their mode from it.
pack_copy() {
  (umask 022 && cd "$1" && cmake --preset "$2" && cmake --build --preset "$2" &&
    cd "build-$2" && cpack -G "$3") >>"$1.log" 2>&1 &&
    ls "$1/build-$2"/*."${3,,}"
}

first=$E2E_TMP/copies/choice_bench
second=$E2E_TMP/copies/elsewhere/a-folder-of-another-length
if copy_sources "$first" && copy_sources "$second"; then
  # The second copy's files are a quarter of a century older than the first's.
  find "$second" -exec touch -h -d @946684800 {} +
  for job in "release DEB $(dpkg --print-architecture) .deb" "win-release ZIP Windows zip"; do
    read -r preset generator what <<<"$job"
    one=$(pack_copy "$first" "$preset" "$generator")
    # Later, in another time zone and locale.
    other=$(TZ=JST-9 LC_ALL=C pack_copy "$second" "$preset" "$generator")
    if [ -z "$one" ] || [ -z "$other" ]; then
      e2e_fail "the two copies build and pack with $preset" \
        "$(tail -n 5 "$first.log" "$second.log")"
    else
      e2e_check "the $what of two copies, built and packed apart, is the same bytes" \
        cmp "$one" "$other"
    fi
  done
else
  e2e_fail "the sources are copied twice" "from $E2E_ROOT"
fi

e2e_finish
