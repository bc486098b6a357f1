#!/usr/bin/env bash
# Rasterises tools/crest/crest.svg into the page's crest (ui/crest.png, 512 x 512 RGBA) and the
# application icons (packaging/icons/hicolor/<n>x<n>/apps/dunmarra-launcher.png and the scalable
# copy). The outputs are committed; the build embeds the 16-256 px icons as the window icon group.
# Needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../.."
svg=tools/crest/crest.svg

rsvg-convert --width 512 --height 512 --format png "$svg" --output ui/crest.png
for size in 16 24 32 48 64 128 256; do
  folder=packaging/icons/hicolor/${size}x${size}/apps
  mkdir -p "$folder"
  rsvg-convert --width "$size" --height "$size" --format png "$svg" --output "$folder/dunmarra-launcher.png"
done
mkdir -p packaging/icons/hicolor/scalable/apps
install -m 644 "$svg" packaging/icons/hicolor/scalable/apps/dunmarra-launcher.svg
