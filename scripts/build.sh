#!/usr/bin/env bash
# Configures and builds one flavour: build.sh [release|asan|tsan]
# asan builds the core, the command line and their tests (no window: its tests run in the
# release build; under the sanitizers they took more than half the test script's build time);
# tsan builds the core with the engine and support tests only (no window, no benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
targets=()
case "$flavour" in
    # The packager's configuration (-O3, no debug information), so its warnings are seen.
    release) extra=(-DCMAKE_BUILD_TYPE=Release) ;;
    asan)
        extra=(-DCMAKE_BUILD_TYPE=Debug -DRAVMO_SANITIZE=ON -DRAVMO_BUILD_GUI=OFF
               -DRAVMO_BUILD_BENCH=OFF)
        ;;
    tsan)
        extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAVMO_TSAN=ON -DRAVMO_BUILD_GUI=OFF
               -DRAVMO_BUILD_BENCH=OFF)
        targets=(--target table_tests file_engine_tests split_engine_tests text_engine_tests
                 support_tests)
        ;;
    *) echo "usage: build.sh [release|asan|tsan]" >&2; exit 2 ;;
esac
cmake -S . -B "build/$flavour" -G Ninja -DRAVMO_WERROR=ON "${extra[@]}" >/dev/null
cmake --build "build/$flavour" -j "$(nproc)" "${targets[@]}"
