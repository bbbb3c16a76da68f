#!/usr/bin/env bash
# Video export, whole processes: zorvante export of the 100-frame 1920x1080 clip to .mp4 (H.264,
# CRF 18, preset medium, yuv420p), to .mov (ProRes 422 HQ: the clip has no alpha) and to .mkv
# (FFV1, 24 slices) beside FFmpeg reading the same Targa files itself with the same settings. Wall
# time, CPU time and bytes, the runs interleaved, medians of RUNS (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."

bin=build/bench/bin
pictures=build/bench-pictures
runs=${RUNS:-3}

cmake --preset bench >/dev/null
cmake --build --preset bench --target zorvante zorvante_video kerva make_bench_pictures >/dev/null

stamp=$pictures/.made-by
if [[ ! -f $stamp ]] || ! cmp -s "$stamp" <(sha256sum < "$bin/make_bench_pictures"); then
  "$bin/make_bench_pictures" "$pictures"
  sha256sum < "$bin/make_bench_pictures" > "$stamp"
fi
command -v ffmpeg >/dev/null || { echo "video.sh: ffmpeg is not installed (bash tools/setup.sh --bench)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source bench/timing.sh
calc() { awk "BEGIN { print $1 }"; }
# Runs a command; appends "wall cpu" seconds to the file named first.
timed() {
  local into=$1; shift
  /usr/bin/time -f '%e %U %S' -o "$work/t" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  awk '{ print $1, $2 + $3 }' "$work/t" >>"$into"
}

first="$pictures/sequence/SHOT000.TGA"
pattern="$pictures/sequence/SHOT%03d.TGA"
declare -A ours=(
  [mp4]="--codec h264"
  [mov]="--codec prores"
  [mkv]="--codec ffv1"
)
# The same encode: the BT.709 matrix and limited range that zorvante uses at HD sizes (FFmpeg's
# own default is BT.601, untagged), the same scaler flags, the same codec settings.
hd="-vf scale=out_color_matrix=bt709:out_range=tv:flags=bicubic+accurate_rnd+full_chroma_inp"
hd+=" -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv"
declare -A theirs=(
  [mp4]="$hd -c:v libx264 -crf 18 -preset medium -pix_fmt yuv420p"
  [mov]="$hd -c:v prores_ks -profile:v 3 -vendor apl0 -pix_fmt yuv422p10le"
  [mkv]="-c:v ffv1 -level 3 -g 1 -slicecrc 1 -slices 24 -pix_fmt bgr0"
)
echo "| 100 frames 1920x1080 (median of $runs, interleaved, load $(cut -d' ' -f1 /proc/loadavg)) | wall s | CPU s | MB | FFmpeg wall s | FFmpeg CPU s | FFmpeg MB | x FFmpeg wall |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
for ext in mp4 mov mkv; do
  : >"$work/ours" && : >"$work/theirs"
  for _ in $(seq "$runs"); do
    rm -f "$work/o.$ext" "$work/f.$ext"
    # shellcheck disable=SC2086
    timed "$work/ours" "$bin/zorvante" -q export "$first" --sequence -o "$work/o.$ext" ${ours[$ext]}
    # shellcheck disable=SC2086
    timed "$work/theirs" ffmpeg -nostdin -v error -y -framerate 25 -i "$pattern" ${theirs[$ext]} "$work/f.$ext"
  done
  ow=$(cut -d' ' -f1 <"$work/ours" | median); oc=$(cut -d' ' -f2 <"$work/ours" | median)
  tw=$(cut -d' ' -f1 <"$work/theirs" | median); tc=$(cut -d' ' -f2 <"$work/theirs" | median)
  ob=$(stat -c %s "$work/o.$ext"); tb=$(stat -c %s "$work/f.$ext")
  printf '| .%s: %s | %.2f | %.2f | %.1f | %.2f | %.2f | %.1f | %.2f |\n' "$ext" "${ours[$ext]}" "$ow" "$oc" \
    "$(calc "$ob / 1e6")" "$tw" "$tc" "$(calc "$tb / 1e6")" "$(calc "$tw / $ow")"
done
