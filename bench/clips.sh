#!/usr/bin/env bash
# Whole clips, whole processes: export to PNG with -j 1 and with the default -j (one worker a
# processor) beside FFmpeg (ffmpeg -i CLIP%03d.TGA out%03d.png) on the 60-frame 1280x720 and the
# 100-frame 1920x1080 clips, wall time and total output size, the runs interleaved; then play and
# export of the 32,767-frame clip of one-pixel pictures against 100 frames of it, time a frame; then
# play of 20,000 of its frames against 100 of them played 200 times (the same fetches), and info
# of the same two clips.
# FFmpeg is installed with apt-get when missing and run as root, and left out otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

bin=build/bench/bin
pictures=build/bench-pictures
runs=${RUNS:-3}

cmake --preset bench >/dev/null
cmake --build --preset bench --target zorvante kerva make_bench_pictures >/dev/null

stamp=$pictures/.made-by
if [[ ! -f $stamp ]] || ! cmp -s "$stamp" <(sha256sum < "$bin/make_bench_pictures"); then
  "$bin/make_bench_pictures" "$pictures"
  sha256sum < "$bin/make_bench_pictures" > "$stamp"
fi
if ! command -v ffmpeg >/dev/null && [[ $(id -u) == 0 ]]; then
  apt-get install -y ffmpeg >/dev/null 2>&1 || true
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source bench/timing.sh
calc() { awk "BEGIN { print $1 }"; }
bytes() { du -sb "$1" | cut -f1; }

jobs=$(nproc)
echo "| clip, to PNG (median of $runs, interleaved; load $(cut -d' ' -f1 /proc/loadavg)) | seconds | CPU s | MB written | x -j 1 | x FFmpeg time | CPU / FFmpeg | size / FFmpeg |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
for clip in "clip720 CLIP 60 1280x720" "sequence SHOT 100 1920x1080"; do
  read -r folder stem frames size <<<"$clip"
  first="$pictures/$folder/${stem}000.TGA"
  : >"$work/one" && : >"$work/all" && : >"$work/ff"
  for _ in $(seq "$runs"); do
    rm -rf "$work/out" && wall "$bin/zorvante" export "$first" --sequence --out "$work/out" -j 1 >>"$work/one"
    one_bytes=$(bytes "$work/out")
    rm -rf "$work/out" && wall_cpu "$bin/zorvante" export "$first" --sequence --out "$work/out" >>"$work/all"
    all_bytes=$(bytes "$work/out")
    if command -v ffmpeg >/dev/null; then
      rm -rf "$work/out" && mkdir "$work/out"
      wall_cpu ffmpeg -nostdin -v error -i "$pictures/$folder/${stem}%03d.TGA" "$work/out/out%03d.png" >>"$work/ff"
      ff_bytes=$(bytes "$work/out")
    fi
  done
  one=$(median <"$work/one")
  all=$(cut -d' ' -f1 "$work/all" | median)
  all_cpu=$(cut -d' ' -f2 "$work/all" | median)
  printf '| %s frames %s, zorvante export -j 1 | %.2f | | %.1f | | | | |\n' "$frames" "$size" "$one" \
    "$(calc "$one_bytes / 1e6")"
  if command -v ffmpeg >/dev/null; then
    ff=$(cut -d' ' -f1 "$work/ff" | median)
    ff_cpu=$(cut -d' ' -f2 "$work/ff" | median)
    printf '| %s frames %s, zorvante export (-j %s) | %.2f | %.2f | %.1f | %.2f | %.2f | %.2f | %.2f |\n' "$frames" "$size" \
      "$jobs" "$all" "$all_cpu" "$(calc "$all_bytes / 1e6")" "$(calc "$one / $all")" "$(calc "$ff / $all")" \
      "$(calc "$all_cpu / $ff_cpu")" "$(calc "$all_bytes / $ff_bytes")"
    printf '| %s frames %s, ffmpeg -i %s%%03d.TGA out%%03d.png | %.2f | %.2f | %.1f | | | | |\n' "$frames" "$size" "$stem" \
      "$ff" "$ff_cpu" "$(calc "$ff_bytes / 1e6")"
  else
    printf '| %s frames %s, zorvante export (-j %s) | %.2f | %.2f | %.1f | %.2f | | | |\n' "$frames" "$size" "$jobs" "$all" \
      "$all_cpu" "$(calc "$all_bytes / 1e6")" "$(calc "$one / $all")"
    echo "| ffmpeg | not installed: left out | | | | | | |"
  fi
done

# The last 100 files of the long clip make the short one, so both read the same folder.
long="$pictures/tiny/T00000.TGA"
short="$pictures/tiny/T32667.TGA"
echo
echo "| one-pixel frames, whole process (median of $runs) | frames | seconds | microseconds a frame | x 100 frames |"
echo "|---|---:|---:|---:|---:|"
for command in play export; do
  : >"$work/long" && : >"$work/short"
  for _ in $(seq "$runs"); do
    rm -rf "$work/out"
    if [[ $command == play ]]; then
      wall "$bin/zorvante" play "$short" --sequence >>"$work/short"
      wall "$bin/zorvante" play "$long" --sequence >>"$work/long"
    else
      wall "$bin/zorvante" export "$short" --sequence --out "$work/out" >>"$work/short"
      rm -rf "$work/out"
      wall "$bin/zorvante" export "$long" --sequence --out "$work/out" >>"$work/long"
    fi
  done
  s=$(median <"$work/short")
  l=$(median <"$work/long")
  printf '| zorvante %s | 100 | %.3f | %.0f | |\n' "$command" "$s" "$(calc "$s / 100 * 1e6")"
  printf '| zorvante %s | 32767 | %.3f | %.0f | %.2f |\n' "$command" "$l" "$(calc "$l / 32767 * 1e6")" \
    "$(calc "($l / 32767) / ($s / 100)")"
done

# Long against short for the same 20,000 fetches: the last 20,000 frames played once against the
# last 100 played 200 times; info of the same two clips (what import costs a frame).
long="$pictures/tiny/T12767.TGA"
echo
echo "| one-pixel frames, whole process (median of $runs) | seconds | microseconds a frame | long a frame / short a frame |"
echo "|---|---:|---:|---:|"
for command in play info; do
  : >"$work/long" && : >"$work/short"
  for _ in $(seq "$runs"); do
    if [[ $command == play ]]; then
      wall "$bin/zorvante" play "$short" --sequence --loops 200 >>"$work/short"
      wall "$bin/zorvante" play "$long" --sequence >>"$work/long"
    else
      wall "$bin/zorvante" info "$short" --sequence >>"$work/short"
      wall "$bin/zorvante" info "$long" --sequence >>"$work/long"
    fi
  done
  s=$(median <"$work/short")
  l=$(median <"$work/long")
  shortFrames=$([[ $command == play ]] && echo 20000 || echo 100)
  printf '| zorvante %s, 100 frames%s | %.3f | %.1f | |\n' "$command" "$([[ $command == play ]] && echo ' x 200 loops')" \
    "$s" "$(calc "$s / $shortFrames * 1e6")"
  printf '| zorvante %s, 20,000 frames | %.3f | %.1f | %.2f |\n' "$command" "$l" "$(calc "$l / 20000 * 1e6")" \
    "$(calc "($l / 20000) / ($s / $shortFrames)")"
done
echo
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors, shared with other work while this ran"
