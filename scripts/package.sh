#!/usr/bin/env bash
# Builds the Debian package from a build folder (default build/) and shows its control
# data. The dependencies come from dpkg-shlibdeps. Usage: scripts/package.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$root/build}"
"$root/scripts/build.sh" "$dir"
dir="$(cd "$dir" && pwd)"
out="$dir/package"
rm -rf "$out"
mkdir -p "$out"
(cd "$dir" && cpack -G DEB -B "$out" >/dev/null)
deb="$(ls "$out"/mp3-kuravox_*.deb)"
dpkg-deb -I "$deb"
# The libraries the program links must be named by the package, not written by hand.
# libavcodec comes from the FFmpeg module, which dpkg-shlibdeps reads as well.
for lib in libqt6widgets6 libmpg123-0 libsdl2 liblo7 libavcodec; do
  grep -q "$lib" <<<"$(dpkg-deb -f "$deb" Depends)" || { echo "package: $lib is missing from Depends" >&2; exit 1; }
done
# Qt's Japanese texts come with the package, as the fonts do.
grep -q 'qt6-translations-l10n' <<<"$(dpkg-deb -f "$deb" Recommends)" ||
  { echo "package: qt6-translations-l10n is missing from Recommends" >&2; exit 1; }
contents="$(dpkg-deb -c "$deb")"
for path in ./usr/bin/mp3_kuravox ./usr/share/applications/io.github.kuravox.mp3_kuravox.desktop \
            ./usr/share/metainfo/io.github.kuravox.mp3_kuravox.metainfo.xml ./usr/share/mp3_kuravox/sample/sample \
            ./usr/lib/mp3_kuravox/kuravox_ffmpeg.so; do
  grep -q " $path\$" <<<"$contents" || { echo "package: $path is missing" >&2; exit 1; }
done
echo "package: $deb"
