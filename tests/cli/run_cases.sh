#!/usr/bin/env bash
# Golden tests of ravmo-dedup's command line: help, messages, exit statuses.
#
#   run_cases.sh RAVMO_DEDUP [case ...]     (cases by name, default every one)
#
# A case is cases/NAME.sh, run by bash in an empty scratch directory with ravmo-dedup first on
# PATH, stdin from /dev/null, TMPDIR and XDG_CACHE_HOME inside the scratch directory. Beside it:
#   NAME.sh.stdout.exact or NAME.sh.stdout.glob   expected stdout (missing: must be empty)
#   NAME.sh.stderr.exact or NAME.sh.stderr.glob   expected stderr (missing: must be empty)
#   NAME.sh.exit                                   expected exit status (missing: 0)
# In a .glob file '*' stands for any text within one line; everything else is literal.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { echo "usage: run_cases.sh RAVMO_DEDUP [case ...]" >&2; exit 2; }
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
[ -x "$binary" ] || { echo "run_cases: $binary is not a program" >&2; exit 2; }

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
    for f in "$here"/cases/*.sh; do names+=("$(basename "$f" .sh)"); done
fi

# Whether `text` matches `pattern`, line by line, '*' matching within a line.
glob_matches() {
    local -a text_lines pattern_lines
    mapfile -t text_lines <<<"$1"
    mapfile -t pattern_lines <<<"$2"
    [ ${#text_lines[@]} -eq ${#pattern_lines[@]} ] || return 1
    local i quoted piece glob
    for i in "${!pattern_lines[@]}"; do
        # Each literal piece shell-quoted, the stars left bare.
        glob=""
        local rest=${pattern_lines[$i]}
        while [[ $rest == *'*'* ]]; do
            piece=${rest%%\**}
            printf -v quoted '%q' "$piece"
            [ -n "$piece" ] && glob+=$quoted
            glob+='*'
            rest=${rest#*\*}
        done
        if [ -n "$rest" ]; then
            printf -v quoted '%q' "$rest"
            glob+=$quoted
        fi
        local line=${text_lines[$i]}
        eval "[[ \$line == $glob ]]" || return 1
    done
}

# Compares one captured stream with its expectation; prints the difference when they differ.
check_stream() {
    local name=$1 stream=$2 actual_file=$3
    local base=$here/cases/$name.sh.$stream
    if [ -f "$base.exact" ]; then
        cmp -s "$base.exact" "$actual_file" && return 0
        echo "  $stream differs from $name.sh.$stream.exact:"
        diff -u "$base.exact" "$actual_file" | sed 's/^/    /' | head -n 60
        return 1
    elif [ -f "$base.glob" ]; then
        glob_matches "$(cat "$actual_file")" "$(cat "$base.glob")" && return 0
        echo "  $stream does not match $name.sh.$stream.glob:"
        diff -u "$base.glob" "$actual_file" | sed 's/^/    /' | head -n 60
        return 1
    elif [ -s "$actual_file" ]; then
        echo "  $stream should be empty but is:"
        sed 's/^/    /' "$actual_file" | head -n 60
        return 1
    fi
}

failed=()
for name in "${names[@]}"; do
    script=$here/cases/$name.sh
    if [ ! -f "$script" ]; then
        echo "run_cases: no case $name" >&2
        failed+=("$name")
        continue
    fi
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/ravmo-cli-case.XXXXXX")
    mkdir -p "$scratch/work" "$scratch/tmp" "$scratch/cache"
    (
        cd "$scratch/work" &&
            PATH="$(dirname "$binary"):$PATH" TMPDIR="$scratch/tmp" \
                XDG_CACHE_HOME="$scratch/cache" LC_ALL=C.UTF-8 \
                bash "$script" </dev/null >"$scratch/stdout" 2>"$scratch/stderr"
    )
    status=$?
    expected=0
    [ -f "$script.exit" ] && expected=$(tr -d '[:space:]' <"$script.exit")
    ok=true
    if [ "$status" != "$expected" ]; then
        echo "  exit status $status, expected $expected"
        ok=false
    fi
    check_stream "$name" stdout "$scratch/stdout" || ok=false
    check_stream "$name" stderr "$scratch/stderr" || ok=false
    rm -rf "$scratch"
    if $ok; then
        echo "ok   $name"
    else
        echo "FAIL $name"
        failed+=("$name")
    fi
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "run_cases: ${#failed[@]} of ${#names[@]} failed: ${failed[*]}"
    exit 1
fi
echo "run_cases: all ${#names[@]} passed"
