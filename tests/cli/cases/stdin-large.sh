# A pipe of several megabytes, each line twice, through both runs.
seq 1 200000 >lines.txt
cat lines.txt lines.txt | ravmo-dedup file - - --separator '\n' -q | tr -d '\r' | sort -n |
    cmp - lines.txt && echo "file: every line once"
cat lines.txt lines.txt | ravmo-dedup split - - --separator '\n' --split-dir pieces -q |
    sort -n | cmp - lines.txt && echo "split: every line once"
