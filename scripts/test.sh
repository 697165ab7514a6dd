#!/usr/bin/env bash
# Sets up, builds a normal and an ASan+UBSan build, and runs every test on both; then the
# engine tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
echo "== format"
bash scripts/check_format.sh
for flavour in release asan; do
    echo "== $flavour build"
    bash scripts/build.sh "$flavour"
    echo "== $flavour tests"
    (cd "build/$flavour" && ctest --output-on-failure -j "$(nproc)" --timeout 600)
done
echo "== tsan build"
bash scripts/build.sh tsan
echo "== tsan: engine tests (the reading thread against the counting one)"
bash scripts/tsan_tests.sh build/tsan
echo "== fuzzing, about 30 s a target"
bash tests/fuzz/run_fuzzers.sh "${RAVMO_FUZZ_SECONDS:-30}"
