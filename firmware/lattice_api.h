/* The C interface between the program and the Lattice logic-device programming library. The library
   (liblatticeprogdll.so in the program folder) exports one function; it programs the device through
   the five callbacks while that function runs, on the calling thread. Nothing here throws. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t (*pld_read_port_fn)(void);
typedef void (*pld_write_port_fn)(uint32_t unused, uint32_t value);
typedef void (*pld_delay_fn)(uint16_t milliseconds);
typedef void (*pld_clock_pulses_fn)(uint16_t count);
typedef uint16_t (*pld_get_byte_fn)(void); /* 0..255, 256 when there is no more data */

/* Result: 0 success, 1 verification failure, 2 file not found, 3 wrong file type, 4 file error. */
typedef uint16_t (*lattice_prog_main_fn)(pld_read_port_fn, pld_write_port_fn, pld_delay_fn,
                                         pld_clock_pulses_fn, pld_get_byte_fn);

#define LATTICE_PROG_MAIN_EXPORT "lattice_prog_main"

#ifdef __cplusplus
}
#endif
