#!/usr/bin/env bash
# Installs what the build, the tests and the tools need, and unpacks the JUCE
# source into a cache outside the build tree. Safe to run again: quiet when
# everything is already present.
set -euo pipefail

JUCE_VERSION="8.0.6+ds-2"
CACHE_DIR="${VEDODU_CACHE:-$HOME/.cache/vedodu}"
JUCE_DIR="$CACHE_DIR/juce-$JUCE_VERSION"

# The CLAP headers (MIT, header-only C) as Debian ships them: the complete
# 1.2.2 set inside the lsp-plugins source package, of which only clap/ is kept.
CLAP_VERSION="1.2.2"
CLAP_SOURCE="lsp-plugins=1.2.21-5"
CLAP_SOURCE_PATH="lsp-plugins/modules/lsp-3rd-party/include/clap"
CLAP_DIR="$CACHE_DIR/clap-$CLAP_VERSION"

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
    patch ardour libxtst-dev qtractor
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

# Source packages of the next Debian release, fetched through a private apt
# configuration so the system's sources stay untouched; apt checks the
# archive's signatures and the files' checksums.
apt_work=""
apt_opts=()
apt_setup() {
    [ -z "$apt_work" ] || return 0
    apt_work="$CACHE_DIR/apt-sources"
    rm -rf "$apt_work"
    mkdir -p "$apt_work/lists/partial" "$apt_work/archives/partial" "$apt_work/sources.list.d" "$apt_work/cache"

    local uri
    uri=$(grep -h -E '^\s*URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null \
            | awk '{print $2}' | grep -v -- '-security' | head -n1 || true)
    if [ -z "$uri" ]; then
        uri=$(grep -h -E '^\s*deb\s' /etc/apt/sources.list 2>/dev/null \
                | awk '{print $2}' | grep -v -- '-security' | head -n1 || true)
    fi
    [ -n "$uri" ] || { echo "bootstrap: no Debian archive found in the apt sources" >&2; exit 1; }

    cat > "$apt_work/sources.list.d/trixie-src.sources" <<SRC
Types: deb-src
URIs: $uri
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    : > "$apt_work/sources.list"

    apt_opts=(
        -o "APT::Sandbox::User=$(id -un)"
        -o "Dir::Etc::SourceList=$apt_work/sources.list"
        -o "Dir::Etc::SourceParts=$apt_work/sources.list.d"
        -o "Dir::State::Lists=$apt_work/lists"
        -o "Dir::Cache=$apt_work/cache"
        -o "Dir::Cache::Archives=$apt_work/archives"
        -o "APT::Get::List-Cleanup=0"
    )
    apt-get "${apt_opts[@]}" update -qq
}

# fetch_source <package=version> <folder>: the source package's files, checked.
fetch_source() {
    apt_setup
    rm -rf "$2"
    mkdir -p "$2"
    (cd "$2" && apt-get "${apt_opts[@]}" source --download-only -qq "$1")
}

if [ ! -f "$JUCE_DIR/.unpacked" ]; then
    echo "bootstrap: fetching JUCE $JUCE_VERSION source"
    fetch_source "juce=$JUCE_VERSION" "$CACHE_DIR/src-juce"
    rm -rf "$JUCE_DIR.tmp"
    dsc=$(ls "$CACHE_DIR/src-juce"/juce_*.dsc | head -n1)
    dpkg-source --no-check -x "$dsc" "$JUCE_DIR.tmp" >/dev/null
    rm -rf "$JUCE_DIR"
    mv "$JUCE_DIR.tmp" "$JUCE_DIR"
    touch "$JUCE_DIR/.unpacked"
    rm -rf "$CACHE_DIR/src-juce"
    echo "bootstrap: JUCE source in $JUCE_DIR"
fi

# Only the headers are taken out of the upstream tarball; a Debian patch that
# touched them would have to be applied, so one that does stops the bootstrap.
if [ ! -f "$CLAP_DIR/.unpacked" ]; then
    echo "bootstrap: fetching the CLAP $CLAP_VERSION headers from ${CLAP_SOURCE%%=*}"
    src="$CACHE_DIR/src-clap"
    fetch_source "$CLAP_SOURCE" "$src"
    if tar -xJOf "$src"/*.debian.tar.xz --wildcards 'debian/patches/*.patch' 2>/dev/null \
            | grep -q -E '^\+\+\+ .*include/clap/'; then
        echo "bootstrap: a Debian patch of $CLAP_SOURCE changes the CLAP headers" >&2
        exit 1
    fi
    rm -rf "$CLAP_DIR.tmp"
    mkdir -p "$CLAP_DIR.tmp"
    tar -xzf "$src"/*.orig.tar.gz -C "$CLAP_DIR.tmp" --strip-components=4 --wildcards "$CLAP_SOURCE_PATH/*"
    [ -f "$CLAP_DIR.tmp/clap/version.h" ] || { echo "bootstrap: no clap/version.h in $CLAP_SOURCE" >&2; exit 1; }
    echo "$CLAP_SOURCE" > "$CLAP_DIR.tmp/.source"
    rm -rf "$CLAP_DIR"
    mv "$CLAP_DIR.tmp" "$CLAP_DIR"
    touch "$CLAP_DIR/.unpacked"
    rm -rf "$src"
    echo "bootstrap: CLAP headers in $CLAP_DIR/clap"
fi

[ -z "$apt_work" ] || rm -rf "$apt_work"
apply_patches
