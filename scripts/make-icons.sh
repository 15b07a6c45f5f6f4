#!/usr/bin/env bash
# Makes the application's icons from icons/icon.svg: PNG at 32, 128 and 256
# pixels (128x128@2x), the Windows icon file and the macOS icon file. The
# results are committed; run this again after changing the SVG.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
icons="$top/icons"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() { rsvg-convert --width "$1" --height "$1" --format png --output "$2" "$icons/icon.svg"; }

# -strip drops time stamps so that the files only change when the picture does.
for size in 16 32 48 64 128 256 512; do
  render "$size" "$work/$size.png"
  convert "$work/$size.png" -strip -define png:color-type=6 "$work/$size-rgba.png"
done
cp "$work/32-rgba.png" "$icons/32x32.png"
cp "$work/128-rgba.png" "$icons/128x128.png"
cp "$work/256-rgba.png" "$icons/128x128@2x.png"
convert "$work/16-rgba.png" "$work/32-rgba.png" "$work/48-rgba.png" "$work/64-rgba.png" \
  "$work/128-rgba.png" "$work/256-rgba.png" "$icons/icon.ico"
png2icns "$icons/icon.icns" "$work/16-rgba.png" "$work/32-rgba.png" "$work/128-rgba.png" \
  "$work/256-rgba.png" "$work/512-rgba.png" >/dev/null
echo "make-icons: icons written to $icons"
