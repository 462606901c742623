#pragma once
// Erase and blank check (EM with preserved ranges, EB, EW, BM, BR, EN's check), show module (SM), and
// the interactive byte and word entry (PB, PW).

#include <array>
#include <cstdint>
#include <vector>

#include "engine/engine_state.h"
#include "engine/prog_block.h"

namespace engine {

struct TargetSpan {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    bool preserved = false; // written by EM's restore of the preserved data
};

struct EraseState {
    char entry_direction = '+';
    // The last erase ended with the module erased (the status said so and nothing was cancelled).
    bool erase_succeeded = false;
    // The preserved rows the restore step has dealt with (restored, or named as not restored).
    std::array<bool, kRangeRows> row_dealt_with{};
    // Target addresses programmed (every block sent: PM, PR, PB, PW, PS, PF, EM's restore, ...) and no
    // erase has cleared since, in ascending order. Flash takes one program per erase, so no run may
    // program them again.
    std::vector<TargetSpan> programmed;
    // Preserved rows (their saved bytes kept) that EM left to the script's next programming run: their
    // blocking units hold data of that run too.
    std::vector<std::uint16_t> owed_rows;
};
extern EraseState erasestate;

void init_prog_erase();
// The saved bytes of the rows EM left to this programming run, in address order.
std::vector<OfferedByte> owed_preserved_bytes();
// The programming run ended: the rows it wrote (all of them when it ended done, else those whose every
// byte went out in a block it sent over a good link) are named and no longer owed.
void owed_preserved_carried(bool run_done);
// Restores what is still owed now (before a command that is no programming run, or when the script
// ends); false when a row was not restored (each is named).
bool restore_owed_preserved();
// Before a command: anything but SS, CS, PM and PR restores what is owed first (chalbrook halts with
// 18 when it could not).
void restore_owed_before_command(std::uint16_t command);
// The record of programmed flash: a block about to be sent, and the first recorded span that
// [first, last] meets (nullptr: none).
void note_programmed(std::uint32_t first, std::uint32_t last, bool preserved);
const TargetSpan* programmed_span_meeting(std::uint32_t first, std::uint32_t last);
// An erase of [start, start + length) frees those addresses for programming again.
void forget_programmed(std::uint32_t start, std::uint32_t length);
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
