#!/usr/bin/env bash
# Takes a picture of the service's notification-area icon: a virtual X display (Xvfb) with a real
# notification area (trayer), KelvoController on the simulated instrument, and a screenshot of the
# whole screen and of the tray alone (ImageMagick's import). The packages for this script alone
# (xvfb, trayer, imagemagick) are installed when missing.
#
#   ./scripts/tray-screenshot.sh [--use-build <build folder>] [--output <folder>]
#
# Without --use-build the service is built in build/release when it is not there yet. The pictures
# are <output>/tray-screen.png and <output>/tray.png (default output: build/tray-screenshot). With
# --init the instrument is initialised first, so that the icon shows the normal picture.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

build=""
output="$root/build/tray-screenshot"
initialise=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --use-build) build="$(cd "$2" && pwd)"; shift 2 ;;
    --output) output="$2"; shift 2 ;;
    --init) initialise=1; shift ;;
    *) echo "usage: $0 [--use-build <build folder>] [--output <folder>] [--init]" >&2; exit 2 ;;
  esac
done

fail() { echo "tray-screenshot: $*" >&2; exit 1; }

missing=()
for tool in Xvfb:xvfb trayer:trayer import:imagemagick curl:curl; do
  command -v "${tool%%:*}" >/dev/null || missing+=("${tool##*:}")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  SUDO=""
  if [[ "$(id -u)" -ne 0 ]]; then SUDO="sudo"; fi
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [[ -z "$build" ]]; then
  build="$root/build/release"
  if [[ ! -x "$build/app/KelvoController" ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF -DKELVO_BUILD_BENCH=OFF >/dev/null
    cmake --build "$build" --target KelvoController
  fi
fi
program="$build/app/KelvoController"
[[ -x "$program" ]] || fail "no KelvoController in $build/app"

mkdir -p "$output"
profile="$(mktemp -d)"
logs="$profile/Ondara/KelvoController/logs"
pids=()
cleanup() {
  local pid
  # The service first, while its display still exists; then the tray and the display.
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$profile"
}
trap cleanup EXIT

# Waits (at most $1 seconds) until the command succeeds.
wait_for() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 640x200x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY="$display"
wait_for 20 import -window root png:/dev/null 2>/dev/null || fail "Xvfb did not start"

trayer --edge top --align right --widthtype pixel --width 160 --heighttype pixel --height 40 \
  --SetDockType true --expand false --tint 0x2b3a42 --transparent true --alpha 0 >/dev/null 2>&1 &
pids+=($!)

port=$((20000 + RANDOM % 40000))
HOME="$profile" KELVO_SIMULATE=1 "$program" --ip 127.0.0.1 --port "$port" >"$output/service.out" 2>&1 &
service=$!
pids=("$service" "${pids[@]}")
ready() { grep -qF "KelvoController is ready" "$logs"/*.log 2>/dev/null; }
wait_for 60 ready || fail "the service did not get ready (see $output/service.out)"

base="http://127.0.0.1:$port/kelvo_controller/v1.0"
if [[ "$initialise" == 1 ]]; then
  curl -sS -X POST "$base/init" >/dev/null
  is_ready() { curl -sS "$base/instrument_state" | grep -q '"Ready"'; }
  wait_for 60 is_ready || fail "the instrument did not get ready"
fi
# The icon docks once the event loop runs, and the status poll sets its picture every 500 ms.
sleep 2

import -window root "$output/tray-screen.png"
import -window root -crop 160x40+480+0 +repage "$output/tray.png"
echo "screen: $output/tray-screen.png"
echo "tray:   $output/tray.png"
