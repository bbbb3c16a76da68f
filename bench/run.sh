#!/usr/bin/env bash
# Installs the other decoders (tools/setup.sh --bench), builds the bench preset, makes the
# benchmark pictures (build/bench-pictures, once), runs the benchmarks with their repetitions
# interleaved in random order and their summary table, then times whole processes on the 100-frame
# sequence: zorvante play beside FFmpeg, and the peak resident size of zorvante render on 2048x2048;
# last, each kernel of each instruction set on the same rows (kerva_kernel_bench). Extra arguments go
# to kerva_bench (for example --benchmark_filter=2-24).
set -euo pipefail
cd "$(dirname "$0")/.."

bin=build/bench/bin
pictures=build/bench-pictures
sequence=$pictures/sequence
runs=5

bash tools/setup.sh --bench
cmake --preset bench >/dev/null
cmake --build --preset bench

# The generator is deterministic: a picture folder from the same generator is reused.
stamp=$pictures/.made-by
if [[ ! -f $stamp ]] || ! cmp -s "$stamp" <(sha256sum < "$bin/make_bench_pictures"); then
  "$bin/make_bench_pictures" "$pictures"
  sha256sum < "$bin/make_bench_pictures" > "$stamp"
fi

"$bin/kerva_bench" --pictures="$pictures" --benchmark_repetitions=$runs --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true --benchmark_min_time=0.1 "$@"

source bench/timing.sh

frames=$(ls "$sequence"/SHOT*.TGA | wc -l)
calc() { awk "BEGIN { print $1 }"; }
# The two programs take turns, so that a change in the machine's load falls on both alike.
times=$(mktemp -d)
for _ in $(seq $runs); do
  wall "$bin/zorvante" play "$sequence/SHOT000.TGA" --sequence >>"$times/play"
  if command -v ffmpeg >/dev/null; then
    wall ffmpeg -nostdin -v error -i "$sequence/SHOT%03d.TGA" -f null - >>"$times/ff"
  fi
done
play=$(median <"$times/play")
play_fps=$(calc "$frames / $play")
echo
echo "| sequence, $frames frames 1920x1080 24-bit, whole process (median of $runs, interleaved) | seconds | frames a second |"
echo "|---|---:|---:|"
printf '| zorvante play | %.3f | %.0f |\n' "$play" "$play_fps"
if command -v ffmpeg >/dev/null; then
  ff=$(median <"$times/ff")
  ff_fps=$(calc "$frames / $ff")
  printf '| ffmpeg -i SHOT%%03d.TGA -f null - | %.3f | %.0f |\n' "$ff" "$ff_fps"
  printf '| zorvante play x FFmpeg | | %.2f |\n' "$(calc "$play_fps / $ff_fps")"
else
  echo "| ffmpeg | not installed: comparison skipped | |"
fi
rm -rf "$times"

if [[ -x /usr/bin/time ]]; then
  out=$(mktemp --suffix=.png)
  peak=$(/usr/bin/time -f %M "$bin/zorvante" render "$pictures/2048x2048-2-24.tga" --out "$out" 2>&1 >/dev/null | tail -1)
  rm -f "$out"
  destination=$(( (2048 * 2048 * 4 + 1023) / 1024 ))
  echo
  echo "| zorvante render 2048x2048 to PNG | KB |"
  echo "|---|---:|"
  echo "| peak resident size | $peak |"
  echo "| destination buffer + 8 MB | $(( destination + 8192 )) |"
fi

echo
"$bin/kerva_kernel_bench" --benchmark_repetitions=$runs --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true
