/* The USB kit's function set as this program's fake of it implements it: our own declarations, from
 * what the kit channel calls. Statuses, handles, pipes, sizes and time-outs are uint32_t; boolean results
 * are int; descriptor fields have their USB widths. */
#ifndef PODSIM_KIT_H
#define PODSIM_KIT_H
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PODSIM_KIT_SUCCESS 0x00000000u
#define PODSIM_KIT_NOT_FOUND 0x2000000Fu
#define PODSIM_KIT_TIMEOUT 0x20000015u
#define PODSIM_KIT_INVALID 0x20000002u
#define PODSIM_KIT_NOT_LOADED 0x20000001u

typedef struct {
    uint8_t number;
    uint8_t alternate;
} podsim_kit_iface_desc;
typedef struct {
    podsim_kit_iface_desc desc;
} podsim_kit_alt;
typedef struct {
    podsim_kit_alt* alts;
    uint32_t alt_count;
    podsim_kit_alt* active_alt;
} podsim_kit_iface;
typedef struct {
    uint16_t vendor;
    uint16_t product;
    uint16_t release;
} podsim_kit_dev_desc;
typedef struct {
    podsim_kit_dev_desc desc;
    podsim_kit_iface* active_iface;
} podsim_kit_device;
typedef struct {
    uint16_t vendor, product;
    uint8_t dev_class, dev_subclass, if_class, if_subclass, if_protocol;
} podsim_kit_match;
typedef int (*podsim_kit_attach_fn)(uint32_t device, podsim_kit_device* info, void* user);
typedef void (*podsim_kit_detach_fn)(uint32_t device, void* user);
typedef int (*podsim_kit_power_fn)(uint32_t device, uint32_t state, void* user);
typedef struct {
    podsim_kit_attach_fn attach;
    podsim_kit_detach_fn detach;
    podsim_kit_power_fn power;
    void* user;
} podsim_kit_events;

typedef const char* (*podsim_Stat2Str_fn)(uint32_t status);
typedef uint32_t (*podsim_WDU_Init_fn)(uint32_t* driver, podsim_kit_match* match, uint32_t match_count,
                                       podsim_kit_events* events, const char* license, uint32_t options);
typedef void (*podsim_WDU_Uninit_fn)(uint32_t driver);
typedef uint32_t (*podsim_WDU_SetInterface_fn)(uint32_t device, uint32_t number, uint32_t alternate);
typedef uint32_t (*podsim_WDU_ResetPipe_fn)(uint32_t device, uint32_t pipe);
typedef uint32_t (*podsim_WDU_TransferBulk_fn)(uint32_t device, uint32_t pipe, uint32_t read,
                                               uint32_t options, void* buffer, uint32_t size,
                                               uint32_t* transferred, uint32_t timeout_ms);
/* The other entry points of the set: never called by the channel, present so that it binds. */
typedef uint32_t (*podsim_kit_other_fn)(void);

#ifdef __cplusplus
}
#endif

#endif
