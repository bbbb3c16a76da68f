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
    echo ".SS $command"
    echo ".nf"
    "$program" "$command" --help | sed -e 's/\\/\\e/g' -e 's/^\./\\\&./' -e '/^Exit status:/,$d'
    echo ".fi"
  done
  echo "[FILES]"
  echo "The plug-in kerva.qlx is looked for beside the program, then in ../lib/kerva/ from the program's folder (as"
  echo "cmake --install lays it out); --plugin FILE names another."
} >"$include"
help2man --no-info --no-discard-stderr --section 1 --name "import Targa pictures through the plug-in kerva.qlx" \
  --include "$include" --output "$output" "$program"
