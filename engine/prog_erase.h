#pragma once
// Erase and blank check (EM with preserved ranges, EB, EW, BM, BR, EN's check), show module (SM), and
// the interactive byte and word entry (PB, PW).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "engine/prog_block.h"
#include "engine/prog_lookahead.h"
#include "engine/runtime/exit_codes.h"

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
    // The last erase routine ended and the module counts as erased (the restore step runs): false while it
    // runs, and after one that was not confirmed.
    bool erase_ended = false;
    // The preserved rows the restore step has dealt with (restored, or named as not restored).
    std::array<bool, kRangeRows> row_dealt_with{};
    // Target addresses programmed (every block sent: PM, PR, PB, PW, PS, PF, EM's restore, ...) and no
    // erase has cleared since, in ascending order. Flash takes one program per erase, so no run may
    // program them again.
    std::vector<TargetSpan> programmed;
    // The blocking units EM's restore wrote (target addresses) since their last erase, and the bytes it
    // wrote there (target addresses, ascending; the rest of the units is erased, 0xFF). A later run leaves
    // these units out: it writes only where a byte would change, and is then refused.
    std::vector<TargetSpan> restored_units;
    std::vector<OfferedByte> restored_bytes;
    // chalbrook: the later runs whose bytes in those units EM wrote (the look at the script ahead), and
    // which of them have come; each such run must give exactly the bytes EM wrote for it.
    std::vector<ForeseenRun> foreseen;
    // EM's preserved rows, saved as S-records before the erase (the user's state folder) and removed once
    // every row is back: the bytes never live only in the program's memory. Empty when none is kept.
    std::string preserve_file;
    // The private folder in the temporary folder made for that file alone (the shared name was taken):
    // removed with the file. Empty when the file is in a folder other runs use.
    std::string preserve_folder_made;
    // The pod the rows were read through (ProgTarget::pod_name): after a lost link they go back only
    // through it.
    std::string preserve_pod;
    // The erase routine's start (the mailbox post's code, the table function's GO): while EM erases, the
    // link's count of target changes as the first start was handed over; once the erase is over, whether
    // it may have gone out.
    bool watching_start = false;
    bool start_noted = false;
    std::optional<std::uint64_t> start_at;
    std::optional<bool> erase_sent;
    std::vector<bool> foreseen_come;
};
extern EraseState erasestate;

void init_prog_erase();
// The object address lies in a unit EM's restore wrote: the run leaves it out.
bool left_out_as_restored(std::uint32_t object_address);
// The bytes the run left out (progbuf.left_out) change nothing: each equals what EM wrote there (0xFF
// where it wrote nothing), and a run EM foresaw gives exactly the bytes EM wrote for it. Otherwise the
// run is refused before it writes (the line is written, command_error and progbuf.refused set) and false
// comes back.
bool left_out_as_written();
// A command starts: nothing of it has been left out yet.
void restored_units_before_command(std::uint16_t command);
// The record of programmed flash: a block about to be sent, and the first recorded span that
// [first, last] meets (nullptr: none).
void note_programmed(std::uint32_t first, std::uint32_t last, bool preserved);
const TargetSpan* programmed_span_meeting(std::uint32_t first, std::uint32_t last);
// An erase of [start, start + length) frees those addresses for programming again.
void forget_programmed(std::uint32_t start, std::uint32_t length);
void shutdown_prog_erase();

// A routine's start (the mailbox post's code, a table function's GO) is about to be handed to the link:
// while EM erases, the first one is the erase's.
void note_routine_start();
// Whether the erase EM runs (or ran) may have begun: its start went out, answered or not.
bool erase_may_have_begun();

// start is a target address. The save and restore of PRESERVE_RANGE= rows happen for the module erase.
void erase_module(std::uint32_t erase_entry, std::uint32_t start, std::uint32_t length);
void blank_check_module(std::uint32_t start, std::uint32_t length);
// Whether the algorithm checks start..length (target addresses) blank: by words where both are even, else
// by bytes. Without it BM and BR end with "does not implement byte checking".
bool blank_check_offered(std::uint32_t start, std::uint32_t length);
void blank_check_range();
void blank_check_command(); // BM: the whole module
// Why a range command refuses its addresses: the line (said with a bell) and chalbrook's exit code.
struct RangeRefusal {
    const char* text;
    ExitCode code;
};
// Says the refusal and, in chalbrook, ends the run with its code; false.
bool refuse_range(const RangeRefusal& refused);
// Start and end of a range command: prompts (in chalbrook the script's words), checked against the
// module with the range messages (exit codes 6 and 7 in chalbrook); false when cancelled or refused.
bool module_range_prompt(std::uint32_t& start, std::uint32_t& end);
// The same checks of a start and end already read, silent.
bool module_range_taken(std::uint32_t start, std::uint32_t end);
void erase_byte_range();
void erase_word_range();
void show_module();
void program_bytes();
void program_words();
void step_entry_address(std::int64_t& offset, std::uint32_t amount);
// PB's start lies in the module's address ranges, PW's at an even offset in the module.
bool entry_start_ok(std::uint32_t address, bool words);
// One answer of PB (PW): its first 3 (5) characters, a trailing "+", "-" or "=" taken off as the direction
// ("+" when none), the rest read as a hexadecimal value of up to 2 (4) digits. The answer is left as
// read without the direction; false when it holds no value.
bool entry_value(std::string& answer, bool words, std::uint16_t& value, char& direction);

// One value of a PB (PW) line and the object address it goes to.
struct EntryValue {
    std::uint32_t object = 0;
    std::uint16_t value = 0;
};
// What a chalbrook PB (PW) line from `start` does with its value words: the runs it programs, in order
// (a line that comes back to an address starts a run of its own there), and why it stops. Each word is
// a value of 1 or 2 (PW: 1 to 4) hexadecimal digits with an optional direction after it; a line with any
// other word programs nothing (`bad_word` names the first). `direction` goes in as the last one typed
// and comes out as the line leaves it. The command and EM's look at the lines ahead both run this.
struct EntryLinePlan {
    std::vector<std::vector<EntryValue>> runs;
    std::string bad_word;
    enum class End { words_used, past_end, left_module } end = End::words_used;
};
EntryLinePlan plan_entry_line(std::uint32_t start, const std::vector<std::string>& values, bool words,
                              char& direction);
// The bytes a run of PB (PW) values programs, in the run's order: a word's high byte at its address.
std::vector<OfferedByte> entry_bytes(const std::vector<EntryValue>& run, bool words);

// The memory dump window, until it is reachable from the engine: set its range and bring it to view.
struct ShowModuleHooks {
    void (*memwin_show)(std::uint32_t low, std::uint32_t high, std::int64_t object_to_target_offset,
                        std::uint32_t address) = nullptr;
};
extern ShowModuleHooks show_module_hooks;

} // namespace engine
