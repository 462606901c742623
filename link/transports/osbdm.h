// The OSBDM/OSJTAG channel: boards with their own debug circuit, driven through the OSBDM library
// (ZUZUVOVU1.DLL, libzuzuvovu1.so here). Lists the boards, opens one (never one in its bootloader or of
// another debug architecture), and offers what the BDM layer uses in place of pod command bytes:
// memory and register blocks, reset/halt/go, the speed, and the four pod-internal commands the library
// carries as special features. The bootloader functions and the firmware file mask are for the pod
// firmware updater.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace targetlink {

inline constexpr std::uint32_t OSBDM_MAX_DEVICES = 19;
inline constexpr std::size_t OSBDM_NAME_MAX = 255;
inline constexpr std::size_t OSBDM_SERIAL_MAX = 50;
inline constexpr std::uint8_t OSBDM_TARGET_S12 = 4;
inline constexpr std::uint32_t OSBDM_PACKET_MAX = 56; // pod command going out
inline constexpr std::uint32_t OSBDM_REPLY_MAX = 57;  // acknowledge and reply data coming back
inline constexpr int OSBDM_DEBUG_TIMEOUT_MS = 5'000'000;

// The eight version bytes of a board, in the board's order.
struct OsbdmVersion {
    std::uint8_t hardware = 0, software = 0, build = 0, target_type = 0, firmware_type = 0,
                 build_revision = 0, board_id = 0, osbdm_id = 0;
};

struct OsbdmDevice {
    std::string description, name; // at most 255 characters; the name is a copy of the description
    std::string serial;            // at most 50 characters
    OsbdmVersion version;
};

struct OsbdmState {
    bool loaded = false;
    bool linked = false;         // loaded and all 20 functions bound
    bool load_attempted = false; // the port refresh loads the library once
    std::string loaded_path;
    std::uint8_t osbdm_last_error_status = 0;
    bool device_open = false;
    std::string last_opened_name;
    OsbdmVersion version; // of the board last asked
    std::uint32_t device_count = 0;
    std::array<OsbdmDevice, OSBDM_MAX_DEVICES + 1> devices; // 1..19
    // byte 1: sub-command out, acknowledge back; from byte 2: data.
    std::array<std::uint8_t, 64> exchange_buffer{};
    std::uint32_t reply_length = 0;
    bool debug_timeouts = false; // /DEBUGTIMEOUTS: the receive time-out is 5,000,000 ms
};

OsbdmState& osbdm_state();

void init_osbdm();
void shutdown_osbdm();

// The port refresh's first call: probes the USB runtime, then loads the library from the program
// folder first, else the system search path.
void external_load_osbdm_library();
bool load_osbdm_library(const std::string& path);
// Binds the function set from a lookup by export name instead of a library (an in-process board).
using SymbolLookup = void* (*)(const char* name);
bool osbdm_bind_functions(SymbolLookup lookup);
void unload_osbdm_library();
// The USB runtime the library needs; the load is not tried when it cannot be loaded.
void set_osbdm_usb_runtime(const std::string& name);
const std::string& osbdm_usb_runtime();
void osbdm_set_debug_timeouts(bool on);

bool osbdm_enumerate_usb_devices();
std::uint32_t osbdm_device_count();
bool osbdm_open_device(const std::string& name);
void osbdm_close_device();
void osbdm_reset_device();
bool osbdm_get_version();
bool osbdm_set_target_speed(int khz);
std::uint32_t osbdm_get_speed(); // Hz; 0 on failure
bool osbdm_do_write_block(std::uint8_t type, std::uint8_t width, std::uint32_t address,
                          const std::uint8_t* data, std::uint32_t count);
bool osbdm_do_read_block(std::uint8_t type, std::uint8_t width, std::uint32_t address, std::uint8_t* data,
                         std::uint32_t count);
bool osbdm_do_target_reset();
bool osbdm_do_target_halt();
bool osbdm_do_target_go();
// One pod command (without the USB frame header), then its reply: the acknowledge 0xEE and the data.
bool osbdm_sendpacket(const std::uint8_t* packet, std::uint32_t length);
bool osbdm_receivepacket(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t& count, int timeout_ms);

// For the pod firmware updater.
bool osbdm_bootloader_open_device_in_bootloader_mode();
bool osbdm_bootloader_erase_flash_block(std::uint32_t first, std::uint32_t last);
bool osbdm_bootloader_program_flash_block(std::uint32_t address, std::uint32_t length,
                                          const std::uint8_t* data);
bool osbdm_bootloader_verify_flash_block(std::uint32_t address, std::uint32_t length,
                                         const std::uint8_t* data);
bool osbdm_bootloader_close_device();
bool osbdm_bootloader_reopen_last_osbdm_device_in_debug_mode();
std::string osbdm_firmware_file_mask();

} // namespace targetlink
