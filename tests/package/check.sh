#!/usr/bin/env bash
# The files that make Lumora a Debian desktop program: validated by the desktop's own tools,
# installed where the desktop looks, and packaged with its dependencies.
#   check.sh metadata SOURCE_DIR
#   check.sh install  BUILD_DIR
#   check.sh deb      BUILD_DIR
set -euo pipefail
mode=$1 where=$2
work=$(mktemp -d /tmp/lumora-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# What an installed Lumora consists of, relative to the prefix.
expected=(
  bin/lumora
  libexec/lumora/lumora-reader
  share/applications/io.github.lumora.Lumora.desktop
  share/metainfo/io.github.lumora.Lumora.metainfo.xml
  share/icons/hicolor/scalable/apps/io.github.lumora.Lumora.svg
  share/man/man1/lumora.1.gz
)
for size in 16 24 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/io.github.lumora.Lumora.png")
done

case "$mode" in
metadata)
  # Any remark of the validators counts, not only their errors.
  out=$(desktop-file-validate "$where/resources/io.github.lumora.Lumora.desktop" 2>&1) || fail "desktop file: $out"
  [ -z "$out" ] || fail "desktop file: $out"
  appstreamcli validate --no-net --explain "$where/resources/io.github.lumora.Lumora.metainfo.xml" \
    || fail "AppStream metainfo"
  out=$(groff -man -ww -z -K utf8 "$where/docs/lumora.1" 2>&1) || fail "man page: $out"
  [ -z "$out" ] || fail "man page: $out"
  # Each small icon is the size its folder says.
  for size in 16 24 32 48 64 128 256; do
    png="$where/resources/icons/hicolor/${size}x${size}/apps/io.github.lumora.Lumora.png"
    got=$(identify -format '%wx%h' "$png") || fail "unreadable icon $png"
    [ "$got" = "${size}x${size}" ] || fail "$png is $got"
  done
  ;;
install)
  cmake --install "$where" --prefix "$work/usr" >/dev/null
  for f in "${expected[@]}"; do [ -f "$work/usr/$f" ] || fail "not installed: $f"; done
  [ -x "$work/usr/libexec/lumora/lumora-reader" ] || fail "the reader is not executable"
  out=$("$work/usr/bin/lumora" --version) || fail "installed lumora --version"
  [[ "$out" =~ ^Lumora\ [0-9] ]] || fail "installed lumora --version printed: $out"
  ;;
deb)
  cpack -G DEB --config "$where/CPackConfig.cmake" -B "$work" >/dev/null
  deb=$(ls "$work"/*.deb)
  contents=$(dpkg-deb -c "$deb")
  for f in "${expected[@]}"; do grep -q " \./usr/$f\$" <<<"$contents" || fail "not in the package: $f"; done
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in libfreeimage3 libmagickcore-6.q16 libqt6widgets6 libseccomp2 qt6-qpa-plugins liblcms2-2 libexiv2-27 \
    libturbojpeg0 libheif1 libjxl0.7 libraw20; do
    grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
  done
  [ "$(dpkg-deb -f "$deb" Package)" = lumora ] || fail "package name"
  echo "$(basename "$deb"): $depends"
  ;;
*) fail "unknown mode $mode" ;;
esac
echo PASS
