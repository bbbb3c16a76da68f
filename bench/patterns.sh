#!/usr/bin/env bash
# FFmpeg's test patterns, whole processes: 30 frames of each of testsrc, testsrc2, smptehdbars,
# rgbtestsrc and mandelbrot at 1280x720, written as Targa by FFmpeg (once, into
# build/bench-pictures/patterns), exported to PNG by zorvante with the default -j beside
# ffmpeg -i P%03d.tga out%03d.png; wall time, processor time (user and system, the workers'
# included) and bytes, the runs interleaved, medians of RUNS (default 3). BEFORE=path/to/zorvante
# interleaves a second program (a build of an older tree) and gives its figures beside; BIN=folder
# times the zorvante in that folder instead of building the bench preset's.
set -euo pipefail
cd "$(dirname "$0")/.."

bin=${BIN:-build/bench/bin}
pictures=build/bench-pictures/patterns
runs=${RUNS:-3}
frames=30
before=${BEFORE:-}

[[ -n ${BIN:-} ]] || cmake --preset bench >/dev/null
[[ -n ${BIN:-} ]] || cmake --build --preset bench --target zorvante kerva >/dev/null
command -v ffmpeg >/dev/null || { echo "patterns.sh: ffmpeg is not installed (bash tools/setup.sh --bench)" >&2; exit 1; }

patterns=(testsrc testsrc2 smptehdbars rgbtestsrc mandelbrot)
for name in "${patterns[@]}"; do
  if [[ ! -f $pictures/$name/P$(printf %03d $((frames - 1))).tga ]]; then
    mkdir -p "$pictures/$name"
    ffmpeg -nostdin -v error -y -f lavfi -i "$name=size=1280x720" -frames:v $frames -start_number 0 \
      "$pictures/$name/P%03d.tga"
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source bench/timing.sh
calc() { awk "BEGIN { print $1 }"; }
bytes() { du -sb "$1" | cut -f1; }
# Runs a command that writes into $work/out (made empty first); appends "wall cpu bytes" to $1.
run() {
  local into=$1; shift
  rm -rf "$work/out" && mkdir "$work/out"
  echo "$(wall_cpu "$@") $(bytes "$work/out")" >>"$into"
}
column() { cut -d' ' -f"$1" "$2" | median; }

header="| pattern, 30 x 1280x720 (median of $runs, interleaved; load $(cut -d' ' -f1 /proc/loadavg)) | s | CPU s | KB |"
header+=" FFmpeg s | FFmpeg CPU s | FFmpeg KB | x FFmpeg time | CPU / FFmpeg | bytes / FFmpeg |"
rule="|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
if [[ -n $before ]]; then
  header+=" before s | before CPU s | before KB | before CPU / FFmpeg |"
  rule+="---:|---:|---:|---:|"
fi
echo "$header"
echo "$rule"
for name in "${patterns[@]}"; do
  : >"$work/ours" && : >"$work/ff" && : >"$work/before"
  for _ in $(seq "$runs"); do
    run "$work/ours" "$bin/zorvante" -q export "$pictures/$name/P000.tga" --sequence --out "$work/out"
    run "$work/ff" ffmpeg -nostdin -v error -i "$pictures/$name/P%03d.tga" "$work/out/out%03d.png"
    if [[ -n $before ]]; then
      run "$work/before" "$before" -q export "$pictures/$name/P000.tga" --sequence --out "$work/out"
    fi
  done
  ow=$(column 1 "$work/ours"); oc=$(column 2 "$work/ours"); ob=$(column 3 "$work/ours")
  fw=$(column 1 "$work/ff"); fc=$(column 2 "$work/ff"); fb=$(column 3 "$work/ff")
  line=$(printf '| %s | %.2f | %.2f | %.0f | %.2f | %.2f | %.0f | %.1f | %.2f | %.2f |' "$name" "$ow" "$oc" \
    "$(calc "$ob / 1e3")" "$fw" "$fc" "$(calc "$fb / 1e3")" "$(calc "$fw / $ow")" "$(calc "$oc / $fc")" \
    "$(calc "$ob / $fb")")
  if [[ -n $before ]]; then
    bw=$(column 1 "$work/before"); bc=$(column 2 "$work/before"); bb=$(column 3 "$work/before")
    line+=$(printf ' %.2f | %.2f | %.0f | %.2f |' "$bw" "$bc" "$(calc "$bb / 1e3")" "$(calc "$bc / $fc")")
  fi
  echo "$line"
done
echo
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors, shared with other work while this ran"
