#!/usr/bin/env bash
# Builds the Debian package from a finished build (default build/release) and checks what it
# holds and what it depends on.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/ravmo_*.deb | head -n 1)
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
missing=()
expect=(./usr/bin/ravmo ./usr/bin/ravmo-dedup
    ./usr/share/applications/com.example.ravmo.desktop
    ./usr/share/metainfo/com.example.ravmo.metainfo.xml
    ./usr/share/man/man1/ravmo-dedup.1.gz)
for size in 16 22 24 32 48 64 128 256 512; do
    expect+=("./usr/share/icons/hicolor/${size}x${size}/apps/com.example.ravmo.png")
done
for f in "${expect[@]}"; do
    grep -qxF "$f" <<<"$contents" || missing+=("$f")
done
depends=$(dpkg-deb -f "$deb" Depends)
for d in libqt6widgets6 libicu fonts-noto-cjk qt6-translations-l10n; do
    [[ $depends == *"$d"* ]] || missing+=("Depends: $d")
done
if [ ${#missing[@]} -ne 0 ]; then
    printf 'check_package: %s lacks %s\n' "$deb" "${missing[@]}" >&2
    exit 1
fi
echo "check_package: $(basename "$deb") holds the programs, menu entry, metainfo, icons and man page"
echo "  Depends: $depends"
