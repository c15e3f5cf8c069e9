#!/usr/bin/env bash
# scripts/deps-maxsdk with good and bad Max SDK tarballs: a missing file, a
# wrong sha256, a file that is no tar archive, a damaged one, one that
# lacks an import library, and one with a link in place of a header each
# fail with one line on stderr that names the file, and leave nothing
# behind (no SDK, no half-made folder); a good tarball is unpacked whole
# (the headers of both include folders, the two import libraries, the
# licence, nothing else) and stamped, and a bad one after it leaves the
# good SDK as it was. The tarballs are small stand-ins made here.
#
#   maxsdk_source_test.sh SCRIPT WORK_DIR
set -uo pipefail
script=$1 work=$2
rm -rf "$work" && mkdir -p "$work" || exit 1

# A stand-in SDK tree with the files the build needs, and some it does not.
tree() {  # tree DIR
  local d=$1/max-sdk-base/c74support f
  mkdir -p "$d/max-includes/x64" "$d/msp-includes/x64" "$d/max-includes/common" "$d/max-includes/MaxAPI.framework"
  for f in ext ext_obex jpatcher_api jgraphics ext_mess; do echo "/* $f */" >"$d/max-includes/$f.h"; done
  for f in z_dsp buffer; do echo "/* $f */" >"$d/msp-includes/$f.h"; done
  echo "MaxAPI" >"$d/max-includes/x64/MaxAPI.lib"
  echo "MaxAudio" >"$d/msp-includes/x64/MaxAudio.lib"
  echo "int main;" >"$d/max-includes/common/dllmain_win.c"
  ln -s Versions/Current/MaxAPI "$d/max-includes/MaxAPI.framework/MaxAPI"
  echo "/* top */" >"$d/c74_max.h"
  echo "MIT-style" >"$1/max-sdk-base/LICENSE.md"
}
pack() {  # pack NAME [change...]: a tarball of a fresh tree, changed by the commands given
  local name=$1 src="$work/src-$1"
  shift
  rm -rf "$src" && mkdir -p "$src" && tree "$src"
  (cd "$src" && eval "${*:-true}")
  tar -czf "$work/$name.tar.gz" -C "$src" max-sdk-base
  rm -rf "$src"
}

passed=0 failed=0
verdict() {  # verdict NAME OK
  if [ "$2" = 1 ]; then passed=$((passed + 1)); else failed=$((failed + 1)) && echo "FAILED: $1"; fi
}
# expect_failure NAME FILE SHA256 TEXT: one line naming FILE and holding
# TEXT, exit status 1, and no trace of an SDK in the output's folder.
expect_failure() {
  local name=$1 file=$2 sha=$3 text=$4 out="$work/out-$1/max-sdk/sdk" err status ok=1
  err=$("$script" "$file" "$sha" "$out" 2>&1 >/dev/null)
  status=$?
  [ "$status" = 1 ] || { echo "$name: exit status $status"; ok=0; }
  [ "$(printf '%s\n' "$err" | wc -l)" = 1 ] || { echo "$name: not one line: $err"; ok=0; }
  [[ "$err" == "deps: Max SDK $file: "* ]] || { echo "$name: does not name the file: $err"; ok=0; }
  [[ "$err" == *"$text"* ]] || { echo "$name: \"$text\" missing: $err"; ok=0; }
  [ -z "$(ls -A "$work/out-$1/max-sdk" 2>/dev/null)" ] || { echo "$name: left $(ls -A "$work/out-$1/max-sdk")"; ok=0; }
  verdict "$name" "$ok"
}

pack good
good_sha=$(sha256sum "$work/good.tar.gz" | cut -d' ' -f1)
pack lacking 'rm max-sdk-base/c74support/msp-includes/x64/MaxAudio.lib'
pack linked 'rm max-sdk-base/c74support/max-includes/ext.h && ln -s /etc/hostname max-sdk-base/c74support/max-includes/ext.h'
echo "plain text, not an archive" >"$work/text.tar.gz"
head -c 300 "$work/good.tar.gz" >"$work/cut.tar.gz"

expect_failure missing "$work/nowhere.tar.gz" "" "no such file (set QV_MAX_SDK"
expect_failure wrong-sha "$work/good.tar.gz" "${good_sha//[0-9]/0}" "sha256 is $good_sha, QV_MAX_SDK_SHA256 expects"
expect_failure not-a-tarball "$work/text.tar.gz" "" "is not a whole tar archive"
expect_failure damaged "$work/cut.tar.gz" "" "is not a whole tar archive"
expect_failure lacking "$work/lacking.tar.gz" "" "lacks max-sdk-base/c74support/msp-includes/x64/MaxAudio.lib"
expect_failure linked "$work/linked.tar.gz" "" \
  "holds max-sdk-base/c74support/max-includes/ext.h as something other than a plain file"

# A good tarball, with its sha256 in capitals: unpacked whole and stamped,
# with nothing of the SDK but its headers, import libraries and licence.
out="$work/out-good/max-sdk/sdk"
ok=1
"$script" "$work/good.tar.gz" "$(echo "$good_sha" | tr a-f A-F)" "$out" || ok=0
want=".done LICENSE.md max-includes/ext.h max-includes/ext_mess.h max-includes/ext_obex.h max-includes/jgraphics.h
max-includes/jpatcher_api.h max-includes/x64/MaxAPI.lib msp-includes/buffer.h msp-includes/x64/MaxAudio.lib
msp-includes/z_dsp.h"
got=$(cd "$out" 2>/dev/null && find . ! -type d | sed 's#^\./##' | LC_ALL=C sort | tr '\n' ' ')
[ "$got" = "$(echo $want | tr ' ' '\n' | LC_ALL=C sort | tr '\n' ' ')" ] || { echo "good: holds $got"; ok=0; }
[ "$(cat "$out/.done" 2>/dev/null)" = "tarball $good_sha" ] || { echo "good: stamp $(cat "$out/.done")"; ok=0; }
[ "$(ls -A "$work/out-good/max-sdk")" = sdk ] || { echo "good: left $(ls -A "$work/out-good/max-sdk")"; ok=0; }
verdict good "$ok"

# A bad tarball after it leaves the good SDK untouched.
ok=1
"$script" "$work/lacking.tar.gz" "" "$out" 2>/dev/null && ok=0
[ -f "$out/msp-includes/x64/MaxAudio.lib" ] && [ "$(cat "$out/.done")" = "tarball $good_sha" ] ||
  { echo "bad after good: SDK changed"; ok=0; }
[ "$(ls -A "$work/out-good/max-sdk")" = sdk ] || { echo "bad after good: left $(ls -A "$work/out-good/max-sdk")"; ok=0; }
verdict bad-after-good "$ok"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
