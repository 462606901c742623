; Demo program for the HCS12 demo target: counts on port B and returns from every interrupt.
        .sect .text
        .globl _start
_start:
        lds   #0x3f00
        movb  #0xff, 0x0003      ; DDRB: all outputs
        clra
loop:
        staa  0x0001             ; PORTB
        inca
        ldx   #0x4000
delay:
        dbne  x, delay
        bra   loop
irq:
        rti
message:
        .ascii "Halbrook demo image"
        .byte 0
table:
        .word 0x1234, 0x5678, 0x9abc, 0xdef0
        .sect .vectors
        .word irq, irq, irq, irq, irq, irq, irq, _start
