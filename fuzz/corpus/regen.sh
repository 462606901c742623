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
# Debug seeds: the debug test fixtures (IEEE-695 debug records, the MAP text after its header, ImageCraft).
mkdir -p $out/ieee695debug $out/map $out/imagecraft
"$gen" -x tests/debuginfo/fixtures/prog695.dbg -o $out/ieee695debug/prog.695 C000:CF3F0086557A080072100020FB
python3 - tests/debuginfo/fixtures/prog.map.txt $out/map/prog.bin <<'PY'
import re, sys
text = re.sub(r"#[^\n]*", "", open(sys.argv[1]).read())
out = bytearray()
for m in re.finditer(r'"([^"]*)"|([0-9A-Fa-f]{2})', text):
    out += m.group(1).encode() if m.group(1) is not None else bytes([int(m.group(2), 16)])
open(sys.argv[2], "wb").write(bytes(out[26:]))
PY
cp tests/debuginfo/fixtures/prog.dbg $out/imagecraft/prog.dbg
# DWARF seeds: abbreviation length, string length, .debug_abbrev, .debug_str, .debug_info.
mkdir -p $out/dwarf
for e in $out/elf/dies.elf $out/elf/prog_dwarf2.elf $out/elf/prog_dwarf4.elf; do
    python3 - $e $out/dwarf/$(basename $e .elf).bin <<'PY'
import struct, sys
f = open(sys.argv[1], "rb").read()
shoff, = struct.unpack(">I", f[32:36])
shentsize, shnum, shstrndx = struct.unpack(">HHH", f[46:52])
secs = [struct.unpack(">10I", f[shoff + i * shentsize:shoff + i * shentsize + 40]) for i in range(shnum)]
names = secs[shstrndx][4]
def name(sh): return f[names + sh[0]:f.index(b"\0", names + sh[0])].decode()
body = {name(sh): f[sh[4]:sh[4] + sh[5]] for sh in secs}
a, s, i = body[".debug_abbrev"], body[".debug_str"], body[".debug_info"]
assert len(a) < 256 and len(s) < 256
open(sys.argv[2], "wb").write(bytes([len(a), len(s)]) + a + s + i)
PY
done
# DWARF debug-load seeds: the walker and type fixtures (built by the tests in build/tests/dwarf/fixtures),
# as abbreviation, string and location lengths (2 bytes each), the three sections, then .debug_info.
mkdir -p $out/dwarf_die
for e in walker_scopes_dwarf2_O0 walker_scopes_dwarf4_O1 types_rich_dwarf2_O0 types_rich_dwarf3_O1 types_cycles walker_locform; do
    python3 - build/tests/dwarf/fixtures/$e.elf $out/dwarf_die/$e.bin <<'PY'
import struct, sys
f = open(sys.argv[1], "rb").read()
shoff, = struct.unpack(">I", f[32:36])
shentsize, shnum, shstrndx = struct.unpack(">HHH", f[46:52])
secs = [struct.unpack(">10I", f[shoff + i * shentsize:shoff + i * shentsize + 40]) for i in range(shnum)]
names = secs[shstrndx][4]
def name(sh): return f[names + sh[0]:f.index(b"\0", names + sh[0])].decode()
body = {name(sh): f[sh[4]:sh[4] + sh[5]] for sh in secs}
a, s, l, i = (body.get(n, b"") for n in (".debug_abbrev", ".debug_str", ".debug_loc", ".debug_info"))
open(sys.argv[2], "wb").write(struct.pack(">HHH", len(a), len(s), len(l)) + a + s + l + i)
PY
done
# Whole-ELF debug seeds (needs clang-14, ld.lld and gcc-12-powerpc-linux-gnu): the two-unit program of
# the DWARF tests from clang and GCC, DWARF 2 to 4 at -O2 with -ffunction-sections, and at -O0 (locals
# on the frame); -N keeps the files small.
mkdir -p $out/elf_debug
for cc in clang gcc; do
    for opt in "O2 2" "O2 3" "O2 4" "O0 4"; do
        set -- $opt
        for u in a b; do
            flags="-ffreestanding -fno-asynchronous-unwind-tables -$1 -ffunction-sections -gdwarf-$2"
            flags="$flags -fdebug-prefix-map=$(pwd)=. -c tests/dwarf/fixtures/two_units_$u.c -o $tmp/$u.o"
            if [ $cc = clang ]; then
                clang-14 --target=powerpc-unknown-elf $flags
            else
                powerpc-linux-gnu-gcc-12 $flags
            fi
        done
        ld.lld -N -e main -o $out/elf_debug/${cc}_$1_dwarf$2.elf $tmp/a.o $tmp/b.o
    done
done
# ELF seed past the load cap: 520 loadable segments that all read the same 32 KiB (16.25 MiB in all).
python3 - $out/elf/shared-segments.elf <<'PY'
import struct, sys
n, size = 520, 0x8000
data_off = 52 + 32 * n
f = b"\x7fELF" + bytes([1, 2, 1]) + bytes(9)
f += struct.pack(">HHIIIIIHHHHHH", 2, 0x35, 1, 0x4000, 52, 0, 0, 52, 32, n, 40, 0, 0)
for i in range(n):
    f += struct.pack(">8I", 1, data_off, 0x4000 + i * size, 0x4000 + i * size, size, size, 5, 1)
f += bytes((i * 7) & 0xFF for i in range(size))
open(sys.argv[1], "wb").write(f)
PY
rm -rf $tmp
# Text-input seeds: the shipped desktop, definition and algorithm files, the demo script, and large
# inputs made from them.
cp build/bin/*.DSK build/bin/*.DEF $out/ini/
cp build/bin/DEMO_*.12P $out/algfile/
cp data/demo.cfg $out/script/
python3 - <<'PY'
c = "fuzz/corpus"
with open(f"{c}/ini/large.dsk", "w") as f:
    for i in range(2000):
        f.write(f"[MEMORY{i}]\nMEMORY{i}_LEFT={i}\nMEMORY{i}_WIDTH=$1{i:X}\nmemory{i}_state=0x{i:x}\n")
alg = open(f"{c}/algfile/DEMO_MB.12P", "rb").read().replace(b"\x1a", b"")
with open(f"{c}/algfile/large.12P", "wb") as f:
    while f.tell() < 60000:
        f.write(alg)
scr = open(f"{c}/script/demo.cfg").read()
with open(f"{c}/script/large.cfg", "w") as f:
    while f.tell() < 60000:
        f.write(scr)
with open(f"{c}/number/large.txt", "w") as f:
    for i in range(4000):
        f.write(f"${i:X}\n{i}T\n-%{i:b}\n")
PY
# Seeds of the load errors: an S5 count one too high, a data line whose type digit was hit, overlapping
# Intel HEX records with different bytes, an IEEE-695 load record of count 0.
printf 'S00600004844521B\nS107100001020304DE\nS5030002FA\nS9030000FC\n' > $out/srec/count_mismatch.s19
printf 'S00600004844521B\nX107100001020304E1\nS9030000FC\n' > $out/srec/damaged_type.s19
printf ':0400100001020304E2\n:0200100001FFEE\n:00000001FF\n' > $out/ihex/conflicting_overlap.hex
python3 -c "import sys; d = bytearray(open(sys.argv[1], 'rb').read()); d[d.rfind(0xED) + 1] = 0; open(sys.argv[2], 'wb').write(d)" $out/ieee695/two.695 $out/ieee695/count0.695
# Seeds of the DWARF line and frame targets, from the DWARF test fixtures (a built tree): line:
# address size, one unit at offset 0, .debug_line; frame: address size, target address, .debug_frame.
mkdir -p $out/dwarf_line $out/dwarf_frame
python3 - build/tests/dwarf $out <<'PY'
import struct, sys
fx, out = sys.argv[1], sys.argv[2]
def sections(path):
    f = open(path, "rb").read()
    shoff, = struct.unpack(">I", f[32:36])
    shentsize, shnum, shstrndx = struct.unpack(">HHH", f[46:52])
    secs = [struct.unpack(">10I", f[shoff + i * shentsize:shoff + i * shentsize + 40]) for i in range(shnum)]
    names = secs[shstrndx][4]
    name = lambda sh: f[names + sh[0]:f.index(b"\0", names + sh[0])].decode()
    return {name(sh): f[sh[4]:sh[4] + sh[5]] for sh in secs}
for elf, size in (("hc12_lines", 2), ("lines2", 4), ("lines4", 4)):
    open(f"{out}/dwarf_line/{elf}.bin", "wb").write(bytes([size, 1, 0, 0]) + sections(f"{fx}/{elf}.elf")[".debug_line"])
for v in (2, 4):
    frame = sections(f"{fx}/locations{v}.elf")[".debug_frame"]
    open(f"{out}/dwarf_frame/locations{v}.bin", "wb").write(bytes([4]) + struct.pack(">Q", 0x10010150) + frame)
PY
