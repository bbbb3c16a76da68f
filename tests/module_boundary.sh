#!/usr/bin/env bash
# What passes between the plug-in and the program that loads it: the module file takes from outside
# only the system calls of win16/calls.list and the C library's functions (no C++ runtime, whose
# copy it keeps inside, no other part of the system stand-in), and names no library but the C
# library's.
# Usage: tests/module_boundary.sh MODULE_FILE CALLS_LIST
set -euo pipefail
module=$1
list=$2
fail() { echo "module_boundary: $*" >&2; exit 1; }
allowed=$(grep -o '"win16::[^"]*"' "$list" | tr -d '"' | sort)
[[ -n $allowed ]] || fail "no calls in $list"
# Strong undefined symbols: versioned ones are the C library's; every other must be a listed call.
others=$(nm -D --undefined-only "$module" | awk '$1 == "U" { $1 = ""; print substr($0, 2) }' | grep -v '@GLIBC_' |
  c++filt | sort || true)
unlisted=$(comm -23 <(printf '%s\n' "$others") <(printf '%s\n' "$allowed") | sed '/^$/d')
[[ -z $unlisted ]] || fail "$module takes from outside what is not a listed call: $unlisted"
needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for library in $needed; do
  [[ $library == libc.so.* || $library == ld-linux* ]] || fail "$module names $library"
done
echo "$module takes $(printf '%s\n' "$others" | sed '/^$/d' | wc -l) calls of the program, needs: $needed"
