// The D2XX function set over libftdi1: what the FTDI channel binds from libvkusbv1.so, for real
// FTDI-based pods. Built into that library by export/vkusbv1.cpp; the functions here carry the
// behaviour so that tests call them in-process with a fake device behind the libftdi1 call table.
#pragma once
#include "link/transports/d2xx.h"

#include <cstdint>
#include <string>
#include <vector>

namespace d2xx_ftdi {

// Status values of this library beyond the header's. Never 7: the channel keeps that for a library
// that is not loaded.
inline constexpr FT_STATUS STATUS_EEPROM_READ_FAILED = 11;
inline constexpr FT_STATUS STATUS_NOT_SUPPORTED = 17;

// Texts handed out by FT_ListDevices: at most this many bytes, the closing NUL included.
inline constexpr std::size_t LIST_TEXT_BUFFER = 64;
// Bytes taken from the chip ahead of FT_Read at most (the queue FT_GetQueueStatus reports).
inline constexpr std::size_t RX_QUEUE_MAX = 65536;
// FT_Read looks for more bytes this often while its time-out runs.
inline constexpr std::uint64_t READ_POLL_US = 1000;

struct UsbId {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    bool operator==(const UsbId&) const = default;
};

// The per-user store key whose values ("VVVV:PPPP", hexadecimal) add vendor and product IDs to the
// built-in ones; value names are free.
inline constexpr const char* REG_FTDI_IDS = "Software\\Velkor Labs\\USB-FTDI IDs";
// FTDI's own IDs of the chips such pods are built on (FT245/FT232, FT2232, FT232H, FT-X).
const std::vector<UsbId>& builtin_usb_ids();
// "0403:6001" (also "0x0403:0x6001"); false for anything else.
bool parse_usb_id(const std::string& text, UsbId& out);
// The built-in IDs, then the store's, each once.
std::vector<UsbId> usb_ids();

// Where the D2XX user area lies in an EEPROM image of `size` bytes: the words after the last string
// descriptor up to the checksum word. False when a descriptor points outside the image.
struct UserArea {
    int start = 0;
    int length = 0;
};
bool user_area(const std::uint8_t* eeprom, int size, UserArea& out);

// Closes every open device and forgets the last listing (library unload, tests).
void reset_library();

FT_STATUS ft_open(int device_number, FT_HANDLE* handle);
FT_STATUS ft_open_ex(void* arg, FT_DWORD flags, FT_HANDLE* handle);
FT_STATUS ft_close(FT_HANDLE handle);
FT_STATUS ft_read(FT_HANDLE handle, void* buffer, FT_DWORD to_read, FT_DWORD* was_read);
FT_STATUS ft_write(FT_HANDLE handle, void* buffer, FT_DWORD to_write, FT_DWORD* was_written);
FT_STATUS ft_set_baud_rate(FT_HANDLE handle, FT_DWORD baud);
FT_STATUS ft_set_data_characteristics(FT_HANDLE handle, std::uint8_t word_length, std::uint8_t stop_bits,
                                      std::uint8_t parity);
FT_STATUS ft_set_flow_control(FT_HANDLE handle, std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff);
FT_STATUS ft_reset_device(FT_HANDLE handle);
FT_STATUS ft_set_dtr(FT_HANDLE handle);
FT_STATUS ft_clr_dtr(FT_HANDLE handle);
FT_STATUS ft_set_rts(FT_HANDLE handle);
FT_STATUS ft_clr_rts(FT_HANDLE handle);
FT_STATUS ft_get_modem_status(FT_HANDLE handle, FT_DWORD* status);
FT_STATUS ft_set_chars(FT_HANDLE handle, std::uint8_t event_char, std::uint8_t event_enabled,
                       std::uint8_t error_char, std::uint8_t error_enabled);
FT_STATUS ft_purge(FT_HANDLE handle, FT_DWORD mask);
FT_STATUS ft_set_timeouts(FT_HANDLE handle, FT_DWORD read_ms, FT_DWORD write_ms);
FT_STATUS ft_get_queue_status(FT_HANDLE handle, FT_DWORD* rx_bytes);
FT_STATUS ft_list_devices(void* arg1, void* arg2, FT_DWORD flags);
FT_STATUS ft_ee_ua_read(FT_HANDLE handle, std::uint8_t* buffer, FT_DWORD length, FT_DWORD* was_read);
FT_STATUS ft_ee_ua_write(FT_HANDLE handle, std::uint8_t* buffer, FT_DWORD length);
FT_STATUS ft_ee_program(FT_HANDLE handle, void* data);
FT_STATUS ft_ee_read(FT_HANDLE handle, void* data);
FT_STATUS ft_set_latency_timer(FT_HANDLE handle, std::uint8_t ms);

// The functions above by their D2XX names (nullptr for any other name): the library's export list,
// and an in-process binding for tests.
void* d2xx_symbol(const char* name);

} // namespace d2xx_ftdi
