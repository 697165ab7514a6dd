# --separator auto (the default) cuts at the source's first line end and ends the records with
# it; eol cuts at every CR LF, LF and CR; a separator given keeps the window's bytes (file:
# CR LF records, split: the separator).
printf 'b\na\nb\n' >lf.txt
printf 'b\ra\rb' >cr.txt
printf 'b\r\na\nb\rc\r\n' >mixed.txt
printf 'one line' >single.txt
printf 'b\0\n\0a\0\n\0b\0' >utf16.txt
for run in file split; do
    more=()
    [ $run = split ] && more=(--split-dir pieces)
    echo "$run auto LF:"
    ravmo-dedup $run lf.txt - "${more[@]}" | od -An -c
    echo "$run auto CR:"
    ravmo-dedup $run cr.txt - "${more[@]}" | od -An -c
    echo "$run eol:"
    ravmo-dedup $run mixed.txt - --separator eol --counts "${more[@]}" | sort | od -An -c
    echo "$run given LF:"
    ravmo-dedup $run lf.txt - --separator '\n' "${more[@]}" | od -An -c
    echo "$run no line end:"
    ravmo-dedup $run single.txt - "${more[@]}" | od -An -c
    echo "$run UTF-16 LF:"
    ravmo-dedup $run utf16.txt - --encoding UTF-16 --save-encoding UTF-16 "${more[@]}" | od -An -c
done 2>stderr.txt
# The summaries tell which line end was used; a given separator adds nothing.
sed 's/耗时:[^ ]* [^ ]*/耗时:T/' stderr.txt
