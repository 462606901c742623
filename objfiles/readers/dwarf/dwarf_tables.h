// DWARF reading layer of the ELF reader: number and string primitives over the ELF file buffer, byte
// order converters, the form classes, and the three tables the ELF open fills (the .debug_str string
// table, the abbreviation tables of .debug_abbrev, the compilation units of .debug_info with every
// entry and the raw bytes of every attribute value).
//
// Every read goes through a bounded view of the section being read (readers/byte_view.h): a read past
// its end throws ByteViewOverrun, which each table reader turns into its error code, so that no
// length, count or form makes it read outside its section.
#pragma once

#include "objfiles/readers/byte_view.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace objfiles {

struct DebugAbbreviation {
    std::uint32_t code = 0;
    std::uint16_t tag = 0;
    std::uint8_t has_children = 0;
    std::vector<std::uint16_t> attribute_names;
    std::vector<std::uint16_t> attribute_forms;
};

struct DebugAbbreviationTable {
    std::uint64_t table_offset = 0; // from the start of .debug_abbrev, rebased by a unit repair
    std::unordered_map<std::uint32_t, std::uint32_t> code_index; // code -> index into entries
    std::vector<DebugAbbreviation> entries;
};

struct DebugInformationEntry {
    std::uint32_t entry_offset = 0; // from the start of .debug_info
    std::uint32_t abbrev_code = 0;
    std::uint8_t last_sibling = 0;
    std::uint32_t depth = 0;
    std::vector<std::vector<std::uint8_t>> values; // one per attribute of the abbreviation
};

struct DebugInformationUnit {
    std::uint32_t unit_length = 0;
    std::uint8_t is_64bit = 0;
    std::uint16_t version = 0;
    std::uint32_t abbrev_offset = 0;
    std::uint32_t unit_offset = 0;
    std::uint8_t address_size = 0;
    std::unordered_map<std::uint32_t, std::uint32_t> entry_index; // entry offset -> index
    std::uint32_t low_pc = 0;
    std::uint32_t high_pc = 0;
    std::int64_t stmt_list = -1;
    std::string unit_name;
    std::string comp_dir;
    std::vector<DebugInformationEntry> entries;
};

struct DebugStringEntry {
    std::string text; // at most 255 characters
    std::uint32_t string_offset = 0;
};

struct DwarfTables {
    std::vector<DebugStringEntry> debug_string_table;
    std::vector<DebugAbbreviationTable> abbreviation_tables;
    std::vector<DebugInformationUnit> compilation_units;
};

DwarfTables& dwarf_tables();

void init_dwarf_tables();     // tables empty
void shutdown_dwarf_tables(); // frees every table
void free_dwarf_tables();     // what the ELF close frees of this module

// Primitives: read at the view's cursor and advance it; numbers come in the file's byte order. A read
// past the view's end throws ByteViewOverrun.
std::uint8_t dwarf_read_u8(ByteView& in);
std::uint16_t dwarf_read_u16(ByteView& in);
std::uint32_t dwarf_read_u32(ByteView& in);
std::uint64_t dwarf_read_u64(ByteView& in);
std::uint64_t dwarf_read_sized(ByteView& in,
                               unsigned size); // 1, 2, 4 or 8; another size reads nothing, gives 0
std::uint64_t dwarf_read_uleb128(ByteView& in);
std::uint64_t dwarf_read_uleb128_counted(ByteView& in, std::uint32_t& byte_count);
std::int64_t dwarf_read_sleb128(ByteView& in);
std::int64_t dwarf_read_sleb128_counted(ByteView& in, std::uint32_t& byte_count);
// The full 64-bit length (so callers can check it against the section) and the 64-bit flag.
std::uint64_t dwarf_read_initial_length(ByteView& in, bool& is_64bit);
std::uint32_t dwarf_read_offset(ByteView& in, bool is_64bit); // low 32 bits
std::string dwarf_read_cstring(ByteView& in);

// LEB128 decoding over bytes in memory (the same rules as the readers). Each returns the number of
// bytes taken, 0 when the number does not end before `end`.
std::size_t dwarf_decode_uleb128(const std::uint8_t* p, const std::uint8_t* end, std::uint64_t& value);
std::size_t dwarf_decode_sleb128(const std::uint8_t* p, const std::uint8_t* end, std::int64_t& value);

// Byte order converters for values in memory.
std::uint16_t file_to_host_u16(std::uint16_t v);
std::uint32_t file_to_host_u32(std::uint32_t v);
std::uint64_t file_to_host_u64(std::uint64_t v);
std::uint16_t msb_first_to_file_order_u16(std::uint16_t v);
std::uint32_t msb_first_to_file_order_u32(std::uint32_t v);
std::uint64_t msb_first_to_file_order_u64(std::uint64_t v);
void msb_first_to_file_order_u16_in_u32(std::uint32_t& cell);
// The 8 bytes at offset (most significant first) through msb_first_to_file_order_u64; 0 when the
// image does not hold them.
std::uint64_t dwarf_u64_from_image(const std::vector<std::uint8_t>& image, std::size_t offset);

// Table readers, called by the ELF open with the bytes of the section. Each sets the load error code
// on failure (18, 20, 22 or 24); none reads outside the section.
void read_string_table(ByteView section);
void read_abbreviation_tables(ByteView section);
void read_compilation_units(ByteView section);
// One attribute value of entry `entry` of unit `unit`, read at the cursor of `in` (.debug_info).
void decode_attribute_value(ByteView& in, std::size_t table, std::size_t abbreviation, std::size_t entry,
                            std::size_t unit, std::size_t attribute);

enum DwarfFormClassValue : std::uint8_t {
    DW_CLASS_ADDRESS = 0,
    DW_CLASS_BLOCK = 1,
    DW_CLASS_CONSTANT = 2,
    DW_CLASS_STRING = 3,
    DW_CLASS_FLAG = 4,
    DW_CLASS_REFERENCE = 5,
    DW_CLASS_INDIRECT = 6,
    DW_CLASS_SECTION_OFFSET = 7,
    DW_CLASS_EXPRESSION = 8,
    DW_CLASS_UNKNOWN = 9,
};
std::uint8_t DwarfFormClass(std::uint32_t form);

// Lookups: the unit's abbreviation table (the first whose table_offset equals the unit's
// abbrev_offset), an abbreviation by code, an entry by its .debug_info offset, and the unit that holds
// a .debug_info offset (the first unit whose last entry's offset is not below it).
bool find_abbreviation_table(const DebugInformationUnit& unit, std::size_t& table);
bool find_abbreviation(const DebugAbbreviationTable& table, std::uint32_t code, std::size_t& index);
bool find_entry(const DebugInformationUnit& unit, std::uint32_t offset, std::size_t& index);
bool find_unit_holding(std::uint64_t offset, std::size_t& unit);

// While a DwarfLookupIndex lives, the table and unit lookups above answer from indexes built when it
// was made instead of scanning every table or unit per call; it serves a pass over tables that do not
// change meanwhile (the unit reading makes it anew after it moves the tables' offsets). Without one the
// lookups scan, so tables filled by hand are always answered from what they hold.
class DwarfLookupIndex {
public:
    DwarfLookupIndex();
    ~DwarfLookupIndex();
    DwarfLookupIndex(const DwarfLookupIndex&) = delete;
    DwarfLookupIndex& operator=(const DwarfLookupIndex&) = delete;
    void rebuild(); // after the tables' offsets moved

private:
    bool owner_;
};

// The producer text of the first unit's first entry (a compile unit entry), cut to 255 characters;
// empty when there is none.
std::string dwarf_first_producer();

} // namespace objfiles
