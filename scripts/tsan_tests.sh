#!/usr/bin/env bash
# Runs the engine and support tests of a ThreadSanitizer build (scripts/build.sh tsan); any
# report of a data race fails the run. Usage: tsan_tests.sh [build dir]
# Under the sanitizer the split engine's tests take far longer than the other three together,
# so they are cut in four shards; two runs at a time (the test machine has two cores) take the
# next waiting binary or shard, the longest first. The reports follow in order.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/tsan}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
# The table's memory tests limit the address space, which the sanitizer's shadow memory
# cannot live with; they have no second thread anyway.
declare -A filter=([table_tests]="-TableMemory.*")

# run_one TEST[:SHARD]: runs a test binary (SHARD: that quarter of its cases); its log and
# TEST[:SHARD].status (0 or 1) go to $logs.
run_one() {
    local item=$1 t=${1%%:*} shard=""
    [ "$item" = "$t" ] || shard=${item#*:}
    if env ${shard:+GTEST_TOTAL_SHARDS=4 GTEST_SHARD_INDEX=$shard} \
        "$dir/tests/$t" --gtest_brief=1 --gtest_filter="${filter[$t]:-*}" \
        >"$logs/$item.log" 2>&1 && ! grep -q "ThreadSanitizer" "$logs/$item.log"; then
        echo 0 >"$logs/$item.status"
    else
        echo 1 >"$logs/$item.status"
    fi
}

items=(split_engine_tests:0 split_engine_tests:1 split_engine_tests:2 split_engine_tests:3
       file_engine_tests table_tests text_engine_tests support_tests)
running=0
for item in "${items[@]}"; do
    if [ "$running" -ge 2 ]; then
        wait -n || true
        running=$((running - 1))
    fi
    run_one "$item" &
    running=$((running + 1))
done
wait

status=0
for t in "${items[@]}"; do
    echo "-- $t"
    if [ "$(cat "$logs/$t.status" 2>/dev/null)" = 0 ]; then
        tail -n 3 "$logs/$t.log"
    else
        cat "$logs/$t.log"
        status=1
    fi
done
exit $status
