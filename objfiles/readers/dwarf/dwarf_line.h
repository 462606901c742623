// DWARF line-number programs (.debug_line, versions 2 to 4): every file a unit's line header names
// goes into the debug database with PUT_DEBUG_FILE, every row the state machine adds with a line
// above 0 with PUT_DEBUG_LINE. The last step of a DWARF debug load, after the entry walks have filled
// each unit's stmt_list, unit_name and comp_dir.
//
// Departures from DWARF: DW_LNE_end_sequence adds no row, rows with line 0 are not added, op_index,
// is_stmt and the other flags are held but never stored.
//
// The program is untrusted input: every length, count and index it gives is checked against the
// unit before it is used. A unit whose header or program is broken (a line range or opcode base of 0,
// a file or directory number with no entry, an extended opcode of length 0 or running past the unit,
// a read past the unit) ends the analysis with error code 21, as a version 1 header does; the lines
// and files added before stay in the database.
#pragma once

#include "objfiles/readers/byte_view.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace objfiles {

// Error codes of the line analysis (the ELF reader's texts).
enum : std::uint8_t {
    ELF_ERR_DEBUG_FILE = 13,   // PUT_DEBUG_FILE refused a file
    ELF_ERR_DEBUG_LINE = 14,   // PUT_DEBUG_LINE refused a row
    ELF_ERR_LINE_VERSION = 21, // a version 1 header, or a line table that cannot be read
};

struct state_register_header_type {
    std::uint32_t srh_unit_length = 0;
    std::uint8_t srh_is_64bit = 0;
    std::uint16_t srh_version = 0;
    std::uint32_t srh_header_length = 0;
    std::uint8_t srh_minimum_instruction_length = 0;
    std::uint8_t srh_maximum_operations_per_instruction = 1;
    std::uint8_t srh_default_is_stmt = 0;
    std::int8_t srh_line_base = 0;
    std::uint8_t srh_line_range = 0;
    std::uint8_t srh_opcode_base = 0;
    std::uint8_t srh_address_size_from_debug_info = 4;
    std::vector<std::uint8_t> srh_standard_opcode_lengths;
    std::vector<std::string> srh_include_directories; // each at most 255 characters
    std::vector<std::string> srh_file_names;          // each at most 255 characters
    std::vector<std::uint32_t> srh_directory_index;
    std::vector<std::uint32_t> srh_time;
    std::vector<std::uint32_t> srh_length;
    std::vector<std::int32_t> srh_velkor_internal_file_number;
};

struct LineStateRegisters {
    std::uint32_t sr_address = 0;
    std::uint32_t sr_op_index = 0;
    std::uint32_t sr_file = 1;
    std::uint32_t sr_line = 1;
    std::uint32_t sr_column = 0;
    bool sr_is_stmt = false;
    bool sr_basic_block = false;
    bool sr_end_sequence = false;
    bool sr_prologue_end = false;
    bool sr_epilogue_begin = false;
    std::uint32_t sr_isa = 0;
    std::uint32_t sr_discriminator = 0;
};

// One header per unit with a statement list, in unit order; freed by the ELF close.
std::vector<state_register_header_type>& line_program_headers();
const LineStateRegisters& line_state_registers();

void init_dwarf_line();     // no headers, registers at their start values
void free_dwarf_line();     // what the ELF close frees
void shutdown_dwarf_line(); // frees everything

// Runs the line programs of every unit of the compilation-unit table over the open ELF file's
// .debug_line section (`file`: a view of the whole file). Failures set the load error code; a section
// header that places the section outside the file throws ByteViewOverrun, which the ELF entry's
// guard turns into its range error.
void ANALYZE_DEBUG_LINE(ByteView file);
// The same over the bytes of a .debug_line section (each unit's stmt_list is an offset into them).
void analyze_line_section(ByteView section);

// Normalises a file name for registration: "/" becomes "\"; a name without a directory part (or
// starting with ".") that equals the unit's name gets the unit's compilation directory in front.
void resolve_line_file_path(std::string& path, std::size_t maximum_length, std::size_t unit);
void reset_line_state_machine(std::size_t header);
void trace_line_row(const std::string& label);

} // namespace objfiles
