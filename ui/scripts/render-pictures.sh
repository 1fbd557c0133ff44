#!/usr/bin/env bash
# Redraws every picture: writes the SVG sources (art/svg/), renders them to PNG with rsvg-convert
# (Debian's librsvg2-bin) into static/skin/ and ../icons/, and packs the icon files.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
node art/draw.mjs
node -e '
  const list = require("./art/svg/pictures.json");
  for (const p of list) console.log(p.path, p.width, p.height);
' | while read -r path width height; do
  src="art/svg/${path%.png}.svg"
  case "$path" in
    icons/icon-*) dest="$work/${path#icons/}" ;;
    icons/*) dest="../$path" ;;
    *) dest="static/$path" ;;
  esac
  mkdir -p "$(dirname "$dest")"
  rsvg-convert -w "$width" -h "$height" -o "$dest" "$src"
done
node art/pack-icons.mjs "$work"
