; Demo running algorithm for an HCS12 with 256 KB of paged flash (module at the linear addresses
; 0x0C0000-0x0FFFFF), served through two mailbox slots. The entry point is a marker that only the
; simulated target runs (00 'P' 'S' 'M' header address, then the capability list).
        .sect .text
        .globl _start
_start:
header:
        .word 0x0001, 0x0000
        .long 0x000C0000        ; module start
        .long 0x00040000        ; module size
        .long entry             ; entry point
        .long 0x1100            ; slot 1
        .long 0x0400            ; buffer size
        .long 0x1580            ; slot 2
        .long 0x0400            ; its size
entry:
        .byte 0x00, 0x50, 0x53, 0x4D
        .word header
        .byte 10                ; capability count
        .byte 2, 3, 5, 6, 9, 10, 14, 16, 50, 19
