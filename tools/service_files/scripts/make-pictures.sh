#!/usr/bin/env bash
# Draws the window's pictures and the program icon with ImageMagick (Debian package imagemagick).
# The results are kept in the repository; run this only to change them.
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/qml/ressources"
im=/usr/bin/convert   # ImageMagick's own convert, whatever else PATH holds

# A green check mark in a green ring.
"$im" -size 75x75 xc:none -fill none -stroke '#2e9d3a' -strokewidth 6 -draw 'circle 37.5,37.5 37.5,5' \
  -strokewidth 8 -draw 'polyline 21,39 33,51 55,26' PNG32:"$out/completed.png"

# A white cross on a red disc.
"$im" -size 75x75 xc:none -fill '#d32f2f' -stroke none -draw 'circle 37.5,37.5 37.5,2' \
  -stroke white -strokewidth 9 -draw 'line 24,24 51,51' -draw 'line 51,24 24,51' PNG32:"$out/fail.png"

# The program icon: a blue disc holding a white ring, at 16, 32 and 48 pixels.
"$im" -size 96x96 xc:none -fill '#1f5fa8' -draw 'circle 48,48 48,3' \
  -fill none -stroke white -strokewidth 12 -draw 'circle 48,48 48,24' \
  -define icon:auto-resize=48,32,16 "$out/Belvora.ico"
