#!/usr/bin/env bash
# The service's main job on a machine without an instrument: installs what is missing, builds the
# service, starts it on the simulated instrument (KELVO_SIMULATE) on 127.0.0.1, and then acts as a
# client over REST: initialises the instrument, opens and closes the tray (the chip barcodes are
# read), sends a plate layout, scans one chamber in three channels, downloads each channel's
# 16-bit TIFF, writes a colour preview of the chamber beside them, and stops the service with
# SIGTERM, checking that it shut down cleanly (exit 0).
#
#   ./scripts/demo.sh                      install, build (build/release), run; output in build/demo
#   ./scripts/demo.sh --use-build <dir>    no install, no build: the programs of that build folder
#   ./scripts/demo.sh --output <dir>       where the images and the service's profile folder go
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

build=""
output="$root/build/demo"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --use-build) build="$(cd "$2" && pwd)"; shift 2 ;;
    --output) output="$2"; shift 2 ;;
    *) echo "usage: $0 [--use-build <build folder>] [--output <folder>]" >&2; exit 2 ;;
  esac
done

# The chip of the simulated instrument: 3 x 2 chambers of 4 x 3 mm, 9 mm apart, starting at
# (10 mm, 20 mm). A stitched chamber picture has 0.0048 mm pixels: 833 x 625 for 4 x 3 mm.
layout='<?xml version="1.0"?>
<Rack Version="2">
  <Layout WellType="Rectangle" OffsetXMm="10" OffsetYMm="20" NofWellsX="3" NofWellsY="2"
          WellSizeXMm="4" WellSizeYMm="3" WellDistXMm="9" WellDistYMm="9"/>
</Rack>'
chamber="A1"
chamberSize="833x625"
# Channels 0, 2 and 4 (the blue, green and red LEDs), 20 ms each: the simulated camera needs no
# more. The focus of 0.6 mm is where the simulated chip is sharp.
channels=(0 2 4)
scanRequest="{\"chamber\": \"$chamber\", \"z_value\": 0.6, \"exposure_times\": {\"0\": 20, \"2\": 20, \"4\": 20}}"

step() { printf '\n== %s\n' "$*"; }
fail() { printf '\nDEMO FAILED: %s\n' "$*" >&2; exit 1; }

if [[ -z "$build" ]]; then
  step "Installing what is missing"
  ./scripts/install-deps.sh
  step "Building the service (build/release)"
  build="$root/build/release"
  # Built once: in unity batches, which compile the libraries in less time than file by file.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF -DKELVO_BUILD_BENCH=OFF \
    -DCMAKE_UNITY_BUILD=ON >/dev/null
  cmake --build "$build" --target KelvoController kelvo_chamber_preview
fi
service_program="$build/app/KelvoController"
preview_program="$build/app/kelvo_chamber_preview"
[[ -x "$service_program" && -x "$preview_program" ]] || fail "no built programs in $build/app"

rm -rf "$output"
profile="$output/profile"
images="$output/images"
mkdir -p "$profile" "$images"
logs="$profile/Ondara/KelvoController/logs"

service_pid=""
stop_service() {
  if [[ -n "$service_pid" ]] && kill -0 "$service_pid" 2>/dev/null; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
}
trap stop_service EXIT

logged() { cat "$logs"/*.log 2>/dev/null | grep -qF "$1"; }

# Waits until the condition command succeeds, for at most $1 seconds.
wait_for() {
  local seconds="$1"; shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [[ -n "$service_pid" ]] && ! kill -0 "$service_pid" 2>/dev/null && fail "the service ended early (see $logs)"
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# A free port below the range the kernel hands out for outgoing connections and port 0: the service
# binds it only once its start is done, and a port from that range could be taken by then.
free_port() {
  local port first_ephemeral
  read -r first_ephemeral _ </proc/sys/net/ipv4/ip_local_port_range || first_ephemeral=32768
  ((first_ephemeral > 20000 + 1000)) || fail "no port range below the kernel's own ($first_ephemeral)"
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % (first_ephemeral - 20000)))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
  done
  fail "no free port found"
}

step "Starting KelvoController on the simulated instrument"
port="$(free_port)"
# The service keeps its logs in the profile folder (HOME); the demo gives it one of its own.
HOME="$profile" KELVO_SIMULATE=1 "$service_program" --ip 127.0.0.1 --port "$port" \
  >"$output/service.out" 2>"$output/service.err" &
service_pid=$!
# Only a hang should reach this: the simulated start renders the instrument's calibration pictures,
# which takes over a minute in a ThreadSanitizer build on a busy machine.
wait_for 300 logged "KelvoController is ready" || fail "the service did not get ready (see $logs)"
base="http://127.0.0.1:$port/kelvo_controller/v1.0"
echo "serving $base (process $service_pid)"

# One REST call; fails the demo on anything but 200. Further curl options may follow the path.
rest() {
  local method="$1" path="$2"; shift 2
  local reply status
  reply="$(curl -sS -X "$method" -w '\n%{http_code}' "$@" "$base$path")" || fail "$method $path: no reply"
  status="${reply##*$'\n'}"
  reply="${reply%$'\n'*}"
  [[ "$status" == 200 ]] || fail "$method $path answered $status: $reply"
  printf '%s' "$reply"
}
state() { rest GET /instrument_state | sed -n 's/.*"message":"\([^"]*\)".*/\1/p'; }
in_state() { [[ "$(state)" == "$1" ]]; }

step "POST /init"
rest POST /init >/dev/null
wait_for 60 in_state Ready || fail "not Ready after /init: $(state)"
echo "state: Ready, serial number $(rest GET /serial_number)"

step "Opening and closing the tray (the chip barcodes are read on closing)"
rest POST /open_tray >/dev/null
wait_for 60 in_state TrayOpen || fail "tray not open: $(state)"
rest POST /close_tray >/dev/null
wait_for 60 in_state Ready || fail "not Ready after closing the tray: $(state)"
echo "chip ids (holder, chip 1, chip 2, chip 3): $(rest GET /chip_ids)"

step "PUT /set_layout"
rest PUT /set_layout -H 'Content-Type: text/plain' --data-binary "$layout" >/dev/null
echo "layout: 3 x 2 chambers of 4 x 3 mm"

step "Scanning chamber $chamber in channels ${channels[*]}"
rest POST /scan/start -H 'Content-Type: application/json' --data-binary "$scanRequest" >/dev/null
started=$(date +%s%N)
# Only a hang should reach the limit: the scan takes seconds here, minutes in a ThreadSanitizer
# build on a busy machine.
while :; do
  current="$(state)"
  elapsed=$(( ($(date +%s%N) - started) / 100000000 ))
  printf '\r  state: %-12s elapsed: %4d.%d s' "$current" $((elapsed / 10)) $((elapsed % 10))
  [[ "$current" == Scanning ]] || break
  ((elapsed < 6000)) || fail "the scan did not end within 600 s"
  sleep 0.2
done
echo
[[ "$current" == Ready ]] || fail "the scan ended in state $current: $(rest GET /instrument_state)"

step "Downloading each channel's image"
tiffs=()
for channel in "${channels[@]}"; do
  file="$images/${chamber}_channel${channel}.tif"
  rest GET "/scan/image/$chamber?channel_id=$channel" -o "$file" >/dev/null
  tiffs+=("$file")
done
"$preview_program" --expect-size "$chamberSize" "$images/${chamber}_preview.png" "${tiffs[@]}" \
  || fail "the images are not 16-bit pictures of the chamber's size $chamberSize"

step "Stopping the service (SIGTERM)"
kill -TERM "$service_pid"
status=0
wait "$service_pid" || status=$?
service_pid=""
[[ "$status" == 0 ]] || fail "the service ended with exit code $status (see $output/service.err)"
logged "KelvoController has successfully shutdown" || fail "no shutdown line in the service's log"
echo "exit code 0, \"KelvoController has successfully shutdown\" logged"

step "Done"
echo "images:  $images (${chamber}_channel0/2/4.tif, ${chamber}_preview.png)"
echo "logs:    $logs"
