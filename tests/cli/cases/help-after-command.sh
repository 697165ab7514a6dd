# The same text, after any command, short or long.
ravmo-dedup --help >all.txt
for args in "text -h" "file --help" "split a b --help"; do
    ravmo-dedup $args | cmp - all.txt && echo "$args: same help"
done
