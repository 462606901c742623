#!/bin/sh
# Regenerates the demo algorithm files: make_demo_algorithms.sh OUTDIR ALG12P
#   e.g. tools/alg12p/make_demo_algorithms.sh data build/tools/alg12p/alg12p
set -eu
out=$1
gen=$2
src=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for name in demo_tf:DEMO_TF demo_mb:DEMO_MB; do
    s=${name%%:*}
    f=${name#*:}
    m68hc11-as -m68hcs12 -o "$work/$s.o" "$src/$s.s"
    m68hc11-ld -m m68hc12elf -T "$src/ram.ld" -e 0x1000 -o "$work/$s.elf" "$work/$s.o"
    m68hc11-objcopy -O srec --srec-len 16 "$work/$s.elf" "$work/$s.s19"
    "$gen" build "$src/$s.txt" "$work/$s.s19" "$out/$f.12P"
done
