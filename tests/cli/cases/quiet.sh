# --quiet leaves stderr to errors.
printf 'a\nb\na\n' >in.txt
ravmo-dedup text -q in.txt -o -
ravmo-dedup file --quiet in.txt out.txt --separator '\n' && cat out.txt
ravmo-dedup file -q missing.txt out.txt
