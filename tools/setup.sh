#!/usr/bin/env bash
# Installs the Debian packages the build needs when they are missing (as root: apt-get; otherwise
# it names them and stops).
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libgtest-dev libbenchmark-dev libpng-dev libcli11-dev libfmt-dev libstb-dev)
# --fuzz: the fuzz build's compiler and runtime. --bench: the other Targa decoders the benchmarks
# measure beside Kerva, and FFmpeg's program for the whole-process sequence comparison.
case "${1:-}" in
  --fuzz) packages+=(clang libfuzzer-14-dev libclang-rt-14-dev llvm) ;;
  --bench) packages+=(libsdl2-image-dev libavcodec-dev libavutil-dev libimlib2-dev ffmpeg) ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null; then SUDO=sudo; else
    echo "setup: missing Debian packages: ${missing[*]} (install them as root)" >&2
    exit 1
  fi
else
  SUDO=
fi
echo "setup: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
