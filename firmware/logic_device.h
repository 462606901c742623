// The logic device of the FX USB pod: its configuration travels in the pod firmware image at object
// addresses 0x1000000..0x10039FF and is written by the pod firmware, which executes lists of
// logic-device operations the program sends and answers each with a 16-bit word. The update enables
// the device, erases it, programs the main and secondary arrays row by row, reads both back, writes
// the configuration words and disables programming again.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace firmware {

inline constexpr std::uint32_t kLogicImageFirst = 0x1000000;
inline constexpr std::uint32_t kLogicImageLast = 0x10039FF;
inline constexpr std::size_t kLogicImageSize = kLogicImageLast - kLogicImageFirst + 1;
inline constexpr int kMainArrayRows = 288, kMainArrayRowWords = 24;
inline constexpr int kSecondaryArrayRows = 64, kSecondaryArrayRowWords = 8;
// Sub-commands (added to pod_subcommand_base) of the plain and the scrambled operation list command.
inline constexpr std::uint8_t kLogicOpsPlain = 0x1F, kLogicOpsScrambled = 0x2F;

// Both variants: false when the pod is not the FX variant (nothing is sent), when a read-back
// differs or when the link was lost; true after a complete run. The caller has loaded the firmware
// image and opened the pod link.
bool update_fx_logic_arrays();
bool update_fx_logic_arrays_scrambled();

// Busy-waits ms milliseconds on the microsecond timer.
void pld_delay(std::uint16_t ms);

// ---- operation lists (the body of one pod command) ----

struct LogicOp {
    std::uint8_t code = 0;
    std::array<std::uint8_t, 4> operand{};
};
using LogicOps = std::vector<LogicOp>;

void add_instruction_group(LogicOps& ops, std::uint16_t instruction);
void add_address_group(LogicOps& ops, std::uint8_t address);
void add_word_group(LogicOps& ops, std::uint8_t d0, std::uint8_t d1);
// Instruction group 0x203, address group `address`, instruction group `instruction`.
LogicOps select_ops(std::uint8_t address, std::uint16_t instruction);
// Count (16 bits, big-endian) and 5 bytes per operation.
std::vector<std::uint8_t> encode_ops(const LogicOps& ops);

// The logic image the last run programmed (0xFF where no record supplied a byte).
const std::array<std::uint8_t, kLogicImageSize>& logic_image();

} // namespace firmware
