# Timing helpers shared by the benchmark scripts (sourced, not run).

# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Seconds of wall-clock time of one whole process, its output discarded.
wall() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

# Wall-clock seconds and processor seconds (user and system, its children's included) of one whole
# process, its output discarded: "wall cpu".
wall_cpu() {
  local times
  times=$(mktemp)
  /usr/bin/time -o "$times" -f '%e %U %S' "$@" >/dev/null 2>&1 || true
  awk '{ print $1, $2 + $3 }' "$times"
  rm -f "$times"
}
