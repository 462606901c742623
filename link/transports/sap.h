// The stand-alone programmers' command layer: one link to a programmer, trace pod or OpenSDA board over
// ethernet (UDP block protocol), a COM port or USB; a command is a prefix byte and a command stream,
// the reply lands in one buffer. The BDM layer's pod commands, device identification, the firmware
// updater's commands and the ethernet discovery all go through it.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace targetlink {

struct UdpDeviceRecord;

enum : std::uint8_t { SAP_ETHERNET = 0, SAP_USB = 1, SAP_SERIAL = 2, SAP_NONE = 3 };

// Result codes of the layer.
enum : int {
    SAP_OK = 0,
    SAP_NO_COMMUNICATION = 10,
    SAP_IP_NOT_FOUND = 11,
    SAP_LOCKED = 12,
    SAP_NOT_OPENED = 13,
    SAP_ALREADY_OPEN = 14,
    SAP_NONE_OPEN = 15,
    SAP_NO_SERIAL = 16,
    SAP_NO_USB = 17,
};

constexpr std::size_t SAP_REPLY_SIZE = 8192;
constexpr int SAP_DEFAULT_TIMEOUT_MS = 5000;
constexpr int SAP_DEBUG_TIMEOUT_MS = 5'000'000;
// Erasing one firmware block: longer than the simulator's slowest block erase (20 s).
constexpr int SAP_ERASE_TIMEOUT_MS = 30'000;
// Bytes of firmware data per command 7.
constexpr std::uint32_t SAP_PROGRAM_PIECE = 240 - 12;

struct SapState {
    std::uint8_t link_kind = SAP_NONE;
    bool open = false;
    std::array<std::uint8_t, SAP_REPLY_SIZE> reply{};
    std::uint32_t reply_length = 0;
    int timeout_ms = SAP_DEFAULT_TIMEOUT_MS;
    int saved_timeout_ms = SAP_DEFAULT_TIMEOUT_MS;
    bool debug_timeouts = false;
    bool discovery_disabled = false;
    std::uint32_t found_count = 0;
    bool last_exchange_failed = false;
    std::string usb_name; // of the device the USB link claimed, for re-opening it after a reset
    std::array<std::string, 18> result_texts{};
};

SapState& sap_state();
void init_sap();
void shutdown_sap();
// /DEBUGTIMEOUTS: the command time-out is 5,000,000 ms.
void sap_set_debug_timeouts(bool on);

bool sap_exchange(const std::vector<std::uint8_t>& stream, std::uint8_t prefix);
bool sap_send(const std::vector<std::uint8_t>& stream, std::uint8_t prefix);
std::uint8_t sap_reply_byte0();
std::uint32_t sap_reply_u32(std::uint32_t at = 0);
std::string sap_reply_text();

int sap_get_timeout();
void sap_set_timeout(int ms);
void sap_save_timeout();
void sap_restore_timeout();

int sap_open_usb(int index, int device_class);
int sap_open_serial(int com_port, int baud);
int sap_open_serial_default(int com_port);
int sap_open_ethernet(const std::string& ip, std::uint32_t remote_port);
int sap_open_ethernet_default_port(const std::string& ip);
void sap_close();
int sap_identify_device();
std::uint32_t sap_usb_device_count(int device_class);
void sap_start_discovery();
std::uint32_t sap_collect_discovery();
const std::string& sap_result_text(int code);

int sap_read_identification(std::string& dest, std::size_t max);
int sap_command_29_read_text(std::string& dest, std::size_t max);
int sap_command_31_read_text(std::string& dest, std::size_t max);
int sap_command_36_read_text(std::string& dest, std::size_t max);
void sap_command_47_read_text(std::string& dest);
void sap_read_mac_text(std::string& dest);
int sap_read_uptime_16(std::string& dest, std::size_t max);
int sap_read_uptime_17(std::string& dest, std::size_t max);
void sap_read_user_text(std::string& dest, std::size_t max);
void sap_read_version_info(UdpDeviceRecord& record);
void sap_command_60(std::uint8_t kind);
void sap_command_60_announce_update(std::uint8_t kind);
void sap_command_61_end_update();
bool sap_unlock_region(std::uint8_t region);
bool sap_erase_block(std::uint8_t region);
bool sap_command_5_with_index(std::uint8_t index);
bool sap_program_block(std::uint32_t address, std::uint16_t length, const std::uint8_t* data);
bool sap_command_31_with_param(std::uint8_t p);
bool sap_check_success();
std::uint32_t sap_read_crc(std::uint32_t address, std::uint32_t length);
void sap_command_41_read_two_longs(std::uint32_t& first, std::uint32_t& second);
int sap_reset_device(int wait_ms);

// A number of seconds as "05h07m", "03d05h" or "02w03d".
std::string sap_duration_text(std::uint32_t seconds);

} // namespace targetlink
