// libvkusbv1.so for real pods: the D2XX names the FTDI channel binds, each over the libftdi1-based
// function of the same name. Only these names leave the library.
#include "link/d2xx_ftdi/d2xx_ftdi.h"

#include <type_traits>

#define D2XX_EXPORT extern "C" __attribute__((visibility("default")))

using namespace d2xx_ftdi;

// Each wrapper forwards its arguments unchanged and returns the ft_ function's status as is. So
// every check, every null handling and every status value, 11 and 17 included, comes from the
// function in d2xx_ftdi. A change of behaviour belongs there, where in-process tests reach it.
D2XX_EXPORT FT_STATUS FT_Open(int device_number, FT_HANDLE* handle) {
    return ft_open(device_number, handle);
}
// flags choose how arg is to be read, and both reach ft_open_ex untouched.
D2XX_EXPORT FT_STATUS FT_OpenEx(void* arg, FT_DWORD flags, FT_HANDLE* handle) {
    return ft_open_ex(arg, flags, handle);
}
D2XX_EXPORT FT_STATUS FT_Close(FT_HANDLE handle) {
    return ft_close(handle);
}
// The waiting happens in ft_read, which looks for more bytes every READ_POLL_US (1000 µs) while
// its read time-out runs.
D2XX_EXPORT FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, FT_DWORD to_read, FT_DWORD* was_read) {
    return ft_read(handle, buffer, to_read, was_read);
}
D2XX_EXPORT FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, FT_DWORD to_write, FT_DWORD* was_written) {
    return ft_write(handle, buffer, to_write, was_written);
}
D2XX_EXPORT FT_STATUS FT_SetBaudRate(FT_HANDLE handle, FT_DWORD baud) {
    return ft_set_baud_rate(handle, baud);
}
D2XX_EXPORT FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, uint8_t word_length, uint8_t stop_bits,
                                                uint8_t parity) {
    return ft_set_data_characteristics(handle, word_length, stop_bits, parity);
}
D2XX_EXPORT FT_STATUS FT_SetFlowControl(FT_HANDLE handle, uint16_t flow, uint8_t xon, uint8_t xoff) {
    return ft_set_flow_control(handle, flow, xon, xoff);
}
D2XX_EXPORT FT_STATUS FT_ResetDevice(FT_HANDLE handle) {
    return ft_reset_device(handle);
}
D2XX_EXPORT FT_STATUS FT_SetDtr(FT_HANDLE handle) {
    return ft_set_dtr(handle);
}
D2XX_EXPORT FT_STATUS FT_ClrDtr(FT_HANDLE handle) {
    return ft_clr_dtr(handle);
}
D2XX_EXPORT FT_STATUS FT_SetRts(FT_HANDLE handle) {
    return ft_set_rts(handle);
}
D2XX_EXPORT FT_STATUS FT_ClrRts(FT_HANDLE handle) {
    return ft_clr_rts(handle);
}
D2XX_EXPORT FT_STATUS FT_GetModemStatus(FT_HANDLE handle, FT_DWORD* status) {
    return ft_get_modem_status(handle, status);
}
D2XX_EXPORT FT_STATUS FT_SetChars(FT_HANDLE handle, uint8_t event_char, uint8_t event_enabled,
                                  uint8_t error_char, uint8_t error_enabled) {
    return ft_set_chars(handle, event_char, event_enabled, error_char, error_enabled);
}
D2XX_EXPORT FT_STATUS FT_Purge(FT_HANDLE handle, FT_DWORD mask) {
    return ft_purge(handle, mask);
}
D2XX_EXPORT FT_STATUS FT_SetTimeouts(FT_HANDLE handle, FT_DWORD read_ms, FT_DWORD write_ms) {
    return ft_set_timeouts(handle, read_ms, write_ms);
}
// The reported count is at most RX_QUEUE_MAX (65536), the bytes already taken from the chip ahead
// of FT_Read.
D2XX_EXPORT FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, FT_DWORD* rx_bytes) {
    return ft_get_queue_status(handle, rx_bytes);
}
// arg1, arg2 and flags keep D2XX's untyped form. Each text handed out is at most LIST_TEXT_BUFFER
// (64) bytes with its NUL, so a caller's 64-byte buffer holds any of them.
D2XX_EXPORT FT_STATUS FT_ListDevices(void* arg1, void* arg2, FT_DWORD flags) {
    return ft_list_devices(arg1, arg2, flags);
}
// The user area read here is the one user_area finds in the EEPROM image: the words after the last
// string descriptor up to the checksum word.
D2XX_EXPORT FT_STATUS FT_EE_UARead(FT_HANDLE handle, uint8_t* buffer, FT_DWORD length, FT_DWORD* was_read) {
    return ft_ee_ua_read(handle, buffer, length, was_read);
}
D2XX_EXPORT FT_STATUS FT_EE_UAWrite(FT_HANDLE handle, uint8_t* buffer, FT_DWORD length) {
    return ft_ee_ua_write(handle, buffer, length);
}
// data stays void*, as in the D2XX signature, and its layout is left to ft_ee_program and
// ft_ee_read.
D2XX_EXPORT FT_STATUS FT_EE_Program(FT_HANDLE handle, void* data) {
    return ft_ee_program(handle, data);
}
D2XX_EXPORT FT_STATUS FT_EE_Read(FT_HANDLE handle, void* data) {
    return ft_ee_read(handle, data);
}
D2XX_EXPORT FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, uint8_t ms) {
    return ft_set_latency_timer(handle, ms);
}

// Each export has the type the channel binds it as.
static_assert(
    std::is_same_v<decltype(&FT_Open), FT_Open_t> && std::is_same_v<decltype(&FT_OpenEx), FT_OpenEx_t> &&
    std::is_same_v<decltype(&FT_Close), FT_Close_t> && std::is_same_v<decltype(&FT_Read), FT_Read_t> &&
    std::is_same_v<decltype(&FT_Write), FT_Write_t> &&
    std::is_same_v<decltype(&FT_SetBaudRate), FT_SetBaudRate_t> &&
    std::is_same_v<decltype(&FT_SetDataCharacteristics), FT_SetDataCharacteristics_t> &&
    std::is_same_v<decltype(&FT_SetFlowControl), FT_SetFlowControl_t> &&
    std::is_same_v<decltype(&FT_ResetDevice), FT_ResetDevice_t> &&
    std::is_same_v<decltype(&FT_SetDtr), FT_SetDtr_t> && std::is_same_v<decltype(&FT_ClrDtr), FT_ClrDtr_t> &&
    std::is_same_v<decltype(&FT_SetRts), FT_SetRts_t> && std::is_same_v<decltype(&FT_ClrRts), FT_ClrRts_t> &&
    std::is_same_v<decltype(&FT_GetModemStatus), FT_GetModemStatus_t> &&
    std::is_same_v<decltype(&FT_SetChars), FT_SetChars_t> &&
    std::is_same_v<decltype(&FT_Purge), FT_Purge_t> &&
    std::is_same_v<decltype(&FT_SetTimeouts), FT_SetTimeouts_t> &&
    std::is_same_v<decltype(&FT_GetQueueStatus), FT_GetQueueStatus_t> &&
    std::is_same_v<decltype(&FT_ListDevices), FT_ListDevices_t> &&
    std::is_same_v<decltype(&FT_EE_UARead), FT_EE_UARead_t> &&
    std::is_same_v<decltype(&FT_EE_UAWrite), FT_EE_UAWrite_t> &&
    std::is_same_v<decltype(&FT_EE_Program), FT_EE_Program_t> &&
    std::is_same_v<decltype(&FT_EE_Read), FT_EE_Read_t> &&
    std::is_same_v<decltype(&FT_SetLatencyTimer), FT_SetLatencyTimer_t>);
