#!/usr/bin/env bash
# Builds Quillon and starts it. Arguments go to quillon-cli, the command-line front
# of Quillon's libraries ("scripts/run.sh --help" lists its commands).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build build -j "$(nproc)" --target quillon-cli >&2
exec build/cli/quillon-cli "$@"
