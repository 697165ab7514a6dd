# '-' as SOURCE reads a pipe, '-' as RESULT writes stdout; the spool and the temporary result
# in $TMPDIR are gone afterwards.
printf 'b\r\na\r\nb\r\nB\r\n' | ravmo-dedup file - - --counts
echo "exit $?"
ls -A "$TMPDIR"
