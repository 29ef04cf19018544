#!/usr/bin/env bash
# Takes a picture of the Dorvish window as it opens, under Xvfb (Debian packages xvfb, xauth and
# imagemagick), to check the layout by eye.
#   screenshot.sh [<Dorvish program> [<picture.png>]]
# The program defaults to the ASan build of this worktree, the picture to dorvish-window.png.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program="$(realpath "${1:-$here/../../../build/asan/tools/service_files/Dorvish}")"
picture="$(realpath -m "${2:-dorvish-window.png}")"
[ -x "$program" ] || { echo "No program at $program" >&2; exit 1; }

inner=$(mktemp)
trap 'rm -f "$inner"' EXIT
cat > "$inner" <<'INNER'
set -euo pipefail
program=$1 picture=$2
work=$(mktemp -d)
"$program" > "$work/log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$work"' EXIT
# The window is drawn some time after it appears: wait until two pictures in a row agree and
# show more than one colour, or give up after 30 seconds.
previous=""
for _ in $(seq 1 60); do
  if import -window root "$work/shot.png" 2>/dev/null &&
     [ "$(identify -format '%k' "$work/shot.png")" -gt 1 ]; then
    current=$(md5sum < "$work/shot.png")
    if [ "$current" = "$previous" ]; then
      cp "$work/shot.png" "$picture"
      echo "Saved $picture"
      exit 0
    fi
    previous=$current
  fi
  sleep 0.5
done
echo "The window did not settle; program output:" >&2
cat "$work/log" >&2
exit 1
INNER
# A screen the size of the window: without a window manager the window sits at the top left.
HOME="${HOME:-/tmp}" xvfb-run -a -s "-screen 0 330x400x24" bash "$inner" "$program" "$picture"
