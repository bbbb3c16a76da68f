#!/usr/bin/env bash
# Times zorvante info and play on a sequence of 20,000 frames named as the path gives them
# (SHOT00000.TGA ...) and named in other letter case (shot00000.tga ... imported as SHOT00000.TGA):
# a lookup that misses the exact name costs about the same as one that finds it, in a folder of any
# size. Arguments: the zorvante program (default build/release/bin/zorvante) and the runs of each
# (default 5); prints the median of each.
set -euo pipefail
cd "$(dirname "$0")/.."

zorvante=${1:-build/release/bin/zorvante}
runs=${2:-5}
frames=20000
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT

# A 16x16 24-bit picture: the 18-byte header, then 768 bytes of one grey.
mkdir -p "$folder/exact" "$folder/mixed"
printf '\0\0\2\0\0\0\0\0\0\0\0\0\20\0\20\0\30\40' > "$folder/frame"
head -c 768 /dev/zero | tr '\0' '\100' >> "$folder/frame"
for ((k = 0; k < frames; ++k)); do
  name=$(printf 'SHOT%05d.TGA' "$k")
  ln "$folder/frame" "$folder/exact/$name"
  ln "$folder/frame" "$folder/mixed/${name,,}"
done
# A folder changed in the last moments is read again at its next use; these were made before.
touch -d '1 hour ago' "$folder/exact" "$folder/mixed"

source bench/timing.sh

printf '%-6s %-12s %s\n' command names seconds
for command in info play; do
  for names in exact mixed; do
    seconds=$(for _ in $(seq "$runs"); do wall "$zorvante" "$command" "$folder/$names/SHOT00000.TGA" --sequence; done | median)
    printf '%-6s %-12s %s\n' "$command" "$names" "$seconds"
  done
done
