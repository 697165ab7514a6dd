#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer under ASan+UBSan, in a build folder of their
# own, and runs each one.
#
#   tests/fuzz/run_fuzzers.sh [seconds per target, default 300] [target ...]
#   tests/fuzz/run_fuzzers.sh --ci [target ...]
#
# The first form is the long search for faults, run by hand. --ci is the short run of the test
# script: a fixed seed and a fixed number of inputs per target, from the seed corpus alone, so
# that two runs on the same tree try the same inputs.
#
# Inputs that reach new code go to <build>/corpus/<target>/ (not committed). An input that
# crashes or breaks a property is copied into the seed corpus tests/fuzz/corpus/<target>/, so
# the replay test of the ordinary builds fails on it until the fault is fixed; the script then
# exits with 1. Without clang or libFuzzer it says so and exits with 0.
set -euo pipefail
cd "$(dirname "$0")/../.."

ci=false
seconds=300
if [ "${1:-}" = "--ci" ]; then
    ci=true
    shift
elif [ $# -gt 0 ]; then
    seconds=$1
    shift
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(line_reader codecs text_rules table engines)
fi

# Inputs per target in --ci, about 2 to 5 s of processor time each; RAVMO_FUZZ_RUNS overrides.
# The table and the engines set up full-size tables (and the engines files) for every input.
ci_runs() {
    local runs
    case "$1" in
        line_reader) runs=8000 ;;
        codecs) runs=15000 ;;
        text_rules) runs=30000 ;;
        table) runs=300 ;;
        engines) runs=12 ;;
        *) runs=1000 ;;
    esac
    echo "${RAVMO_FUZZ_RUNS:-$runs}"
}
build=${RAVMO_FUZZ_BUILD:-build/fuzz}

skip() {
    echo "run_fuzzers: $1; fuzzing skipped"
    exit 0
}
command -v clang++ >/dev/null 2>&1 || skip "clang++ not found (scripts/setup.sh installs it)"
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' \
    >"$probe_dir/probe.cpp"
clang++ -fsanitize=fuzzer,address,undefined "$probe_dir/probe.cpp" -o "$probe_dir/probe" \
    >/dev/null 2>&1 || skip "clang++ cannot link libFuzzer (package libclang-rt-14-dev)"

flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRAVMO_BUILD_GUI=OFF -DRAVMO_BUILD_BENCH=OFF -DRAVMO_FUZZ=ON \
    "-DCMAKE_CXX_FLAGS=$flags" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/%/_fuzzer}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for t in "${targets[@]}"; do
    seeds=tests/fuzz/corpus/$t
    work=$build/corpus/$t
    artifacts=$build/artifacts/$t
    log=$build/$t.log
    if $ci; then
        # A fresh working corpus each time: what earlier runs found would change the inputs.
        rm -rf "$work"
        bounds=(-seed=1 -runs="$(ci_runs "$t")")
        echo "== fuzzing $t, ${bounds[*]}"
    else
        bounds=(-max_total_time="$seconds")
        echo "== fuzzing $t for ${seconds}s"
    fi
    mkdir -p "$work" "$artifacts" "$seeds"
    rm -f "$artifacts"/*
    started=$SECONDS
    if "$build/tests/fuzz/${t}_fuzzer" "${bounds[@]}" -timeout=20 -rss_limit_mb=4096 \
        -artifact_prefix="$artifacts/" -print_final_stats=1 "$work" "$seeds" >"$log" 2>&1; then
        grep -E '^stat::(number_of_executed_units|new_units_added)' "$log" | tr '\n' ' '
        echo -n "in $((SECONDS - started)) s"
        echo
    else
        failed+=("$t")
        echo "fuzzer $t failed; the end of its log ($log):"
        tail -n 40 "$log"
        for a in "$artifacts"/*; do
            [ -f "$a" ] || continue
            cp "$a" "$seeds/"
            echo "kept $(basename "$a") as a seed in $seeds/"
        done
    fi
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "run_fuzzers: faults found by: ${failed[*]}"
    exit 1
fi
echo "run_fuzzers: no faults found"
