/* The D2XX function set as the pods' USB library exports it: the types, constants and entry points
   that the FTDI channel binds by name. Plain C so that a stand-in library can be built from it. */
#ifndef HALBROOK_LINK_D2XX_H
#define HALBROOK_LINK_D2XX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* FT_HANDLE;
typedef uint32_t FT_STATUS;
typedef uint32_t FT_DWORD;

enum {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    /* The program's own value: the library or the entry is not there. */
    FT_NOT_LOADED = 7
};

#define FT_OPEN_BY_SERIAL_NUMBER 1u
#define FT_OPEN_BY_DESCRIPTION 2u
#define FT_LIST_NUMBER_ONLY 0x80000000u
#define FT_LIST_BY_INDEX 0x40000000u
#define FT_PURGE_RX 1u
#define FT_PURGE_TX 2u

/* Entry points, in the order the channel binds them. */
typedef FT_STATUS (*FT_Open_t)(int device_number, FT_HANDLE* handle);
typedef FT_STATUS (*FT_OpenEx_t)(void* arg, FT_DWORD flags, FT_HANDLE* handle);
typedef FT_STATUS (*FT_Close_t)(FT_HANDLE handle);
typedef FT_STATUS (*FT_Read_t)(FT_HANDLE handle, void* buffer, FT_DWORD to_read, FT_DWORD* was_read);
typedef FT_STATUS (*FT_Write_t)(FT_HANDLE handle, void* buffer, FT_DWORD to_write, FT_DWORD* was_written);
typedef FT_STATUS (*FT_SetBaudRate_t)(FT_HANDLE handle, FT_DWORD baud);
typedef FT_STATUS (*FT_SetDataCharacteristics_t)(FT_HANDLE handle, uint8_t word_length, uint8_t stop_bits,
                                                 uint8_t parity);
typedef FT_STATUS (*FT_SetFlowControl_t)(FT_HANDLE handle, uint16_t flow, uint8_t xon, uint8_t xoff);
typedef FT_STATUS (*FT_ResetDevice_t)(FT_HANDLE handle);
typedef FT_STATUS (*FT_SetDtr_t)(FT_HANDLE handle);
typedef FT_STATUS (*FT_ClrDtr_t)(FT_HANDLE handle);
typedef FT_STATUS (*FT_SetRts_t)(FT_HANDLE handle);
typedef FT_STATUS (*FT_ClrRts_t)(FT_HANDLE handle);
typedef FT_STATUS (*FT_GetModemStatus_t)(FT_HANDLE handle, FT_DWORD* status);
typedef FT_STATUS (*FT_SetChars_t)(FT_HANDLE handle, uint8_t event_char, uint8_t event_enabled,
                                   uint8_t error_char, uint8_t error_enabled);
typedef FT_STATUS (*FT_Purge_t)(FT_HANDLE handle, FT_DWORD mask);
typedef FT_STATUS (*FT_SetTimeouts_t)(FT_HANDLE handle, FT_DWORD read_ms, FT_DWORD write_ms);
typedef FT_STATUS (*FT_GetQueueStatus_t)(FT_HANDLE handle, FT_DWORD* rx_bytes);
/* FT_LIST_NUMBER_ONLY: arg1 points to a FT_DWORD count. FT_LIST_BY_INDEX | FT_OPEN_BY_...: arg1 is the
   index itself (cast to a pointer), arg2 a text buffer of at least 64 bytes. */
typedef FT_STATUS (*FT_ListDevices_t)(void* arg1, void* arg2, FT_DWORD flags);
typedef FT_STATUS (*FT_EE_UARead_t)(FT_HANDLE handle, uint8_t* buffer, FT_DWORD length, FT_DWORD* was_read);
typedef FT_STATUS (*FT_EE_UAWrite_t)(FT_HANDLE handle, uint8_t* buffer, FT_DWORD length);
typedef FT_STATUS (*FT_EE_Program_t)(FT_HANDLE handle, void* data);
typedef FT_STATUS (*FT_EE_Read_t)(FT_HANDLE handle, void* data);
typedef FT_STATUS (*FT_SetLatencyTimer_t)(FT_HANDLE handle, uint8_t ms);

#ifdef __cplusplus
}
#endif

#endif
