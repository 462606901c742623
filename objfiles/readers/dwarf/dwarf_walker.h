// DWARF debug load: walks the entries that the ELF open read (dwarf_tables.h) and fills the debug
// database of the current context. The first walk reads the compilation units, variables and
// subprograms; the second converts the type entries (dwarf_types.h); the line programs run last.
//
// The walk reads only the tables in memory. Every index into them is checked: a unit without its
// abbreviation table, or an entry whose code that table lacks, is passed over; a type reference
// that no unit holds ends the load with the invalid-debug-information code.
#pragma once

#include "objfiles/readers/byte_view.h"
#include "objfiles/readers/dwarf/dwarf_tables.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace objfiles {

// The tags and attributes the walk and the type conversion look at.
enum : std::uint16_t {
    DW_TAG_array_type = 0x01,
    DW_TAG_enumeration_type = 0x04,
    DW_TAG_formal_parameter = 0x05,
    DW_TAG_label = 0x0a,
    DW_TAG_lexical_block = 0x0b,
    DW_TAG_member = 0x0d,
    DW_TAG_pointer_type = 0x0f,
    DW_TAG_compile_unit = 0x11,
    DW_TAG_structure_type = 0x13,
    DW_TAG_subroutine_type = 0x15,
    DW_TAG_typedef = 0x16,
    DW_TAG_union_type = 0x17,
    DW_TAG_inlined_subroutine = 0x1d,
    DW_TAG_subrange_type = 0x21,
    DW_TAG_base_type = 0x24,
    DW_TAG_const_type = 0x26,
    DW_TAG_constant = 0x27,
    DW_TAG_enumerator = 0x28,
    DW_TAG_subprogram = 0x2e,
    DW_TAG_variable = 0x34,
    DW_TAG_volatile_type = 0x35,
};
enum : std::uint16_t {
    DW_AT_location = 0x02,
    DW_AT_name = 0x03,
    DW_AT_byte_size = 0x0b,
    DW_AT_stmt_list = 0x10,
    DW_AT_low_pc = 0x11,
    DW_AT_high_pc = 0x12,
    DW_AT_comp_dir = 0x1b,
    DW_AT_const_value = 0x1c,
    DW_AT_inline = 0x20,
    DW_AT_start_scope = 0x2c,
    DW_AT_upper_bound = 0x2f,
    DW_AT_address_class = 0x33,
    DW_AT_count = 0x37,
    DW_AT_data_member_location = 0x38,
    DW_AT_encoding = 0x3e,
    DW_AT_external = 0x3f,
    DW_AT_frame_base = 0x40,
    DW_AT_type = 0x49,
};

struct DwarfWalkerState {
    bool second_pass = false;
    std::uint16_t last_attribute_form = 0;  // form of the attribute the last lookup found, else 0
    std::uint32_t last_attribute_index = 0; // its position in the abbreviation's list
    bool reference_failed = false;          // a reference named no entry: the load ends
};

DwarfWalkerState& dwarf_walker_state();

// The driver. A failure leaves the load error code set.
void load_dwarf_debug_info(ByteView file);

// One entry by its tag and the walk; in the first walk `entry` is left at the entry to handle next.
void convert_debug_entry(std::size_t table, std::size_t abbreviation, std::size_t unit, std::size_t& entry);

// Attribute lookups on entry `entry` of unit `unit` whose abbreviation is `abbreviation` of `table`.
// False (and the default) when the abbreviation lacks the attribute or its form does not fit.
bool get_attribute_number(std::size_t table, std::size_t abbreviation, std::size_t unit, std::size_t entry,
                          std::uint16_t attribute, std::int64_t default_value, std::int64_t& value);
bool get_attribute_u32(std::size_t table, std::size_t abbreviation, std::size_t unit, std::size_t entry,
                       std::uint16_t attribute, std::uint32_t default_value, std::uint32_t& value);
bool get_attribute_text(std::size_t table, std::size_t abbreviation, std::size_t unit, std::size_t entry,
                        std::uint16_t attribute, const std::string& default_text, std::string& text);
// Leaves `text` as it was when nothing is found.
bool get_attribute_short_text(std::size_t table, std::size_t abbreviation, std::size_t unit,
                              std::size_t entry, std::uint16_t attribute, std::size_t max_length,
                              std::string& text);

// Helpers shared with the type conversion ----------------------------------------------------------

constexpr std::size_t kNoAttribute = static_cast<std::size_t>(-1);

// One entry with its abbreviation, resolved and checked.
struct DieRef {
    std::size_t table = 0;
    std::size_t abbreviation = 0;
    std::size_t unit = 0;
    std::size_t entry = 0;

    const DebugAbbreviation& abbrev() const;
    const DebugInformationEntry& die() const;
    const DebugInformationUnit& cu() const;
};

// The abbreviation of entry `entry` of unit `unit` in `table`; false when the table lacks its code.
bool resolve_die(std::size_t table, std::size_t unit, std::size_t entry, DieRef& out);
// The entry at a .debug_info offset: the first unit whose last entry's offset is not below it,
// then its entry index. False when no unit holds an entry there.
bool resolve_die_at_offset(std::uint64_t offset, DieRef& out);

// The first position of `attribute` in the abbreviation's list, or kNoAttribute.
std::size_t find_attribute(const DieRef& die, std::uint16_t attribute);
std::uint16_t attribute_form(const DieRef& die, std::size_t position);
// The stored value bytes of the attribute at `position` (empty when the entry holds none there).
const std::vector<std::uint8_t>& attribute_bytes(const DieRef& die, std::size_t position);
// Stored value bytes as a little-endian number, low 32 bits; no form test.
std::uint32_t value_u32(const std::vector<std::uint8_t>& bytes);
// The attribute's stored value as a number without a form test; false (and 0) when absent.
bool raw_attribute_u32(const DieRef& die, std::uint16_t attribute, std::uint32_t& value);

// DW_AT_name as a short string; when empty, the entry's .debug_info offset in decimal.
std::string name_or_offset(const DieRef& die);
// The attribute present with a non-zero constant, or in any other form.
bool set_in_any_form(const DieRef& die, std::uint16_t attribute);

// The entry after the subtree of entry `entry` (its index, possibly the unit's entry count).
std::size_t subtree_end(const DebugInformationUnit& unit, const DebugAbbreviation& abbrev, std::size_t entry);

bool is_constant_form(std::uint16_t form); // data1/2/4/8, sdata, udata
bool is_block_form(std::uint16_t form);    // block1/2/4, block

// Ends the load: the reference named no entry of any unit.
void fail_reference();

} // namespace objfiles
