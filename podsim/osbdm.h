/* The function set of the OSBDM/OSJTAG library as this program's fake of it implements it: the 20
 * exports, our own declarations from what the OSBDM channel calls. Every status is a byte, 0 for
 * success; indexes and modes are bytes; addresses, lengths, counts and speeds are uint32_t. */
#ifndef PODSIM_OSBDM_H
#define PODSIM_OSBDM_H
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses of the fake. */
enum {
    PODSIM_OSBDM_OK = 0,
    PODSIM_OSBDM_FAILED = 1,       /* no board, not open, bad parameter, board gone */
    PODSIM_OSBDM_UNKNOWN = 2,      /* special-feature sub-command the board does not know */
    PODSIM_OSBDM_NO_ROOM = 3,      /* the reply is larger than the caller's buffer */
    PODSIM_OSBDM_VERIFY_FAILED = 4 /* bootloader verify: the bytes differ */
};

/* Memory types of the block functions. */
#define PODSIM_OSBDM_MEMORY 0u       /* target memory */
#define PODSIM_OSBDM_CPU_REGISTER 1u /* address: register number 0 D, 1 X, 2 Y, 3 SP, 4 PC */
#define PODSIM_OSBDM_BDM_SPACE 3u    /* BDM registers (0xFF00..) */

typedef uint16_t (*osbdm_DLL_VERSION_fn)(void);
/* index: 0-based among the boards in debug mode. */
typedef uint8_t (*osbdm_open_fn)(uint8_t index);
typedef uint8_t (*osbdm_close_fn)(void);
/* Answers the number of boards in debug mode (not a status). */
typedef uint8_t (*osbdm_init_fn)(void);
typedef uint8_t (*osbdm_init_hardware_fn)(void);
/* data: length bytes out; the reply (at most capacity bytes) back in its place, length set to it. */
typedef uint8_t (*osbdmAPI_exchange_special_feature_command_fn)(uint8_t sub_command, uint32_t* length,
                                                                uint8_t* data, uint32_t capacity);
/* buffer: at least 10 bytes; bytes 2..9 receive the eight version bytes. */
typedef uint8_t (*osbdm_get_version_fn)(uint8_t* buffer);
/* Speeds in units of 0.5 kHz. */
typedef uint8_t (*osbdm_set_speed_fn)(uint32_t half_khz);
typedef uint8_t (*osbdm_get_speed_fn)(uint32_t* half_khz);
/* mode 2: into background debug mode; otherwise the target runs. */
typedef uint8_t (*osbdm_target_reset_fn)(uint8_t mode);
typedef uint8_t (*osbdm_target_halt_fn)(void);
typedef uint8_t (*osbdm_target_go_fn)(void);
typedef uint8_t (*osbdm_target_step_fn)(void);
typedef uint8_t (*osbdm_bootloader_open_device_fn)(uint8_t index);
/* first .. last inclusive. */
typedef uint8_t (*osbdm_bootloader_erase_flash_block_fn)(uint32_t first, uint32_t last);
typedef uint8_t (*osbdm_bootloader_program_flash_block_fn)(uint32_t address, uint32_t length,
                                                           const uint8_t* data);
typedef uint8_t (*osbdm_bootloader_verify_flash_block_fn)(uint32_t address, uint32_t length,
                                                          const uint8_t* data);
/* width: 8 or 16 bits; count: bytes. 16-bit items travel low byte first. */
typedef uint8_t (*osbdm_write_block_fn)(uint8_t type, uint8_t width, uint32_t address, const uint8_t* data,
                                        uint32_t count);
typedef uint8_t (*osbdm_read_block_fn)(uint8_t type, uint8_t width, uint32_t address, uint8_t* data,
                                       uint32_t count);
typedef uint8_t (*osbdm_write_fill_fn)(uint8_t type, uint8_t width, uint32_t address, const uint8_t* value,
                                       uint32_t count);

#ifdef __cplusplus
}
#endif
#endif
