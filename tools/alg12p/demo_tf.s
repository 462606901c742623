; Demo table-function algorithm for an HCS12 with 256 KB of paged flash: pages 0x30-0x3F, module at the
; linear addresses 0x0C0000-0x0FFFFF, page window 0x8000-0xBFFF selected by PPAGE (0x0030).
; The flash routines are markers that only the simulated target performs (00 'P' 'S' 'T' entry flags;
; flags bit 0: high address words on the stack). Everything the host runs as it stands is real CPU12
; code: table functions A and B, the timing function, page select and restore.
        .sect .text
        .globl _start
_start:
descriptor:
        .long 0x3F00            ; 0  stack top; the PARAM= values go above it
        .long 0x2000            ; 1  RAM buffer
        .long 0x1000            ; 2  its size
        .long 0x000C0000        ; 3  module start
        .long 0x00040000        ; 4  module size
        .long blank_bytes       ; 5
        .long blank_words       ; 6
        .long erase_bytes       ; 7
        .long erase_words       ; 8
        .long erase_module      ; 9
        .long program_bytes     ; 10
        .long program_words     ; 11
        .long table_a           ; 12
        .long table_b           ; 13
        .long timing            ; 14
        .long 0                 ; 15
        .long page_select       ; 16
        .long restore           ; 17
        .long user_xu           ; user command slot 19
        .long 0, 0, 0, 0, 0     ; slots 20-24

blank_bytes:    .byte 0x00, 0x50, 0x53, 0x54, 5, 1
blank_words:    .byte 0x00, 0x50, 0x53, 0x54, 6, 1
erase_bytes:    .byte 0x00, 0x50, 0x53, 0x54, 7, 1
erase_words:    .byte 0x00, 0x50, 0x53, 0x54, 8, 1
erase_module:   .byte 0x00, 0x50, 0x53, 0x54, 9, 1
program_bytes:  .byte 0x00, 0x50, 0x53, 0x54, 10, 1
program_words:  .byte 0x00, 0x50, 0x53, 0x54, 11, 1
user_xu:        .byte 0x00, 0x50, 0x53, 0x54, 19, 1

; Table functions A and B, restore: nothing to switch on this device.
table_a:
table_b:
restore:
        clra
        clrb
        bgnd

; Timing: X points at the words the host scales by its timing multiplier.
timing:
        ldx     #timing_words
        clra
        clrb
        bgnd
timing_words:
        .word   0x0010

; Page select: the linear address is (word at SP-2) * 65536 + Y; PPAGE := address / 0x4000.
page_select:
        tfr     y,d
        lsra
        lsra
        lsra
        lsra
        lsra
        lsra
        staa    page_low
        ldd     -2,sp
        aslb
        aslb
        orab    page_low
        stab    0x0030
        clra
        clrb
        bgnd
page_low:
        .byte   0
