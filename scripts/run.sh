#!/usr/bin/env bash
# Builds Quillon and starts its window. Without a display (no DISPLAY or
# WAYLAND_DISPLAY) the program says so and exits; quillon-cli is built beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build build -j "$(nproc)" --target quillon quillon-cli >&2
exec build/app/quillon "$@"
