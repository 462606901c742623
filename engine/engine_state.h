// Engine-wide state shared by the command table, the algorithm-file passes, the object image and the
// programming commands (the prog_* files). One struct per module; each has a single instance here.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/runtime/command_slots.h"

namespace engine {

inline constexpr int kRangeRows = 15;     // rows of every address-range table
inline constexpr int kTestValueRows = 24; // rows of test_values
inline constexpr int kFirstUserSlot = 19; // USER= commands fill slots 19..24
inline constexpr int kLastUserSlot = 24;
inline constexpr int kDescriptorEntries = 18;
inline constexpr int kAlgorithmParams = 8; // PARAM=0..7
inline constexpr int kForcedEntries = 25;  // FORCE_TABLE_ADDR= indexes 1..25

// ---------------------------------------------------------------------------------------------------
// Range tables of an algorithm file. Rows are stored from index 0; `count` rows are in use. A table never
// grows past its room: add() answers false when it is full (the algorithm file is then rejected).

struct RangeRow {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};
struct MoveRow {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::uint32_t new_base = 0;
};
struct PreserveRow {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::vector<std::uint8_t> saved; // EM's saved bytes, owned by the row
    bool blank = false;
};
struct BlockingRow {
    std::uint32_t mask = 0;
    std::uint32_t start = 0;
    std::uint32_t end = 0xFFFFFFFF;
};
struct TestValueRow {
    std::uint8_t kind = 0;
    std::uint32_t address = 0;
    std::uint32_t mask = 0;
    std::uint32_t value = 0;
    std::uint8_t dialog_type = 0;
    std::uint16_t dialog_buttons = 4;
    std::uint32_t stop_answer = 0;
    std::string message;
};

template <class Row, int N> struct RangeTable {
    static constexpr int capacity = N;
    std::uint16_t count = 0;
    std::array<Row, N> rows{};
    bool add(const Row& r) {
        if (count >= N) return false;
        rows[count++] = r;
        return true;
    }
    void clear() {
        count = 0;
        rows = {};
    }
    Row* begin() { return rows.data(); }
    Row* end() { return rows.data() + count; }
    const Row* begin() const { return rows.data(); }
    const Row* end() const { return rows.data() + count; }
};

// Settings set by the keyword lines of an algorithm file; reset at the start of every directive pass.
struct ErasePreset {
    bool given = false;
    std::uint32_t address = 0;
    std::uint8_t value1 = 0;
    std::uint8_t value2 = 0;
};

struct AlgorithmDirectives {
    bool running_algorithm = false;
    bool no_byte_writes = false;
    bool speed_shift_after_enable = false;
    std::uint32_t running_timeout_us = 10'000'000;
    bool erase_confirmation = false;
    std::string erase_confirmation_text;
    bool serialize_allowed = true;
    bool crc_allowed = true;
    bool no_individual_writes = false;
    bool no_base_address = false;
    bool buffering = true;
    bool boundary_mask_given = false;
    std::uint32_t boundary_mask = 0xFFFFFFFF;
    bool short_table = false;
    bool force_table = false;
    std::array<std::uint32_t, kForcedEntries + 1> forced_entries{}; // [1..25]
    bool blank_module_only = false;
    bool blocking_masks_given = false;
    std::uint16_t set_timing_count = 0;
    bool paging_given = false;
    std::uint32_t paging_mask = 0xFFFFFFFF;
    std::uint32_t paging_value = 0;
    std::uint32_t paging_inverse_mask = 0;
    bool section_mask_given = false;
    std::uint32_t section_mask = 0xFFFFFFFF;
    bool programming_also_verifies = false;
    bool fixed_address_read = false;
    std::array<std::uint32_t, kAlgorithmParams> algorithm_params{};
    std::array<bool, kAlgorithmParams> algorithm_param_set{};
    bool timing_test_enabled = true; // NO_TIMING_TEST clears it
    bool pll_requested = false;
    std::uint16_t pll_synr = 0;
    std::uint16_t pll_refdv = 0;
    std::uint16_t pll_link_delay = 0;
    std::uint32_t pll_clock_hz = 25'000'000;
    ErasePreset erase_reset_1;
    ErasePreset erase_reset_2;
    std::string comment1, comment2; // COMMENT1= / COMMENT2= captions for the configuration panel
};

// Trim declaration of the loaded algorithm (reset by every directive pass).
struct TrimDeclaration {
    bool declared = false;
    bool value_set = false;
    int kind = 1;
    std::uint32_t first_address = 0;
    std::uint32_t second_address = 0;
    std::uint16_t value = 0;
    std::uint8_t ftrim = 0;
    std::uint16_t adc_value = 0;
};

struct UserParamDef {
    std::uint16_t type = 0; // 0: no parameter
    std::string label;      // at most 10 characters
    std::uint32_t low = 0;
    std::uint32_t high = 0;
};
struct UserCommandDef {
    std::string name; // at most 22 characters; its first two are the mnemonic
    std::array<UserParamDef, 3> params{};
    std::string description;
    bool reset_on_user = false;
};

// Module state of the algorithm-file passes (algfile.cpp).
struct AlgorithmFileState {
    AlgorithmDirectives algorithm_directives;
    RangeTable<MoveRow, kRangeRows> move_addresses;
    RangeTable<PreserveRow, kRangeRows> preserve_ranges;
    RangeTable<RangeRow, kRangeRows> crc_keepout_ranges;
    RangeTable<RangeRow, kRangeRows> verify_keepout_ranges;
    RangeTable<RangeRow, kRangeRows> address_ranges;
    RangeTable<BlockingRow, kRangeRows> blocking_masks; // row 0 preset to mask 1, 0..0xFFFFFFFF
    RangeTable<TestValueRow, kTestValueRows> test_values;
    std::array<UserCommandDef, 6> user_command_defs{}; // slot s at index s - 19
    std::uint16_t user_command_count = 18;             // last slot filled (18: none)
    TrimDeclaration trim;
};
extern AlgorithmFileState algfile;

inline UserCommandDef& user_command_def(int slot) {
    return algfile.user_command_defs.at(slot - kFirstUserSlot);
}

// ---------------------------------------------------------------------------------------------------
// Engine-wide command state (the shared flags that every command reads or writes).
struct EngineState {
    // Common result flags of the running command.
    bool command_error = false;
    bool command_cancelled = false;

    // Algorithm file and its load.
    std::string PRG_FILE_NAME;        // the chosen .12P file
    bool prg_file_name_saved = false; // PRGFILENAME restored: the file dialog keeps it as its default
    bool algorithm_loaded = false;
    std::uint32_t algorithm_base = 0;  // load address of the algorithm in target RAM
    std::uint32_t srecord_address = 0; // 0xFFFFFFFF: RE asks init_prg for a reset only
    bool reload_without_asking = false;
    // The folder of algorithm files (PRGFILEPATH) is engine::runtime.prg_file_path (runtime.h).
    std::string device_family_digits = "12";
    std::string algorithm_file_mask = "*.12P";

    // Timing.
    std::uint32_t bus_frequency_hz = 0;
    bool bus_frequency_given = false;
    std::uint32_t timing_multiplier = 1;
    std::uint32_t timing_multiplier_plus_one = 2;

    // Descriptor of the loaded algorithm (entry 3 module start, 4 module size, 14 timing function...).
    std::array<std::uint32_t, kDescriptorEntries> algorithm_descriptor{};
    std::array<std::uint32_t, 6> user_command_entries{};
    std::uint32_t base_address = 0;

    // Capabilities of a running algorithm that the dispatcher looks at (code 2: sync).
    bool mailbox_sync_supported = false;

    // Object and serial files.
    std::string object_file_name = "none";
    bool object_file_selected = false;
    bool sort_enabled = true; // NOSORT on the command line or in the algorithm file clears it
    bool sort_option = true;  // false after the command line's NOSORT: every algorithm starts unsorted
    std::string serial_file_name;
    bool serial_file_loaded = false;
    // Restored from the desktop file and not yet named by a command that used it (this run chose none).
    bool object_file_restored = false;
    bool serial_file_restored = false;

    // EN: blank check called from EN, and its result.
    bool erase_if_not_blank_mode = false;
    bool blank_check_passed = false;
    // The last blank check came to a verdict (blank or not); a cancelled, timed-out or impossible one
    // did not, and EN must not erase on it.
    bool blank_check_finished = false;

    // Command-line settings.
    bool verbose = false;                       // /VERBOSE: echo WRITE_* keyword writes
    bool range_check_skip = false;              // V: object files are not checked against the module ranges
    std::array<std::string, 10> param_values{}; // /PARAMd=text, kept whole
};
extern EngineState eng;

// The entries of the algorithm descriptor, by role (a function entry of 0: the algorithm lacks it).
enum DescriptorEntry : int {
    desc_stack = 0,          // SP and parameter area of table functions
    desc_buffer = 1,         // mailbox slot 1 base, or the table functions' RAM buffer
    desc_buffer_size = 2,    // its size
    desc_module_start = 3,   // target address of the first module byte
    desc_module_size = 4,    // module size in bytes
    desc_blank_bytes = 5,    // blank check, bytes
    desc_blank_words = 6,    // blank check, words
    desc_erase_bytes = 7,    // erase a byte range
    desc_erase_words = 8,    // erase a word range
    desc_erase_module = 9,   // erase the module
    desc_program_bytes = 10, // program, bytes
    desc_program_words = 11, // program, words
    desc_function_a = 12,    // run before programming (voltage on)
    desc_function_b = 13,    // run after programming (voltage off)
    desc_timing = 14,        // timing function, run once at CM
    desc_spare = 15,
    desc_page_select = 16,  // run before reads
    desc_page_restore = 17, // run after reads
};
inline std::uint32_t descriptor(DescriptorEntry e) {
    return eng.algorithm_descriptor[e];
}

// Start values of every engine state struct above (module initialisation).
void init_engine_state();
void shutdown_engine_state();

} // namespace engine
