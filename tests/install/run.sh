#!/usr/bin/env bash
# cmake --install into a fresh prefix, then the tree moved elsewhere: the program still finds its
# plug-in and its viewer, and the man page and completion are where man and bash look for them.
# Usage: tests/install/run.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
mv "$work/prefix" "$work/moved"
tree=$work/moved
fail() { echo "install: $*" >&2; exit 1; }
[[ -x $tree/bin/zorvante ]] || fail "no bin/zorvante"
[[ -f $tree/lib/kerva/kerva.qlx ]] || fail "no lib/kerva/kerva.qlx"
version=$("$tree/bin/zorvante" --version) || fail "--version failed"
[[ $version == "zorvante "* ]] || fail "--version gave: $version"
"$tree/bin/zorvante" resources | grep -q "^module KERVA" || fail "the moved program did not load its plug-in"
# zorvante view is served by lib/kerva/zorvante-view: the moved program reaches it (the viewer's own
# message for a missing file, status 3), and only the viewer maps the HTTP library.
[[ -x $tree/lib/kerva/zorvante-view ]] || fail "no lib/kerva/zorvante-view"
status=0
message=$("$tree/bin/zorvante" view "$work/missing.tga" 2>&1) || status=$?
[[ $status == 3 && $message == *"no such file"* ]] || fail "view in the moved tree gave status $status: $message"
if ldd "$tree/bin/zorvante" | grep -q -E "httplib|libssl|libcrypto"; then fail "bin/zorvante links the HTTP library"; fi
# Nor the video libraries: swscale is mapped at the first filtered reduction, not at every start.
if ldd "$tree/bin/zorvante" | grep -q -E "libswscale|libavutil|libavcodec|libavformat"; then
  fail "bin/zorvante loads the video libraries at start"
fi
completion=$tree/share/bash-completion/completions/zorvante
[[ -f $completion ]] || fail "no bash completion"
# The completion in plain bash, without the bash-completion package: what it offers after the words
# typed so far (the last one being completed), run in the moved tree's folder of sample files.
mkdir -p "$work/files/frames" && touch "$work/files/SHOT00.TGA" "$work/files/notes.txt"
completes() {
  (cd "$work/files" && env -i PATH="$tree/bin:/usr/bin:/bin" bash --norc --noprofile -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _zorvante
    printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' completes "$completion" "$@" 2>&1)
}
for row in "zorvante ren|render " "zorvante help ex|export " "zorvante render --fr|--frame " "zorvante export --fr|--frames " \
  "zorvante export --filt|--filter " "zorvante render --alpha k|keep " "zorvante render --filter l|lanczos " "zorvante render S|SHOT00.TGA " \
  "zorvante render |SHOT00.TGA frames " "zorvante -|--drive --help --plugin --quiet --version -V -h -q "; do
  words=${row%%|*} want=${row#*|}
  read -r -a typed <<<"$words"
  [[ $words == *" " ]] && typed+=("")
  got=$(completes "${typed[@]}")
  [[ $got == "$want" ]] || fail "completing '$words' gave '$got', not '$want'"
done
if command -v help2man >/dev/null; then
  page=$tree/share/man/man1/zorvante.1
  [[ -f $page ]] || fail "no man page"
  for word in SUBCOMMANDS info render export sheet play --sequence --alpha "Exit status" EXAMPLES "SEE ALSO" \
    "%04d.png" "yuv420p" "number of processors"; do
    grep -q -- "$word" "$page" || fail "the man page does not mention $word"
  done
  # Nothing of the machine that built it: no processor count as a default.
  if grep -E -- '-jobs.*=[0-9]' "$page"; then fail "the man page gives the building machine's processors"; fi
  man -l "$page" >/dev/null 2>&1 || ! command -v man >/dev/null || fail "man cannot read the page"
fi
# Without its viewer the program says so, with status 1.
rm "$tree/lib/kerva/zorvante-view"
status=0
message=$("$tree/bin/zorvante" view "$work/missing.tga" 2>&1) || status=$?
[[ $status == 1 && $message == "zorvante: cannot start the viewer "*"zorvante-view: No such file or directory" ]] ||
  fail "view without its viewer gave status $status: $message"
echo "installed tree works from $tree"
