#!/usr/bin/env bash
# Fuzzing runs: builds the fuzz preset (clang, libFuzzer, ASan, UBSan), writes the seed corpora
# and runs each target.
#   fuzz/run.sh [--time SECONDS] [--jobs N] [--ci] [TARGET...]
#   fuzz/run.sh --coverage
# --time  seconds per target (default 600); --jobs parallel fuzzing processes per target
#         (default 4); --ci a short run with a fixed random seed, one
#         process per target, from the seeds alone.
# Targets: fuzz_road, fuzz_rows (default both). Inputs that libFuzzer keeps grow in
# build/fuzz/corpus/TARGET; crashes and hangs land in build/fuzz/artifacts/. Prints the
# executions of each target, and fails when a target found a crash or hang.
# --coverage replays the seeds and the kept corpora through a build with coverage mapping
# (build/fuzz-coverage) and prints llvm-cov's report for render/ and targa/.
set -euo pipefail
cd "$(dirname "$0")/.."

time_per_target=600
jobs=4
ci=0
coverage=0
targets=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --time) time_per_target="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --ci) ci=1; shift ;;
    --coverage) coverage=1; shift ;;
    fuzz_road|fuzz_rows) targets+=("$1"); shift ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ ${#targets[@]} -eq 0 ]] && targets=(fuzz_road fuzz_rows)

root=$(pwd)
build=$root/build/fuzz

if [[ $coverage -eq 1 ]]; then
  cov=$root/build/fuzz-coverage
  cmake -S "$root" -B "$cov" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKERVA_BUILD_FUZZ=ON -DKERVA_FUZZ_COVERAGE=ON -DKERVA_BUILD_TESTS=OFF >/dev/null
  cmake --build "$cov" --target fuzz_road fuzz_rows make_seeds >/dev/null
  rm -rf "$cov/profiles" "$cov/seeds"
  mkdir -p "$cov/profiles"
  "$cov/bin/make_seeds" "$cov/seeds" "$root/../shared/corpus"
  for target in fuzz_road fuzz_rows; do
    inputs=("$cov/seeds/${target#fuzz_}")
    [[ -d $build/corpus/$target ]] && inputs+=("$build/corpus/$target")
    LLVM_PROFILE_FILE="$cov/profiles/$target-%p.profraw" "$cov/bin/$target" "${inputs[@]}"
  done
  llvm-profdata merge -o "$cov/fuzz.profdata" "$cov"/profiles/*.profraw
  llvm-cov report "$cov/bin/fuzz_road" -object "$cov/bin/fuzz_rows" -instr-profile="$cov/fuzz.profdata" \
    "$root/render" "$root/targa"
  exit 0
fi
cmake --preset fuzz >/dev/null
cmake --build "$build" --target fuzz_road fuzz_rows make_seeds >/dev/null
seeds="$build/seeds"
rm -rf "$seeds"
"$build/bin/make_seeds" "$seeds" "$root/../shared/corpus"

status=0
for target in "${targets[@]}"; do
  kind=${target#fuzz_}
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  # The CI run starts from the seeds alone each time, so its inputs do not drift.
  if [[ $ci -eq 1 ]]; then
    corpus="$build/corpus-ci/$target"
    artifacts="$build/artifacts-ci/$target"
    rm -rf "$corpus" "$artifacts"
  fi
  logs="$build/logs/$target"
  mkdir -p "$corpus" "$artifacts" "$logs"
  rm -f "$logs"/*.log
  args=(-timeout=20 -rss_limit_mb=4096 -max_len=65536 "-artifact_prefix=$artifacts/" -print_final_stats=1)
  [[ $target == fuzz_road ]] && args+=("-dict=$root/fuzz/targa.dict")
  if [[ $ci -eq 1 ]]; then
    # Fixed seed and a bounded number of runs: the same inputs each time.
    runs=$([[ $target == fuzz_road ]] && echo 12000 || echo 100000)
    "$build/bin/$target" "${args[@]}" -seed=7411 -runs="$runs" -max_total_time="$time_per_target" \
      "$corpus" "$seeds/$kind" >"$logs/ci.log" 2>&1 || status=1
  else
    # Five jobs a core, each a fifth of the time, so that a crash or hang ends one job and the
    # next goes on from the corpus. Each job writes fuzz-N.log into the current folder.
    (cd "$logs" && "$build/bin/$target" "${args[@]}" -max_total_time=$((time_per_target / 5 + 1)) \
      -jobs=$((jobs * 5)) -workers="$jobs" "$corpus" "$seeds/$kind" >run.log 2>&1) || status=1
  fi
  execs=$(cat "$logs"/*.log | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{s += $1} END {print s + 0}')
  found=$(find "$artifacts" -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'leak-*' -o -name 'oom-*' \) | wc -l)
  echo "$target: ${execs:-0} executions in up to ${time_per_target}s on $([[ $ci -eq 1 ]] && echo 1 || echo "$jobs") core(s)," \
    "$found crash or hang input(s) in $artifacts"
  [[ $found -ne 0 ]] && status=1
done
exit $status
