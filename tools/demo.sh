#!/usr/bin/env bash
# Sets up and builds the project, makes the sample (a 12-frame numbered sequence and a few stills)
# in build/sample/, then shows it off through the host: what the plug-in reports for the
# sequence, one frame drawn at twice its size, and a contact sheet of every frame.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
echo "building the release preset (log in build/demo-build.log)"
mkdir -p build
if ! { cmake --preset release && cmake --build --preset release; } >build/demo-build.log 2>&1; then
  tail -n 40 build/demo-build.log
  exit 1
fi
bin=build/release/bin
sample=build/sample
pictures=$sample/pictures

rm -rf "$sample"
"$bin/make_sample" "$sample"
mkdir -p "$pictures"

show() {
  echo
  echo "\$ zorvante $*"
  "$bin/zorvante" "$@"
}

show info "$sample/sequence/SHOT00.TGA" --sequence
show render "$sample/sequence/SHOT00.TGA" --sequence --frame 5 --scale 2 --out "$pictures/SHOT05.png"
show sheet "$sample/sequence/SHOT00.TGA" --sequence --out "$pictures/sheet.png"
show info "$sample/stills/badge32_premultiplied.tga"
show sheet "$sample/stills/badge32.tga" --out "$pictures/badge32.png"

echo
echo "Pictures written to $pictures/:"
echo "  SHOT05.png   frame 5 of the sequence, 320x180"
echo "  sheet.png    contact sheet of the 12 frames"
echo "  badge32.png  a still with alpha, shown over a checkerboard"
echo "Try also: $bin/zorvante export $sample/sequence/SHOT00.TGA --sequence --out $pictures/frames"
