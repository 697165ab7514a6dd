# A failed run exits with 1, shows the window's message and what it means, and writes nothing
# to stdout; only the split directory is left.
: | ravmo-dedup split - - --split-dir pieces
echo "exit $?"
ravmo-dedup file missing.txt -
echo "exit $?"
ravmo-dedup text missing.txt
echo "exit $?"
# Refused before standard input is read: what follows still finds it.
printf 'unread\n' | {
    ravmo-dedup file - out.txt --separator ''
    echo "exit $?"
    cat
}
ls -A
ls -A "$TMPDIR"
