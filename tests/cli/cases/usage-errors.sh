# Every usage error exits with 2, says what is wrong on the first line of stderr, then shows the
# usage, and creates nothing.
printf 'a\r\n' >in.txt
try() {
    ravmo-dedup "$@" >out.txt 2>err.txt
    local status=$?
    echo "$status $(head -n 1 err.txt)"
    grep -q '^Usage:$' err.txt || echo "  no usage shown"
    [ -s out.txt ] && echo "  something on stdout"
}
try sort
try -q file in.txt result.txt
try --bogus
try text --bogus
try text -x
try text --order
try text -o
try text --order random
try text a.txt b.txt
try text --encoding GBK
try text --c
try file in.txt
try file in.txt result.txt extra
try file in.txt result.txt --order random
try file in.txt result.txt --only twice
try file in.txt result.txt --exclude
try text --only once
try text --exclude in.txt
try file in.txt result.txt --encoding latin1
try file in.txt result.txt --save-encoding
try file in.txt result.txt --split-dir pieces
try file in.txt result.txt --counts=yes
try split in.txt result.txt --memory-budget 12X
try split in.txt result.txt --memory-budget M
try split in.txt result.txt --memory-budget 4
try split in.txt result.txt --split-dir ''
ls
