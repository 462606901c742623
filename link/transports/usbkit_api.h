/* The USB kit's function set as its library (VKUSBMGR2.DLL / VKUSBMGR.DLL, here libvkusbmgr2.so or
   libvkusbmgr.so) exports it: the types and entry points the kit channel uses. Plain C so that a stand-in
   library can be built from it.

   Integer widths are ours: every status, handle, pipe number, size and time-out is a uint32_t; a boolean
   result is an int (non-zero: true); the descriptor fields have their USB widths (uint16_t for IDs and
   the release number, uint8_t for interface numbers and alternate settings). Handles are numbers, never
   pointers: 0 means none. */
#ifndef HALBROOK_LINK_USBKIT_API_H
#define HALBROOK_LINK_USBKIT_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t WDU_STATUS;
typedef uint32_t WDU_DRIVER_HANDLE;
typedef uint32_t WDU_DEVICE_HANDLE;

/* The statuses the program relies on; any other non-zero value is a failure. */
#define WDU_STATUS_SUCCESS 0x00000000u
#define WDU_STATUS_DEVICE_NOT_FOUND 0x2000000Fu
#define WDU_STATUS_TIMEOUT_EXPIRED 0x20000015u

/* Bulk pipes of the kit devices. */
#define WDU_PIPE_BULK_OUT 0x02u
#define WDU_PIPE_BULK_IN 0x81u

typedef struct {
    uint8_t bInterfaceNumber;
    uint8_t bAlternateSetting;
} WDU_INTERFACE_DESCRIPTOR;

typedef struct {
    WDU_INTERFACE_DESCRIPTOR Descriptor;
} WDU_ALTERNATE_SETTING;

typedef struct {
    WDU_ALTERNATE_SETTING* pAlternateSettings; /* the first one; null when there is none */
    uint32_t dwNumAltSettings;
    WDU_ALTERNATE_SETTING* pActiveAltSetting; /* null when none is active */
} WDU_INTERFACE;

typedef struct {
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice; /* the device release number */
} WDU_DEVICE_DESCRIPTOR;

/* What the kit tells about a device at attach time. */
typedef struct {
    WDU_DEVICE_DESCRIPTOR Descriptor;
    WDU_INTERFACE* pActiveInterface; /* null when the device has no interface */
} WDU_DEVICE;

/* One match entry: zeros match every device. */
typedef struct {
    uint16_t wVendorId;
    uint16_t wProductId;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bInterfaceClass;
    uint8_t bInterfaceSubClass;
    uint8_t bInterfaceProtocol;
} WDU_MATCH_TABLE;

/* Called on the kit's own thread. The attach callback returns non-zero to keep the device for this
   registration. */
typedef int (*WDU_ATTACH_CALLBACK)(WDU_DEVICE_HANDLE device, WDU_DEVICE* info, void* user_data);
typedef void (*WDU_DETACH_CALLBACK)(WDU_DEVICE_HANDLE device, void* user_data);
typedef int (*WDU_POWER_CHANGE_CALLBACK)(WDU_DEVICE_HANDLE device, uint32_t power_state, void* user_data);

typedef struct {
    WDU_ATTACH_CALLBACK pfDeviceAttach;
    WDU_DETACH_CALLBACK pfDeviceDetach;
    WDU_POWER_CHANGE_CALLBACK pfPowerChange; /* may be null */
    void* pUserData;
} WDU_EVENT_TABLE;

/* The entry points the channel calls. The other 29 names of the set are bound but never called. */
typedef const char* (*Stat2Str_t)(uint32_t status);
/* Registers: options 1. Attach callbacks for the devices present come before it returns and after. */
typedef WDU_STATUS (*WDU_Init_t)(WDU_DRIVER_HANDLE* driver, WDU_MATCH_TABLE* match_table,
                                 uint32_t match_count, WDU_EVENT_TABLE* events, const char* license,
                                 uint32_t options);
/* Unregisters: no callback runs once it has returned. */
typedef void (*WDU_Uninit_t)(WDU_DRIVER_HANDLE driver);
typedef WDU_STATUS (*WDU_SetInterface_t)(WDU_DEVICE_HANDLE device, uint32_t interface_number,
                                         uint32_t alternate_setting);
typedef WDU_STATUS (*WDU_ResetPipe_t)(WDU_DEVICE_HANDLE device, uint32_t pipe);
/* read: non-zero for a read (IN pipe); options 0. */
typedef WDU_STATUS (*WDU_TransferBulk_t)(WDU_DEVICE_HANDLE device, uint32_t pipe, uint32_t read,
                                         uint32_t options, void* buffer, uint32_t size, uint32_t* transferred,
                                         uint32_t timeout_ms);

#ifdef __cplusplus
}
#endif

#endif
