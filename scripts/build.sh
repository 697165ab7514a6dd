#!/usr/bin/env bash
# Configures and builds one flavour: build.sh [release|asan]
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
case "$flavour" in
    release) extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    asan)    extra=(-DCMAKE_BUILD_TYPE=Debug -DRAVMO_SANITIZE=ON -DRAVMO_BUILD_BENCH=OFF) ;;
    *) echo "usage: build.sh [release|asan]" >&2; exit 2 ;;
esac
cmake -S . -B "build/$flavour" -G Ninja -DRAVMO_WERROR=ON "${extra[@]}" >/dev/null
cmake --build "build/$flavour" -j "$(nproc)"
