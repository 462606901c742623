// DWARF debug load: both walks over the entries, compilation units, scopes, variables and subprograms.
#include "objfiles/readers/dwarf/dwarf_walker.h"

#include "objfiles/debuginfo/debug_records.h"
#include "objfiles/load_context.h"
#include "objfiles/load_trace.h"
#include "objfiles/readers/dwarf/dwarf_line.h"
#include "objfiles/readers/dwarf/dwarf_location.h"
#include "objfiles/readers/dwarf/dwarf_types.h"
#include "objfiles/readers/elf_reader.h"

#include <algorithm>
#include <new>
#include <unordered_map>

namespace objfiles {

namespace {

// Upper bound on the length of names read with get_attribute_short_text; name_or_offset asks for
// this length.
constexpr std::size_t kShortString = 255;

// Kinds of the location results that convert_variable compares with the result records' kind
// field; any other kind is taken as a plain value.
enum : std::uint32_t {
    KIND_REGISTER = 2,
    KIND_FRAME_BASE = 98,
    KIND_DEFERRED = 99,
    KIND_SEVERAL = 97,
};

// Symbol attributes passed to PUT_DEBUG_SYMBOL. ATTR_SEVERAL has the same value as KIND_SEVERAL.
enum : std::uint8_t {
    ATTR_LOCAL = 1,
    ATTR_REGISTER = 2,
    ATTR_FUNCTION = 4,
    ATTR_GLOBAL = 8,
    ATTR_SEVERAL = 97,
};

// Walk state shared by this file's lookups and the type conversion: convert_debug_entry reads
// second_pass, each lookup sets last_attribute_form, and the second walk stops on
// reference_failed.
DwarfWalkerState walker;

// Parents of the entries of one unit (the nearest earlier entry one level up), built once per unit so
// that scopes cost no search back over long lists of siblings.
struct ParentCache {
    // Unit and entry count the table was built for; a mismatch in either makes parent_of rebuild
    // it.
    std::size_t unit = static_cast<std::size_t>(-1);
    std::size_t count = 0;
    std::vector<std::size_t> parent;
};
// Cleared at the start and end of each load, so no table built for one file's units is reused for
// another's.
ParentCache parents;

// A lasting empty vector, so attribute_bytes can return a reference even when the entry holds no
// value at that position.
const std::vector<std::uint8_t> kNoBytes;

} // namespace

// Calls into the line, location and frame readers ---------------------------------------------------
// Every call this load makes into them is here.
namespace {

struct LocationResults {
    std::size_t count = 0;
    const LocationListEntry* first = nullptr; // result 1
};

// Clears the location reader's expression stack only when it holds more than one value; a stack of
// zero or one values stays as it is.
void trim_expression_stack() {
    auto& stack = dwarf_location_state().expression_stack;
    if (stack.size() > 1) stack.clear();
}

// The range count is zeroed first so that the ranges gathered for one variable do not pile onto
// those of the previous one.
void collect_frame_bases(std::size_t table, std::size_t unit, std::size_t entry) {
    dwarf_location_state().frame_base_range_count = 0;
    collect_frame_base_ranges(table, unit, entry);
}

// Results are read from record 1 on. A table of fewer than two records gives no results, and the
// count is capped at the records held: size 4 with a count of 5 yields 3.
LocationResults evaluate_location(bool list, std::size_t unit, std::size_t entry, std::size_t position,
                                  std::uint32_t low, std::uint32_t high) {
    if (list)
        evaluate_location_list(unit, entry, position, low, high);
    else
        evaluate_location_expression(unit, entry, position, low, high);
    const DwarfLocationState& st = dwarf_location_state();
    if (st.location_results.size() < 2) return {};
    // Results are records 1 to the count; never more than the table holds.
    return {std::min<std::size_t>(st.location_result_count, st.location_results.size() - 1),
            &st.location_results[1]};
}

void analyze_lines(ByteView file) {
    ANALYZE_DEBUG_LINE(file);
}

} // namespace

DwarfWalkerState& dwarf_walker_state() {
    return walker;
}

// Shared helpers ------------------------------------------------------------------------------------

const DebugAbbreviation& DieRef::abbrev() const {
    // No bounds check; valid only for a DieRef built by resolve_die, start_lookup or
    // convert_debug_entry, which check every index.
    return dwarf_tables().abbreviation_tables[table].entries[abbreviation];
}
const DebugInformationEntry& DieRef::die() const {
    return dwarf_tables().compilation_units[unit].entries[entry];
}
const DebugInformationUnit& DieRef::cu() const {
    return dwarf_tables().compilation_units[unit];
}

// Checks the table, unit and entry indexes, then maps the entry's abbreviation code to its
// position in the table; `out` is untouched on false.
bool resolve_die(std::size_t table, std::size_t unit, std::size_t entry, DieRef& out) {
    const DwarfTables& t = dwarf_tables();
    if (table >= t.abbreviation_tables.size() || unit >= t.compilation_units.size()) return false;
    const DebugInformationUnit& u = t.compilation_units[unit];
    if (entry >= u.entries.size()) return false;
    std::size_t index = 0;
    if (!find_abbreviation(t.abbreviation_tables[table], u.entries[entry].abbrev_code, index)) return false;
    out = DieRef{table, index, unit, entry};
    return true;
}

// Offsets above 32 bits are refused because entries are searched by a 32-bit offset.
bool resolve_die_at_offset(std::uint64_t offset, DieRef& out) {
    const auto& units = dwarf_tables().compilation_units;
    std::size_t u = 0;
    if (!find_unit_holding(offset, u)) return false;
    std::size_t entry = 0;
    std::size_t table = 0;
    if (offset > 0xFFFFFFFFu || !find_entry(units[u], static_cast<std::uint32_t>(offset), entry) ||
        !find_abbreviation_table(units[u], table))
        return false;
    return resolve_die(table, u, entry, out);
}

// Only the first position of a repeated attribute is ever found.
std::size_t find_attribute(const DieRef& die, std::uint16_t attribute) {
    const auto& names = die.abbrev().attribute_names;
    const auto it = std::find(names.begin(), names.end(), attribute);
    return it == names.end() ? kNoAttribute : static_cast<std::size_t>(it - names.begin());
}

std::uint16_t attribute_form(const DieRef& die, std::size_t position) {
    const auto& forms = die.abbrev().attribute_forms;
    return position < forms.size() ? forms[position] : 0;
}

const std::vector<std::uint8_t>& attribute_bytes(const DieRef& die, std::size_t position) {
    const auto& values = die.die().values;
    return position < values.size() ? values[position] : kNoBytes;
}

namespace {
// Little-endian, at most the first 8 bytes: {0x34, 0x12} gives 0x1234, and an empty vector gives
// 0.
std::uint64_t value_u64(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t v = 0;
    const std::size_t n = std::min<std::size_t>(bytes.size(), 8);
    for (std::size_t i = 0; i < n; ++i)
        v |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return v;
}
} // namespace

std::uint32_t value_u32(const std::vector<std::uint8_t>& bytes) {
    return static_cast<std::uint32_t>(value_u64(bytes));
}

bool raw_attribute_u32(const DieRef& die, std::uint16_t attribute, std::uint32_t& value) {
    value = 0;
    const std::size_t at = find_attribute(die, attribute);
    if (at == kNoAttribute) return false;
    value = value_u32(attribute_bytes(die, at));
    return true;
}

bool is_constant_form(std::uint16_t form) {
    return form == 0x05 || form == 0x06 || form == 0x07 || form == 0x0b || form == 0x0d || form == 0x0f;
}

bool is_block_form(std::uint16_t form) {
    return form == 0x03 || form == 0x04 || form == 0x09 || form == 0x0a;
}

std::string name_or_offset(const DieRef& die) {
    std::string name;
    get_attribute_short_text(die.table, die.abbreviation, die.unit, die.entry, DW_AT_name, kShortString,
                             name);
    if (name.empty()) name = std::to_string(die.die().entry_offset);
    return name;
}

// A non-constant form counts as set whatever its bytes; a constant counts only when non-zero, so
// an inline attribute of 0 does not mark the entry.
bool set_in_any_form(const DieRef& die, std::uint16_t attribute) {
    const std::size_t at = find_attribute(die, attribute);
    if (at == kNoAttribute) return false;
    if (!is_constant_form(attribute_form(die, at))) return true;
    return value_u64(attribute_bytes(die, at)) != 0;
}

// An entry's subtree is the run of following entries deeper than it. Example: entry 3 at depth 2
// followed by depths 3, 3, 2 gives 6. Without children, or with an index past the end, the result
// is entry + 1.
std::size_t subtree_end(const DebugInformationUnit& unit, const DebugAbbreviation& abbrev,
                        std::size_t entry) {
    if (abbrev.has_children != 1 || entry >= unit.entries.size()) return entry + 1;
    const std::uint32_t depth = unit.entries[entry].depth;
    std::size_t e = entry + 1;
    while (e < unit.entries.size() && unit.entries[e].depth > depth)
        ++e;
    return e;
}

// Sets both the flag that the second walk checks after each entry and the load error code.
void fail_reference() {
    walker.reference_failed = true;
    set_load_error_code(ELF_ERR_DEBUG_INFO_INVALID);
}

// Attribute lookups ---------------------------------------------------------------------------------

namespace {

void improper_type() {
    textout_writeln("Error - DWARF Info reading into an improper type");
}

// The position of the attribute, with the lookup fields cleared; kNoAttribute when absent.
std::size_t start_lookup(std::size_t table, std::size_t abbreviation, std::size_t unit, std::size_t entry,
                         std::uint16_t attribute, DieRef& die) {
    // Cleared before any check, so a failed lookup leaves form and index at 0, and end_address
    // never sees the form of an earlier attribute.
    walker.last_attribute_form = 0;
    walker.last_attribute_index = 0;
    const DwarfTables& t = dwarf_tables();
    if (table >= t.abbreviation_tables.size() ||
        abbreviation >= t.abbreviation_tables[table].entries.size() || unit >= t.compilation_units.size() ||
        entry >= t.compilation_units[unit].entries.size())
        return kNoAttribute;
    die = DieRef{table, abbreviation, unit, entry};
    return find_attribute(die, attribute);
}

// Only a successful lookup records form and position.
void found(const DieRef& die, std::size_t at) {
    walker.last_attribute_form = attribute_form(die, at);
    walker.last_attribute_index = static_cast<std::uint32_t>(at);
}

} // namespace

// The default is stored first, so every false return leaves it in `value`. The unit-relative forms
// below get the unit's offset added, which makes them .debug_info offsets like those the type
// numbers are built from.
bool get_attribute_number(std::size_t table, std::size_t abbreviation, std::size_t unit, std::size_t entry,
                          std::uint16_t attribute, std::int64_t default_value, std::int64_t& value) {
    DieRef die;
    const std::size_t at = start_lookup(table, abbreviation, unit, entry, attribute, die);
    value = default_value;
    if (at == kNoAttribute) return false;
    const std::uint64_t raw = value_u64(attribute_bytes(die, at));
    const std::uint16_t form = attribute_form(die, at);
    switch (form) {
    case 0x01:
    case 0x05:
    case 0x06:
    case 0x07:
    case 0x0b:
    case 0x0c:
    case 0x0d:
    case 0x0f:
    case 0x17:
    case 0x19:
    case 0x20:
        value = static_cast<std::int64_t>(raw);
        break;
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x15:
        value = static_cast<std::int64_t>(raw + die.cu().unit_offset);
        break;
    // For compiler id 1 the value is made relative by taking away the .debug_info section's file
    // offset; other producers keep the raw value.
    case 0x10:
        value = static_cast<std::int64_t>(get_compiler_id() == 1 ? raw - elf_reader_state().debug_info_offset
                                                                 : raw);
        break;
    // Any other form prints the improper-type line and returns false with the default; form and
    // index stay cleared.
    default:
        improper_type();
        return false;
    }
    found(die, at);
    return true;
}

// The default is widened and the result cut to 32 bits, so a unit-relative offset above 32 bits
// loses its high bits.
bool get_attribute_u32(std::size_t table, std::size_t abbreviation, std::size_t unit, std::size_t entry,
                       std::uint16_t attribute, std::uint32_t default_value, std::uint32_t& value) {
    std::int64_t v = 0;
    const bool ok = get_attribute_number(table, abbreviation, unit, entry, attribute, default_value, v);
    value = static_cast<std::uint32_t>(v);
    return ok;
}

// Only the two string forms are taken; the stored bytes are copied as they are.
bool get_attribute_text(std::size_t table, std::size_t abbreviation, std::size_t unit, std::size_t entry,
                        std::uint16_t attribute, const std::string& default_text, std::string& text) {
    DieRef die;
    const std::size_t at = start_lookup(table, abbreviation, unit, entry, attribute, die);
    text = default_text;
    if (at == kNoAttribute) return false;
    const std::uint16_t form = attribute_form(die, at);
    if (form != 0x08 && form != 0x0e) {
        improper_type();
        return false;
    }
    const auto& bytes = attribute_bytes(die, at);
    text.assign(bytes.begin(), bytes.end());
    found(die, at);
    return true;
}

// A temporary holds the text so `text` is left unchanged on failure; on success it is cut to at
// most kShortString and max_length characters.
bool get_attribute_short_text(std::size_t table, std::size_t abbreviation, std::size_t unit,
                              std::size_t entry, std::uint16_t attribute, std::size_t max_length,
                              std::string& text) {
    std::string t;
    if (!get_attribute_text(table, abbreviation, unit, entry, attribute, std::string(), t)) return false;
    t.resize(std::min({t.size(), kShortString, max_length}));
    text = std::move(t);
    return true;
}

// The walk ------------------------------------------------------------------------------------------

namespace {

// A high_pc that was found becomes the last address: a constant is a length from the low address.
std::uint32_t end_address(std::uint32_t low, std::uint32_t high) {
    // Must run right after the lookup that read high_pc, since it takes the form from walker
    // state. Example: low 0x1000 with a constant high of 0x20 gives 0x1020, and then the last
    // address 0x101F. A high of 0 stays 0.
    if (DwarfFormClass(walker.last_attribute_form) == DW_CLASS_CONSTANT) high += low;
    if (high != 0) --high;
    return high;
}

// The address range of a function entry or a compilation unit: [low, last].
void read_pc_range(const DieRef& die, std::uint32_t& low, std::uint32_t& high) {
    // An absent low_pc leaves low at 0. An absent high_pc leaves high at 0, which entry_scope
    // treats as no range when low is also 0.
    get_attribute_u32(die.table, die.abbreviation, die.unit, die.entry, DW_AT_low_pc, 0, low);
    high = 0;
    if (get_attribute_u32(die.table, die.abbreviation, die.unit, die.entry, DW_AT_high_pc, 0, high))
        high = end_address(low, high);
}

// The parent of an entry at depth d is the latest earlier entry at depth d - 1; an entry with
// none, depth 0 included, maps to 0. Depths 0,1,2,2,1,2 give parents 0,0,1,1,0,4. The table is
// built in one pass and reused for the whole unit.
std::size_t parent_of(std::size_t unit, std::size_t entry) {
    const DebugInformationUnit& u = dwarf_tables().compilation_units[unit];
    if (parents.unit != unit || parents.count != u.entries.size()) {
        parents.unit = unit;
        parents.count = u.entries.size();
        parents.parent.assign(u.entries.size(), 0);
        std::unordered_map<std::uint32_t, std::size_t> last_at_depth;
        for (std::size_t e = 0; e < u.entries.size(); ++e) {
            const std::uint32_t d = u.entries[e].depth;
            if (d > 0) {
                const auto it = last_at_depth.find(d - 1);
                if (it != last_at_depth.end()) parents.parent[e] = it->second;
            }
            last_at_depth[d] = e;
        }
    }
    return parents.parent[entry];
}

// Depth 1 takes the unit's range. Deeper entries take the parent's pc range, then the unit's if
// that is empty. When the range is still empty, depth 0 included, the file's load address span is
// used. A start_scope value is added to the start as a raw number, with no form test.
void entry_scope(const DieRef& die, std::uint32_t& start, std::uint32_t& end) {
    const DebugInformationUnit& u = die.cu();
    const std::uint32_t d = die.die().depth;
    start = 0;
    end = 0;
    if (d == 1) {
        start = u.low_pc;
        end = u.high_pc;
    } else if (d >= 2) {
        DieRef parent;
        if (resolve_die(die.table, die.unit, parent_of(die.unit, die.entry), parent))
            read_pc_range(parent, start, end);
        if (start == 0 && end == 0) {
            start = u.low_pc;
            end = u.high_pc;
        }
    }
    if (start == 0 && end == 0) {
        start = elf_reader_state().lowest_load_address;
        end = elf_reader_state().highest_load_address;
    }
    std::uint32_t raise = 0;
    if (raw_attribute_u32(die, DW_AT_start_scope, raise)) start += raise;
}

// The DW_AT_type reference, made a section offset by get_attribute_number, plus 1000 matches the
// numbering of the type records. An entry with no type gives 0.
std::uint32_t type_number(const DieRef& die) {
    std::uint32_t reference = 0;
    get_attribute_u32(die.table, die.abbreviation, die.unit, die.entry, DW_AT_type, 0, reference);
    return reference == 0 ? 0 : reference + 1000;
}

// low_pc, high_pc and the name fields replace the unit's values only when present; high_pc is
// turned into a last address against the unit's low_pc. An absent stmt_list is stored as -1.
void convert_compile_unit(const DieRef& die) {
    DebugInformationUnit& u = dwarf_tables().compilation_units[die.unit];
    std::uint32_t low = u.low_pc;
    if (get_attribute_u32(die.table, die.abbreviation, die.unit, die.entry, DW_AT_low_pc, 0, low))
        u.low_pc = low;
    std::uint32_t high = 0;
    if (get_attribute_u32(die.table, die.abbreviation, die.unit, die.entry, DW_AT_high_pc, 0, high))
        u.high_pc = end_address(u.low_pc, high);
    std::int64_t stmt = -1;
    get_attribute_number(die.table, die.abbreviation, die.unit, die.entry, DW_AT_stmt_list, -1, stmt);
    u.stmt_list = stmt;
    get_attribute_text(die.table, die.abbreviation, die.unit, die.entry, DW_AT_name, std::string(),
                       u.unit_name);
    get_attribute_text(die.table, die.abbreviation, die.unit, die.entry, DW_AT_comp_dir, std::string(),
                       u.comp_dir);
}

// Constant and reference forms hold an offset into a location list, not an expression.
bool is_location_list_form(std::uint16_t form) {
    return is_constant_form(form) || (form >= 0x10 && form <= 0x15) || form == 0x17;
}

// Variable, formal parameter or constant. False when the load error code ends the walk here.
bool convert_variable(const DieRef& die) {
    const DebugInformationUnit& u = die.cu();
    const std::uint32_t depth = die.die().depth;
    std::string name = name_or_offset(die);
    std::uint8_t attribute = ATTR_GLOBAL;
    if (depth != 1)
        attribute = find_attribute(die, DW_AT_external) != kNoAttribute ? ATTR_GLOBAL : ATTR_LOCAL;
    std::uint32_t scope_start = 0;
    std::uint32_t scope_end = 0;
    entry_scope(die, scope_start, scope_end);
    // Frame bases are gathered only for entries inside a scope, before the location is evaluated,
    // and a load error from that stops the walk.
    if (depth > 1) {
        collect_frame_bases(die.table, die.unit, die.entry);
        if (get_load_error_code() != 0) return false;
    }
    const std::size_t at = find_attribute(die, DW_AT_location);
    if (at == kNoAttribute) return true;
    const std::uint16_t form = attribute_form(die, at);
    LocationResults results;
    // A block form or form 0x18 is evaluated as an expression; the list forms are evaluated as a
    // location list. Any other form leaves the results empty.
    if (is_block_form(form) || form == 0x18 || is_location_list_form(form)) {
        trim_expression_stack();
        results = evaluate_location(!(is_block_form(form) || form == 0x18), die.unit, die.entry, at,
                                    scope_start, scope_end);
        if (get_load_error_code() != 0) return false;
    }
    // Any other form gives no location, so no symbol.
    const std::size_t n = results.first ? results.count : 0;
    if (n == 0) return true;

    const std::uint32_t type = type_number(die);
    LocationList locations;
    std::unique_ptr<DebugMoreRecord> more;
    std::unique_ptr<DebugExtraInfo> extra;
    // The flag stays 1 unless some result is a register: 2 when the variable is local, 4
    // otherwise.
    std::uint8_t flag = 1;
    bool mixed = false;
    const LocationListEntry* r = results.first;
    std::uint32_t single_value = r[0].value;
    // The list is filled only for several results; a single result goes into the symbol's own
    // fields.
    if (n > 1) locations.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const LocationListEntry& result = r[i];
        const std::uint32_t k = result.kind;
        // Can only become true when there are two or more results, since one result always matches
        // itself.
        if (k != r[0].kind) mixed = true;
        if (k == KIND_REGISTER) {
            flag = attribute == ATTR_LOCAL ? 2 : 4;
            // A single register result turns the symbol into a register symbol whose value is the
            // register number.
            if (n == 1) {
                attribute = ATTR_REGISTER;
                single_value = result.register_number;
            } else {
                locations[i] = LocationListEntry{result.low_address,
                                                 result.high_address,
                                                 result.register_number,
                                                 KIND_REGISTER,
                                                 u.address_size,
                                                 result.register_number,
                                                 {},
                                                 {}};
            }
        } else if (k == KIND_FRAME_BASE || k == KIND_DEFERRED) {
            // A single frame-base or deferred result keeps its kind as the attribute, with value
            // 0. The expression goes into the more block, and only a frame-base result also gets
            // extra info from its frame-base expression.
            if (n == 1) {
                attribute = static_cast<std::uint8_t>(k);
                single_value = 0;
                more = make_symbol_more_block(u.address_size, result.expression);
                if (k == KIND_FRAME_BASE) extra = make_extra_info(0, result.frame_base_expression);
            } else {
                locations[i] = LocationListEntry{result.low_address,
                                                 result.high_address,
                                                 0,
                                                 k,
                                                 u.address_size,
                                                 result.register_number,
                                                 result.expression,
                                                 k == KIND_FRAME_BASE ? result.frame_base_expression
                                                                      : std::vector<std::uint8_t>{}};
            }
        } else if (n > 1) {
            // Plain results in a list carry their value and, as kind, the variable's local or
            // global attribute.
            locations[i] =
                LocationListEntry{result.low_address, result.high_address,    result.value, attribute,
                                  u.address_size,     result.register_number, {},           {}};
        }
    }
    if (mixed || n > 1) attribute = ATTR_SEVERAL;
    // Several results give one symbol spanning the variable's scope, holding the whole list.
    if (n > 1) {
        PUT_DEBUG_SYMBOL(attribute, flag, type, nullptr, scope_start, scope_end, 0, locations, name, nullptr);
    } else if (r[0].low_address != 0 || r[0].high_address != 0) {
        const bool stored =
            PUT_DEBUG_SYMBOL(attribute, flag, type, std::move(more), r[0].low_address, r[0].high_address,
                             single_value, LocationList{}, name, std::move(extra));
        const std::uint32_t k = r[0].kind;
        // An address record belongs to the symbol just stored, never to an earlier one.
        if (stored && k != KIND_SEVERAL && k != KIND_FRAME_BASE && k != KIND_DEFERRED)
            PUT_DEBUG_ADDRESS(single_value, get_last_debug_symbol());
    }
    return true;
}

// A procedure type record numbered by the entry's offset + 1000 is stored, then a function symbol
// of that type. The size comes from the pc range: low 0x1000 and last 0x10FF give 0x100. Without a
// range the size is the unit's address size.
void convert_subprogram(const DieRef& die) {
    const std::string name = name_or_offset(die);
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    read_pc_range(die, low, high);
    std::uint32_t scope_start = 0;
    std::uint32_t scope_end = 0;
    entry_scope(die, scope_start, scope_end);
    const std::uint32_t result_type = type_number(die);
    const std::uint32_t number = die.die().entry_offset + 1000;
    const std::uint32_t size = low < high ? high - low + 1 : die.cu().address_size;
    PUT_DEBUG_TYPE(name, number, DEBUG_TYPE_PROCEDURE, 0, nullptr, 0, {}, {}, 0, size, 0, {}, {}, result_type,
                   {});
    if (PUT_DEBUG_SYMBOL(ATTR_FUNCTION, 1, number, nullptr, scope_start, scope_end, low, LocationList{}, name,
                         nullptr))
        PUT_DEBUG_ADDRESS(low, get_last_debug_symbol());
}

} // namespace

// Out-of-range indexes return with `entry` unchanged; the first walk then steps past it. In the
// second walk `entry` is never moved.
void convert_debug_entry(std::size_t table, std::size_t abbreviation, std::size_t unit, std::size_t& entry) {
    const DwarfTables& t = dwarf_tables();
    if (table >= t.abbreviation_tables.size() ||
        abbreviation >= t.abbreviation_tables[table].entries.size() || unit >= t.compilation_units.size() ||
        entry >= t.compilation_units[unit].entries.size())
        return;
    const DieRef die{table, abbreviation, unit, entry};
    const std::uint16_t tag = die.abbrev().tag;
    const bool type_tag = is_type_tag(tag);
    if (walker.second_pass) {
        if (type_tag) convert_type_entry(die);
        return;
    }
    switch (tag) {
    // Moving one entry on lets the unit's children be read in turn.
    case DW_TAG_compile_unit:
        convert_compile_unit(die);
        ++entry;
        return;
    case DW_TAG_formal_parameter:
    case DW_TAG_constant:
    case DW_TAG_variable:
        // On failure `entry` stays put and the caller sees the load error code.
        if (!convert_variable(die)) return; // the load error code ends the walk
        break;
    case DW_TAG_subprogram:
    case DW_TAG_inlined_subroutine:
        // The break skips the subtree, so the entry's parameters and locals get no symbols.
        if (set_in_any_form(die, DW_AT_inline))
            break; // abstract or inlined-only: no records, children not read
        convert_subprogram(die);
        // Moving one entry on lets the parameters and locals below it be read, with entry_scope
        // giving them this subprogram's range.
        ++entry;
        return;
    case DW_TAG_label:
    case DW_TAG_lexical_block:
        // No records for these, but their children are read, so nested variables take the block's
        // range as their scope.
        ++entry;
        return;
    default:
        break;
    }
    // Variables and every other tag skip their whole subtree, so type entries and members are not
    // met in the first walk.
    entry = subtree_end(die.cu(), die.abbrev(), entry);
}

void load_dwarf_debug_info(ByteView file) {
    // Units and tables are looked up by offset for every unit and type reference: by index.
    const DwarfLookupIndex index;
    walker.reference_failed = false;
    parents = ParentCache{};
    trim_expression_stack();
    auto& units = dwarf_tables().compilation_units;

    walker.second_pass = false;
    for (std::size_t u = 0; u < units.size(); ++u) {
        std::size_t table = 0;
        if (!find_abbreviation_table(units[u], table)) continue;
        std::size_t e = 0;
        while (e < units[u].entries.size()) {
            DieRef die;
            // An entry whose abbreviation code its unit's table lacks is passed over alone, and
            // its children are still visited.
            if (!resolve_die(table, u, e, die)) {
                ++e;
                continue;
            }
            const std::size_t before = e;
            convert_debug_entry(table, die.abbreviation, u, e);
            // A load error ends the load before the type walk and the line programs.
            if (get_load_error_code() != 0) return;
            // Keeps the walk moving when convert_debug_entry leaves the index unchanged.
            if (e == before) ++e;
        }
    }

    walker.second_pass = true;
    // Every entry is visited here, at any depth, with no subtree skipping, so type entries nested
    // anywhere are converted.
    for (std::size_t u = 0; u < units.size(); ++u) {
        std::size_t table = 0;
        if (!find_abbreviation_table(units[u], table)) continue;
        for (std::size_t e = 0; e < units[u].entries.size(); ++e) {
            DieRef die;
            if (!resolve_die(table, u, e, die) || !is_type_tag(die.abbrev().tag)) continue;
            // A copy is passed so the loop's index keeps stepping one entry at a time.
            std::size_t copy = e;
            convert_debug_entry(table, die.abbreviation, u, copy);
            // Only a failed type reference ends this walk early; the line programs then do not
            // run.
            if (walker.reference_failed) return;
        }
    }
    parents = ParentCache{};
    // The line programs run last, and only after both walks have finished.
    analyze_lines(file);
}

} // namespace objfiles
