// DWARF line-number programs: headers, file tables and the state machine.
#include "objfiles/readers/dwarf/dwarf_line.h"

#include "objfiles/debuginfo/debug_records.h"
#include "objfiles/load_context.h"
#include "objfiles/load_trace.h"
#include "objfiles/readers/dwarf/dwarf_tables.h"
#include "objfiles/readers/elf_reader.h"
#include "shell/strings.h"

#include <cstdio>
#include <new>

namespace objfiles {

namespace {

// Names and joined paths are cut to this many characters.
constexpr std::size_t kShortString = 255;

// headers gains one entry per unit analysed, in the order of analysis. registers is the single
// state machine shared by every unit, reset at the start of each unit and at each end_sequence.
struct LineModule {
    std::vector<state_register_header_type> headers;
    LineStateRegisters registers;
};

LineModule ln;

// A unit's line table that cannot be read on: the analysis ends with this code.
struct LineTableBroken {};

std::string cut(std::string text, std::size_t n) {
    if (text.size() > n) text.resize(n);
    return text;
}

// Eight uppercase hex digits, zero-padded: 0x1A2B gives "00001A2B".
std::string hex8(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

void trace(const std::string& text) {
    // Callers still build the text, but it is written only while the load trace is on.
    if (load_trace_enabled()) textout_writeln(text);
}

// A name whose first byte was read already (0: the empty name).
std::string read_name(ByteView& in, std::uint8_t first) {
    std::string name;
    if (first == 0) return name;
    name.push_back(static_cast<char>(first));
    for (;;) {
        const std::uint8_t c = dwarf_read_u8(in);
        if (c == 0) break;
        if (name.size() < kShortString) name.push_back(static_cast<char>(c));
    }
    return name;
}

std::uint32_t low32(std::uint64_t v) {
    return static_cast<std::uint32_t>(v);
}

// One file entry after its first name byte: name, directory index, time, length.
void read_file_entry(ByteView& in, state_register_header_type& h, std::uint8_t first) {
    // The five per-file vectors grow together, so index j names the same file in each. The
    // internal number stays 0 until register_file sets it.
    h.srh_file_names.push_back(read_name(in, first));
    h.srh_directory_index.push_back(low32(dwarf_read_uleb128(in)));
    h.srh_time.push_back(low32(dwarf_read_uleb128(in)));
    h.srh_length.push_back(low32(dwarf_read_uleb128(in)));
    h.srh_velkor_internal_file_number.push_back(0);
    trace("File: " + h.srh_file_names.back() + " dir=" + std::to_string(h.srh_directory_index.back()));
}

// Registers file entry j of header h for unit n; 0, or the error code.
std::uint8_t register_file(state_register_header_type& h, std::size_t j, std::size_t n) {
    // Directory index 0 means the name as given, resolved against the unit. A nonzero index is
    // 1-based into the include directories, and the joined text is cut to 255 characters. The
    // number PUT_DEBUG_FILE returns is kept for add_row, and any value below 1 is reported as the
    // debug-file error.
    const std::uint32_t d = h.srh_directory_index[j];
    std::int32_t number = 0;
    if (d == 0) {
        resolve_line_file_path(h.srh_file_names[j], kShortString, n);
        number = static_cast<std::int32_t>(PUT_DEBUG_FILE(h.srh_file_names[j], true));
    } else {
        // A directory number with no entry names no directory.
        if (d > h.srh_include_directories.size()) throw LineTableBroken{};
        std::string text =
            cut(shell::AddBackSlash(h.srh_include_directories[d - 1]) + h.srh_file_names[j], kShortString);
        resolve_line_file_path(text, kShortString, n);
        number = static_cast<std::int32_t>(PUT_DEBUG_FILE(text, true));
    }
    h.srh_velkor_internal_file_number[j] = number;
    return number < 1 ? ELF_ERR_DEBUG_FILE : 0;
}

// Adds the row the registers describe; 0, or the error code.
std::uint8_t add_row(const state_register_header_type& h) {
    LineStateRegisters& r = ln.registers;
    if (r.sr_line != 0) {
        // File 0 and files past the table have no entry to name.
        if (r.sr_file == 0 || r.sr_file > h.srh_velkor_internal_file_number.size()) throw LineTableBroken{};
        trace_line_row("ADD:");
        const std::int32_t file = h.srh_velkor_internal_file_number[r.sr_file - 1];
        if (!PUT_DEBUG_LINE(r.sr_address, static_cast<std::uint32_t>(file), r.sr_line))
            return ELF_ERR_DEBUG_LINE;
    }
    r.sr_basic_block = false;
    r.sr_prologue_end = false;
    r.sr_epilogue_begin = false;
    return 0;
}

// Reads the header of the unit at the view's start into h; the view then holds the unit's program.
ByteView read_header(ByteView& in, state_register_header_type& h) {
    // The unit length must fit the bytes that remain, and the unit is then taken as a view of its
    // own. Version 1 returns an empty program, which analyze_unit reports as the version error.
    bool is64 = false;
    const std::uint64_t length = dwarf_read_initial_length(in, is64);
    if (length > in.remaining()) throw LineTableBroken{};
    h.srh_unit_length = low32(length);
    h.srh_is_64bit = is64 ? 1 : 0;
    ByteView unit = in.take(length);
    h.srh_version = dwarf_read_u16(unit);
    trace("srh_unit_length=" + std::to_string(h.srh_unit_length));
    trace("srh_version=" + std::to_string(h.srh_version));
    if (h.srh_version == 1) return ByteView();
    const std::uint64_t header_length = is64 ? dwarf_read_u64(unit) : dwarf_read_u32(unit);
    if (header_length > unit.remaining()) throw LineTableBroken{};
    h.srh_header_length = low32(header_length);
    // The header length counts from just after its own field, so this offset is where the program
    // starts, wherever the file table happens to end.
    const std::uint64_t begin_machine = unit.position() + header_length;
    h.srh_minimum_instruction_length = dwarf_read_u8(unit);
    h.srh_maximum_operations_per_instruction = h.srh_version >= 4 ? dwarf_read_u8(unit) : 1;
    h.srh_default_is_stmt = dwarf_read_u8(unit);
    h.srh_line_base = static_cast<std::int8_t>(dwarf_read_u8(unit));
    h.srh_line_range = dwarf_read_u8(unit);
    h.srh_opcode_base = dwarf_read_u8(unit);
    trace("srh_header_length=" + std::to_string(h.srh_header_length));
    trace("srh_minimum_instruction_length=" + std::to_string(h.srh_minimum_instruction_length));
    trace("srh_default_is_stmt=" + std::to_string(h.srh_default_is_stmt));
    trace("srh_line_base=" + std::to_string(h.srh_line_base));
    trace("srh_line_range=" + std::to_string(h.srh_line_range));
    trace("srh_opcode_base=" + std::to_string(h.srh_opcode_base));
    // Special opcodes divide by the line range; the operand-count table has opcode base - 1 entries.
    if (h.srh_line_range == 0 || h.srh_opcode_base == 0) throw LineTableBroken{};
    const auto& units = dwarf_tables().compilation_units;
    h.srh_address_size_from_debug_info = (!units.empty() && units[0].address_size == 8) ? 8 : 4;
    // One operand count for each standard opcode from 1 to opcode_base - 1.
    for (unsigned i = 1; i < h.srh_opcode_base; ++i)
        h.srh_standard_opcode_lengths.push_back(dwarf_read_u8(unit));
    // Both lists end with an empty name, a lone zero byte. The directory list comes first, then
    // the file list.
    for (std::uint8_t b = dwarf_read_u8(unit); b != 0; b = dwarf_read_u8(unit)) {
        h.srh_include_directories.push_back(read_name(unit, b));
        trace("Include: " + h.srh_include_directories.back());
    }
    for (std::uint8_t b = dwarf_read_u8(unit); b != 0; b = dwarf_read_u8(unit))
        read_file_entry(unit, h, b);
    // A header length that reaches the unit's end gives an empty program, so the opcode loop does
    // nothing.
    if (begin_machine >= unit.size()) return ByteView(unit.bytes() + unit.size(), 0);
    return unit.sub(begin_machine, unit.size() - begin_machine);
}

// Runs one extended opcode (after its 0 byte); 0, or the error code.
std::uint8_t extended_opcode(ByteView& prog, state_register_header_type& h, std::size_t header,
                             std::size_t unit) {
    // The length counts the sub-opcode and its operands, and `end` is where the instruction must
    // finish.
    LineStateRegisters& r = ln.registers;
    const std::uint64_t length = dwarf_read_uleb128(prog);
    // The instruction must hold its sub-opcode and end inside the unit, or the program could run
    // backwards or past its end.
    if (length == 0 || length > prog.remaining()) throw LineTableBroken{};
    const std::uint64_t end = prog.position() + length;
    const std::uint8_t sub = dwarf_read_u8(prog);
    char letter = 0;
    switch (sub) {
    case 1: // DW_LNE_end_sequence
        trace("Extended Opcode : DW_LNE_end_sequence");
        reset_line_state_machine(header);
        letter = 'A';
        break;
    case 2: { // DW_LNE_set_address: an operand of the length the opcode gives (2 bytes on HC12)
        // The operand width is the length minus the sub-opcode byte. For example, a length of 3
        // gives a 2-byte address, read in the target's byte order.
        const std::uint64_t width = length - 1;
        if (width == 0 || width > 8) throw LineTableBroken{};
        r.sr_address =
            low32(prog.read_uint(static_cast<unsigned>(width), !elf_reader_state().target_little_endian));
        r.sr_op_index = 0;
        trace("Extended Opcode : DW_LNE_set_address : sr_address = $" + hex8(r.sr_address));
        letter = 'B';
        break;
    }
    case 3: { // DW_LNE_define_file
        trace("Extended Opcode : DW_LNE_define_file");
        // Uses the same layout as a header file entry and is registered straight away as the last
        // entry of the table.
        read_file_entry(prog, h, dwarf_read_u8(prog));
        if (const std::uint8_t code = register_file(h, h.srh_file_names.size() - 1, unit)) return code;
        letter = 'C';
        break;
    }
    case 4: // DW_LNE_set_discriminator: read and dropped
        dwarf_read_uleb128(prog);
        letter = 'D';
        break;
    default: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "ERROR - UNKNOWN EXTENDED LINE OPCODE %02X", sub);
        trace(buf);
        // An unknown sub-opcode is skipped to its end using its length.
        prog.take(end - prog.position());
        break;
    }
    }
    // A mismatch between the cursor and the expected end is only traced; the program goes on from
    // where the cursor is.
    if (letter != 0 && prog.position() != end)
        trace(std::string("ERROR 42389") + letter + " - File pointer is not where we expect@@@@");
    return 0;
}

// Runs one standard opcode; 0, or the error code.
std::uint8_t standard_opcode(ByteView& prog, const state_register_header_type& h, std::uint8_t op) {
    LineStateRegisters& r = ln.registers;
    switch (op) {
    case 1:
        trace("Standard Opcode : DW_LNS_copy");
        return add_row(h);
    case 2:
        // The address register is 32 bits, so these sums wrap at 2^32.
        r.sr_address += low32(dwarf_read_uleb128(prog)) * h.srh_minimum_instruction_length;
        trace("Standard Opcode : DW_LNS_advance_pc : sr_address = $" + hex8(r.sr_address));
        break;
    case 3:
        r.sr_line += low32(static_cast<std::uint64_t>(dwarf_read_sleb128(prog)));
        trace("Standard Opcode : DW_LNS_advance_line : sr_line = " + std::to_string(r.sr_line));
        break;
    case 4:
        r.sr_file = low32(dwarf_read_uleb128(prog));
        trace("Standard Opcode : DW_LNS_set_file : sr_file = " + std::to_string(r.sr_file));
        break;
    case 5:
        r.sr_column = low32(dwarf_read_uleb128(prog));
        trace("Standard Opcode : DW_LNS_set_column : sr_column = " + std::to_string(r.sr_column));
        break;
    case 6:
        r.sr_is_stmt = !r.sr_is_stmt;
        trace("Standard Opcode : DW_LNS_negate_stmt");
        break;
    case 7:
        r.sr_basic_block = true;
        trace("Standard Opcode : DW_LNS_set_basic_block");
        break;
    case 8:
        // This is the address step of special opcode 255. With an opcode base of 13 and a line
        // range of 14, (255 - 13) / 14 = 17, times the minimum instruction length.
        r.sr_address += ((255u - h.srh_opcode_base) / h.srh_line_range) * h.srh_minimum_instruction_length;
        trace("Standard Opcode : DW_LNS_const_add_pc : sr_address = $" + hex8(r.sr_address));
        break;
    case 9:
        // This advance is not scaled by the minimum instruction length.
        r.sr_address += dwarf_read_u16(prog);
        trace("Standard Opcode : DW_LNS_fixed_advance_pc : sr_address = $" + hex8(r.sr_address));
        break;
    default: {
        // Opcodes this reader gives no meaning: their operands are skipped.
        char buf[80];
        std::snprintf(buf, sizeof buf, "Standard Opcode : UNSUPPORTED : UNKNOWN!!!!!!!!!!! ($%02X)", op);
        trace(buf);
        // analyze_unit passes only opcodes from 1 to opcode_base - 1, so op - 1 always indexes the
        // table of opcode_base - 1 counts.
        for (unsigned k = 0; k < h.srh_standard_opcode_lengths[op - 1u]; ++k)
            dwarf_read_uleb128(prog);
        break;
    }
    }
    return 0;
}

std::uint8_t special_opcode(const state_register_header_type& h, std::uint8_t op) {
    LineStateRegisters& r = ln.registers;
    // Worked example with base 13, line base -5 and range 14: op 75 gives adjusted 62. The line
    // moves by -5 + 62 % 14 = +1, and the address by 62 / 14 = 4 instructions.
    const unsigned adjusted = op - h.srh_opcode_base;
    r.sr_line += static_cast<std::uint32_t>(h.srh_line_base + static_cast<int>(adjusted % h.srh_line_range));
    r.sr_address += (adjusted / h.srh_line_range) * h.srh_minimum_instruction_length;
    return add_row(h);
}

// Runs the line program of unit n from the section's bytes; 0, or the error code.
std::uint8_t analyze_unit(ByteView section, std::size_t n) {
    // Only the low 32 bits of stmt_list are used, and the offset must fall inside the section. A
    // header entry is added even when this unit fails later.
    const std::uint64_t offset = static_cast<std::uint32_t>(dwarf_tables().compilation_units[n].stmt_list);
    if (offset >= section.size()) throw LineTableBroken{};
    ByteView in = section.sub(offset, section.size() - offset);
    ln.headers.emplace_back();
    const std::size_t header = ln.headers.size() - 1;
    ByteView prog = read_header(in, ln.headers[header]);
    state_register_header_type& h = ln.headers[header];
    if (h.srh_version == 1) return ELF_ERR_LINE_VERSION;
    // Every header file is registered before the program runs, so rows can name their files.
    for (std::size_t j = 0; j < h.srh_file_names.size(); ++j)
        if (const std::uint8_t code = register_file(h, j, n)) return code;
    reset_line_state_machine(header);
    while (!prog.at_end()) {
        const std::uint8_t op = dwarf_read_u8(prog);
        std::uint8_t code = 0;
        // Zero introduces an extended opcode, values below the opcode base are standard opcodes,
        // and all the rest are special opcodes.
        if (op == 0)
            code = extended_opcode(prog, ln.headers[header], header, n);
        else if (op < h.srh_opcode_base)
            code = standard_opcode(prog, h, op);
        else
            code = special_opcode(h, op);
        if (code != 0) return code;
    }
    return 0;
}

} // namespace

// The headers of the units analysed so far; they remain until free_dwarf_line or shutdown.
std::vector<state_register_header_type>& line_program_headers() {
    return ln.headers;
}

const LineStateRegisters& line_state_registers() {
    return ln.registers;
}

void init_dwarf_line() {
    ln = LineModule{};
}

// Releases the headers' storage but keeps the registers as they are.
void free_dwarf_line() {
    std::vector<state_register_header_type>().swap(ln.headers);
}

void shutdown_dwarf_line() {
    ln = LineModule{};
}

// Registers go back to their defaults. is_stmt takes the header's default only when the index
// names a header.
void reset_line_state_machine(std::size_t header) {
    LineStateRegisters r;
    if (header < ln.headers.size()) r.sr_is_stmt = ln.headers[header].srh_default_is_stmt != 0;
    ln.registers = r;
}

void trace_line_row(const std::string& label) {
    if (!load_trace_enabled()) return;
    const LineStateRegisters& r = ln.registers;
    // The version of the newest header decides whether the op index and the discriminator are
    // shown.
    const bool v4 = !ln.headers.empty() && ln.headers.back().srh_version >= 4;
    std::string text = label + " Address=$" + hex8(r.sr_address);
    if (v4) text += " Op_Index=$" + hex8(r.sr_op_index);
    text += " File=" + std::to_string(r.sr_file) + " Line=" + std::to_string(r.sr_line) +
            " Column=" + std::to_string(r.sr_column) + " is_stmt=" + std::to_string(r.sr_is_stmt) +
            " basic_block=" + std::to_string(r.sr_basic_block) +
            " end_sequence=" + std::to_string(r.sr_end_sequence) +
            " epilogue_begin=" + std::to_string(r.sr_epilogue_begin) +
            " prologue_end=" + std::to_string(r.sr_prologue_end) + " sr_isa=" + std::to_string(r.sr_isa);
    if (v4) text += " sr_discriminator=" + std::to_string(r.sr_discriminator);
    textout_writeln(text);
}

// Slashes become backslashes both in the path and, permanently, in the unit's name. A path with a
// directory part that does not start with '.' is kept as it is. Otherwise, a path equal to the
// unit's name gets the compilation directory in front: the directory is cut to the maximum length,
// then the whole path to one less.
void resolve_line_file_path(std::string& path, std::size_t maximum_length, std::size_t unit) {
    for (char& c : path)
        if (c == '/') c = '\\';
    auto& units = dwarf_tables().compilation_units;
    if (unit >= units.size()) return;
    DebugInformationUnit& u = units[unit];
    for (char& c : u.unit_name)
        if (c == '/') c = '\\';
    if (!shell::JustPathname(path).empty() && !path.empty() && path[0] != '.') return;
    if (path == u.unit_name) {
        const std::size_t limit = maximum_length > 0 ? maximum_length - 1 : 0;
        path = cut(cut(shell::AddBackSlash(u.comp_dir), maximum_length) + path, limit);
    }
}

// Units with a negative stmt_list have no line table and are skipped, and the loop stops at the
// first nonzero code. Broken tables and overruns both give the line-version error, and nothing
// added before the stop is taken back here.
void analyze_line_section(ByteView section) {
    if (section.size() == 0) return;
    auto& units = dwarf_tables().compilation_units;
    std::uint8_t code = 0;
    try {
        for (std::size_t n = 0; n < units.size() && code == 0; ++n) {
            if (units[n].stmt_list < 0) continue;
            code = analyze_unit(section, n);
        }
    } catch (const LineTableBroken&) {
        code = ELF_ERR_LINE_VERSION;
    } catch (const ByteViewOverrun&) {
        code = ELF_ERR_LINE_VERSION;
    } catch (const std::bad_alloc&) {
        code = ELF_ERR_MEMORY;
    }
    // The load error code is set only when there was a failure.
    if (code != 0) set_load_error_code(code);
}

void ANALYZE_DEBUG_LINE(ByteView file) {
    const ElfReaderState& st = elf_reader_state();
    // Section index 0 and indexes past the header table both mean the file has no .debug_line.
    if (st.debug_line_section < 1 || st.debug_line_section >= st.section_headers.size()) return;
    const SectionHeader& s = st.section_headers[st.debug_line_section];
    if (s.sh_size == 0) return;
    // A section outside the file is the file buffer's range error, raised at the reader's entry.
    analyze_line_section(file.sub(s.sh_offset, s.sh_size));
}

} // namespace objfiles
