#pragma once
// Erase and blank check (EM with preserved ranges, EB, EW, BM, BR, EN's check), show module (SM), and
// the interactive byte and word entry (PB, PW).

#include <array>
#include <cstdint>
#include <vector>

#include "engine/engine_state.h"

namespace engine {

struct TargetSpan {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

struct EraseState {
    char entry_direction = '+';
    // The last erase ended with the module erased (the status said so and nothing was cancelled).
    bool erase_succeeded = false;
    // The preserved rows the restore step has dealt with (restored, or named as not restored).
    std::array<bool, kRangeRows> row_dealt_with{};
    // Target addresses the restore step programmed (its blocks: the preserved bytes and the rest of
    // their blocking units) and no erase has cleared since. Flash takes one program per erase, so no
    // other command may program them again.
    std::vector<TargetSpan> restored;
};
extern EraseState erasestate;

void init_prog_erase();
void shutdown_prog_erase();

// start is a target address. The save and restore of PRESERVE_RANGE= rows happen for the module erase.
void erase_module(std::uint32_t erase_entry, std::uint32_t start, std::uint32_t length);
void blank_check_module(std::uint32_t start, std::uint32_t length);
void blank_check_range();
void blank_check_command(); // BM: the whole module
// Start and end of a range command: prompts (in chalbrook the script's words), checked against the
// module with the range messages (exit codes 6 and 7 in chalbrook); false when cancelled or refused.
bool module_range_prompt(std::uint32_t& start, std::uint32_t& end);
void erase_byte_range();
void erase_word_range();
void show_module();
void program_bytes();
void program_words();
void step_entry_address(std::int64_t& offset, std::uint32_t amount);

// The memory dump window, until it is reachable from the engine: set its range and bring it to view.
struct ShowModuleHooks {
    void (*memwin_show)(std::uint32_t low, std::uint32_t high, std::int64_t object_to_target_offset,
                        std::uint32_t address) = nullptr;
};
extern ShowModuleHooks show_module_hooks;

} // namespace engine
