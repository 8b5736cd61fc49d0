#!/usr/bin/env bash
# Builds the Debian package from a Release build tree:
#   scripts/package.sh BUILD_DIR OUT_DIR VERSION
# The plug-ins go where Debian's hosts look (packaging/plugin-formats), the
# Standalone and the renderer into /usr/bin, with a menu entry, icons, manual
# pages and the copyright of everything compiled in. Dependencies come from
# dpkg-shlibdeps; the result is OUT_DIR/vedodu_VERSION_ARCH.deb.
set -euo pipefail

build=$(realpath "$1")
out=$(realpath -m "$2")
version="$3"
here=$(cd "$(dirname "$0")/.." && pwd)
artefacts="$build/Vedodu_artefacts/Release"
juce_copyright="${VEDODU_JUCE_DIR:-$HOME/.cache/vedodu/juce-8.0.6+ds-2}/debian/copyright"
arch=$(dpkg --print-architecture)

# The formats' bundles and where each goes, from the one list.
formats=$(grep -v -E '^\s*(#|$)' "$here/packaging/plugin-formats")
bundles=$(awk -v a="$artefacts" '{print a "/" $2}' <<<"$formats")

for f in "$artefacts/Standalone/Vedodu" $bundles \
         "$build/presets/VST3" "$build/tools/vedodu-render" "$build/tools/vedodu-icon" "$juce_copyright"; do
    [ -e "$f" ] || { echo "package: $f is missing; build the Release first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"
doc="$root/usr/share/doc/vedodu"
mkdir -p "$root/DEBIAN" "$root/usr/bin" "$doc" \
         "$root/usr/share/man/man1" "$root/usr/share/applications" "$root/usr/share/icons/hicolor/scalable/apps"

install -m 0755 "$artefacts/Standalone/Vedodu" "$root/usr/bin/vedodu"
install -m 0755 "$build/tools/vedodu-render" "$root/usr/bin/vedodu-render"
while read -r _ bundle _ package_dir; do
    mkdir -p "$root/$package_dir"
    cp -r "$artefacts/$bundle" "$root/$package_dir/"
done <<<"$formats"
# VST3 hosts look for shared presets here, by company and plug-in name.
mkdir -p "$root/usr/share/vst3/presets/Velmora/Vedodu"
install -m 0644 "$build/presets/VST3/"*.vstpreset "$root/usr/share/vst3/presets/Velmora/Vedodu/"

# Shared objects are not executables; everything is stripped as dh_strip would.
find "$root/usr/lib" -type f -exec chmod 0644 {} +
find "$root" -type d -exec chmod 0755 {} +
for f in "$root/usr/bin/"* $(find "$root/usr/lib" -name '*.so' -o -name '*.clap'); do
    strip --strip-unneeded --remove-section=.comment --remove-section=.note "$f"
done

install -m 0644 "$here/packaging/vedodu.desktop" "$root/usr/share/applications/vedodu.desktop"
install -m 0644 "$here/packaging/vedodu.svg" "$root/usr/share/icons/hicolor/scalable/apps/vedodu.svg"
for size in 48 64 128 256; do
    mkdir -p "$root/usr/share/icons/hicolor/${size}x${size}/apps"
    "$build/tools/vedodu-icon" "$here/packaging/vedodu.svg" \
        "$root/usr/share/icons/hicolor/${size}x${size}/apps/vedodu.png" "$size"
    chmod 0644 "$root/usr/share/icons/hicolor/${size}x${size}/apps/vedodu.png"
done

for page in vedodu.1 vedodu-render.1; do
    gzip -9n <"$here/packaging/$page" >"$root/usr/share/man/man1/$page.gz"
done

date_r=$(LC_ALL=C date -u -d "@${SOURCE_DATE_EPOCH:-$(git -C "$here" log -1 --format=%ct 2>/dev/null || date +%s)}" -R)
cat >"$work/changelog" <<EOF
vedodu ($version) unstable; urgency=medium

  * Release $version: VST3, LV2, CLAP and Standalone for Linux.

 -- Velmora <packages@velmora.example>  $date_r
EOF
gzip -9n <"$work/changelog" >"$doc/changelog.gz"

python3 "$here/scripts/package_copyright.py" "$juce_copyright" "$here/resources" >"$doc/copyright"
find "$root/usr/share" -type f -exec chmod 0644 {} +

# dpkg-shlibdeps wants a source package's control file to stand beside it.
mkdir -p "$work/src/debian"
printf 'Source: vedodu\n\nPackage: vedodu\nArchitecture: any\n' >"$work/src/debian/control"
depends=$(cd "$work/src" && dpkg-shlibdeps -O --ignore-missing-info \
              -e"$root/usr/bin/vedodu" -e"$root/usr/bin/vedodu-render" \
              $(find "$root/usr/lib" \( -name '*.so' -o -name '*.clap' \) -printf ' -e%p') 2>/dev/null \
          | sed -n 's/^shlibs:Depends=//p')

installed_size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
cat >"$root/DEBIAN/control" <<EOF
Package: vedodu
Version: $version
Architecture: $arch
Maintainer: Velmora <packages@velmora.example>
Installed-Size: $installed_size
Depends: $depends
Section: sound
Priority: optional
Homepage: https://velmora.example
Description: console input channel audio effect (VST3, LV2, CLAP, Standalone)
 Vedodu is the input channel of a mixing console as a stereo audio effect: a
 transformer DRIVE (up to +12 dB into a biased saturation curve, level
 compensated), a low-mid IRON band, an AIR shelf above 11 kHz and an IN
 switch, with a VU meter and a saturation lamp.
 .
 This package holds the VST3, LV2 and CLAP plug-ins, the stand-alone
 program and vedodu-render, which runs audio files through the same processor.
EOF
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p "$out"
deb="$out/vedodu_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
