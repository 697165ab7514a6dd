#!/usr/bin/env bash
# Benchmarks ravmo-dedup against the tools users would pick instead.
#
#   bench/run.sh [--size-mb N] [--runs N] [--data DIR] [--build DIR] [--before DIR]
#                [--datasets "ids zh log distinct zh-gbk zh-utf16"]
#                [--scale] [--scale-mb N] [--scale-runs N] [--results FILE] [--keep-data]
#
# Builds what it needs in the release build folder, generates the datasets once
# (deterministic), times every tool on every dataset side by side (median wall seconds of N
# runs, peak RSS from /usr/bin/time), checks that the tools agree on the number of distinct
# lines, measures what the window's message pumping costs the file engine, and prints
# Markdown tables: the machine and its load, the timings, and the goals with their ratios.
#
# Peers: GNU sort, mawk, DuckDB (SELECT DISTINCT through bench/node, installed there with npm
# on first use) and the floor, a single-threaded abseil flat_hash_set over the mapped file
# (bench/tools/floor_absl.cpp). A peer that is missing is left out with a note saying why.
#
#   --scale       instead of the datasets, the out-of-core comparison on one ids file of
#                 --scale-mb MB (2000: 2,000,000,006 bytes, ~50.8 M distinct lines): the file
#                 engine, the split engine with a 256M budget, sort -u -S 256M, DuckDB with
#                 256 MB, 1 GB and no memory limit, and the floor; plus the file engine on the
#                 --size-mb ids file, for its growth with the size. Needs about 6x the source
#                 size of free disk in --data (pieces, sort's and DuckDB's spill files).
#   --before DIR  also times a second ravmo-dedup (DIR: its build folder or the binary, built
#                 from an earlier commit), in the same run, rows marked "@before"
#   --results F   also writes the tables into F (bench/RESULTS.md): the "Speed" section, or
#                 with --scale the "Scale" section
#   --keep-data   keeps the generated datasets (default: removed at the end)
#   --warm-mb N   before every timed run, a helper touches N MB of fresh memory and exits
#                 (bench/tools/warm_memory.cpp), so every tool starts with memory the host
#                 already backs; for virtual machines whose first touch of memory costs more
#                 than the tools' own work (default 0: off)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

size_mb=200
runs=3
data=${TMPDIR:-/tmp}/ravmo-bench
build=build/release
datasets="ids zh log distinct zh-gbk zh-utf16"
scale=0
scale_mb=2000
scale_runs=1
results=""
keep=0
before=""
warm_mb=0
while [ $# -gt 0 ]; do
    case "$1" in
        --size-mb) size_mb=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --data) data=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        --before) before=$2; shift 2 ;;
        --datasets) datasets=$2; shift 2 ;;
        --scale) scale=1; shift ;;
        --scale-mb) scale_mb=$2; shift 2 ;;
        --scale-runs) scale_runs=$2; shift 2 ;;
        --results) results=$2; shift 2 ;;
        --keep-data) keep=1; shift ;;
        --warm-mb) warm_mb=$2; shift 2 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

if [ -n "$before" ]; then
    [ -d "$before" ] && before=$before/ravmo-dedup
    if [ ! -x "$before" ]; then
        echo "--before: no ravmo-dedup at $before" >&2
        exit 2
    fi
    before=$(realpath "$before")
fi

bash scripts/setup.sh
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAVMO_BUILD_GUI=OFF \
        -DRAVMO_BUILD_BENCH=ON >/dev/null
elif ! grep -q '^RAVMO_BUILD_BENCH:BOOL=ON' "$build/CMakeCache.txt"; then
    cmake -S . -B "$build" -DRAVMO_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" -j 2 --target ravmo-dedup gen_data host_cost warm_memory >/dev/null
bin=$root/$build

# What was left out and why, printed under the tables.
notes=()
floor_bin=$bin/bench/floor_absl
if ! cmake --build "$build" -j 2 --target floor_absl >/dev/null 2>&1; then
    floor_bin=""
    notes+=("floor left out: floor_absl was not built (abseil not found; scripts/setup.sh installs libabsl-dev, then reconfigure $build)")
fi
duck=""
if ! command -v node >/dev/null; then
    notes+=("DuckDB left out: node is not installed (apt-get install nodejs npm)")
elif [ ! -d bench/node/node_modules/@duckdb/node-api ] &&
     ! (command -v npm >/dev/null && npm ci --prefix bench/node --no-audit --no-fund --silent >/dev/null 2>&1); then
    notes+=("DuckDB left out: \`npm ci\` in bench/node failed (npm missing or the registry unreachable)")
else
    duck="node '$root/bench/node/duckdb_distinct.mjs'"
fi
if ! command -v mawk >/dev/null; then
    notes+=("mawk left out: not installed (scripts/setup.sh installs it)")
fi

made_data=0
[ -d "$data" ] || made_data=1
mkdir -p "$data/out"
cleanup() {
    rm -rf "$data/out" "$data/pieces"
    if [ "$keep" != 1 ]; then
        rm -f "$data"/*.txt
        [ "$made_data" = 1 ] && rmdir "$data" 2>/dev/null
    fi
    return 0
}
trap cleanup EXIT
trap 'exit 130' INT TERM
out=$(mktemp "$data/out/report.XXXXXX")
goals=$(mktemp "$data/out/goals.XXXXXX")
spill=$data/out/spill
mkdir -p "$spill"

# The ravmo-dedup builds a table times, one a line: the quoted binary, a tab, the tag its rows
# carry (this build: none; --before's: " @before").
ravmo_builds() {
    printf '%s\t\n' "'$bin/ravmo-dedup'"
    [ -z "$before" ] || printf '%s\t%s\n' "'$before'" " @before"
}

load_now() { cut -d' ' -f1 /proc/loadavg; }
load_max=$(load_now)

# run_timed CMD N: sets T_SECS (median wall seconds of N runs), T_CPU (the CPU seconds, user
# and system, of that run: what the other processes on a shared machine disturb least),
# T_RSS (largest peak RSS, KiB) and T_FAIL (empty, or why a run failed; the remaining runs
# are then skipped).
run_timed() {
    local cmd=$1 n=$2 times=() rss=0 i rc wall peak user sys tf="$data/out/time.txt" ef="$data/out/stderr.txt"
    T_FAIL=""
    T_SECS=""
    T_CPU=""
    T_RSS=""
    for ((i = 0; i < n; i++)); do
        load_max=$(awk -v a="$load_max" -v b="$(load_now)" 'BEGIN { print (b > a) ? b : a }')
        rc=0
        [ "$warm_mb" = 0 ] || "$bin/bench/warm_memory" "$warm_mb"
        /usr/bin/time -o "$tf" -f "%e %M %U %S" bash -c "$cmd" >/dev/null 2>"$ef" || rc=$?
        read -r wall peak user sys < <(tail -1 "$tf")
        if [ "$rc" != 0 ]; then
            if grep -qi "out of memory" "$ef"; then
                T_FAIL="out of memory after $wall s"
            else
                T_FAIL="failed (exit $rc): $(grep -v '^ *$' "$ef" | head -1 | cut -c1-120)"
            fi
            T_RSS=$peak
            rm -rf "${spill:?}"/*
            return 0
        fi
        times+=("$wall $(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')")
        [ "$peak" -gt "$rss" ] && rss=$peak
    done
    read -r T_SECS T_CPU < <(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$0} END {print a[int((NR+1)/2)]}')
    T_RSS=$rss
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b != "" && a != "-" && b != "-" && b > 0) printf "%.2f", a / b; else print "-" }'; }
mb() { awk -v k="$1" 'BEGIN { if (k == "") print "-"; else printf "%.0f", k / 1024 }'; }
# check MEASURED WANT CMP: yes, NO, or - when nothing was measured
check() { awk -v v="$1" -v want="$2" -v cmp="$3" 'BEGIN {
    if (v == "-" || v == "") { print "-"; exit }
    print ((cmp == ">=" && v + 0 >= want + 0) || (cmp == "<=" && v + 0 <= want + 0)) ? "yes" : "NO" }'; }
# goal LABEL GOAL MEASURED WANT CMP: one row of the goals table
goal() { printf '| %s | %s | %s | %s |\n' "$1" "${2//|/\\|}" "$3" "$(check "$3" "$4" "$5")" >> "$goals"; }
lines_of() { if [ -f "$1" ]; then wc -l < "$1" | tr -d ' '; else echo -; fi; }

machine() {
    echo "Machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores," \
         "$(awk '/MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo) memory," \
         "Linux $(uname -r); files in the page cache; $1."
    echo "Build: $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- src 2>/dev/null || echo ' (src changed)')$([ -n "$before" ] && echo "; @before: $before")."
    echo "Load average (1 min) at the start: $(load_now) (the machine is shared: other processes take CPU time from every tool)."
    [ "$warm_mb" = 0 ] || echo "Before every timed run, $warm_mb MB of fresh memory were touched by a helper that then exited (--warm-mb)."
}

footer() {
    {
        echo
        echo "Agreement of distinct-line counts: $([ -z "$disagree" ] && echo "all tools agree" || echo "DISAGREE:$disagree")."
        echo "Load average (1 min) at the end: $(load_now); highest seen at the start of a run: $load_max."
        for n in "${notes[@]}"; do echo "Note: $n."; done
        echo
        echo '| dataset | goal | measured | met |'
        echo '|---|---|---|---|'
        cat "$goals"
    } >> "$out"
}

disagree=""

if [ "$scale" = 0 ]; then
    for d in $datasets; do
        f="$data/$d-$size_mb.txt"
        [ -s "$f" ] || "$bin/bench/gen_data" "$d" "$f" --size-mb "$size_mb" 2>/dev/null
    done

    {
        machine "$size_mb MB datasets, median of $runs runs"
        echo
        echo '| dataset | tool | seconds | CPU s | ×sort -u | ×floor | peak MB | distinct lines |'
        echo '|---|---|---|---|---|---|---|---|'
    } > "$out"

    for d in $datasets; do
        f="$data/$d-$size_mb.txt"
        o="$data/out/$d"
        r="$o.result"
        enc=UTF-8
        case "$d" in
            *-gbk) enc=GBK ;;
            *-utf16) enc=UTF-16 ;;
        esac
        declare -A cmds=(
            ["sort -u"]="LC_ALL=C sort -u --parallel=2 -T '$spill' '$f' -o '$r'"
            ["sort | uniq -c"]="LC_ALL=C sort --parallel=2 -T '$spill' '$f' | uniq -c > '$r'"
            ["sort -u -S 256M"]="LC_ALL=C sort -u -S 256M --parallel=2 -T '$spill' '$f' -o '$r'"
            ["mawk"]="mawk '!a[\$0]++' '$f' > '$r'"
        )
        order=("sort -u" "sort | uniq -c" "sort -u -S 256M")
        command -v mawk >/dev/null && order+=("mawk")
        if [ -n "$floor_bin" ]; then
            cmds["floor"]="'$floor_bin' '$f' '$r'"
            order+=("floor")
        fi
        if [ -n "$duck" ]; then
            cmds["DuckDB 256 MB"]="$duck '$f' '$r' --memory-limit 256MB --temp-dir '$spill'"
            cmds["DuckDB"]="$duck '$f' '$r' --temp-dir '$spill'"
            order+=("DuckDB 256 MB" "DuckDB")
        fi
        while IFS=$'\t' read -r x tag; do
            cmds["ravmo file$tag"]="$x file '$f' '$r' --encoding $enc --save-encoding UTF-8"
            cmds["ravmo file --counts$tag"]="$x file '$f' '$r' --encoding $enc --save-encoding UTF-8 --counts"
            cmds["ravmo split$tag"]="$x split '$f' '$r' --encoding $enc --save-encoding UTF-8 --split-dir '$data/pieces'"
            cmds["ravmo split --memory-budget 256M$tag"]="$x split '$f' '$r' --encoding $enc --save-encoding UTF-8 --split-dir '$data/pieces' --memory-budget 256M"
            order+=("ravmo file$tag" "ravmo file --counts$tag" "ravmo split$tag" "ravmo split --memory-budget 256M$tag")
        done < <(ravmo_builds)
        declare -A secs=() cpu=() mem=() lines=() fail=()
        for t in "${order[@]}"; do
            # Byte-oriented peers see GBK and UTF-16 as bytes and DuckDB reads only UTF-8:
            # only sort -u is kept there.
            if [ "$enc" != UTF-8 ] && [[ "$t" != ravmo* ]] && [ "$t" != "sort -u" ]; then continue; fi
            run_timed "${cmds[$t]}" "$runs"
            secs[$t]=$T_SECS
            cpu[$t]=$T_CPU
            mem[$t]=$T_RSS
            fail[$t]=$T_FAIL
            lines[$t]=-
            if [ -z "$T_FAIL" ] && { [ "$enc" = UTF-8 ] || [[ "$t" == ravmo* ]]; }; then
                lines[$t]=$(lines_of "$r")
            fi
            rm -f "$r"
        done
        base=${secs["sort -u"]}
        floor=${secs["floor"]:-}
        for t in "${order[@]}"; do
            [ -n "${secs[$t]:-}${fail[$t]:-}" ] || continue
            s=${secs[$t]}
            [ -n "${fail[$t]}" ] && s=${fail[$t]}
            printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$d" "${t//|/\\|}" "$s" "${cpu[$t]:--}" \
                "$(ratio "$base" "${secs[$t]}")" "$(ratio "$floor" "${secs[$t]}")" \
                "$(mb "${mem[$t]}")" "${lines[$t]}" >> "$out"
        done

        # Agreement: the byte tools among themselves; ravmo's runs among themselves; and ravmo,
        # compared exactly, with the byte tools (the runs above fold ASCII letters).
        if [ "$enc" = UTF-8 ]; then
            "$bin/ravmo-dedup" file "$f" "$o.exact" --case-sensitive 2>/dev/null
            exact=$(lines_of "$o.exact")
            rm -f "$o.exact"
            for t in "${order[@]}"; do
                [[ "$t" == ravmo* ]] && continue
                [ -z "${fail[$t]}" ] || continue
                [ "${lines[$t]}" = "${lines["sort -u"]}" ] || disagree+=" $d:$t"
            done
            [ "$exact" = "${lines["sort -u"]}" ] || disagree+=" $d:ravmo-case-sensitive"
        fi
        for t in "${order[@]}"; do
            [[ "$t" == ravmo* ]] && [ "$t" != "ravmo file" ] || continue
            [ "${lines[$t]}" = "${lines["ravmo file"]}" ] || disagree+=" $d:$t"
        done

        file=${secs["ravmo file"]}
        split=${secs["ravmo split"]}
        split256=${secs["ravmo split --memory-budget 256M"]}
        goal "$d" "file: ×sort -u >= 2" "$(ratio "$base" "$file")" 2 ">="
        if [ "$enc" = UTF-8 ]; then
            goal "$d" "file: time / floor's <= 1.0" "$(ratio "$file" "$floor")" 1 "<="
            if [ "$d" = log ]; then
                goal "$d" "file: ×mawk >= 2" "$(ratio "${secs["mawk"]:-}" "$file")" 2 ">="
                goal "$d" "file: peak MB < 64" "$(mb "${mem["ravmo file"]}")" 63 "<="
            else
                goal "$d" "file: ×mawk >= 5" "$(ratio "${secs["mawk"]:-}" "$file")" 5 ">="
                goal "$d" "file: peak MB / mawk's <= 1" "$(ratio "${mem["ravmo file"]}" "${mem["mawk"]:-}")" 1 "<="
            fi
            goal "$d" "counts: ×(sort | uniq -c) >= 3" \
                "$(ratio "${secs["sort | uniq -c"]}" "${secs["ravmo file --counts"]}")" 3 ">="
            # The cost of a window: the page's host (the clock read about once a millisecond,
            # events let through every 16 ms) against the terminal's host, on the same file. A
            # host reading the clock on every pump is shown beside it, for comparison.
            read -r cost naive < <("$bin/bench/host_cost" "$f" --runs $((runs < 5 ? 5 : runs)) 2>/dev/null | tail -1)
            goal "$d" "file: window pumping costs < 5% of a run (page host; clock on every pump: $naive%)" "$cost" 5 "<="
        fi
        goal "$d" "split: time / file's <= 1.2" "$(ratio "$split" "$file")" 1.2 "<="
        goal "$d" "split 256M: ×sort -u -S 256M >= 2 (GBK, UTF-16: sort -u)" \
            "$(ratio "${secs["sort -u -S 256M"]:-$base}" "$split256")" 2 ">="
        if [ "$enc" = UTF-8 ]; then
            goal "$d" "split: ×DuckDB (no memory limit) >= 2" "$(ratio "${secs["DuckDB"]:-}" "$split")" 2 ">="
        fi
        goal "$d" "split 256M: peak MB < 256" "$(mb "${mem["ravmo split --memory-budget 256M"]}")" 255 "<="
        unset cmds secs cpu mem lines fail
    done
    {
        echo
        echo "×sort -u and ×floor are speed-ups (higher is faster). The floor is a single-threaded"
        echo "abseil flat_hash_set over the mapped file. DuckDB runs SELECT DISTINCT over the file"
        echo "read as one VARCHAR column, with memory_limit 256MB and with its default limit; its peak"
        echo "includes node's. The engines fold ASCII letters (the window's default), so on zh they"
        echo "find fewer distinct lines than the byte tools; compared exactly, their count equals sort -u's."
        echo "ravmo split with its default budget (half of physical memory) counts a source that fits in"
        echo "memory as ravmo file does, without piece files; with --memory-budget 256M it spreads the"
        echo "source over piece files, the way a source larger than memory goes."
    } >> "$out"
    footer
else
    big="$data/ids-$scale_mb.txt"
    small="$data/ids-$size_mb.txt"
    # Source, the largest result, and the spill of one tool at a time (split pieces, sort's
    # and DuckDB's temporary files) stay under about 6x the source.
    need=$((scale_mb * 6))
    avail=$(df -Pm "$data" | awk 'NR == 2 { print $4 }')
    if [ ! -s "$big" ] && [ "$avail" -lt "$need" ]; then
        echo "--scale: $avail MB free in $data, $need MB needed for a $scale_mb MB source; not run" >&2
        exit 1
    fi
    # The unbounded tools hold the whole set: about 2x the source (DuckDB: about 2x as well).
    free_mem=$(awk '/MemAvailable/ { printf "%.0f", $2 / 1024 }' /proc/meminfo)
    if [ "$free_mem" -lt $((scale_mb * 3)) ]; then
        notes+=("only $free_mem MB of memory available at the start for a $scale_mb MB source: the unbounded tools may run out of it")
    fi
    [ -s "$big" ] || "$bin/bench/gen_data" ids "$big" --size-mb "$scale_mb" 2>/dev/null
    [ -s "$small" ] || "$bin/bench/gen_data" ids "$small" --size-mb "$size_mb" 2>/dev/null
    o="$data/out/scale"

    declare -A cmds=() memory=()
    order=()
    while IFS=$'\t' read -r x tag; do
        cmds["ravmo file$tag"]="$x file '$big' '$o.result'"
        memory["ravmo file$tag"]=unbounded
        cmds["ravmo split --memory-budget 256M$tag"]="$x split '$big' '$o.result' --memory-budget 256M --split-dir '$data/pieces'"
        memory["ravmo split --memory-budget 256M$tag"]="256 MiB"
        cmds["ravmo split --memory-budget 256M --order input$tag"]="$x split '$big' '$o.result' --memory-budget 256M --order input --split-dir '$data/pieces'"
        memory["ravmo split --memory-budget 256M --order input$tag"]="256 MiB"
        order+=("ravmo file$tag" "ravmo split --memory-budget 256M$tag"
                "ravmo split --memory-budget 256M --order input$tag")
    done < <(ravmo_builds)
    cmds["sort -u --parallel=2 -S 256M"]="LC_ALL=C sort -u --parallel=2 -S 256M -T '$spill' '$big' -o '$o.result'"
    memory["sort -u --parallel=2 -S 256M"]="256 MiB"
    order+=("sort -u --parallel=2 -S 256M")
    if [ -n "$floor_bin" ]; then
        cmds["floor"]="'$floor_bin' '$big' '$o.result'"
        memory["floor"]=unbounded
        order+=("floor")
    fi
    if [ -n "$duck" ]; then
        for limit in 256MB 1GB; do
            cmds["DuckDB, memory_limit $limit"]="$duck '$big' '$o.result' --memory-limit $limit --temp-dir '$spill'"
            memory["DuckDB, memory_limit $limit"]=$limit
            order+=("DuckDB, memory_limit $limit")
        done
        cmds["DuckDB, no limit"]="$duck '$big' '$o.result' --temp-dir '$spill'"
        memory["DuckDB, no limit"]="default (80% of memory)"
        order+=("DuckDB, no limit")
    fi

    {
        machine "one ids file of $(stat -c %s "$big") bytes, $scale_runs run(s) a tool"
        echo
        echo '| tool | memory | seconds | CPU s | ×sort -u -S 256M | peak MB | distinct lines |'
        echo '|---|---|---|---|---|---|---|'
    } > "$out"
    declare -A secs=() cpu=() mem=() lines=() fail=()
    for t in "${order[@]}"; do
        # Page-cache the source again after the previous tool's writes.
        cat "$big" > /dev/null
        run_timed "${cmds[$t]}" "$scale_runs"
        secs[$t]=$T_SECS
        cpu[$t]=$T_CPU
        mem[$t]=$T_RSS
        fail[$t]=$T_FAIL
        lines[$t]=-
        [ -n "$T_FAIL" ] || lines[$t]=$(lines_of "$o.result")
        rm -f "$o.result"
        rm -rf "${spill:?}"/* "$data/pieces"
    done
    # The file engine on the smaller file of the same kind, for its growth with the size.
    run_timed "'$bin/ravmo-dedup' file '$small' '$o.result'" "$runs"
    small_secs=$T_SECS
    small_cpu=$T_CPU
    rm -f "$o.result"

    sortS=${secs["sort -u --parallel=2 -S 256M"]}
    for t in "${order[@]}"; do
        s=${secs[$t]}
        [ -n "${fail[$t]}" ] && s=${fail[$t]}
        printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$t" "${memory[$t]}" "$s" "${cpu[$t]:--}" \
            "$(ratio "$sortS" "${secs[$t]}")" "$(mb "${mem[$t]}")" "${lines[$t]}" >> "$out"
        [ -n "${fail[$t]}" ] || [ "${lines[$t]}" = "${lines["ravmo file"]}" ] || disagree+=" $t"
    done
    printf '| ravmo file, ids %s MB (%s runs) | unbounded | %s | %s | | | |\n' "$size_mb" "$runs" "$small_secs" "$small_cpu" >> "$out"

    file=${secs["ravmo file"]}
    split=${secs["ravmo split --memory-budget 256M"]}
    label="ids $scale_mb MB"
    goal "$label" "file: time / its time on $size_mb MB <= 11 (linear)" "$(ratio "$file" "$small_secs")" 11 "<="
    goal "$label" "file: time / split's <= 1.0" "$(ratio "$file" "$split")" 1 "<="
    goal "$label" "file: time / floor's <= 1.0" "$(ratio "$file" "${secs["floor"]:-}")" 1 "<="
    goal "$label" "split: ×(sort -u -S 256M) >= 3" "$(ratio "$sortS" "$split")" 3 ">="
    goal "$label" "split: ×DuckDB (no memory limit) >= 2" "$(ratio "${secs["DuckDB, no limit"]:-}" "$split")" 2 ">="
    goal "$label" "split: peak MB <= budget + 64 = 320" "$(mb "${mem["ravmo split --memory-budget 256M"]}")" 320 "<="
    goal "$label" "split, input order: time / table order's <= 1.5" "$(ratio "${secs["ravmo split --memory-budget 256M --order input"]}" "$split")" 1.5 "<="
    goal "$label" "split, input order: peak MB <= budget + 64 = 320" "$(mb "${mem["ravmo split --memory-budget 256M --order input"]}")" 320 "<="
    {
        echo
        echo "×sort -u -S 256M is a speed-up (higher is faster). The sources are ASCII ids, so the"
        echo "engines' folding of ASCII letters changes nothing. DuckDB's peak includes node's; its"
        echo "spill files and sort's go to the data folder, as the split engine's pieces do."
    } >> "$out"
    footer
fi
cat "$out"

if [ -n "$results" ]; then
    section=Speed
    [ "$scale" = 1 ] && section=Scale
    command="bash bench/run.sh"
    [ "$scale" = 1 ] && command="bash bench/run.sh --scale"
    # Replaces only that section (up to the next "## " heading); other sections stay.
    python3 - "$results" "$out" "$section" "$command" <<'EOF'
import re, sys, datetime
path, table, section, command = sys.argv[1], open(sys.argv[2]).read(), sys.argv[3], sys.argv[4]
try:
    text = open(path).read()
except FileNotFoundError:
    text = "# Benchmark results\n"
now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
body = f"## {section}\n\n`{command}` ({now})\n\n" + table.rstrip() + "\n"
pattern = rf"^## {section}\n.*?(?=^## |\Z)"
if re.search(rf"^## {section}\n", text, re.M):
    text = re.sub(pattern, lambda m: body + "\n", text, flags=re.M | re.S)
else:
    text = text.rstrip() + "\n\n" + body
open(path, "w").write(text.rstrip() + "\n")
EOF
fi
