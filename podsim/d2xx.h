/* The D2XX function set that the FTDI pod library exports, as this program's fake of it implements it.
 * Our own declarations, from what the FTDI channel calls. Every 32-bit quantity (DWORD, ULONG) is a
 * uint32_t, as in the Linux build of the library; handles are pointers. */
#ifndef PODSIM_D2XX_H
#define PODSIM_D2XX_H
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* FT_HANDLE;
typedef uint32_t FT_STATUS;

enum {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_OTHER_ERROR = 18
};

#define FT_OPEN_BY_SERIAL_NUMBER 1u
#define FT_OPEN_BY_DESCRIPTION 2u
#define FT_LIST_NUMBER_ONLY 0x80000000u
#define FT_LIST_BY_INDEX 0x40000000u
#define FT_PURGE_RX 1u
#define FT_PURGE_TX 2u

/* Longest serial number or description text written into a caller's buffer, NUL included. */
#define PODSIM_D2XX_TEXT_MAX 50

typedef FT_STATUS (*FT_Open_fn)(int device, FT_HANDLE* handle);
typedef FT_STATUS (*FT_OpenEx_fn)(void* arg, uint32_t flags, FT_HANDLE* handle);
typedef FT_STATUS (*FT_Close_fn)(FT_HANDLE handle);
typedef FT_STATUS (*FT_Read_fn)(FT_HANDLE handle, void* buffer, uint32_t to_read, uint32_t* read);
typedef FT_STATUS (*FT_Write_fn)(FT_HANDLE handle, void* buffer, uint32_t to_write, uint32_t* written);
typedef FT_STATUS (*FT_SetBaudRate_fn)(FT_HANDLE handle, uint32_t baud);
typedef FT_STATUS (*FT_SetDataCharacteristics_fn)(FT_HANDLE handle, uint8_t bits, uint8_t stop,
                                                  uint8_t parity);
typedef FT_STATUS (*FT_SetFlowControl_fn)(FT_HANDLE handle, uint16_t flow, uint8_t xon, uint8_t xoff);
typedef FT_STATUS (*FT_ResetDevice_fn)(FT_HANDLE handle);
typedef FT_STATUS (*FT_SetDtr_fn)(FT_HANDLE handle);
typedef FT_STATUS (*FT_ClrDtr_fn)(FT_HANDLE handle);
typedef FT_STATUS (*FT_SetRts_fn)(FT_HANDLE handle);
typedef FT_STATUS (*FT_ClrRts_fn)(FT_HANDLE handle);
typedef FT_STATUS (*FT_GetModemStatus_fn)(FT_HANDLE handle, uint32_t* status);
typedef FT_STATUS (*FT_SetChars_fn)(FT_HANDLE handle, uint8_t event, uint8_t event_on, uint8_t error,
                                    uint8_t error_on);
typedef FT_STATUS (*FT_Purge_fn)(FT_HANDLE handle, uint32_t mask);
typedef FT_STATUS (*FT_SetTimeouts_fn)(FT_HANDLE handle, uint32_t read_ms, uint32_t write_ms);
typedef FT_STATUS (*FT_GetQueueStatus_fn)(FT_HANDLE handle, uint32_t* rx_bytes);
/* FT_LIST_NUMBER_ONLY: arg1 is a uint32_t* for the count. FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER or
 * | FT_OPEN_BY_DESCRIPTION: arg1 is the device index cast to a pointer, arg2 a char buffer of at least
 * PODSIM_D2XX_TEXT_MAX bytes. */
typedef FT_STATUS (*FT_ListDevices_fn)(void* arg1, void* arg2, uint32_t flags);
typedef FT_STATUS (*FT_EE_UARead_fn)(FT_HANDLE handle, uint8_t* data, uint32_t size, uint32_t* read);
typedef FT_STATUS (*FT_EE_UAWrite_fn)(FT_HANDLE handle, uint8_t* data, uint32_t size);
typedef FT_STATUS (*FT_EE_Program_fn)(FT_HANDLE handle, void* program_data);
typedef FT_STATUS (*FT_EE_Read_fn)(FT_HANDLE handle, void* program_data);
typedef FT_STATUS (*FT_SetLatencyTimer_fn)(FT_HANDLE handle, uint8_t latency_ms);

#ifdef __cplusplus
}
#endif
#endif
