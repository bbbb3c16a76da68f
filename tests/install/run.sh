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
[[ -f $tree/share/bash-completion/completions/zorvante ]] || fail "no bash completion"
bash -c "complete() { :; }; source '$tree/share/bash-completion/completions/zorvante'" || fail "the completion does not load"
if command -v help2man >/dev/null; then
  page=$tree/share/man/man1/zorvante.1
  [[ -f $page ]] || fail "no man page"
  for word in SUBCOMMANDS info render export sheet play --sequence --alpha "Exit status"; do
    grep -q -- "$word" "$page" || fail "the man page does not mention $word"
  done
fi
# Without its viewer the program says so, with status 1.
rm "$tree/lib/kerva/zorvante-view"
status=0
message=$("$tree/bin/zorvante" view "$work/missing.tga" 2>&1) || status=$?
[[ $status == 1 && $message == "zorvante: cannot start the viewer "*"zorvante-view: No such file or directory" ]] ||
  fail "view without its viewer gave status $status: $message"
echo "installed tree works from $tree"
