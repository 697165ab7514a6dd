#!/usr/bin/env bash
# Runs the engine tests of a ThreadSanitizer build (scripts/build.sh tsan); any report of a
# data race fails the run. Usage: tsan_tests.sh [build dir]
# The split engine's tests take about as long as the other three together, so they run beside
# them (two at a time, as many as the test machine has cores); the reports follow in order.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/tsan}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
# The table's memory tests limit the address space, which the sanitizer's shadow memory
# cannot live with; they have no second thread anyway.
declare -A filter=([table_tests]="-TableMemory.*")

# run_lane TEST...: runs the tests one after the other; TEST.status gets 0 or 1.
run_lane() {
    local t
    for t in "$@"; do
        if "$dir/tests/$t" --gtest_brief=1 --gtest_filter="${filter[$t]:-*}" \
            >"$logs/$t.log" 2>&1 && ! grep -q "ThreadSanitizer" "$logs/$t.log"; then
            echo 0 >"$logs/$t.status"
        else
            echo 1 >"$logs/$t.status"
        fi
    done
}

run_lane split_engine_tests &
lane=$!
run_lane table_tests text_engine_tests file_engine_tests
wait "$lane"

status=0
for t in table_tests text_engine_tests file_engine_tests split_engine_tests; do
    echo "-- $t"
    if [ "$(cat "$logs/$t.status" 2>/dev/null)" = 0 ]; then
        tail -n 3 "$logs/$t.log"
    else
        cat "$logs/$t.log"
        status=1
    fi
done
exit $status
