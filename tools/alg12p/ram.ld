/* The demo algorithms run from target RAM at 0x1000. */
MEMORY { ram (rwx) : ORIGIN = 0x1000, LENGTH = 0x3000 }
SECTIONS { .text 0x1000 : { *(.text) } > ram }
