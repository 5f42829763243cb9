#!/usr/bin/env bash
# Installs the Debian packages Lumora needs to build, run and test; does nothing when all are there.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  qt6-base-dev qt6-svg-dev libx11-dev
  libfreeimage-dev libmagickcore-6.q16-dev libseccomp-dev
  liblcms2-dev libexiv2-dev libturbojpeg0-dev libjpeg62-turbo-dev libxcb1-dev exiv2 icc-profiles-free
  libheif-dev libheif-examples libavif-bin libjxl-dev libjxl-tools libraw-dev
  libgtest-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils openbox imagemagick libjpeg-turbo-progs
  valgrind fonts-dejavu-core poppler-utils
  clang libclang-rt-14-dev
  desktop-file-utils appstream groff-base dpkg-dev file
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
