#!/usr/bin/env bash
# Installs the built plug-ins for the current user, with the Standalone in the
# desktop's application menu, and says what went where.
set -euo pipefail
build="${1:-build/release}"
artefacts="$build/Vedodu_artefacts/Release"
here=$(cd "$(dirname "$0")/.." && pwd)

vst3_dir="$HOME/.vst3"
lv2_dir="$HOME/.lv2"
bin_dir="$HOME/.local/bin"
mkdir -p "$vst3_dir" "$lv2_dir" "$bin_dir"

copy_bundle() {
    local from="$1" to="$2"
    rm -rf "$to.tmp"
    cp -R "$from" "$to.tmp"
    rm -rf "$to"
    mv "$to.tmp" "$to"
}

copy_bundle "$artefacts/VST3/Vedodu.vst3" "$vst3_dir/Vedodu.vst3"
copy_bundle "$artefacts/LV2/Vedodu.lv2" "$lv2_dir/Vedodu.lv2"
# VST3 hosts look for a user's presets here, by company and plug-in name.
vst3_presets="$vst3_dir/presets/Velmora/Vedodu"
mkdir -p "$vst3_presets"
install -m 644 "$build/presets/VST3/"*.vstpreset "$vst3_presets/"
install -m 755 "$artefacts/Standalone/Vedodu" "$bin_dir/Vedodu"
install -m 755 "$build/tools/vedodu-render" "$bin_dir/vedodu-render"

# The menu entry names the program by its full path: ~/.local/bin is not on
# every desktop session's PATH.
data_dir="${XDG_DATA_HOME:-$HOME/.local/share}"
apps_dir="$data_dir/applications"
icons_dir="$data_dir/icons/hicolor"
mkdir -p "$apps_dir" "$icons_dir/scalable/apps"
sed "s|^Exec=vedodu\$|Exec=\"$bin_dir/Vedodu\"|" "$here/packaging/vedodu.desktop" >"$apps_dir/vedodu.desktop.tmp"
mv "$apps_dir/vedodu.desktop.tmp" "$apps_dir/vedodu.desktop"
install -m 644 "$here/packaging/vedodu.svg" "$icons_dir/scalable/apps/vedodu.svg"
for size in 48 64 128 256; do
    mkdir -p "$icons_dir/${size}x${size}/apps"
    "$build/tools/vedodu-icon" "$here/packaging/vedodu.svg" "$icons_dir/${size}x${size}/apps/vedodu.png" "$size"
done
# Menus and icon caches notice new files by themselves on most desktops; these
# only speed it up where the tools exist.
command -v update-desktop-database >/dev/null && update-desktop-database -q "$apps_dir" 2>/dev/null || true
command -v gtk-update-icon-cache >/dev/null && gtk-update-icon-cache -q -t "$icons_dir" 2>/dev/null || true

echo "Installed:"
echo "  VST3        $vst3_dir/Vedodu.vst3"
echo "  VST3 presets $vst3_presets"
echo "  LV2         $lv2_dir/Vedodu.lv2 (with its presets)"
echo "  Standalone  $bin_dir/Vedodu"
echo "  Renderer    $bin_dir/vedodu-render"
echo "  Menu entry  $apps_dir/vedodu.desktop (icon in $icons_dir)"
