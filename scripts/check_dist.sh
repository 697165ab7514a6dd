#!/usr/bin/env bash
# Validates what gets installed besides the programs: the desktop entry, the AppStream
# metainfo and the manual page. Cheap: no build needed.
set -euo pipefail
cd "$(dirname "$0")/.."
desktop-file-validate dist/*.desktop
appstreamcli validate --no-net --pedantic dist/*.metainfo.xml
# man prints the formatter's warnings (bad requests, lines it cannot fit) on stderr.
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l dist/ravmo-dedup.1 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
    echo "$warnings" >&2
    exit 1
fi
echo "check_dist: desktop entry, metainfo and manual page are valid"
