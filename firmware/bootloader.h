// The updater's pod commands: the bootloader commands (07 A1..B3) with their random value and
// scrambled parameters, the pod memory reads and writes, the firmware version reads, the switches
// between the original and the updated pod firmware, the handshake settings, and the hexadecimal texts
// and CRC-32 used to check images. Every command travels over the link's ordinary pod command framing.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace firmware {

inline constexpr std::size_t kTransferBufferSize = 1536;
// Command-layer code of the bootloader commands on a stand-alone programmer link.
inline constexpr std::uint8_t kBootChannelCode = 26;

struct BootloaderState {
    std::array<std::uint8_t, kTransferBufferSize> transfer_buffer{};
    std::uint8_t random_byte = 0;
    std::mt19937 random;                  // the run-time library's generator; seeded at init
    std::vector<std::uint8_t> reply_data; // extract_reply_data's output
};
BootloaderState& bootloader_state();

void init_bootloader();
void shutdown_bootloader();

// ---- frame routines ----

enum class BlockSend {
    plain,     // bdm_send_and_execute_slow
    automatic, // bdm_send_and_execute_auto, channel code 26
    slow,      // bdm_send_and_execute_slow3, channel code 26
};
void send_random_value();
// Scrambles the first n bytes of the transfer buffer, puts all but the last and executes the last.
// True when the link is still up afterwards.
bool send_scrambled_block(std::size_t n, BlockSend how);
std::uint32_t read_result_register();
void scramble_block(std::uint8_t* buffer, std::size_t n);
void descramble_block(std::uint8_t* buffer, std::size_t n);
std::uint8_t descramble_byte(std::uint8_t b);
// Bytes 3 and 4 of every 6-byte group of a descrambled reply, into bootloader_state().reply_data.
void extract_reply_data(const std::uint8_t* reply, std::size_t n);
bool block_has_data(const std::uint8_t* data, std::size_t n);

// ---- bootloader commands (regions 1..6 as the callers number them) ----

// The code a region is sent as in the write and erase commands; -1 for a region outside 1..6.
int region_code(int region);
bool pod_reboot(std::uint32_t delay_ms);
bool pod_blank_check(std::uint32_t length, std::uint32_t address);
bool pod_write_block(int region, std::uint32_t length, std::uint32_t address, const std::uint8_t* data);
// True when the pod answered that it erased the sector.
bool pod_erase_sector(int region, std::uint32_t value);
bool pod_flash_begin();
bool pod_flash_end();
bool pod_check_region_crc(int region, std::uint32_t length, std::uint32_t crc);

// ---- other pod-internal commands ----

std::uint16_t read_pod_word(std::uint16_t address);
void read_pod_bytes(std::uint16_t address, std::size_t n, std::uint8_t* buffer);
void write_pod_word(std::uint16_t address, std::uint16_t value);
std::uint16_t read_pod_firmware_version();
// The version of a firmware's four version characters (major, ".", two minor digits), as the pod reads
// them; `carried_version_characters` is none when the four bytes are no such characters.
std::uint16_t version_of_characters(const std::uint8_t* characters);
std::optional<std::uint16_t> carried_version_characters(const std::uint8_t* characters);
struct RomVersion {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
};
RomVersion read_pod_rom_version(std::uint16_t address);
// The own USB pod with a ROM 5.xx below 5.33 restarts into its original firmware through a routine in
// its RAM; true when that ran (and the link was brought up again).
bool boot_old_pod_to_bootloader();
void boot_pod_original_firmware();
void boot_pod_updated_firmware();
// The digest of a pod's information blocks (fw_keys.h).
std::uint32_t information_digest(const std::uint8_t* bytes, std::size_t n);
// A pod in its bootloader: its three information blocks read whole and their digest equal to the one
// the pod keeps. False when the link fails on the way.
bool pod_firmware_is_valid();

// ---- settings, tests and texts ----

void set_handshake_values(std::uint16_t hs_error, std::uint16_t handshake_count);
bool link_failed();
std::string hex2_text(std::uint8_t value);
std::string hex4_text(std::uint16_t value);
std::string hex8_text(std::uint32_t value);
// Reflected CRC-32 (IEEE 802.3); the updater starts at 0 and applies no final inversion.
std::uint32_t crc32_update(const std::uint8_t* data, std::size_t length, std::uint32_t crc);

} // namespace firmware
