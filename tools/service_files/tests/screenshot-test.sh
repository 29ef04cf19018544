#!/usr/bin/env bash
# The exit status of the window-pictures script: 0 after a run that made every picture, non-zero
# with the reason after one that did not.
#   screenshot-test.sh <build folder> <scratch folder>
set -euo pipefail
script="$(cd "$(dirname "$0")/.." && pwd)/scripts/screenshot.sh"
build="$(realpath "$1")"
scratch="$(realpath -m "$2")"
rm -rf "$scratch"
mkdir -p "$scratch"
fail() { echo "screenshot-test: $*" >&2; exit 1; }

# A run of this build's programs makes the window picture and those of the states.
status=0
"$script" "$build" "$scratch/pictures" > "$scratch/made.out" 2> "$scratch/made.err" || status=$?
cat "$scratch/made.out" "$scratch/made.err"
[ "$status" -eq 0 ] || fail "a run that made its pictures exited with $status"
for picture in dorvish-window start done failed; do
  [ -s "$scratch/pictures/$picture.png" ] || fail "no picture $picture.png"
done
grep -q "^Pictures in $scratch/pictures:" "$scratch/made.out" || fail "the run did not name its picture folder"

# A window test that fails: the real program for the window picture, a stand-in for the test.
broken="$scratch/broken-build/tools/service_files"
mkdir -p "$broken"
ln -s "$build/tools/service_files/Dorvish" "$broken/Dorvish"
printf '#!/bin/sh\necho "the window test broke"\nexit 1\n' > "$broken/DorvishWindowTest"
chmod +x "$broken/DorvishWindowTest"
status=0
"$script" "$scratch/broken-build" "$scratch/broken-pictures" > "$scratch/broken.out" 2> "$scratch/broken.err" ||
  status=$?
cat "$scratch/broken.out" "$scratch/broken.err"
[ "$status" -ne 0 ] || fail "a run whose window test failed exited with 0"
grep -q "the window test broke" "$scratch/broken.err" || fail "a failed run did not pass on the window test's output"
if grep -q "^Pictures in" "$scratch/broken.out"; then fail "a failed run named its pictures"; fi
echo "screenshot-test: passed"
