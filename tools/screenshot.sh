#!/usr/bin/env bash
# Starts the API stub and Quillon on a virtual X display (Xvfb), types a sample
# pickup code, clicks "读取" and saves a screenshot of the window.
#   tools/screenshot.sh [OUTPUT.png] [CODE]
# Default output: build/screenshot.png; default code: c123456789 (a stub sample).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/screenshot.png}
code=${2:-c123456789}

scripts/deps.sh --screenshot >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build build -j "$(nproc)" --target quillon quillon-api-stub >&2

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A free display number.
display=99
while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1024x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$display"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

build/tools/quillon-api-stub >"$work/stub.log" 2>&1 &
pids+=($!)
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/stub.log" | head -n1)
  [[ -n $port ]] && break
  sleep 0.1
done
[[ -n $port ]] || { echo "the API stub did not start:" >&2; cat "$work/stub.log" >&2; exit 1; }

QUILLON_API_HOST=127.0.0.1 QUILLON_API_PORT=$port QT_QPA_PLATFORM=xcb \
  build/app/quillon >"$work/quillon.log" 2>&1 &
pids+=($!)
wid=$(xdotool search --sync --onlyvisible --name "Corrisk Build 2010.11.07" | head -n1)
sleep 0.5

# The input box is at (256, 8) and 273 x 23 pixels; "读取" at (536, 8), 101 x 21.
xdotool mousemove --window "$wid" 390 19 click 1
xdotool key --window "$wid" ctrl+a
xdotool type --window "$wid" --delay 20 "$code"
xdotool mousemove --window "$wid" 586 18 click 1
sleep 1.5
# Move the pointer to the bare window below the log so that no hover look is captured.
xdotool mousemove --window "$wid" 300 300
sleep 0.3

mkdir -p "$(dirname "$out")"
import -window "$wid" "$out"
echo "screenshot: $out"
