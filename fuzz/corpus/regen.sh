#!/bin/sh
# Rebuilds the seed corpus of the reader fuzz targets (needs binutils-m68hc1x and a built ieee695gen).
# Run from the repository root: sh fuzz/corpus/regen.sh [path/to/ieee695gen]
set -e
gen=${1:-build/bin/ieee695gen}
src=tests/objfiles2/fixtures
out=fuzz/corpus
tmp=$(mktemp -d)
for v in 2 4; do
    m68hc11-as -m68hcs12 --gdwarf-$v --debug-prefix-map "$(pwd)/$src"=. -o $tmp/p$v.o $src/prog.s
    # -N: no page alignment, so the seeds stay small.
    m68hc11-ld -N -m m68hc12elfb -T $src/hcs12.ld --defsym 'data_load=LOADADDR(.data)' -o $out/elf/prog_dwarf$v.elf $tmp/p$v.o
done
m68hc11-as -m68hcs12 -o $tmp/dies.o $src/dies.s
m68hc11-ld -N -m m68hc12elfb -T $src/hcs12.ld --defsym data_load=0 -o $out/elf/dies.elf $tmp/dies.o
m68hc11-objcopy -O srec $out/elf/prog_dwarf2.elf $out/srec/prog.s19
m68hc11-objcopy -O ihex $out/elf/prog_dwarf2.elf $out/ihex/prog.hex
"$gen" -m seed -g 4000 -o $out/ieee695/two.695 4000:CF3F00CE4272 1000:1122334455
"$gen" -m - -o $out/ieee695/repeat.695 C000:FF*40 C028:0102030405060708090A
rm -rf $tmp
