#!/usr/bin/env bash
# zorvante view in headless Chromium: frames a second on screen while the page plays the 100-frame
# 1920x1080 sequence fitted at 960x540 and at 1:1, the server's time a frame, and what each form
# of sending a frame costs, where a frame's time goes (the page's timeline, the browser's CPU time by process);
# what the difference mode at 1:1 costs the page's thread on the 2048x2048 sequence
# (view_diff_bench.py); then the server under a flood of clients without the token
# (view_flood.py). Builds the release preset and makes the benchmark pictures (once, in
# build/bench-pictures, as bench/run.sh does). Extra arguments go to view_bench.py (--seconds S).
set -euo pipefail
cd "$(dirname "$0")/.."

bin=build/release/bin
pictures=build/bench-pictures

bash tools/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j 4 --target zorvante zorvante_viewer kerva make_bench_pictures
[[ -f $pictures/sequence/SHOT099.TGA ]] || "$bin/make_bench_pictures" "$pictures"
# A 2048x2048 sequence of 48 frames from the 2048x2048 pictures of every type, in turn.
if [[ ! -f $pictures/sequence2048/BIG047.TGA ]]; then
  mkdir -p "$pictures/sequence2048"
  big=("$pictures"/2048x2048-*.tga)
  for k in $(seq 0 47); do cp "${big[k % ${#big[@]}]}" "$(printf '%s/sequence2048/BIG%03d.TGA' "$pictures" "$k")"; done
fi
/usr/bin/python3 bench/view_bench.py --zorvante "$bin/zorvante" --clip "$pictures/sequence/SHOT000.TGA" \
  --clip2048 "$pictures/sequence2048/BIG000.TGA" "$@"
/usr/bin/python3 bench/view_diff_bench.py --zorvante "$bin/zorvante" --clip "$pictures/sequence2048/BIG000.TGA"
/usr/bin/python3 bench/view_flood.py --zorvante "$bin/zorvante" --clip "$pictures/sequence/SHOT000.TGA"
