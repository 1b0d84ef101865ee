#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when some are missing.
# Usage: scripts/deps.sh [extra package ...]
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev qt6-translations-l10n
  libmpg123-dev libsoxr-dev libpulse-dev libsdl2-dev
  liblo-dev liblo-tools
  libsndfile1-dev libavformat-dev libavcodec-dev libavutil-dev
  libmp3lame-dev libtwolame-dev
  flac opus-tools vorbis-tools ffmpeg sox lame
  fonts-ipafont-gothic
  pulseaudio pulseaudio-utils
  pipewire pipewire-pulse pipewire-bin wireplumber dbus
  clang libclang-rt-dev
  desktop-file-utils appstream
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
