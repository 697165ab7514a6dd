#!/usr/bin/env bash
# Stress runs of ravmo-dedup at the sizes users throw at it. Run by hand, not in CI.
#
#   bench/stress/run_stress.sh [--scale N] [--work DIR] [--bin PATH] [--keep] [scenario ...]
#
# Scenarios (default: all), sizes at --scale 1:
#   big        20 GB of lines (10^8 distinct) through the split engine with a 2 GB memory
#              budget; peak RSS must stay under the budget plus 256 MiB, and the records must
#              equal the in-memory engine's (both sorted)
#   longline   one line of 3 GiB (and a short one), both engines
#   manycopies 2.2 x 10^9 copies of one line: the count (above 2^31) must come out exactly,
#              from the file engine and from the split engine without and with a 1 GiB budget
#   distinct   10^8 distinct lines in memory (file engine)
#   resplit    3 huge lines of 256 MiB, 4 copies each, among 2 x 10^7 distinct short lines,
#              split engine with a 512 MiB budget: pieces above the budget are split again;
#              records must equal the in-memory engine's
# --scale N divides every size, count and budget by N (20 gives a quick proof that the runs
# work). Data goes to --work (default $TMPDIR or /tmp, in ravmo-stress/) and is deleted after
# each scenario unless --keep. A scenario whose data would not fit in the free disk space less
# a reserve (a tenth of it, at least 2 GB) is skipped. Prints one Markdown table row per
# engine run, with the lines and distinct lines the run reported.
set -euo pipefail
cd "$(dirname "$0")/../.."

scale=1
work=${TMPDIR:-/tmp}/ravmo-stress
bin=""
keep=0
scenarios=()
while [ $# -gt 0 ]; do
    case "$1" in
        --scale) scale=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --bin) bin=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,25p' "$0"; exit 0 ;;
        -*) echo "unknown option $1" >&2; exit 2 ;;
        *) scenarios+=("$1"); shift ;;
    esac
done
[ ${#scenarios[@]} -gt 0 ] || scenarios=(big longline manycopies distinct resplit)

if [ -z "$bin" ]; then
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build/release --target ravmo-dedup >/dev/null
    bin=build/release/ravmo-dedup
fi
bin=$(realpath "$bin")
mkdir -p "$work"
gen=$work/stress_data
g++ -O2 -std=c++20 -o "$gen" bench/stress/stress_data.cpp

failures=0
div() { echo $(( $1 / scale )); }
free_bytes() { df --output=avail -B1 "$work" | tail -1 | tr -d ' '; }
human() { numfmt --to=iec --suffix=B "$1"; }
# What the split engine takes when no budget is given: half of the physical memory.
default_budget="$(human $(( $(awk '/^MemTotal:/ { print $2 }' /proc/meminfo) * 1024 / 2 ))) (default)"

# enough_disk NAME BYTES: false (and a message) when BYTES, the most the scenario has on disk
# at once, do not fit in the free space less the reserve.
enough_disk() {
    local free reserve
    free=$(free_bytes)
    reserve=$((free / 10))
    [ "$reserve" -ge 2000000000 ] || reserve=2000000000
    if [ "$2" -gt $((free - reserve)) ]; then
        echo "| $1 | skipped: needs about $(human "$2") of disk, $(human "$free") free | | | | | | |"
        return 1
    fi
}
file_size() { human "$(stat -c %s "$1")"; }

# timed OUT_VAR_PREFIX CMD...: runs CMD under /usr/bin/time; sets ${prefix}_secs, _rss_mb, _rc.
timed() {
    local prefix=$1
    shift
    local rc=0
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >"$work/cmd.out" 2>"$work/cmd.err" || rc=$?
    local t
    t=$(tail -1 "$work/time.txt")
    printf -v "${prefix}_secs" '%s' "${t% *}"
    printf -v "${prefix}_rss_mb" '%s' "$(( ${t#* } / 1024 ))"
    printf -v "${prefix}_rc" '%s' "$rc"
}

# Lines and distinct lines from the summary the last run wrote to stderr
# ("去除重复行数:R   /   剩余行数:D   /   耗时:..."): "lines | distinct".
reported() {
    local removed remaining
    removed=$(tail -1 "$work/cmd.err" | sed -n 's/^去除重复行数:\([0-9]*\) .*/\1/p')
    remaining=$(tail -1 "$work/cmd.err" | sed -n 's/.*剩余行数:\([0-9]*\) .*/\1/p')
    if [ -n "$removed" ] && [ -n "$remaining" ]; then
        echo "$((removed + remaining)) | $remaining"
    else
        echo "- | -"
    fi
}

row() {  # scenario source engine "lines | distinct" seconds rss check
    echo "| $1 | $2 | $3 | $4 | $5 | $6 | $7 |"
    case "$7" in ok*) ;; *) failures=$((failures + 1)) ;; esac
}

# Sorted records of a result; the in-memory engine ends records with CR LF.
sorted_records() { tr -d '\r' <"$1" | LC_ALL=C sort -S 25% -T "$work" >"$2"; }

same_records() {  # file_result split_result -> "ok" or a reason
    sorted_records "$1" "$work/a.sorted"
    sorted_records "$2" "$work/b.sorted"
    if cmp -s "$work/a.sorted" "$work/b.sorted"; then
        echo "same $(wc -l <"$work/a.sorted") records as the in-memory engine"
    else
        echo "FAILED: records differ from the in-memory engine's"
    fi
    rm -f "$work/a.sorted" "$work/b.sorted"
}

run_file() {
    timed f "$bin" file "$1" "$2" --separator '\n' --counts
    f_counts=$(reported)
}
run_split() {  # source result budget
    local budget=()
    [ -n "$3" ] && budget=(--memory-budget "$3")
    timed s "$bin" split "$1" "$2" --separator '\n' --counts --split-dir "$work/pieces" "${budget[@]}"
    s_counts=$(reported)
}
pieces_left() { find "$work/pieces" -type f 2>/dev/null | wc -l; }
cleanup() { [ "$keep" = 1 ] || rm -rf "$work"/*.txt "$work/pieces"; }

echo "Stress runs at scale 1/$scale, data in $work, $(human "$(free_bytes)") free"
echo
echo "| scenario | source | engine | lines | distinct | seconds | peak RSS MB | check |"
echo "|---|---|---|---|---|---|---|---|"

scenario_big() {
    local bytes distinct budget
    bytes=$(div 20000000000)
    distinct=$(div 100000000)
    budget=$(div 2147483648)
    # At most at once: the source, its pieces (UTF-16, twice its bytes) and the split's
    # result (about 40 bytes a record); later the two results and their sorted copies.
    enough_disk big $((bytes * 3 + distinct * 40)) || return 0
    "$gen" mixed "$work/big.txt" "$bytes" "$distinct" 1
    local label
    label="$(file_size "$work/big.txt"), ids drawn from $distinct"
    run_split "$work/big.txt" "$work/big-split.txt" "$budget"
    local limit_mb=$(( budget / 1048576 + 256 ))
    local scheck="ok"
    [ "$s_rc" = 0 ] || scheck="FAILED: exit $s_rc: $(tail -1 "$work/cmd.err")"
    [ "$s_rss_mb" -le "$limit_mb" ] || scheck="FAILED: peak RSS above budget + 256 MiB ($limit_mb MB)"
    [ "$(pieces_left)" = 0 ] || scheck="FAILED: piece files left"
    run_file "$work/big.txt" "$work/big-file.txt"
    local fcheck="ok"
    [ "$f_rc" = 0 ] || fcheck="FAILED: exit $f_rc: $(tail -1 "$work/cmd.err")"
    if [ "$scheck" = ok ] && [ "$fcheck" = ok ]; then
        local same
        same=$(same_records "$work/big-file.txt" "$work/big-split.txt")
        case "$same" in
            FAILED*) scheck=$same ;;
            *) scheck="ok: RSS under $limit_mb MB, $same" ;;
        esac
    fi
    row big "$label" "split, budget $(human "$budget")" "$s_counts" "$s_secs" "$s_rss_mb" "$scheck"
    row big "$label" file "$f_counts" "$f_secs" "$f_rss_mb" "$fcheck"
    cleanup
}

scenario_longline() {
    local bytes
    bytes=$(div 3221225472)
    enough_disk longline $((bytes * 6)) || return 0
    "$gen" long "$work/long.txt" "$bytes"
    local label
    label="$(file_size "$work/long.txt"): one line of $(human "$bytes") and \"x\""
    run_file "$work/long.txt" "$work/long-file.txt"
    local check
    if [ "$f_rc" != 0 ]; then check="FAILED: exit $f_rc: $(tail -1 "$work/cmd.err")"
    elif "$gen" check-long "$work/long-file.txt" "$bytes" '\r\n' >/dev/null; then check="ok: the line and its count"
    else check="FAILED: wrong records"; fi
    row longline "$label" file "$f_counts" "$f_secs" "$f_rss_mb" "$check"
    rm -f "$work/long-file.txt"
    run_split "$work/long.txt" "$work/long-split.txt" ""
    if [ "$s_rc" != 0 ]; then check="FAILED: exit $s_rc: $(tail -1 "$work/cmd.err")"
    elif "$gen" check-long "$work/long-split.txt" "$bytes" '\n' >/dev/null; then check="ok: the line and its count"
    else check="FAILED: wrong records"; fi
    [ "$(pieces_left)" = 0 ] || check="FAILED: piece files left"
    row longline "$label" "split, budget $default_budget" "$s_counts" "$s_secs" "$s_rss_mb" "$check"
    cleanup
}

scenario_manycopies() {
    local count
    count=$(div 2200000000)
    # The source (2 bytes a copy), its piece (4) and, with a budget, the sub-piece (4).
    enough_disk manycopies $((count * 11)) || return 0
    "$gen" same "$work/same.txt" "$count"
    local label
    label="$(file_size "$work/same.txt"): $count copies of one line"
    run_file "$work/same.txt" "$work/same-file.txt"
    local check="FAILED: exit $f_rc"
    if [ "$f_rc" = 0 ]; then
        if [ "$(cat "$work/same-file.txt")" = "x=$count"$'\r' ]; then check="ok: x=$count"
        else check="FAILED: got $(head -c 60 "$work/same-file.txt")"; fi
    fi
    row manycopies "$label" file "$f_counts" "$f_secs" "$f_rss_mb" "$check"
    run_split "$work/same.txt" "$work/same-split.txt" ""
    check="FAILED: exit $s_rc"
    if [ "$s_rc" = 0 ]; then
        if [ "$(cat "$work/same-split.txt")" = "x=$count" ]; then check="ok: x=$count"
        else check="FAILED: got $(head -c 60 "$work/same-split.txt")"; fi
    fi
    [ "$(pieces_left)" = 0 ] || check="FAILED: piece files left"
    row manycopies "$label" "split, budget $default_budget" "$s_counts" "$s_secs" "$s_rss_mb" "$check"
    # With a budget far below the piece: it is split again, every copy lands in one sub-piece
    # again and that one is counted in memory, the count still above 2^31. The command line
    # takes no budget below 1 MiB.
    local budget
    budget=$(div 1073741824)
    [ "$budget" -ge 1048576 ] || budget=1048576
    run_split "$work/same.txt" "$work/same-split.txt" "$budget"
    check="FAILED: exit $s_rc: $(tail -1 "$work/cmd.err")"
    if [ "$s_rc" = 0 ]; then
        if [ "$(cat "$work/same-split.txt")" = "x=$count" ]; then check="ok: x=$count"
        else check="FAILED: got $(head -c 60 "$work/same-split.txt")"; fi
    fi
    [ "$(pieces_left)" = 0 ] || check="FAILED: piece files left"
    row manycopies "$label" "split, budget $(human "$budget")" "$s_counts" "$s_secs" "$s_rss_mb" "$check"
    cleanup
}

scenario_distinct() {
    local count
    count=$(div 100000000)
    enough_disk distinct $((count * 40)) || return 0
    "$gen" distinct "$work/distinct.txt" "$count"
    local label
    label="$(file_size "$work/distinct.txt"): $count distinct lines"
    run_file "$work/distinct.txt" "$work/distinct-file.txt"
    local check="FAILED: exit $f_rc: $(tail -1 "$work/cmd.err")"
    if [ "$f_rc" = 0 ]; then
        local summary
        summary=$(tr -d '\r' <"$work/distinct-file.txt" | awk -F= '$2 != 1 { bad++ } END { print NR, bad + 0 }')
        if [ "$summary" = "$count 0" ]; then check="ok: $count records, each =1"
        else check="FAILED: records and bad counts: $summary"; fi
    fi
    row distinct "$label" file "$f_counts" "$f_secs" "$f_rss_mb" "$check"
    cleanup
}

scenario_resplit() {
    local huge short budget
    huge=$(div 268435456)
    short=$(div 20000000)
    budget=$(div 536870912)
    enough_disk resplit $(( (huge * 12 + short * 16) * 6 )) || return 0
    "$gen" resplit "$work/resplit.txt" "$huge" 3 4 "$short"
    local label
    label="$(file_size "$work/resplit.txt"): 3 lines of $(human "$huge") x4, $short short"
    run_split "$work/resplit.txt" "$work/resplit-split.txt" "$budget"
    local scheck="ok"
    [ "$s_rc" = 0 ] || scheck="FAILED: exit $s_rc: $(tail -1 "$work/cmd.err")"
    [ "$(pieces_left)" = 0 ] || scheck="FAILED: piece files left"
    run_file "$work/resplit.txt" "$work/resplit-file.txt"
    local fcheck="ok"
    [ "$f_rc" = 0 ] || fcheck="FAILED: exit $f_rc: $(tail -1 "$work/cmd.err")"
    if [ "$scheck" = ok ] && [ "$fcheck" = ok ]; then
        local same
        same=$(same_records "$work/resplit-file.txt" "$work/resplit-split.txt")
        case "$same" in
            FAILED*) scheck=$same ;;
            *) scheck="ok: $same" ;;
        esac
    fi
    row resplit "$label" "split, budget $(human "$budget")" "$s_counts" "$s_secs" "$s_rss_mb" "$scheck"
    row resplit "$label" file "$f_counts" "$f_secs" "$f_rss_mb" "$fcheck"
    cleanup
}

for sc in "${scenarios[@]}"; do
    case "$sc" in
        big|longline|manycopies|distinct|resplit) "scenario_$sc" ;;
        *) echo "unknown scenario $sc" >&2; exit 2 ;;
    esac
done
[ "$keep" = 1 ] || rm -rf "$work"
echo
if [ "$failures" -ne 0 ]; then
    echo "$failures run(s) failed"
    exit 1
fi
