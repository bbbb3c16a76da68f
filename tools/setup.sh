#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need when they are missing (as root:
# apt-get; otherwise it names them and stops). The tests run python3 (the viewer's socket tests),
# procps's pgrep (the export kill runs) and ffmpeg (exported streams read back).
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config clang-format libgtest-dev libbenchmark-dev libpng-dev libdeflate-dev libcli11-dev
  libfmt-dev libstb-dev libcpp-httplib-dev nlohmann-json3-dev help2man libavcodec-dev libavformat-dev libavutil-dev
  libswscale-dev python3 procps ffmpeg)
# --fuzz: the fuzz build's compiler and runtime. --bench: the other Targa decoders the benchmarks
# measure beside Kerva, and FFmpeg's program for the whole-process sequence comparison.
case "${1:-}" in
  --fuzz) packages+=(clang libfuzzer-14-dev libclang-rt-14-dev llvm) ;;
  --bench) packages+=(libsdl2-image-dev libimlib2-dev ffmpeg) ;;
esac
# The viewer's browser tests; without them those tests are skipped, so a failure to install them
# does not stop the setup.
browser=(chromium chromium-driver python3-selenium)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
missing_browser=()
for p in "${browser[@]}"; do installed "$p" || missing_browser+=("$p"); done
[[ ${#missing[@]} -eq 0 && ${#missing_browser[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null; then SUDO=sudo; elif [[ ${#missing[@]} -eq 0 ]]; then
    echo "setup: the browser tests will be skipped: ${missing_browser[*]} not installed (install them as root)" >&2
    exit 0
  else
    echo "setup: missing Debian packages: ${missing[*]} (install them as root)" >&2
    exit 1
  fi
else
  SUDO=
fi
# The package lists are brought up to date at most once a run, and only when they are over a day
# old or miss a package: an install that finds its package in lists already fetched needs no update.
install() {
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$@"
}
lists_fresh() { [[ -n $(find /var/lib/apt/lists -maxdepth 1 -name '*Packages*' -mmin -1440 2>/dev/null | head -1) ]]; }
updated=false
install_fetching() {
  if lists_fresh && install "$@"; then return 0; fi
  if $updated; then return 1; fi
  updated=true
  $SUDO apt-get update -qq && install "$@"
}
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "setup: installing ${missing[*]}"
  install_fetching "${missing[@]}"
fi
if [[ ${#missing_browser[@]} -gt 0 ]]; then
  echo "setup: installing ${missing_browser[*]}"
  install_fetching "${missing_browser[@]}" ||
    echo "setup: the browser tests will be skipped: ${missing_browser[*]} could not be installed" >&2
fi
