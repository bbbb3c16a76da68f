#!/usr/bin/env bash
# Start-up: whole processes on the 1x1 24-bit picture, zorvante play beside stb_load (stb_image
# loading the same file), 50 processes a round, rounds interleaved; milliseconds a process, medians
# of the rounds, with the load average of the machine. The pictures of bench/run.sh are made when
# missing. BEFORE=folder (the bin/ folder of another build, such as one of main) adds its zorvante
# to every round, for before and after in one sitting.
set -euo pipefail
cd "$(dirname "$0")/.."

bin=build/bench/bin
pictures=build/bench-pictures
rounds=${ROUNDS:-9}
each=50

cmake --preset bench >/dev/null
cmake --build --preset bench --target zorvante kerva stb_load make_bench_pictures >/dev/null
stamp=$pictures/.made-by
if [[ ! -f $stamp ]] || ! cmp -s "$stamp" <(sha256sum < "$bin/make_bench_pictures"); then
  "$bin/make_bench_pictures" "$pictures"
  sha256sum < "$bin/make_bench_pictures" > "$stamp"
fi
source bench/timing.sh
picture=$pictures/1x1-2-24.tga

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The seconds of `each` runs of a command, as milliseconds a run.
per_run() {
  local start end
  start=$(date +%s.%N)
  for _ in $(seq "$each"); do "$@" >/dev/null 2>&1; done
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" -v n="$each" 'BEGIN { print (b - a) * 1000 / n }'
}
before=${BEFORE:-}
[[ -z $before || -x $before/zorvante ]] || { echo "startup.sh: no zorvante in BEFORE=$before" >&2; exit 1; }
loads=()
for _ in $(seq "$rounds"); do
  if [[ -n $before ]]; then
    per_run "$before/zorvante" play "$picture" >>"$work/before-play"
    per_run "$before/zorvante" --version >>"$work/before-version"
  fi
  per_run "$bin/zorvante" play "$picture" >>"$work/play"
  per_run "$bin/stb_load" "$picture" >>"$work/stb"
  per_run "$bin/zorvante" --version >>"$work/version"
  loads+=("$(cut -d' ' -f1 /proc/loadavg)")
done
play=$(median <"$work/play")
stb=$(median <"$work/stb")
echo "| 1x1 picture, whole process (median of $rounds rounds of $each, load ${loads[0]} to ${loads[-1]}) | ms |"
echo "|---|---:|"
printf '| zorvante play | %.2f |\n' "$play"
printf '| zorvante --version | %.2f |\n' "$(median <"$work/version")"
if [[ -n $before ]]; then
  printf '| zorvante play, before (%s) | %.2f |\n' "$before" "$(median <"$work/before-play")"
  printf '| zorvante --version, before | %.2f |\n' "$(median <"$work/before-version")"
fi
printf '| stb_load (stb_image) | %.2f |\n' "$stb"
printf '| zorvante play - stb_load (at most 1 asked) | %.2f |\n' "$(awk -v a="$play" -v b="$stb" 'BEGIN { print a - b }')"
