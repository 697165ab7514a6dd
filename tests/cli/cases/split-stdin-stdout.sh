# The same for split: the piped source is kept in the split directory while the run needs it.
printf 'b\na\nb\nc\n' | ravmo-dedup split - - --separator '\n' --split-dir pieces -q
echo "exit $?"
echo "pieces: $(ls -A pieces)"
echo "TMPDIR: $(ls -A "$TMPDIR")"
