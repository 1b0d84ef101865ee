#!/usr/bin/env bash
# The installed desktop program: installs the build into a temporary DESTDIR, validates
# the menu entry and the AppStream metainfo, then starts the installed program offscreen,
# with a home of its own, and has the operator driver (operator_driver.cpp, preloaded)
# load the sample and save a sheet through the window's menus. The sheet must land in the
# per-user data folder, never next to the program.
# The FFmpeg module is installed where the program looks for it: the module test's program
# (OPEN_PROGRAM), put beside the installed one, opens an M4A through it.
# Usage: install_check.sh BUILD_DIR DRIVER_LIBRARY OPEN_PROGRAM MODULE_DIR
set -euo pipefail
build="$1"
driver="$2"
open_program="$3"
module_dir="$4"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

root="$tmp/root"
DESTDIR="$root" cmake --install "$build" --prefix /usr >"$tmp/install.log"
id=io.github.kuravox.mp3_kuravox
for f in bin/mp3_kuravox share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
         share/icons/hicolor/scalable/apps/$id.svg share/icons/hicolor/256x256/apps/$id.png \
         share/mp3_kuravox/sample/sample; do
  [ -f "$root/usr/$f" ] || fail "not installed: $f"
done
# The PNG's width and height, big-endian in its IHDR chunk.
[ "$(od -An -tx1 -j16 -N8 "$root/usr/share/icons/hicolor/256x256/apps/$id.png" | tr -d ' \n')" = 0000010000000100 ] ||
  fail "the PNG icon is not 256 x 256"
desktop-file-validate "$root/usr/share/applications/$id.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml"
grep -q '^Icon='"$id"'$' "$root/usr/share/applications/$id.desktop" || fail "the menu entry names another icon"

program="$root/usr/bin/mp3_kuravox"
# The FFmpeg module: in its private folder, writable by its owner alone, with no run path,
# and found from the installed program's folder. Nothing of FFmpeg is loaded before a file
# needs it, and an MP3 never does.
module="$root/usr/$module_dir/kuravox_ffmpeg.so"
[ -f "$module" ] || fail "not installed: $module_dir/kuravox_ffmpeg.so"
case "$(stat -c %A "$module")" in ?????w*|????????w*) fail "the module may be written by others";; esac
! readelf -d "$module" | grep -q -E 'RPATH|RUNPATH' || fail "the module has a run path"
! readelf -d "$program" | grep -q 'libav' || fail "the program links FFmpeg"
cp "$open_program" "$root/usr/bin/kuravox_open_check"
ffmpeg -v error -f lavfi -i sine=frequency=440:duration=0.3 -c:a aac "$tmp/tone.m4a"
ffmpeg -v error -f lavfi -i sine=frequency=440:duration=0.3 "$tmp/tone.wav"
opened="$("$root/usr/bin/kuravox_open_check" open "$tmp/tone.wav" "$tmp/tone.m4a" 2>"$tmp/open.err")"
rm "$root/usr/bin/kuravox_open_check"
[ ! -s "$tmp/open.err" ] || { cat "$tmp/open.err" >&2; fail "the installed module was not loaded"; }
grep -qx "module $root/usr/$module_dir/kuravox_ffmpeg.so" <<<"$opened" || fail "the module is looked for elsewhere: $opened"
grep -qx 'open tone.wav 1 libav 0' <<<"$opened" || fail "a WAV loaded FFmpeg or did not open: $opened"
grep -qx 'open tone.m4a 1 libav 1' <<<"$opened" || fail "the M4A did not open through the installed module: $opened"
# These three answer with no display and no platform plugin named.
bare=(env -i PATH="$PATH" HOME="$tmp" SDL_AUDIODRIVER=dummy "$program")
"${bare[@]}" --version | grep -qx 'MP3_Kuravox 0.1' || fail "--version"
"${bare[@]}" --help | grep -q -- '--list-devices' || fail "--help"
"${bare[@]}" --list-devices >/dev/null || fail "--list-devices"
"${bare[@]}" --help | grep -q '^使い方: mp3_kuravox' || fail "--help is not in Japanese"
# An unknown option is said before any window: no display needed, no abort.
status=0
"${bare[@]}" --bogus 2>"$tmp/bogus" || status=$?
[ "$status" -eq 1 ] || fail "--bogus ended with $status"
grep -q '未知のオプションです: --bogus' "$tmp/bogus" || fail "--bogus is not said"
# The package recommends Qt's Japanese texts.
grep -q 'CPACK_DEBIAN_PACKAGE_RECOMMENDS.*qt6-translations-l10n' "$build/CPackConfig.cmake" ||
  fail "the package does not recommend qt6-translations-l10n"

home="$tmp/home"
mkdir -p "$home"
data="$home/.local/share/MP3_Kuravox"
# Runs the installed program with the driver and a clean environment; extra VAR=value
# words come first, the program's arguments after "--".
run_installed() {
  local vars=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do vars+=("$1"); shift; done
  shift
  env -i PATH="$PATH" HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
      XDG_RUNTIME_DIR="$tmp" QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy LD_PRELOAD="$driver" \
      "${vars[@]}" "$program" "$@" >"$tmp/out" 2>"$tmp/err" ||
    { cat "$tmp/out" "$tmp/err" >&2; fail "the installed program did not end well"; }
}
run_installed KURAVOX_DRIVER_SHEET=saved_from_installed KURAVOX_DRIVER_CHOOSE_DEFAULT=1 --
cat "$tmp/out"
cat "$tmp/err" >&2

[ "$(grep -c "kept in $data\$" "$tmp/err")" -eq 1 ] || fail "the terminal is not told once which folder is used"
grep -qx 'driver: menus: ﾌｧｲﾙ 操作 設定' "$tmp/out" || fail "the window's menus"
grep -q '^driver: output devices: \*既定の出力' "$tmp/out" || fail "the output menu does not offer the default, checked"
grep -qx 'driver: message: 正常に読み込みを終了しました' "$tmp/out" || fail "the sample did not load"
grep -qx 'driver: message: 正常に書き込みを終了しました' "$tmp/out" || fail "the save did not succeed"
[ -f "$data/saved_from_installed" ] || fail "no sheet in $data"
[ "$(wc -l <"$data/saved_from_installed")" -eq 343 ] || fail "the saved sheet is not 343 lines"
cmp -s "$data/sample" "$root/usr/share/mp3_kuravox/sample/sample" || fail "the sample sheet was not copied as installed"
[ "$(ls "$data/sample_music" | wc -l)" -eq 5 ] || fail "the sample tracks were not copied"
[ ! -e "$root/usr/bin/saved_from_installed" ] || fail "a sheet was saved next to the program"
# The program's own files live in the state folder, not among the sheets.
[ ! -e "$data/recovery_copy" ] && [ -f "$home/.local/state/MP3_Kuravox/sample_copied" ] ||
  fail "the program's own files are not in the state folder"
# What the operator deletes of the sample stays deleted.
rm "$data/sample_music/$(ls "$data/sample_music" | head -n 1)"

# The settings under the program's name: the menu's choice was written there. A remembered
# device that is missing is said once at start; --device is for one run and not remembered.
conf="$home/.config/MP3_Kuravox.conf"
grep -qx 'output_device=' "$conf" || fail "the menu's choice is not in $conf"
printf '[audio]\noutput_device=usb-interface-not-plugged-in\n' >"$conf"
run_installed --
cat "$tmp/err" >&2
[ "$(grep -c 'usb-interface-not-plugged-in is not there' "$tmp/err")" -eq 1 ] || fail "the missing remembered device is not said once"
# The devices of the output in use come between the default and the missing choice.
grep -qx 'driver: output devices: 既定の出力|\(.*|\)\?\*usb-interface-not-plugged-in（未接続）' "$tmp/out" ||
  fail "the chosen missing device is not shown checked"
run_installed -- --device other-sink
[ "$(grep -c 'other-sink is not there' "$tmp/err")" -eq 1 ] || fail "--device naming a missing device is not said once"
grep -qx 'output_device=usb-interface-not-plugged-in' "$conf" || fail "--device changed the remembered choice"
[ "$(ls "$data/sample_music" | wc -l)" -eq 4 ] || fail "a deleted sample track came back"
echo "installed program: sample loaded and sheet saved in the per-user folder; settings in $conf"
