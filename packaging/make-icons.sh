#!/usr/bin/env bash
# Renders the PNG icon sizes from icons/org.example.Quillon.svg into icons/hicolor/.
# The PNGs are committed, so a build needs no SVG tool; run this again after
# changing the SVG. Needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/icons"
id=org.example.Quillon
command -v rsvg-convert >/dev/null || { echo "make-icons.sh: rsvg-convert not found (apt install librsvg2-bin)" >&2; exit 1; }
for size in 16 32 48 64 128 256; do
  mkdir -p "hicolor/${size}x${size}/apps"
  rsvg-convert --width "$size" --height "$size" --format png \
    --output "hicolor/${size}x${size}/apps/$id.png" "$id.svg"
done
echo "make-icons.sh: wrote the PNG sizes under $(pwd)/hicolor"
