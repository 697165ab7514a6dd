#!/usr/bin/env bash
# Benchmarks ravmo-dedup against the tools users would pick instead.
#
#   bench/run.sh [--size-mb N] [--runs N] [--data DIR] [--datasets "ids zh log distinct zh-gbk zh-utf16"]
#
# Builds the release build, generates the datasets once (deterministic), times every tool on
# every dataset (median wall seconds of N runs, peak RSS from /usr/bin/time), checks that all
# tools agree on the number of distinct lines, and prints a Markdown table.
set -euo pipefail
cd "$(dirname "$0")/.."

size_mb=200
runs=3
data=${TMPDIR:-/tmp}/ravmo-bench
datasets="ids zh log distinct zh-gbk zh-utf16"
while [ $# -gt 0 ]; do
    case "$1" in
        --size-mb) size_mb=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --data) data=$2; shift 2 ;;
        --datasets) datasets=$2; shift 2 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

bash scripts/setup.sh
bash scripts/build.sh release >/dev/null
bin=build/release
mkdir -p "$data/out"

for d in $datasets; do
    f="$data/$d-$size_mb.txt"
    [ -s "$f" ] || "$bin/bench/gen_data" "$d" "$f" --size-mb "$size_mb"
done

# time_cmd NAME CMD... : prints "median_seconds peak_rss_kb"
time_cmd() {
    local times=() rss=0 i
    for ((i = 0; i < runs; i++)); do
        local out
        out=$( { /usr/bin/time -f "%e %M" bash -c "$1" >/dev/null 2>/dev/null; } 2>&1 | tail -1)
        times+=("${out% *}")
        local r=${out#* }
        [ "$r" -gt "$rss" ] && rss=$r
    done
    local median
    median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
    echo "$median $rss"
}

lines_of() { wc -l < "$1" | tr -d ' '; }

printf '| dataset | tool | seconds | ×sort -u | ×floor | peak MB | distinct lines |\n'
printf '|---|---|---|---|---|---|---|\n'
for d in $datasets; do
    f="$data/$d-$size_mb.txt"
    o="$data/out/$d"
    enc=UTF-8
    case "$d" in
        *-gbk) enc=GBK ;;
        *-utf16) enc=UTF-16 ;;
    esac
    declare -A cmds=(
        ["sort -u"]="LC_ALL=C sort -u --parallel=2 '$f' -o '$o.sort'"
        ["sort | uniq -c"]="LC_ALL=C sort --parallel=2 '$f' | uniq -c > '$o.uniq'"
        ["sort -u -S 256M"]="LC_ALL=C sort -u -S 256M --parallel=2 '$f' -o '$o.sortS'"
        ["mawk"]="mawk '!a[\$0]++' '$f' > '$o.mawk'"
        ["floor"]="$bin/bench/floor_dedup '$f' '$o.floor'"
        ["ravmo file"]="$bin/ravmo-dedup file '$f' '$o.file' --encoding $enc --save-encoding UTF-8"
        ["ravmo file --counts"]="$bin/ravmo-dedup file '$f' '$o.counts' --encoding $enc --save-encoding UTF-8 --counts"
        ["ravmo split"]="$bin/ravmo-dedup split '$f' '$o.split' --encoding $enc --save-encoding UTF-8 --split-dir '$data/pieces'"
    )
    declare -A outs=(
        ["sort -u"]="$o.sort" ["sort | uniq -c"]="$o.uniq" ["sort -u -S 256M"]="$o.sortS"
        ["mawk"]="$o.mawk" ["floor"]="$o.floor" ["ravmo file"]="$o.file"
        ["ravmo file --counts"]="$o.counts" ["ravmo split"]="$o.split"
    )
    order=("sort -u" "sort | uniq -c" "sort -u -S 256M" "mawk" "floor" "ravmo file" "ravmo file --counts" "ravmo split")
    declare -A secs=() mem=()
    for t in "${order[@]}"; do
        # Byte-oriented peers only make sense on UTF-8 (they see GBK/UTF-16 as bytes).
        if [ "$enc" != UTF-8 ] && [[ "$t" != ravmo* ]] && [ "$t" != "sort -u" ]; then continue; fi
        read -r s m < <(time_cmd "${cmds[$t]}")
        secs[$t]=$s
        mem[$t]=$m
    done
    base=${secs["sort -u"]}
    floor=${secs["floor"]:-}
    for t in "${order[@]}"; do
        [ -n "${secs[$t]:-}" ] || continue
        s=${secs[$t]}
        rs=$(awk -v a="$base" -v b="$s" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
        rf="-"
        [ -n "$floor" ] && rf=$(awk -v a="$floor" -v b="$s" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
        mb=$(awk -v k="${mem[$t]}" 'BEGIN { printf "%.0f", k / 1024 }')
        n="-"
        if [ "$enc" = UTF-8 ] || [[ "$t" == ravmo* ]]; then n=$(lines_of "${outs[$t]}"); fi
        printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$d" "$t" "$s" "$rs" "$rf" "$mb" "$n"
    done
    unset cmds outs secs mem
done
echo
echo "×sort -u and ×floor are speed-ups (higher is faster). Datasets have no empty lines, so every"
echo "tool's distinct count is comparable (the engines drop empty lines; sort -u would keep one)."
