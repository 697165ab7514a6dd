#!/usr/bin/env bash
# Runs the engine tests of a ThreadSanitizer build (scripts/build.sh tsan); any report of a
# data race fails the run. Usage: tsan_tests.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/tsan}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
status=0
# The table's memory tests limit the address space, which the sanitizer's shadow memory
# cannot live with; they have no second thread anyway.
declare -A filter=([table_tests]="-TableMemory.*")
for t in table_tests text_engine_tests file_engine_tests split_engine_tests; do
    echo "-- $t"
    if ! "$dir/tests/$t" --gtest_brief=1 --gtest_filter="${filter[$t]:-*}" >"$log" 2>&1; then
        cat "$log"
        status=1
    elif grep -q "ThreadSanitizer" "$log"; then
        cat "$log"
        status=1
    else
        tail -n 3 "$log"
    fi
done
exit $status
