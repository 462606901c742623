/* The function set of the OSBDM/OSJTAG library (ZUZUVOVU1.DLL, libzuzuvovu1.so here), as the OSBDM
 * channel calls it. Our own declarations, written from what the channel passes and relies on; the
 * library's inside is not ours.
 *
 * Integer widths (ours): every status is a uint8_t, 0 for success; device indexes and modes are
 * uint8_t; memory types and widths are uint8_t; addresses, lengths, byte counts and speeds are
 * uint32_t. Every function uses the C calling convention. */
#ifndef HALBROOK_OSBDM_API_H
#define HALBROOK_OSBDM_API_H
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Memory types of the block functions. */
#define OSBDM_MEMORY_TARGET 0u       /* target memory */
#define OSBDM_MEMORY_CPU_REGISTER 1u /* the address is the register number: 0 D, 1 X, 2 Y, 3 SP, 4 PC */
#define OSBDM_MEMORY_BDM_SPACE 3u    /* BDM register space (0xFF00 ...) */

/* The reset mode the channel passes: into background debug mode. */
#define OSBDM_RESET_INTO_BACKGROUND 2u

/* Bound, never called. */
typedef uint16_t (*osbdm_DLL_VERSION_t)(void);
/* index: 0-based among the boards osbdm_init counted. */
typedef uint8_t (*osbdm_open_t)(uint8_t index);
typedef uint8_t (*osbdm_close_t)(void);
/* Not a status: the number of boards in debug mode. */
typedef uint8_t (*osbdm_init_t)(void);
typedef uint8_t (*osbdm_init_hardware_t)(void);
/* One special-feature command: length bytes of data go out, the reply comes back in their place and
 * length is set to its size; capacity is the size of the data buffer, which the reply never exceeds. */
typedef uint8_t (*osbdmAPI_exchange_special_feature_command_t)(uint8_t sub_command, uint32_t* length,
                                                               uint8_t* data, uint32_t capacity);
/* buffer: at least 10 bytes; bytes 2..9 receive hardware version, software version, build version,
 * target type, firmware type, build version revision, board ID, OSBDM ID. */
typedef uint8_t (*osbdm_get_version_t)(uint8_t* buffer);
/* Speeds in units of 0.5 kHz. */
typedef uint8_t (*osbdm_set_speed_t)(uint32_t half_khz);
typedef uint8_t (*osbdm_get_speed_t)(uint32_t* half_khz);
typedef uint8_t (*osbdm_target_reset_t)(uint8_t mode);
typedef uint8_t (*osbdm_target_halt_t)(void);
typedef uint8_t (*osbdm_target_go_t)(void);
/* Bound, never called. */
typedef uint8_t (*osbdm_target_step_t)(void);
typedef uint8_t (*osbdm_bootloader_open_device_t)(uint8_t index);
/* first .. last, inclusive. */
typedef uint8_t (*osbdm_bootloader_erase_flash_block_t)(uint32_t first, uint32_t last);
typedef uint8_t (*osbdm_bootloader_program_flash_block_t)(uint32_t address, uint32_t length,
                                                          const uint8_t* data);
typedef uint8_t (*osbdm_bootloader_verify_flash_block_t)(uint32_t address, uint32_t length,
                                                         const uint8_t* data);
/* width: 8 or 16 bits; count: bytes; 16-bit items travel low byte first. */
typedef uint8_t (*osbdm_write_block_t)(uint8_t type, uint8_t width, uint32_t address, const uint8_t* data,
                                       uint32_t count);
typedef uint8_t (*osbdm_read_block_t)(uint8_t type, uint8_t width, uint32_t address, uint8_t* data,
                                      uint32_t count);
/* Bound, never called. */
typedef uint8_t (*osbdm_write_fill_t)(uint8_t type, uint8_t width, uint32_t address, const uint8_t* value,
                                      uint32_t count);

#ifdef __cplusplus
}
#endif
#endif
