# text: '-' for INPUT and for -o, and the input order with counts.
printf 'b\na\r\nb\n  \n' | ravmo-dedup text - -o - --order input --counts
