#!/usr/bin/env bash
# Takes screenshots on a virtual X display (Xvfb), against the API stub:
#   tools/screenshot.sh [OUTPUT.png] [CODE]
#     the main window after typing a pickup code and clicking "读取"
#     (default output build/screenshot.png, default code c123456789, a stub sample);
#   tools/screenshot.sh --downloads [OUTPUT.png]
#     the downloads list with a complete, a failed and a running download, made with
#     quillon-cli and a private aria2 in a throw-away home
#     (default output build/downloads-screenshot.png).
# QT_SCALE_FACTOR (e.g. 2) is passed on; the display grows with it.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=main
if [[ ${1:-} == --downloads ]]; then
  mode=downloads
  shift
fi
if [[ $mode == main ]]; then
  out=${1:-build/screenshot.png}
  code=${2:-c123456789}
else
  out=${1:-build/downloads-screenshot.png}
fi
scale=${QT_SCALE_FACTOR:-1}
# Window coordinates at the scale factor.
px() { awk -v v="$1" -v s="$scale" 'BEGIN { printf "%d", v * s + 0.5 }'; }

scripts/deps.sh --screenshot >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build build -j "$(nproc)" --target quillon quillon-cli quillon-api-stub >&2

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # The private aria2 of the throw-away home, which outlives the programs.
  pkill -f -- "--save-session=$work/" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A free display number.
display=99
while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 "$(px 1024)x$(px 600)x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$display"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# The slow sample at 16 KiB a second a connection: its download runs for minutes.
build/tools/quillon-api-stub --slow-pause-ms 1000 >"$work/stub.log" 2>&1 &
pids+=($!)
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/stub.log" | head -n1)
  [[ -n $port ]] && break
  sleep 0.1
done
[[ -n $port ]] || { echo "the API stub did not start:" >&2; cat "$work/stub.log" >&2; exit 1; }

export QUILLON_API_HOST=127.0.0.1 QUILLON_API_PORT=$port

if [[ $mode == downloads ]]; then
  # A home of its own: the user's settings, history and aria2 stay out of the picture.
  export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
  export XDG_STATE_HOME=$work/home/.local/state XDG_RUNTIME_DIR=$work/run
  export QUILLON_DOWNLOAD_DIR=$work/home/Downloads
  mkdir -p "$HOME" "$QUILLON_DOWNLOAD_DIR" && mkdir -m 700 "$XDG_RUNTIME_DIR"
  build/cli/quillon-cli download c123456789 >"$work/cli.log" 2>&1 || true
  build/cli/quillon-cli download m000000001 >>"$work/cli.log" 2>&1 || true
  build/cli/quillon-cli download s000000001 >>"$work/cli.log" 2>&1 &
  pids+=($!)
  sleep 3
  QT_QPA_PLATFORM=xcb build/app/quillon --downloads >"$work/quillon.log" 2>&1 &
  pids+=($!)
  wid=$(xdotool search --sync --onlyvisible --name "^下载列表$" | head -n1)
  sleep 3
  xdotool mousemove 0 0
  mkdir -p "$(dirname "$out")"
  import -window "$wid" "$out"
  echo "screenshot: $out"
  exit 0
fi

QT_QPA_PLATFORM=xcb build/app/quillon >"$work/quillon.log" 2>&1 &
pids+=($!)
wid=$(xdotool search --sync --onlyvisible --name "Corrisk Build 2010.11.07" | head -n1)
sleep 0.5

# The input box is at (256, 8) and 273 x 23 pixels; "读取" at (536, 8), 101 x 21.
xdotool mousemove --window "$wid" "$(px 390)" "$(px 19)" click 1
xdotool key --window "$wid" ctrl+a
xdotool type --window "$wid" --delay 20 "$code"
xdotool mousemove --window "$wid" "$(px 586)" "$(px 18)" click 1
sleep 1.5
# Move the pointer to the bare window below the log so that no hover look is captured.
xdotool mousemove --window "$wid" "$(px 300)" "$(px 300)"
sleep 0.3

mkdir -p "$(dirname "$out")"
import -window "$wid" "$out"
echo "screenshot: $out"
