#!/usr/bin/env bash
# Sets up, builds a normal and an ASan+UBSan build, and runs every test on the first and all
# but the window's on the second; then the engine tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
echo "== format"
bash scripts/check_format.sh
echo "== desktop entry, metainfo, manual page"
bash scripts/check_dist.sh
for flavour in release asan; do
    echo "== $flavour build"
    bash scripts/build.sh "$flavour"
    echo "== $flavour tests"
    (cd "build/$flavour" && ctest --output-on-failure -j "$(nproc)" --timeout 600)
done
echo "== Debian package"
bash scripts/check_package.sh build/release
echo "== tsan build"
bash scripts/build.sh tsan
echo "== tsan: engine tests (the reading thread against the counting one)"
bash scripts/tsan_tests.sh build/tsan
echo "== fuzzing, a fixed number of runs a target"
bash tests/fuzz/run_fuzzers.sh --ci
