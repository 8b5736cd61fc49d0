#!/usr/bin/env bash
# Installs what the build, the tests and the tools need, and unpacks the JUCE
# source into a cache outside the build tree. Safe to run again: quiet when
# everything is already present.
set -euo pipefail

JUCE_VERSION="8.0.6+ds-2"
CACHE_DIR="${VEDODU_CACHE:-$HOME/.cache/vedodu}"
JUCE_DIR="$CACHE_DIR/juce-$JUCE_VERSION"

PACKAGES=(
    build-essential cmake ninja-build ccache pkg-config dpkg-dev git
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev
    libxrandr-dev libxrender-dev libcurl4-openssl-dev
    nlohmann-json3-dev libexpat1-dev
    libflac-dev libogg-dev libvorbis-dev libpng-dev libjpeg-dev zlib1g-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    lv2-dev liblilv-dev lilv-utils sordi mda-lv2
    xvfb xauth x11-utils openbox fonts-dejavu-core python3
    clang libclang-rt-14-dev
    lintian desktop-file-utils jalv jackd2 libxtst6 gnuplot-nox
    patch ardour libxtst-dev qtractor locales
)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "bootstrap: installing ${missing[*]}"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

PATCH_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/patches/juce"

# Applies the project's patches to the framework, fuzz 0: one that no longer
# applies stops the bootstrap. The first time a file is patched its pristine
# copy is kept, so that a changed set of patches starts from the source again;
# only files whose patched text changes are written, so a build recompiles
# just what the patches touch.
apply_patches() {
    local pristine="$JUCE_DIR/.vedodu-pristine" stamp="$JUCE_DIR/.vedodu-patches"
    local patches=() sum
    shopt -s nullglob
    patches=("$PATCH_DIR"/*.patch)
    shopt -u nullglob

    sum=$(cat "${patches[@]}" /dev/null | sha256sum | cut -d' ' -f1)
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sum" ]; then
        return 0
    fi

    local tmp files f p
    tmp=$(mktemp -d)
    # Every file a patch touches now, or touched before.
    files=$( { [ -d "$pristine" ] && (cd "$pristine" && find . -type f | sed 's|^\./||');
               for p in "${patches[@]}"; do sed -n 's|^+++ b/\([^\t]*\).*|\1|p' "$p"; done; } | sort -u)
    for f in $files; do
        mkdir -p "$tmp/$(dirname "$f")"
        if [ -f "$pristine/$f" ]; then cp "$pristine/$f" "$tmp/$f"; else cp "$JUCE_DIR/$f" "$tmp/$f"; fi
    done
    for p in "${patches[@]}"; do
        if ! patch -d "$tmp" -p1 --batch --forward --fuzz=0 --no-backup-if-mismatch -s < "$p"; then
            echo "bootstrap: $(basename "$p") no longer applies to JUCE $JUCE_VERSION in $JUCE_DIR" >&2
            rm -rf "$tmp"
            exit 1
        fi
    done
    for f in $files; do
        if [ ! -f "$pristine/$f" ]; then
            mkdir -p "$pristine/$(dirname "$f")"
            cp "$JUCE_DIR/$f" "$pristine/$f"
        fi
        cmp -s "$tmp/$f" "$JUCE_DIR/$f" || cp "$tmp/$f" "$JUCE_DIR/$f"
    done
    rm -rf "$tmp"
    echo "$sum" > "$stamp"
    echo "bootstrap: JUCE patched with ${#patches[@]} patch(es) from patches/juce"
}

if [ -f "$JUCE_DIR/.unpacked" ]; then
    apply_patches
    exit 0
fi

# The JUCE 8 source package lives in the next Debian release only. Fetch it
# through a private apt configuration so the system's sources stay untouched.
echo "bootstrap: fetching JUCE $JUCE_VERSION source"
work="$CACHE_DIR/apt-juce"
rm -rf "$work"
mkdir -p "$work/lists/partial" "$work/archives/partial" "$work/sources.list.d" "$work/src"

uri=$(grep -h -E '^\s*URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null \
        | awk '{print $2}' | grep -v -- '-security' | head -n1 || true)
if [ -z "$uri" ]; then
    uri=$(grep -h -E '^\s*deb\s' /etc/apt/sources.list 2>/dev/null \
            | awk '{print $2}' | grep -v -- '-security' | head -n1 || true)
fi
[ -n "$uri" ] || { echo "bootstrap: no Debian archive found in the apt sources" >&2; exit 1; }

cat > "$work/sources.list.d/trixie-src.sources" <<SRC
Types: deb-src
URIs: $uri
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
: > "$work/sources.list"

apt_opts=(
    -o "APT::Sandbox::User=$(id -un)"
    -o "Dir::Etc::SourceList=$work/sources.list"
    -o "Dir::Etc::SourceParts=$work/sources.list.d"
    -o "Dir::State::Lists=$work/lists"
    -o "Dir::Cache=$work/cache"
    -o "Dir::Cache::Archives=$work/archives"
    -o "APT::Get::List-Cleanup=0"
)
mkdir -p "$work/cache"
apt-get "${apt_opts[@]}" update -qq
(cd "$work/src" && apt-get "${apt_opts[@]}" source --download-only -qq "juce=$JUCE_VERSION")

rm -rf "$JUCE_DIR.tmp"
dsc=$(ls "$work/src"/juce_*.dsc | head -n1)
dpkg-source --no-check -x "$dsc" "$JUCE_DIR.tmp" >/dev/null
rm -rf "$JUCE_DIR"
mv "$JUCE_DIR.tmp" "$JUCE_DIR"
touch "$JUCE_DIR/.unpacked"
rm -rf "$work"
echo "bootstrap: JUCE source in $JUCE_DIR"
apply_patches
