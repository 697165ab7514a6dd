# The file command's orders, line selections and exclude file. Records end with CR LF (^M);
# U+FFFD sorts above the supplementary U+1F600 by UTF-16 code units, below it by bytes.
printf 'a\nb\nc\nb\nA\nb\nc\nd\n\xef\xbf\xbd\n\xf0\x9f\x98\x80' > in.txt
for order in table input count text; do
    echo "--order $order"
    ravmo-dedup file in.txt out.txt --separator '\n' --order "$order" --counts -q
    cat -v out.txt
done
echo "--only repeated"
ravmo-dedup file in.txt out.txt --separator '\n' --order input --only repeated --counts -q
cat -v out.txt
echo "--only once"
ravmo-dedup file in.txt out.txt --separator '\n' --order input --only once -q
cat -v out.txt
# Case-insensitive as the run: 'A' leaves out 'a'. The summary counts what was written.
printf 'A\nd\nmissing\n' > seen.txt
echo "--exclude"
ravmo-dedup file in.txt out.txt --separator '\n' --order input --exclude seen.txt
echo "exit $?"
cat -v out.txt
# An exclude file that cannot be read fails the run; the result stays as it was.
echo "--exclude unreadable"
printf 'old\n' > kept.txt
mkdir folder
ravmo-dedup file in.txt kept.txt --exclude folder
echo "exit $?"
ravmo-dedup file in.txt kept.txt --exclude no-such-file
echo "exit $?"
cat kept.txt
ls
