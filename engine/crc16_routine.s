; CRC-16 routine that the checksum commands download into target RAM for table-function algorithms.
; The engine keeps these 24 bytes in engine/prog_crc.cpp (kCrcCode); a test assembles this file and
; compares. Entry at the load address with X = first byte, Y = byte count (1..0xFFFF), D = start value;
; ends in background mode with D = the CRC. Per byte b of the CRC c:
;   c := ((c << 8) | b) xor table[c >> 8]
; The 256-entry table (16-bit, big-endian) follows at load address + 24; the one scratch byte lies right
; after the table, at load address + 0x218. Its address (here for load address 0) is patched by the host
; at every download. Nothing is pushed: the routine touches no RAM outside its own 540 bytes.
        .sect .text
        .globl _start
scratch = 0x0218
_start:
loop:   stab    scratch         ; keep the low byte of the CRC
        tab                     ; B := high byte
        clra
        lsld                    ; D := offset of the high byte's table entry
        addd    #table-next     ; ... from the address after the next instruction
        ldd     d,pc            ; D := table[high byte]
next:   eora    scratch         ; high byte := entry high xor old low byte
        eorb    1,x+            ; low byte := entry low xor the data byte
        dbne    y,loop
        bgnd
        .byte   0, 0, 0         ; the table starts at load address + 24
table:
