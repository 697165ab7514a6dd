#!/usr/bin/env bash
# Benchmarks ravmo-dedup against the tools users would pick instead.
#
#   bench/run.sh [--size-mb N] [--runs N] [--data DIR] [--build DIR]
#                [--datasets "ids zh log distinct zh-gbk zh-utf16"]
#                [--split-2g] [--results FILE] [--keep-data]
#
# Builds what it needs in the release build folder, generates the datasets once
# (deterministic), times every tool on every dataset side by side (median wall seconds of N
# runs, peak RSS from /usr/bin/time), checks that the tools agree on the number of distinct
# lines, measures what the window's message pumping costs the file engine, and prints
# Markdown tables: the machine, the timings, and the goals with their measured ratios.
#   --split-2g   also runs the split engine on a 2 GB source (its peak memory must not grow)
#   --results F  also writes the tables into the "Speed" section of F (bench/RESULTS.md)
#   --keep-data  keeps the generated datasets (default: removed at the end)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

size_mb=200
runs=3
data=${TMPDIR:-/tmp}/ravmo-bench
build=build/release
datasets="ids zh log distinct zh-gbk zh-utf16"
split2g=0
results=""
keep=0
while [ $# -gt 0 ]; do
    case "$1" in
        --size-mb) size_mb=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --data) data=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        --datasets) datasets=$2; shift 2 ;;
        --split-2g) split2g=1; shift ;;
        --results) results=$2; shift 2 ;;
        --keep-data) keep=1; shift ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

bash scripts/setup.sh
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j 2 --target ravmo-dedup gen_data floor_dedup host_cost >/dev/null
bin=$root/$build
mkdir -p "$data/out"
out=$(mktemp "$data/out/report.XXXXXX")
trap 'rm -rf "$data/out" "$data/pieces"; [ "$keep" = 1 ] || rm -f "$data"/*.txt' EXIT

for d in $datasets; do
    f="$data/$d-$size_mb.txt"
    [ -s "$f" ] || "$bin/bench/gen_data" "$d" "$f" --size-mb "$size_mb" 2>/dev/null
done

load_now() { cut -d' ' -f1 /proc/loadavg; }

# time_cmd CMD : "median_seconds peak_rss_kb" over $runs runs
time_cmd() {
    local times=() rss=0 i res tf="$data/out/time.txt"
    for ((i = 0; i < runs; i++)); do
        /usr/bin/time -o "$tf" -f "%e %M" bash -c "$1" >/dev/null 2>&1 || true
        res=$(tail -1 "$tf")
        times+=("${res% *}")
        [ "${res#* }" -gt "$rss" ] && rss=${res#* }
    done
    echo "$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}') $rss"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b != "" && b > 0) printf "%.2f", a / b; else print "-" }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }

{
    echo "Machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores," \
         "$(awk '/MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo) memory," \
         "Linux $(uname -r); files in the page cache; $size_mb MB datasets, median of $runs runs."
    echo "Load average (1 min) at the start: $(load_now)."
    echo
    echo '| dataset | tool | seconds | ×sort -u | ×floor | peak MB | distinct lines |'
    echo '|---|---|---|---|---|---|---|'
} > "$out"

goals=$(mktemp "$data/out/goals.XXXXXX")
disagree=""
for d in $datasets; do
    f="$data/$d-$size_mb.txt"
    o="$data/out/$d"
    enc=UTF-8
    case "$d" in
        *-gbk) enc=GBK ;;
        *-utf16) enc=UTF-16 ;;
    esac
    ravmo="'$bin/ravmo-dedup'"
    declare -A cmds=(
        ["sort -u"]="LC_ALL=C sort -u --parallel=2 '$f' -o '$o.sort'"
        ["sort | uniq -c"]="LC_ALL=C sort --parallel=2 '$f' | uniq -c > '$o.uniq'"
        ["sort -u -S 256M"]="LC_ALL=C sort -u -S 256M --parallel=2 '$f' -o '$o.sortS'"
        ["mawk"]="mawk '!a[\$0]++' '$f' > '$o.mawk'"
        ["floor"]="'$bin/bench/floor_dedup' '$f' '$o.floor'"
        ["ravmo file"]="$ravmo file '$f' '$o.file' --encoding $enc --save-encoding UTF-8"
        ["ravmo file --counts"]="$ravmo file '$f' '$o.counts' --encoding $enc --save-encoding UTF-8 --counts"
        ["ravmo split"]="$ravmo split '$f' '$o.split' --encoding $enc --save-encoding UTF-8 --split-dir '$data/pieces'"
    )
    declare -A outs=(
        ["sort -u"]="$o.sort" ["sort | uniq -c"]="$o.uniq" ["sort -u -S 256M"]="$o.sortS"
        ["mawk"]="$o.mawk" ["floor"]="$o.floor" ["ravmo file"]="$o.file"
        ["ravmo file --counts"]="$o.counts" ["ravmo split"]="$o.split"
    )
    order=("sort -u" "sort | uniq -c" "sort -u -S 256M" "mawk" "floor" "ravmo file" "ravmo file --counts" "ravmo split")
    declare -A secs=() mem=() lines=()
    for t in "${order[@]}"; do
        # Byte-oriented peers see GBK and UTF-16 as bytes: only sort -u is kept there.
        if [ "$enc" != UTF-8 ] && [[ "$t" != ravmo* ]] && [ "$t" != "sort -u" ]; then continue; fi
        read -r s m < <(time_cmd "${cmds[$t]}")
        secs[$t]=$s
        mem[$t]=$m
        lines[$t]=-
        if [ "$enc" = UTF-8 ] || [[ "$t" == ravmo* ]]; then
            lines[$t]=$(wc -l < "${outs[$t]}" | tr -d ' ')
        fi
        rm -f "${outs[$t]}"
    done
    base=${secs["sort -u"]}
    floor=${secs["floor"]:-}
    for t in "${order[@]}"; do
        [ -n "${secs[$t]:-}" ] || continue
        s=${secs[$t]}
        printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$d" "${t//|/\\|}" "$s" "$(ratio "$base" "$s")" \
            "$(ratio "$floor" "$s")" "$(mb "${mem[$t]}")" "${lines[$t]}" >> "$out"
    done

    # Agreement: the byte tools among themselves; ravmo's three runs among themselves; and
    # ravmo, compared exactly, with the byte tools (the runs above fold ASCII letters).
    if [ "$enc" = UTF-8 ]; then
        "$bin/ravmo-dedup" file "$f" "$o.exact" --case-sensitive 2>/dev/null
        exact=$(wc -l < "$o.exact" | tr -d ' ')
        rm -f "$o.exact"
        for t in "sort | uniq -c" "sort -u -S 256M" "mawk" "floor"; do
            [ "${lines[$t]}" = "${lines["sort -u"]}" ] || disagree+=" $d:$t"
        done
        [ "$exact" = "${lines["sort -u"]}" ] || disagree+=" $d:ravmo-case-sensitive"
    fi
    for t in "ravmo file --counts" "ravmo split"; do
        [ "${lines[$t]}" = "${lines["ravmo file"]}" ] || disagree+=" $d:$t"
    done

    # Goals of this dataset: "goal|measured|met".
    check() { awk -v v="$2" -v want="$3" -v cmp="$4" 'BEGIN {
        ok = (v == "-") ? "-" : ((cmp == ">=" && v + 0 >= want + 0) || (cmp == "<=" && v + 0 <= want + 0)) ? "yes" : "NO";
        print ok }'; }
    add() { printf '| %s | %s | %s | %s |\n' "$d" "${1//|/\\|}" "$2" "$(check "$1" "$2" "$3" "$4")" >> "$goals"; }
    add "file: ×sort -u >= 2" "$(ratio "$base" "${secs["ravmo file"]}")" 2 ">="
    add "split: ×sort -u >= 2 (GBK, UTF-16: sort -u without -S)" \
        "$(ratio "${secs["sort -u -S 256M"]:-$base}" "${secs["ravmo split"]}")" 2 ">="
    add "split: peak MB < 256" "$(mb "${mem["ravmo split"]}")" 255 "<="
    if [ "$enc" = UTF-8 ]; then
        add "file: ×floor >= 1/1.3 = 0.77" "$(ratio "$floor" "${secs["ravmo file"]}")" 0.77 ">="
        if [ "$d" = log ]; then
            add "file: ×mawk >= 2" "$(ratio "${secs["mawk"]}" "${secs["ravmo file"]}")" 2 ">="
            add "file: peak MB < 64" "$(mb "${mem["ravmo file"]}")" 63 "<="
        else
            add "file: ×mawk >= 5" "$(ratio "${secs["mawk"]}" "${secs["ravmo file"]}")" 5 ">="
            add "file: peak MB / mawk's <= 1" "$(ratio "${mem["ravmo file"]}" "${mem["mawk"]}")" 1 "<="
        fi
        add "counts: ×(sort | uniq -c) >= 3" "$(ratio "${secs["sort | uniq -c"]}" "${secs["ravmo file --counts"]}")" 3 ">="
        # The cost of a window: the page's host (the clock read about once a millisecond,
        # events let through every 16 ms) against the terminal's host, on the same file. A
        # host reading the clock on every pump is shown beside it, for comparison.
        read -r cost naive < <("$bin/bench/host_cost" "$f" --runs $((runs < 5 ? 5 : runs)) 2>/dev/null | tail -1)
        add "file: window pumping costs < 5% of a run (page host; clock on every pump: $naive%)" "$cost" 5 "<="
    fi
    unset cmds outs secs mem lines
done

if [ "$split2g" = 1 ]; then
    big="$data/ids-2000.txt"
    [ -s "$big" ] || "$bin/bench/gen_data" ids "$big" --size-mb 2000 2>/dev/null
    read -r s m < <(runs=1 time_cmd "'$bin/ravmo-dedup' split '$big' '$data/out/big' --split-dir '$data/pieces'")
    rm -f "$data/out/big" "$big"
    printf '| ids 2 GB | split: peak MB < 256, not growing with the source | %s (%s s) | %s |\n' \
        "$(mb "$m")" "$s" "$(awk -v m="$m" 'BEGIN { print (m / 1024 < 256) ? "yes" : "NO" }')" >> "$goals"
fi

{
    echo
    echo "×sort -u and ×floor are speed-ups (higher is faster). The engines fold ASCII letters (the"
    echo "window's default), so on zh they find fewer distinct lines than the byte tools; compared"
    echo "exactly, their count equals sort -u's."
    echo "Agreement of distinct-line counts: $([ -z "$disagree" ] && echo "all tools agree" || echo "DISAGREE:$disagree")."
    echo "Load average (1 min) at the end: $(load_now)."
    echo
    echo '| dataset | goal | measured | met |'
    echo '|---|---|---|---|'
    cat "$goals"
} >> "$out"
cat "$out"

if [ -n "$results" ]; then
    # Replaces only the Speed section (up to the next "## " heading); other sections stay.
    python3 - "$results" "$out" <<'EOF'
import re, sys, datetime
path, table = sys.argv[1], open(sys.argv[2]).read()
try:
    text = open(path).read()
except FileNotFoundError:
    text = "# Benchmark results\n"
section = ("## Speed\n\n`bash bench/run.sh` (" + datetime.date.today().isoformat() + ")\n\n"
           + table.rstrip() + "\n")
if re.search(r"^## Speed\n", text, re.M):
    text = re.sub(r"^## Speed\n.*?(?=^## |\Z)", lambda m: section + "\n", text, flags=re.M | re.S)
else:
    text = text.rstrip() + "\n\n" + section
open(path, "w").write(text.rstrip() + "\n")
EOF
fi
