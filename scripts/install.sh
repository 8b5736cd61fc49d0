#!/usr/bin/env bash
# Installs the built plug-ins for the current user and says what went where.
set -euo pipefail
build="${1:-build/release}"
artefacts="$build/Vedodu_artefacts/Release"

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
install -m 755 "$artefacts/Standalone/Vedodu" "$bin_dir/Vedodu"
install -m 755 "$build/tools/vedodu-render" "$bin_dir/vedodu-render"

echo "Installed:"
echo "  VST3        $vst3_dir/Vedodu.vst3"
echo "  LV2         $lv2_dir/Vedodu.lv2"
echo "  Standalone  $bin_dir/Vedodu"
echo "  Renderer    $bin_dir/vedodu-render"
