#!/usr/bin/env bash
# Re-fetches the embedded fonts and their licences from the npm registry.
# Versions are pinned so the files come out byte-identical; see FONTS.md.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/vedodu-fonts.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# package@version  file-inside-package  destination  licence-name  sha256 of the font
fonts=(
    "@expo-google-fonts/righteous@0.4.1   400Regular/Righteous_400Regular.ttf  Righteous.ttf      Righteous  d8127a961758fcec3fa59de792a3d4b457b6d62c7007300daee3bdd9ca74b8ef"
    "@expo-google-fonts/space-mono@0.4.2  400Regular/SpaceMono_400Regular.ttf  SpaceMono.ttf      SpaceMono  508a2a382b46a55be24d9edb70ce7d59be695cd5808e641fda24c40864b0d5d2"
    "@expo-google-fonts/space-mono@0.4.2  700Bold/SpaceMono_700Bold.ttf        SpaceMonoBold.ttf  SpaceMono  35da133403a96d2972f91744f4e8dd3f3d0155e6b9aedbaf14266efa58c12d2d"
    "@expo-google-fonts/oswald@0.4.2      400Regular/Oswald_400Regular.ttf     Oswald.ttf         Oswald     147373bfe10a9b1e0eb649bcf6408566d0cb7334271845f24d4c224cca1c4412"
    "@expo-google-fonts/bebas-neue@0.4.1  400Regular/BebasNeue_400Regular.ttf  BebasNeue.ttf      BebasNeue  830ea186acffc2316ed1a4e42319246ba3b46b04e33a211079249bf901193f04"
)

mkdir -p "$here/licences"

for entry in "${fonts[@]}"; do
    read -r pkg src dst lic sum <<< "$entry"
    # One folder per package, so a package shared by two faces is fetched once.
    dir="$work/$(echo "$pkg" | tr '/@' '__')"
    if [[ ! -d "$dir/package" ]]; then
        mkdir -p "$dir"
        tarball="$(cd "$dir" && npm pack --silent "$pkg" | tail -n 1)"
        tar -xzf "$dir/$tarball" -C "$dir"
    fi
    # Refuse a republished or altered file rather than silently embed it.
    echo "$sum  $dir/package/$src" | sha256sum --check --quiet -
    cp "$dir/package/$src" "$here/$dst"
    cp "$dir/package/LICENSE_FONT" "$here/licences/OFL-$lic.txt"
    echo "$dst <- $pkg/$src"
done
