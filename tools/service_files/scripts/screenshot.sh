#!/usr/bin/env bash
# Pictures of the Dorvish window under Xvfb (Debian packages xvfb, xauth and imagemagick), to
# check the layout by eye:
#   - dorvish-window.png: the program's window as it opens;
#   - one picture per window state (start, file-chosen, generating, done, failed, ...), drawn by
#     the window test with its fake back end.
#   screenshot.sh [<build folder> [<picture folder>]]
# The build folder defaults to build/asan of this checkout, the picture folder to ./dorvish-pictures.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(realpath "${1:-$here/../../../build/asan}")"
pictures="$(realpath -m "${2:-dorvish-pictures}")"
program="$build/tools/service_files/Dorvish"
windowTest="$build/tools/service_files/DorvishWindowTest"
for binary in "$program" "$windowTest"; do
  [ -x "$binary" ] || { echo "Not built: $binary" >&2; exit 1; }
done
mkdir -p "$pictures"

inner=$(mktemp)
trap 'rm -f "$inner"' EXIT
cat > "$inner" <<'INNER'
set -euo pipefail
program=$1 windowTest=$2 pictures=$3
work=$(mktemp -d)
ASAN_OPTIONS=detect_leaks=0 "$program" > "$work/log" 2>&1 &
pid=$!
# The program may be gone already, and waiting for a killed one returns its signal status: neither
# may end the clean-up early nor replace the script's own exit status (set -e holds in the trap too).
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
# The window is drawn some time after it appears: wait until two pictures in a row agree and
# show more than one colour, or give up after 30 seconds.
previous="" saved=""
for _ in $(seq 1 60); do
  if import -window root "$work/shot.png" 2>/dev/null &&
     [ "$(identify -format '%k' "$work/shot.png")" -gt 1 ]; then
    current=$(md5sum < "$work/shot.png")
    if [ "$current" = "$previous" ]; then
      cp "$work/shot.png" "$pictures/dorvish-window.png"
      saved=yes
      break
    fi
    previous=$current
  fi
  sleep 0.5
done
if [ -z "$saved" ]; then
  echo "The window did not settle; program output:" >&2
  cat "$work/log" >&2
  exit 1
fi
kill "$pid"
# Leaks of the X11 platform at exit are no concern of a picture run.
ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=xcb DORVISH_WINDOW_PICTURES="$pictures" "$windowTest" --gtest_brief=1 > "$work/test.log" 2>&1 ||
  { cat "$work/test.log" >&2; exit 1; }
echo "Pictures in $pictures:"
ls "$pictures"
INNER
# A screen the size of the window: without a window manager the window sits at the top left.
HOME="${HOME:-/tmp}" xvfb-run -a -s "-screen 0 330x400x24" bash "$inner" "$program" "$windowTest" "$pictures"
