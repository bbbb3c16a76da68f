#!/usr/bin/env bash
# Writes the zorvante man page from the program's own help texts: help2man reads --help and
# --version, and each subcommand's --help becomes a section of its own.
# Usage: tools/make_man.sh PROGRAM OUTPUT
set -euo pipefail
program=$1
output=$2
include=$(mktemp)
trap 'rm -f "$include"' EXIT
{
  echo "[SUBCOMMANDS]"
  for command in $("$program" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF {print $1}'); do
    [[ $command == help ]] && continue
    echo ".SS $command"
    echo ".nf"
    "$program" "$command" --help | sed -e 's/\\/\\e/g' -e 's/^\./\\\&./' -e '/^Exit status:/,$d'
    echo ".fi"
  done
  cat <<'TEXT'
[EXAMPLES]
.nf
zorvante info SHOT00.TGA --sequence
zorvante render SHOT00.TGA --sequence --frame 5 --size 640x360 --out SHOT05.png
zorvante export SHOT00.TGA --sequence --out frames/%04d.png
zorvante export SHOT00.TGA --sequence --frames 100-199 --out shot.####.png
zorvante export SHOT00.TGA --sequence --out - | ffmpeg -f image2pipe -i - \-pix_fmt yuv420p clip.mp4
zorvante export SHOT00.TGA --sequence --format y4m --rate 23.976 --out - | ffplay -
zorvante sheet SHOT00.TGA --sequence --out sheet.png
zorvante help export
.fi
[FILES]
The plug-in kerva.qlx is looked for beside the program, then in ../lib/kerva/ from the program's folder (as
cmake --install lays it out); --plugin FILE names another.
[SEE ALSO]
.BR ffmpeg (1),
.BR ffprobe (1),
.BR convert (1),
.BR identify (1),
.BR montage (1)
TEXT
} >"$include"
help2man --no-info --no-discard-stderr --section 1 --name "import Targa pictures through the plug-in kerva.qlx" \
  --include "$include" --output "$output" "$program"
