/* A stand-in for the Lattice programming library, made here for the tests. It reads a small program
   from its data bytes (pld_get_byte) and calls the callbacks as that program says:
     'W' n_lo n_hi v   n port writes of the value v
     'C' n_lo n_hi     one clock-pulse call with the count n
     'D' ms_lo ms_hi   one delay call
     'R' e             one port read; a result other than e ends with code 1
     'X' r             ends with the result code r
   The end of the data ends with 0; an unknown byte ends with 3. */
#include <stdint.h>

typedef uint8_t (*read_fn)(void);
typedef void (*write_fn)(uint32_t, uint32_t);
typedef void (*delay_fn)(uint16_t);
typedef void (*clock_fn)(uint16_t);
typedef uint16_t (*byte_fn)(void);

static int next16(byte_fn get, uint16_t* out) {
    uint16_t lo = get(), hi = get();
    if (lo > 255 || hi > 255) return 0;
    *out = (uint16_t)(lo | (hi << 8));
    return 1;
}

__attribute__((visibility("default"))) uint16_t
#ifdef FAKE_LATTICE_NO_EXPORT
lattice_prog_main_missing
#else
lattice_prog_main
#endif
    (read_fn read_port, write_fn write_port, delay_fn delay, clock_fn clock_pulses, byte_fn get_byte) {
    for (;;) {
        uint16_t op = get_byte(), n = 0, v = 0;
        switch (op) {
        case 256:
            return 0;
        case 'W':
            if (!next16(get_byte, &n) || (v = get_byte()) > 255) return 4;
            while (n--)
                write_port(0xDEADBEEF, 0xFFFFFF00u | v);
            break;
        case 'C':
            if (!next16(get_byte, &n)) return 4;
            clock_pulses(n);
            break;
        case 'D':
            if (!next16(get_byte, &n)) return 4;
            delay(n);
            break;
        case 'R':
            if ((v = get_byte()) > 255) return 4;
            if (read_port() != v) return 1;
            break;
        case 'X':
            return get_byte();
        default:
            return 3;
        }
    }
}
