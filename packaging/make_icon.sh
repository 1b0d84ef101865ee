#!/usr/bin/env bash
# Makes the 256 px PNG icon from the SVG (rsvg-convert, Debian package librsvg2-bin).
# The PNG is kept in the tree, so that building needs no SVG renderer.
set -euo pipefail
cd "$(dirname "$0")"
rsvg-convert -w 256 -h 256 io.github.kuravox.mp3_kuravox.svg -o io.github.kuravox.mp3_kuravox.png
