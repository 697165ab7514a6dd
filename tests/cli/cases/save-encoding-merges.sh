# Lines the save encoding makes identical are one record, their counts added, and stderr says
# how many lines the conversion changed and where the first one is, even with -q.
printf 'x\x81\r\nx\x82\r\nx\x83\r\nok\r\n' >gbk.txt
ravmo-dedup file gbk.txt - --encoding GBK --counts | od -An -c
ravmo-dedup split gbk.txt - --encoding GBK --counts --split-dir pieces -q | od -An -c
# Saved in its own encoding, nothing changes.
ravmo-dedup file gbk.txt - --encoding GBK --save-encoding GBK --counts -q | od -An -c
