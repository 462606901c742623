#!/usr/bin/env bash
# Regenerates data/demo.s19, the demo image: the demo program (data/demo.asm) at 0xC000 with its
# vectors, and a 2 KiB block of counting bytes at 0xE000, all in the fixed flash page 0x3F.
# Needs binutils-m68hc1x and srecord. The image is kept in the repository; run this after changing it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Module addresses of the demo algorithm: the linear flash address (page * 0x4000 + offset), so CPU
# address 0xC000 of page 0x3F is 0xFC000.
offset=${DEMO_OFFSET:-0xF0000}
m68hc11-as -m68hcs12 -o "$work/demo.o" "$here/demo.asm"
m68hc11-ld -m m68hc12elf -Ttext 0xc000 --section-start .vectors=0xfff0 -e _start -o "$work/demo.elf" "$work/demo.o"
m68hc11-objcopy -O srec "$work/demo.elf" "$work/code.s19"
srec_cat -generate 0xE000 0xE800 -repeat-data 0x00 0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08 0x09 0x0A 0x0B \
    0x0C 0x0D 0x0E 0x0F 0x10 -execution-start-address 0 -output "$work/table.s19"
srec_cat "$work/code.s19" -offset "$offset" "$work/table.s19" -offset "$offset" \
    -header "Halbrook demo" -execution-start-address 0 \
    -output "$here/demo.s19" -Motorola -address-length=3 -obs=32
