# A failed run exits with 1, shows the window's message and what it means, and writes nothing
# to stdout; only the split directory is left.
: | ravmo-dedup split - - --split-dir pieces
echo "exit $?"
ravmo-dedup file missing.txt -
echo "exit $?"
ravmo-dedup text missing.txt
echo "exit $?"
ravmo-dedup file - out.txt --separator '' </dev/null
echo "exit $?"
ls -A
ls -A "$TMPDIR"
