#!/usr/bin/env bash
# Installs the built plug-ins for the current user, with the Standalone in the
# desktop's application menu, and says what went where.
set -euo pipefail
build="${1:-build/release}"
artefacts="$build/Vedodu_artefacts/Release"
here=$(cd "$(dirname "$0")/.." && pwd)

bin_dir="$HOME/.local/bin"
mkdir -p "$bin_dir"

copy_bundle() {
    local from="$1" to="$2"
    rm -rf "$to.tmp"
    cp -R "$from" "$to.tmp"
    rm -rf "$to"
    mv "$to.tmp" "$to"
}

# Each format's bundle into the folder its hosts search, as the list says.
installed=()
while read -r format bundle home_dir _; do
    [ -e "$artefacts/$bundle" ] || { echo "install: $artefacts/$bundle is missing; build first" >&2; exit 1; }
    mkdir -p "$HOME/$home_dir"
    copy_bundle "$artefacts/$bundle" "$HOME/$home_dir/$(basename "$bundle")"
    installed+=("$(printf '  %-11s %s' "$format" "$HOME/$home_dir/$(basename "$bundle")")")
done < <(grep -v -E '^\s*(#|$)' "$here/packaging/plugin-formats")

# VST3 hosts look for a user's presets here, by company and plug-in name.
vst3_presets="$HOME/.vst3/presets/Velmora/Vedodu"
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
printf '%s\n' "${installed[@]}"
echo "  VST3 presets $vst3_presets"
echo "  Standalone  $bin_dir/Vedodu"
echo "  Renderer    $bin_dir/vedodu-render"
echo "  Menu entry  $apps_dir/vedodu.desktop (icon in $icons_dir)"
