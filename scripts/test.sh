#!/usr/bin/env bash
# Sets up, builds a normal and an ASan+UBSan build, and runs every test on both.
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
echo "== fuzzing, about 30 s a target"
bash tests/fuzz/run_fuzzers.sh "${RAVMO_FUZZ_SECONDS:-30}"
