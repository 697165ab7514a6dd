# A file redirected to stdin is read in place; naming it as RESULT as well is refused.
printf 'x\r\ny\r\nx\r\n' >in.txt
ravmo-dedup file - out.txt -q <in.txt
echo "exit $?"
cat out.txt
ravmo-dedup split - in.txt --split-dir pieces <in.txt
echo "exit $?"
cat in.txt
