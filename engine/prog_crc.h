#pragma once
// The checksum commands: VC (the object file's CRC-16 against the module, block by block), SC (the
// module's CRC-16) and VV (the module's CRC-16 against a typed value). A running algorithm computes each
// block itself (mailbox code 50); for table functions the host downloads a CRC-16 routine of its own
// (engine/crc16_routine.s) into target RAM, runs it once per block and puts the RAM back afterwards.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace engine {

// The routine: 24 bytes of code, then the 256-entry table (big-endian words), then one scratch byte.
inline constexpr std::uint32_t kCrcCodeBytes = 24;
inline constexpr std::uint32_t kCrcRoutineWords = 134;
inline constexpr std::uint32_t kCrcSavedWords = 135;
inline constexpr std::uint32_t kCrcScratchOffset = 0x218;
// Largest block one routine call covers: its registers are 16 bits wide (the CRC chains across blocks).
inline constexpr std::uint32_t kCrcMaxBlock = 0xFFFF;

std::string crc_name(); // "CRC-16"
std::string crc_hex(std::uint16_t value);
std::uint32_t crc_routine_words();
std::uint32_t crc_saved_words();
// The routine's words for a load address, both scratch fields patched.
std::array<std::uint32_t, kCrcRoutineWords> crc_routine_code(std::uint32_t address);
// The host's CRC-16 (the algorithm file's check uses the same update) over n bytes from a start value.
std::uint16_t crc16_block(const std::uint8_t* data, std::size_t n, std::uint16_t start);

enum CrcLoadMode { CRC_Load = 0, CRC_SaveMemory = 1, CRC_RestoreMemory = 2 };

struct CrcState {
    bool saved = false;
    std::uint32_t saved_address = 0;
    std::array<std::uint32_t, kCrcSavedWords> saved_words{};
    std::uint32_t routine_address = 0; // where the routine was last loaded
};
extern CrcState crcstate;

// CRC_Load answers whether the routine read back correctly; the other modes answer whether the target
// took the transfer.
bool Load_crc_algorithm(CrcLoadMode mode, std::uint32_t address);
// Brings the routine into target RAM (saving the RAM it covers when that is the algorithm's own); false
// after "Error loading CRC-16 Algorithm." with the RAM put back.
bool prepare_crc_routine(std::uint32_t& address);
// One routine run over the 16-bit CPU addresses [cpu_start, cpu_start + length) from a start value.
// With the routine over the algorithm's own code, the algorithm's RAM is back in place around the page
// select that `select_page` runs before it.
enum class CrcRun { done, timed_out, cancelled, failed };
CrcRun run_crc_routine(std::uint32_t cpu_start, std::uint32_t length, std::uint16_t value,
                       std::uint16_t& result);

// The module's CRC-16 over its kept bytes; false when nothing was computed (cancelled, no data, failed).
bool compute_device_crc(std::uint16_t& crc);
// VV's value: a CRC-16, at most $FFFF.
bool crc_value_taken(std::uint32_t value);
// A run of object addresses first..last that the device's CRC routine takes in one call, and the file's
// CRC-16 of its bytes (VC).
struct CrcBlock {
    std::uint32_t first = 0, last = 0;
    std::uint16_t host_crc = 0;
};
// The blocks the device's CRC of the module (SC, VV) chains, in address order: each run of the bytes it
// takes, within one page and the routine's reach.
std::vector<CrcBlock> device_crc_blocks();
// The blocks VC compares, from the loaded object image (object addresses, in its order): each run of the
// file's bytes in the module's ranges, off the preserved and verify keep-out ranges, within one page and
// the routine's reach, with the file's CRC-16 of it; `cumulative` over all of them.
std::vector<CrcBlock> object_image_crc_blocks(std::uint16_t& cumulative);
void verify_crc_command(); // VC
void show_device_crc();    // SC
void compare_device_crc(); // VV
// CM, then SC when the desktop setting asks for it.
void choose_module_and_show_crc();

void init_prog_crc();
void shutdown_prog_crc();

} // namespace engine
