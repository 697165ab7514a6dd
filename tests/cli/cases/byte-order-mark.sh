# A byte-order mark opening the source is the file's signature: the first line meets its copy
# in both engines, and the result carries no mark.
printf '\xef\xbb\xbfhello\r\nhello\r\n' > marked.txt
ravmo-dedup file marked.txt file.txt
ravmo-dedup split marked.txt split.txt --split-dir pieces
od -An -c file.txt
od -An -c split.txt
