#!/usr/bin/env bash
# Installs the Debian packages Quillon builds and tests with, when any is missing
# (with --screenshot also those of tools/screenshot.sh).
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libsqlite3-dev libcurl4-openssl-dev openssl
  aria2 dbus-daemon
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev rapidjson-dev
  locales
  qt6-base-dev libgl-dev libx11-dev libxext-dev
  fonts-wqy-microhei fonts-dejavu-core
  # scripts/package-check.sh: the Debian package and its checks.
  dpkg-dev lintian desktop-file-utils appstream man-db groff-base gzip file
)
# tools/screenshot.sh also needs a virtual display, a pointer driver and a grabber.
if [[ ${1:-} == --screenshot ]]; then
  packages+=(xvfb xdotool x11-utils imagemagick)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A locale that writes a decimal comma, for the tests that check number texts keep
# their decimal point whatever the locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "note: could not make de_DE.UTF-8; locale tests will be skipped"
fi
