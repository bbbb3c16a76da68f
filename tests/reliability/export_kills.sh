#!/usr/bin/env bash
# Export runs killed or interrupted at random moments, over and over: SIGINT, SIGTERM, two SIGINTs
# close together, SIGKILL of the program, SIGKILL of one of its workers, to folders and to a stream,
# with 1 to 8 workers. After every run: no process of the run is left, no temporary file is left,
# the files there are the first K frames exactly as a whole run with -j 1 writes them (no gap), the
# summary and the line that says where to resume name K, and a stream is a prefix of the whole
# stream. Prints the figures and ends with 1 when any run broke a rule.
#
#   export_kills.sh ZORVANTE PLUGIN [RUNS] [WORK_FOLDER]
set -u
zorvante=$1
plugin=$2
runs=${3:-200}
work=${4:-$(mktemp -d)}
frames=64
size=1200x900
mkdir -p "$work"
cd "$work" || exit 2
work=$(pwd -P)
rm -rf seq ref out* stream* err* log*

# Frames of noise, 64x48, 24-bit uncompressed, so that each takes a little while to compress.
mkdir -p seq
for ((k = 0; k < frames; ++k)); do
  { printf '\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x40\x00\x30\x00\x18\x20'
    head -c $((64 * 48 * 3)) /dev/urandom; } > "$(printf 'seq/S%03d.TGA' "$k")"
done
zv=("$zorvante" --plugin "$plugin")
start=$(date +%s%N)
"${zv[@]}" export seq/S000.TGA --sequence --size $size --out ref -j 1 > /dev/null || exit 2
whole_ms=$((($(date +%s%N) - start) / 1000000))
"${zv[@]}" export seq/S000.TGA --sequence --size $size --format pam --out - -j 1 > ref.pam 2> /dev/null || exit 2
frame_bytes=$(($(stat -c %s ref.pam) / frames))

# The workers of program $1: its children in a process group of their own. Other children stay in
# the program's group (such as the leak checker's helper at exit in sanitizer builds, which is not
# to be killed: the program would wait for it for ever).
workers_of() {
  local group
  group=$(ps -o pgid= -p $1 | tr -d ' ')
  [ -n "$group" ] || return 0
  for c in $(pgrep -P $1); do
    local own
    own=$(ps -o pgid= -p $c | tr -d ' ')
    [ -n "$own" ] && [ "$own" != "$group" ] && echo $c
  done
}

# 1 while process $1 runs (not yet ended: neither gone nor a zombie), else 0.
running() {
  local state
  state=$(sed 's/.*) \(.\).*/\1/' /proc/$1/stat 2> /dev/null)
  [ -n "$state" ] && [ "$state" != Z ] && echo 1 || echo 0
}

declare -A outcomes
kills=0
broken=0
outright=0
fail() {
  echo "run $1 ($2): $3" >&2
  broken=$((broken + 1))
}

# The processes of run i: the program and its workers carry its output's name on their command
# line and run in the work folder.
left_of() {
  for p in $(pgrep -f -- "--out $1( |\$)"); do
    [ "$(readlink /proc/$p/cwd 2> /dev/null)" = "$work" ] && printf '%s ' "$p"
  done
}

for ((i = 0; i < runs; ++i)); do
  mode=$((i % 7))
  jobs=$((RANDOM % 8 + 1))
  # From the start to a little after the end of a run of this many workers.
  span=$((whole_ms * 12 / 10 / jobs + 20))
  ms=$((RANDOM * 32768 + RANDOM))
  ms=$((ms % span))
  delay=$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))
  target=out$i
  what="mode $mode, -j $jobs, after ${delay}s"
  if ((mode == 5 || mode == 6)); then
    "${zv[@]}" export seq/S000.TGA --sequence --size $size --format pam --out - -j $jobs > stream$i 2> err$i &
    target=-
  else
    "${zv[@]}" export seq/S000.TGA --sequence --size $size --out $target -j $jobs > log$i 2> err$i &
  fi
  pid=$!
  sleep "$delay"
  case $mode in
    0) kill -INT $pid 2> /dev/null && kills=$((kills + 1)) ;;
    1) kill -TERM $pid 2> /dev/null && kills=$((kills + 1)) ;;
    2) kill -INT $pid 2> /dev/null && kills=$((kills + 1))
       sleep "0.0$((RANDOM % 5))"
       kill -INT $pid 2> /dev/null && kills=$((kills + 1)) ;;
    3) kill -KILL $pid 2> /dev/null && kills=$((kills + 1)) ;;
    4 | 6) worker=$(workers_of $pid | shuf -n 1)
       [ -n "$worker" ] && kill -KILL "$worker" 2> /dev/null && kills=$((kills + 1)) ;;
    5) kill -INT $pid 2> /dev/null && kills=$((kills + 1)) ;;
  esac
  # A run still going a minute after its signal is stuck: where its processes are is shown, and
  # they are ended so that the next runs go on.
  for ((t = 0; t < 3000 && $(running $pid); ++t)); do sleep 0.02; done
  if (($(running $pid))); then
    fail $i "$what" "still running a minute after the signal"
    for p in $pid $(pgrep -P $pid) $(left_of "$target"); do
      echo "--- process $p: $(tr '\0' ' ' < /proc/$p/cmdline 2> /dev/null)" >&2
      grep -E '^(State|PPid|TracerPid|SigPnd|ShdPnd|SigBlk)' /proc/$p/status 2> /dev/null | tr '\n' ' ' >&2
      echo "wchan $(cat /proc/$p/wchan 2> /dev/null)" >&2
      command -v gdb > /dev/null && timeout 60 gdb -p $p -batch -ex 'thread apply all bt' 2>&1 | grep '^#\|^Thread' >&2
    done
    kill -KILL $pid $(pgrep -P $pid) $(left_of "$target") 2> /dev/null
  fi
  wait $pid
  status=$?
  outcomes[$status]=$((${outcomes[$status]:-0} + 1))

  # The program waits for its workers; a program killed outright leaves them to die of its death
  # (waited for as long as a loaded machine may take: 20 s).
  left=$(left_of "$target")
  if [ -n "$left" ] && ((mode == 3)); then
    for ((t = 0; t < 1000 && ${#left} > 0; ++t)); do sleep 0.02; left=$(left_of "$target"); done
  fi
  [ -n "$left" ] && fail $i "$what" "processes left: $left"

  if [ "$target" = - ]; then
    size_now=$(stat -c %s stream$i)
    cmp -s -n "$size_now" stream$i ref.pam || fail $i "$what" "the stream is not a prefix of the whole stream"
    said=$(sed -n 's/^exported \([0-9]*\) of.*/\1/p' err$i)
    if [ -n "$said" ] && ((said * frame_bytes > size_now)); then
      fail $i "$what" "the summary says $said frames, the stream holds $size_now bytes"
    fi
    if ((status == 0)) && ((size_now != frames * frame_bytes)); then
      fail $i "$what" "status 0 with $size_now bytes"
    fi
    rm -f stream$i
  else
    [ -d $target ] || mkdir $target
    hidden=$(ls -A $target | grep '^\.' | tr '\n' ' ')
    if [ -n "$hidden" ] && ((mode == 3)); then
      for ((t = 0; t < 1000 && ${#hidden} > 0; ++t)); do
        sleep 0.02
        hidden=$(ls -A $target | grep '^\.' | tr '\n' ' ')
      done
    fi
    if [ -n "$hidden" ] && ((mode == 3 && jobs == 1)); then
      # One process killed outright cannot remove the file it was writing; with workers, they do.
      outright=$((outright + 1))
      rm -f $target/.S*
    elif [ -n "$hidden" ]; then
      fail $i "$what" "temporary files left: $hidden"
    fi
    count=$(ls $target | wc -l)
    for ((k = 0; k < count; ++k)); do
      name=$(printf 'S%03d.png' "$k")
      if ! cmp -s "$target/$name" "ref/$name"; then
        fail $i "$what" "$name is missing or not what -j 1 writes ($count files)"
        break
      fi
    done
    said=$(sed -n 's/^exported \([0-9]*\) of.*/\1/p' log$i)
    # A signal before the program has set its handlers ends it before it has written anything.
    before_start=0
    if ((count == 0)) && [ ! -s log$i ] && [ ! -s err$i ]; then before_start=1; fi
    # A second SIGINT ends the program at once, maybe before the summary: none is asked of it then.
    if ((mode != 3 && !before_start)) && [ "$said" != "$count" ] && ! ((mode == 2)) ||
      { [ -n "$said" ] && [ "$said" != "$count" ]; }; then
      fail $i "$what" "the summary says ${said:-nothing}, $count files are there"
    fi
    if ((status != 0 && mode != 3 && mode != 2 && !before_start)) && ((count < frames)); then
      grep -q "not written from frame $count (S$(printf '%03d' $count).png) on: --frames $count- resumes" err$i ||
        fail $i "$what" "no line says to resume at frame $count: $(tail -1 err$i)"
    fi
    rm -rf $target
  fi
  if ((status != 0 && status != 1 && status != 130 && status != 143 && status != 137)); then
    fail $i "$what" "status $status: $(tail -1 err$i)"
  fi
  rm -f log$i err$i
done

printf 'runs %d, signals sent %d, rules broken %d, -j 1 killed outright leaving its one file %d; exit statuses:' \
  "$runs" "$kills" "$broken" "$outright"
for status in $(printf '%s\n' "${!outcomes[@]}" | sort -n); do printf ' %s x%d' "$status" "${outcomes[$status]}"; done
printf '\n'
((broken == 0))
