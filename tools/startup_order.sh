#!/usr/bin/env bash
# Writes zorvante/startup.ld: the program's functions that its commands run on a small picture,
# placed side by side at the start of its code, so that a start maps and touches a few pages of
# code instead of pages all over the program (each page fault maps a window of them). Run it on a
# build of the program (by default the bench build) after the start-up code has changed much; a
# name the list holds that no longer exists is passed over by the linker, and a function missing
# from it is only placed with the rest. Needs valgrind (callgrind).
# Usage: tools/startup_order.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
program=$build/bin/zorvante
[[ -x $program ]] || { echo "startup_order.sh: no $program (build it first)" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "startup_order.sh: needs valgrind" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 1x1 24-bit picture and the next frame of its sequence.
for name in SHOT00.TGA SHOT01.TGA; do
  printf '\0\0\2\0\0\0\0\0\0\0\0\0\1\0\1\0\30\0\20\40\60' >"$work/$name"
done
mkdir "$work/frames"
# The commonest starts first: the functions of a command come after those of the ones before it.
runs=(
  "play $work/SHOT00.TGA"
  "info $work/SHOT00.TGA"
  "render $work/SHOT00.TGA -o $work/out.png"
  "play --sequence $work/SHOT00.TGA"
  "info --sequence $work/SHOT00.TGA"
  "render --sequence --frame 1 $work/SHOT00.TGA -o $work/out.png"
  "sheet --sequence $work/SHOT00.TGA -o $work/sheet.png"
  "export --sequence $work/SHOT00.TGA -o $work/frames"
  "resources"
  "--version"
  "--help"
  "play --help"
)
i=0
for run in "${runs[@]}"; do
  # shellcheck disable=SC2086 # the words of the command
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/run.$((i++))" "$program" $run >/dev/null 2>&1 || true
done

python3 - "$program" "$work" "$i" >zorvante/startup.ld <<'EOF'
import os, re, sys
program, work, runs = os.path.realpath(sys.argv[1]), sys.argv[2], int(sys.argv[3])
names, seen = [], set()
for run in range(runs):
    objects, functions, current = {}, {}, None
    for line in open(os.path.join(work, f"run.{run}"), errors="replace"):
        m = re.match(r"^(c?ob|c?fn)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
        if not m:
            continue
        kind, index, name = m.groups()
        table = objects if kind.endswith("ob") else functions
        if name is not None:
            table[index] = name
        if kind == "ob":
            current = objects.get(index)
        elif kind == "fn" and current is not None and os.path.realpath(current) == program:
            function = functions.get(index, "")
            # Callgrind marks a function's recursive calls with 'N; the complete object's
            # constructors and destructors (C1, D1) are aliases of the base ones (C2, D2), whose
            # sections carry the code.
            function = re.sub(r"'\d+$", "", function)
            if not re.match(r"^[A-Za-z_][A-Za-z0-9_.$]*$", function):
                continue
            for each in (function, re.sub(r"([CD])1(E|Ev|I)", r"\g<1>2\2", function)):
                if each not in seen:
                    seen.add(each)
                    names.append(each)
print("/* The program's start-up code side by side before the rest (tools/startup_order.sh writes it). */")
print("SECTIONS")
print("{")
print("  .text.start : {")
print("    *(.text.startup .text.startup.*)")
for name in names:
    print(f"    *(.text.{name})")
print("  }")
print("}")
print("INSERT BEFORE .text;")
EOF
echo "zorvante/startup.ld: $(grep -c '^    \*(.text\._' zorvante/startup.ld) functions"
