#!/usr/bin/env bash
# Installs every package needed to build, run, test and benchmark Ravmo on Debian 12.
# Safe to run again: it only calls apt-get when something is missing.
set -euo pipefail

PACKAGES=(
    build-essential g++ cmake ninja-build pkg-config
    libgtest-dev libbenchmark-dev
    libicu-dev libxxhash-dev
    qt6-base-dev qt6-base-dev-tools libgl-dev
    fonts-noto-cjk
    clang libclang-rt-14-dev clang-format
    time mawk
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
