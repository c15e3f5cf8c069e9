#!/usr/bin/env bash
# scripts/deps-plutovg with good and bad plutovg sources: a missing file, a
# wrong sha256, a file that is no tar archive, a damaged one, one that
# lacks files, one with a link in place of a file, and a source that does
# not compile each fail with one line on stderr that names the file, and
# leave nothing behind (no library, no half-made folder); a good source is
# built and stamped, and a bad one after it leaves the good build as it was.
# The sources are small stand-ins made here, built with the host's own
# compiler so that the test needs no cross compiler.
#
#   plutovg_source_test.sh SCRIPT WORK_DIR
set -uo pipefail
script=$1 work=$2
rm -rf "$work" && mkdir -p "$work" || exit 1
export QV_WIN_CC=cc QV_WIN_AR=ar

# A stand-in source tree with every file the build needs.
tree() {  # tree DIR
  local d=$1/plutovg f
  mkdir -p "$d/include" "$d/source"
  echo 'int plutovg_version(void);' >"$d/include/plutovg.h"
  for f in private utils ft-math ft-raster ft-stroker ft-types stb-image-write stb-image stb-truetype; do
    echo "/* $f */" >"$d/source/plutovg-$f.h"
  done
  for f in blend canvas font matrix paint path rasterize surface ft-math ft-raster ft-stroker; do
    echo "int plutovg_${f//-/_}_part(void) { return 1; }" >"$d/source/plutovg-$f.c"
  done
  echo 'int plutovg_version(void) { return 10302; }' >>"$d/source/plutovg-canvas.c"
  echo "MIT" >"$d/LICENSE"
}
pack() {  # pack NAME [change...]: a tarball of a fresh tree, changed by the commands given
  local name=$1 src="$work/src-$1"
  shift
  rm -rf "$src" && mkdir -p "$src" && tree "$src"
  (cd "$src" && eval "${*:-true}")
  tar -czf "$work/$name.tar.gz" -C "$src" plutovg
  rm -rf "$src"
}

passed=0 failed=0
verdict() {  # verdict NAME OK
  if [ "$2" = 1 ]; then passed=$((passed + 1)); else failed=$((failed + 1)) && echo "FAILED: $1"; fi
}
# expect_failure NAME FILE SHA256 TEXT: one line naming FILE and holding
# TEXT, exit status 1, and no trace of a build in the output's folder.
expect_failure() {
  local name=$1 file=$2 sha=$3 text=$4 out="$work/out-$1/win64/plutovg" err status ok=1
  err=$("$script" --tarball "$file" "$sha" "$out" 2>&1 >/dev/null)
  status=$?
  [ "$status" = 1 ] || { echo "$name: exit status $status"; ok=0; }
  [ "$(printf '%s\n' "$err" | wc -l)" = 1 ] || { echo "$name: not one line: $err"; ok=0; }
  [[ "$err" == "deps: plutovg source $file: "* ]] || { echo "$name: does not name the file: $err"; ok=0; }
  [[ "$err" == *"$text"* ]] || { echo "$name: \"$text\" missing: $err"; ok=0; }
  [ -z "$(ls -A "$work/out-$1/win64" 2>/dev/null)" ] || { echo "$name: left $(ls -A "$work/out-$1/win64")"; ok=0; }
  verdict "$name" "$ok"
}

pack good
good_sha=$(sha256sum "$work/good.tar.gz" | cut -d' ' -f1)
pack lacking 'rm plutovg/source/plutovg-font.c plutovg/include/plutovg.h'
pack linked 'rm plutovg/source/plutovg-path.c && ln -s /etc/hostname plutovg/source/plutovg-path.c'
pack broken 'echo "this is not C" >>plutovg/source/plutovg-matrix.c'
echo "plain text, not an archive" >"$work/text.tar.gz"
head -c 300 "$work/good.tar.gz" >"$work/cut.tar.gz"

expect_failure missing "$work/nowhere.tar.gz" "" "no such file (set QV_PLUTOVG_SOURCE"
expect_failure wrong-sha "$work/good.tar.gz" "${good_sha//[0-9]/0}" "sha256 is $good_sha, QV_PLUTOVG_SHA256 expects"
expect_failure not-a-tarball "$work/text.tar.gz" "" "is not a whole tar archive"
expect_failure damaged "$work/cut.tar.gz" "" "is not a whole tar archive"
expect_failure lacking "$work/lacking.tar.gz" "" "lacks plutovg/include/plutovg.h plutovg/source/plutovg-font.c"
expect_failure linked "$work/linked.tar.gz" "" "holds plutovg/source/plutovg-path.c as something other than a plain file"
expect_failure broken "$work/broken.tar.gz" "" "plutovg-matrix.c did not compile with cc"

# A good source, with its sha256 in capitals: built whole and stamped.
out="$work/out-good/win64/plutovg"
ok=1
"$script" --tarball "$work/good.tar.gz" "$(echo "$good_sha" | tr a-f A-F)" "$out" || ok=0
for f in libplutovg.a include/plutovg/plutovg.h LICENSE .done; do [ -f "$out/$f" ] || { echo "good: no $f"; ok=0; }; done
grep -q "^tarball $good_sha " "$out/.done" || { echo "good: stamp $(cat "$out/.done")"; ok=0; }
[ "$(ls -A "$work/out-good/win64")" = plutovg ] || { echo "good: left $(ls -A "$work/out-good/win64")"; ok=0; }
verdict good "$ok"

# A bad source after it leaves the good build untouched.
stamp=$(cat "$out/.done")
ok=1
"$script" --tarball "$work/broken.tar.gz" "" "$out" 2>/dev/null && ok=0
[ -f "$out/libplutovg.a" ] && [ "$(cat "$out/.done")" = "$stamp" ] || { echo "bad after good: build changed"; ok=0; }
[ "$(ls -A "$work/out-good/win64")" = plutovg ] || { echo "bad after good: left $(ls -A "$work/out-good/win64")"; ok=0; }
verdict bad-after-good "$ok"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
