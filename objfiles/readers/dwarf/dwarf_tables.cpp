// DWARF reading layer: primitives over the ELF file buffer and the tables that the ELF open reads.
#include "objfiles/readers/dwarf/dwarf_tables.h"

#include "objfiles/load_context.h"
#include "objfiles/readers/dwarf/dwarf_frame.h"
#include "objfiles/readers/dwarf/dwarf_line.h"
#include "objfiles/readers/dwarf/dwarf_location.h"
#include "objfiles/readers/elf_reader.h"
#include "shell/status.h"

#include <algorithm>
#include <new>

namespace objfiles {

namespace {

// Longest text kept, in characters, for string-table entries, DW_FORM 0x08 strings and the
// producer name; the bytes past it are still read, so offsets after a long string stay right.
constexpr std::size_t kShortString = 255;

// Holds the module's tables; init_dwarf_tables replaces the whole object and free_dwarf_tables
// resets only the tables inside it.
struct DwarfModule {
    DwarfTables tables;
};

// The one module instance that every function here reads and writes; dwarf_tables() hands out a
// reference to its tables.
DwarfModule dw;

// The indexes of a live DwarfLookupIndex: the first table at each offset, and per unit the greatest
// last-entry offset of the units up to it (-1 before the first unit with entries), which ascends.
struct LookupIndexes {
    // True from build_lookup until the owning DwarfLookupIndex is destroyed; while false, the
    // finders below scan the tables one by one.
    bool active = false;
    std::unordered_map<std::uint64_t, std::size_t> table_at;
    // Example: units whose last entries sit at offsets (none), 50, (none), 120 give reach -1, 50,
    // 50, 120; a lower_bound for 60 lands on index 3, and for 50 on index 1, the same units the
    // linear scan in find_unit_holding picks.
    std::vector<std::int64_t> reach;
};

// Shared by both finders and replaced wholesale by build_lookup, rebuild and the owner's
// destructor.
LookupIndexes lookup;

// Asked again on every multi-byte read and conversion, so all of them follow whatever file the ELF
// reader currently holds.
bool file_is_big_endian() {
    return !elf_reader_state().target_little_endian;
}

template <typename T> T reverse_bytes(T v) {
    T r = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        // Each step moves v's lowest byte into the bottom of r, so 0x1234 becomes 0x3412.
        r = static_cast<T>((r << 8) | (v & 0xFF));
        v = static_cast<T>(v >> 8);
    }
    return r;
}

// A number read in file order, stored least significant byte first in `size` bytes.
std::vector<std::uint8_t> lsb_first(std::uint64_t value, std::size_t size) {
    std::vector<std::uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i) {
        // Bytes past the eighth have no source bits and are 0; for example value 0x0102 with size
        // 4 gives 02 01 00 00, and size 0 gives an empty vector.
        out[i] = static_cast<std::uint8_t>(i < 8 ? value >> (8 * i) : 0);
    }
    return out;
}

// The length is checked against the section before anything is allocated.
std::vector<std::uint8_t> read_block(ByteView& in, std::uint64_t length) {
    // The view advances past the block, so the next read starts right after it; the result is a
    // copy, not a view into the file buffer.
    const ByteView bytes = in.take(length);
    return std::vector<std::uint8_t>(bytes.bytes(), bytes.bytes() + bytes.size());
}

void set_info_error(std::uint8_t code) {
    set_load_error_code(code);
    // Only the invalid-debug-info code also raises the ELF debug error; memory and other codes are
    // just recorded.
    if (code == ELF_ERR_DEBUG_INFO_INVALID) DEBUG_DLL_ERROR_ELF();
}

// The string at .debug_str + offset, read from the file; false when the offset lies outside the
// section. A string without its NUL ends at the section's end.
bool read_debug_str_direct(std::uint64_t offset, std::string& text) {
    const ElfReaderState& st = elf_reader_state();
    const std::uint64_t start = st.debug_str_start;
    // The smaller of the section's end and the buffer's size, so a section header that claims more
    // than the file holds cannot send the read past the buffer.
    const std::uint64_t end = std::min<std::uint64_t>(st.debug_str_end, st.buffer.size);
    // Example: start 1000, end 1500, offset 600 gives 1600 >= 1500, so false and text is left as
    // it was.
    if (start + offset >= end) return false;
    ByteView in = elf_file_view().sub(start + offset, end - start - offset);
    text.clear();
    while (!in.at_end()) {
        const std::uint8_t c = in.u8();
        if (c == 0) break;
        text.push_back(static_cast<char>(c));
    }
    return true;
}

// Binary search over string_offset; the table is ascending because read_string_table appends in
// section order. Offset 0 is refused so entry 0 never answers, and the caller falls back to
// reading the file. Example with offsets 0, 1, 6, 12 and a search for 6: middle 1 holds 1 < 6, low
// becomes 2, middle 2 holds 6.
bool lookup_string(std::uint64_t offset, std::string& text) {
    const auto& table = dw.tables.debug_string_table;
    if (offset == 0 || table.empty()) return false;
    std::size_t low = 0;
    std::size_t high = table.size() - 1;
    while (low <= high) {
        const std::size_t middle = (low + high) / 2;
        const std::uint64_t here = table[middle].string_offset;
        if (here == offset) {
            text = table[middle].text;
            return true;
        }
        if (here > offset) {
            // The guards at both ends stop the unsigned bounds from wrapping below 0 or past the
            // last index.
            if (middle == 0) break;
            high = middle - 1;
        } else {
            if (middle == table.size() - 1) break;
            low = middle + 1;
        }
    }
    return false;
}

} // namespace

// The reference stays valid, but its contents are replaced by init_dwarf_tables and
// free_dwarf_tables.
DwarfTables& dwarf_tables() {
    return dw.tables;
}

// The line, location and frame modules start and end with the tables; the ELF close frees the
// line headers with them.
void init_dwarf_tables() {
    // The tables are reset before the line, location and frame modules start, so those modules
    // begin with empty tables.
    dw = DwarfModule{};
    init_dwarf_line();
    init_dwarf_location();
    init_dwarf_frame();
}

void free_dwarf_tables() {
    // Location and frame state are not touched here; they last until shutdown_dwarf_tables.
    dw.tables = DwarfTables{};
    free_dwarf_line();
}

void shutdown_dwarf_tables() {
    // Tables and line headers are freed before the three modules shut down.
    free_dwarf_tables();
    shutdown_dwarf_line();
    shutdown_dwarf_location();
    shutdown_dwarf_frame();
}

// Primitives ---------------------------------------------------------------------------------------

std::uint8_t dwarf_read_u8(ByteView& in) {
    return in.u8();
}

std::uint16_t dwarf_read_u16(ByteView& in) {
    // The 16-, 32- and 64-bit readers take the file's byte order from file_is_big_endian at each
    // call.
    return static_cast<std::uint16_t>(in.read_uint(2, file_is_big_endian()));
}

std::uint32_t dwarf_read_u32(ByteView& in) {
    return static_cast<std::uint32_t>(in.read_uint(4, file_is_big_endian()));
}

std::uint64_t dwarf_read_u64(ByteView& in) {
    return in.read_uint(8, file_is_big_endian());
}

// Any size other than 1, 2, 4 or 8 reads nothing and leaves the stream where it was; callers in
// this file check the size first and supply zero bytes themselves.
std::uint64_t dwarf_read_sized(ByteView& in, unsigned size) {
    switch (size) {
    case 1:
    case 2:
    case 4:
    case 8:
        return in.read_uint(size, file_is_big_endian());
    default:
        return 0;
    }
}

namespace {
// The 7-bit groups of a LEB128 value from the stream; `last` is its final byte (its 0x40 bit is the sign
// of a signed value). Groups above bit 63 are dropped; the shift itself stays below 64.
std::uint64_t read_leb128_groups(ByteView& in, std::uint32_t& byte_count, std::uint8_t& last) {
    // Shared by the unsigned and signed readers, which differ only in what they do with `last`.
    std::uint64_t result = 0;
    std::uint32_t k = 0;
    std::uint8_t b = 0;
    do {
        b = in.u8();
        const unsigned shift = 7u * k;
        // Bytes past the ninth still move the stream but add nothing. Example: E5 8E 26 gives 0x65
        // + (0x0E << 7) + (0x26 << 14) = 624485 with a count of 3.
        if (shift < 64) result |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        // The count stops at 0xFFFFFFFF rather than wrapping, so a very long run of continuation
        // bytes cannot make it look short.
        if (k < 0xFFFFFFFFu) ++k;
    } while (b & 0x80);
    byte_count = k;
    last = b;
    return result;
}
} // namespace

std::uint64_t dwarf_read_uleb128_counted(ByteView& in, std::uint32_t& byte_count) {
    std::uint8_t last = 0;
    return read_leb128_groups(in, byte_count, last);
}

std::uint64_t dwarf_read_uleb128(ByteView& in) {
    std::uint32_t n = 0;
    return dwarf_read_uleb128_counted(in, n);
}

std::int64_t dwarf_read_sleb128_counted(ByteView& in, std::uint32_t& byte_count) {
    std::uint8_t last = 0;
    std::uint64_t result = read_leb128_groups(in, byte_count, last);
    const std::uint64_t bits = 7ull * byte_count;
    // Fills the bits above the groups read when the final byte's 0x40 bit is set; for example the
    // single byte 0x7F gives 0x7F | ~0 << 7, which is -1. At 64 bits or more no fill is needed or
    // done.
    if (bits < 64 && (last & 0x40)) result |= ~0ull << bits;
    return static_cast<std::int64_t>(result);
}

std::int64_t dwarf_read_sleb128(ByteView& in) {
    std::uint32_t n = 0;
    return dwarf_read_sleb128_counted(in, n);
}

std::uint64_t dwarf_read_initial_length(ByteView& in, bool& is_64bit) {
    const std::uint32_t first = dwarf_read_u32(in);
    // The value 0xFFFFFFFF switches the unit to 64-bit offsets and is followed by the real 8-byte
    // length; any other value is the length itself.
    if (first == 0xFFFFFFFFu) {
        is_64bit = true;
        return dwarf_read_u64(in);
    }
    is_64bit = false;
    return first;
}

std::uint32_t dwarf_read_offset(ByteView& in, bool is_64bit) {
    // A 64-bit offset is cut to its low 32 bits.
    if (is_64bit) return static_cast<std::uint32_t>(dwarf_read_u64(in));
    return dwarf_read_u32(in);
}

std::string dwarf_read_cstring(ByteView& in) {
    return in.read_cstring();
}

// Works on a raw byte range rather than a view: it returns the number of bytes used, or 0 when the
// range ends before a byte without the 0x80 bit, in which case value holds only the groups read so
// far. Example: the range {0x80} returns 0.
std::size_t dwarf_decode_uleb128(const std::uint8_t* p, const std::uint8_t* end, std::uint64_t& value) {
    value = 0;
    std::size_t k = 0;
    while (p + k < end) {
        const std::uint8_t b = p[k];
        const std::size_t shift = 7 * k;
        if (shift < 64) value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        ++k;
        if (!(b & 0x80)) return k;
    }
    return 0;
}

std::size_t dwarf_decode_sleb128(const std::uint8_t* p, const std::uint8_t* end, std::int64_t& value) {
    std::uint64_t u = 0;
    const std::size_t k = dwarf_decode_uleb128(p, end, u);
    // An unfinished number gives value 0, not the partial groups the unsigned decoder left.
    if (k == 0) {
        value = 0;
        return 0;
    }
    // Same sign rule as dwarf_read_sleb128_counted, taken from the last byte used.
    if (7 * k < 64 && (p[k - 1] & 0x40)) u |= ~0ull << (7 * k);
    value = static_cast<std::int64_t>(u);
    return k;
}

// Converters ---------------------------------------------------------------------------------------

std::uint16_t file_to_host_u16(std::uint16_t v) {
    // These three reverse the bytes only when the file is big-endian.
    return file_is_big_endian() ? reverse_bytes(v) : v;
}
std::uint32_t file_to_host_u32(std::uint32_t v) {
    return file_is_big_endian() ? reverse_bytes(v) : v;
}
std::uint64_t file_to_host_u64(std::uint64_t v) {
    return file_is_big_endian() ? reverse_bytes(v) : v;
}
// These take a value whose bytes were assembled most significant first and return it unchanged for
// a big-endian file or reversed for a little-endian one; example 0x11223344 becomes 0x44332211 in
// a little-endian file.
std::uint16_t msb_first_to_file_order_u16(std::uint16_t v) {
    return file_is_big_endian() ? v : reverse_bytes(v);
}
std::uint32_t msb_first_to_file_order_u32(std::uint32_t v) {
    return file_is_big_endian() ? v : reverse_bytes(v);
}
std::uint64_t msb_first_to_file_order_u64(std::uint64_t v) {
    return file_is_big_endian() ? v : reverse_bytes(v);
}

void msb_first_to_file_order_u16_in_u32(std::uint32_t& cell) {
    // Only the low 16 bits are reversed and the upper half is cleared: 0xAAAA1234 becomes
    // 0x00003412 in a little-endian file; a big-endian file leaves the cell untouched.
    if (!file_is_big_endian()) cell = reverse_bytes(static_cast<std::uint16_t>(cell & 0xFFFF));
}

std::uint64_t dwarf_u64_from_image(const std::vector<std::uint8_t>& image, std::size_t offset) {
    // The first test keeps size() - offset from wrapping; an offset with fewer than 8 bytes after
    // it gives 0.
    if (offset > image.size() || image.size() - offset < 8) return 0;
    std::uint64_t v = 0;
    // Bytes are assembled most significant first, then put into the file's order.
    for (std::size_t i = 0; i < 8; ++i)
        v = (v << 8) | image[offset + i];
    return msb_first_to_file_order_u64(v);
}

// Maps a DW_FORM code to its class; any code not listed gives DW_CLASS_UNKNOWN, and 0x16 gives
// DW_CLASS_INDIRECT, whose real form is read with the value.
std::uint8_t DwarfFormClass(std::uint32_t form) {
    switch (form) {
    case 0x01:
        return DW_CLASS_ADDRESS;
    case 0x03:
    case 0x04:
    case 0x09:
    case 0x0a:
        return DW_CLASS_BLOCK;
    case 0x05:
    case 0x06:
    case 0x07:
    case 0x0b:
    case 0x0d:
    case 0x0f:
        return DW_CLASS_CONSTANT;
    case 0x08:
    case 0x0e:
        return DW_CLASS_STRING;
    case 0x0c:
    case 0x19:
        return DW_CLASS_FLAG;
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x15:
    case 0x20:
        return DW_CLASS_REFERENCE;
    case 0x16:
        return DW_CLASS_INDIRECT;
    case 0x17:
        return DW_CLASS_SECTION_OFFSET;
    case 0x18:
        return DW_CLASS_EXPRESSION;
    default:
        return DW_CLASS_UNKNOWN;
    }
}

// Lookups ------------------------------------------------------------------------------------------

bool find_abbreviation_table(const DebugInformationUnit& unit, std::size_t& table) {
    // The hash map holds the first table at each offset, the same one the linear scan below would
    // return first.
    if (lookup.active) {
        const auto it = lookup.table_at.find(unit.abbrev_offset);
        if (it == lookup.table_at.end()) return false;
        table = it->second;
        return true;
    }
    const auto& tables = dw.tables.abbreviation_tables;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (tables[i].table_offset == unit.abbrev_offset) {
            table = i;
            return true;
        }
    }
    return false;
}

// Picks the first unit with entries whose last entry offset is at or past `offset`; units with no
// entries are never chosen.
bool find_unit_holding(std::uint64_t offset, std::size_t& unit) {
    const auto& units = dw.tables.compilation_units;
    if (lookup.active) {
        const auto it =
            std::lower_bound(lookup.reach.begin(), lookup.reach.end(), static_cast<std::int64_t>(offset));
        if (it == lookup.reach.end()) return false;
        unit = static_cast<std::size_t>(it - lookup.reach.begin());
        return true;
    }
    for (std::size_t u = 0; u < units.size(); ++u) {
        if (!units[u].entries.empty() && units[u].entries.back().entry_offset >= offset) {
            unit = u;
            return true;
        }
    }
    return false;
}

namespace {

void build_lookup() {
    // Replaces any previous index whole, so rebuild also picks up changed table offsets.
    lookup = LookupIndexes{};
    const auto& tables = dw.tables.abbreviation_tables;
    lookup.table_at.reserve(tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i)
        lookup.table_at.emplace(tables[i].table_offset, i); // the first table at an offset stays
    const auto& units = dw.tables.compilation_units;
    lookup.reach.reserve(units.size());
    std::int64_t reach = -1;
    for (const DebugInformationUnit& u : units) {
        if (!u.entries.empty()) reach = std::max<std::int64_t>(reach, u.entries.back().entry_offset);
        lookup.reach.push_back(reach);
    }
    lookup.active = true;
}

} // namespace

// An index made while another lives (a pass inside a pass) leaves that one in charge.
DwarfLookupIndex::DwarfLookupIndex() : owner_(!lookup.active) {
    // Only the first index of a nested pass builds the shared lookup.
    if (owner_) build_lookup();
}

DwarfLookupIndex::~DwarfLookupIndex() {
    // Only the owner clears the lookup, so an inner index ending leaves the outer pass's lookup
    // active.
    if (owner_) lookup = LookupIndexes{};
}

// Builds regardless of ownership; choose_abbreviation_table calls it after moving every table's
// offset, since table_at is keyed by offset.
void DwarfLookupIndex::rebuild() {
    build_lookup();
}

bool find_abbreviation(const DebugAbbreviationTable& table, std::uint32_t code, std::size_t& index) {
    const auto it = table.code_index.find(code);
    // The index from code_index is also checked against the entries array before it is handed out.
    if (it == table.code_index.end() || it->second >= table.entries.size()) return false;
    index = it->second;
    return true;
}

bool find_entry(const DebugInformationUnit& unit, std::uint32_t offset, std::size_t& index) {
    const auto it = unit.entry_index.find(offset);
    // Same check for an entry found by its section offset.
    if (it == unit.entry_index.end() || it->second >= unit.entries.size()) return false;
    index = it->second;
    return true;
}

// String table -------------------------------------------------------------------------------------

void read_string_table(ByteView in) {
    // Entry 0 is an empty string at offset 0; the table ends at the first empty string where a
    // string would start, or at the section's end. Example: the section "\0ab\0cd\0" gives {0,
    // ""}, {1, "ab"}, {4, "cd"}.
    auto& table = dw.tables.debug_string_table;
    table.clear();
    if (in.size() == 0) return;
    try {
        in.u8(); // the first string's first character never starts an entry
        // Offsets are positions in this view, so the first real string sits at offset 1.
        std::uint32_t next_offset = static_cast<std::uint32_t>(in.position());
        std::uint8_t b = in.at_end() ? 0 : in.u8();
        // Every string takes at least two bytes of the section, so the table grows with the
        // section's content and never past it.
        table.push_back(DebugStringEntry{}); // entry 0: empty, offset 0
        while (b != 0 && !in.at_end()) {
            DebugStringEntry entry;
            entry.string_offset = next_offset;
            entry.text.push_back(static_cast<char>(b));
            // The text ends at its NUL, or at the section's end when the NUL is missing.
            while (!in.at_end()) {
                const std::uint8_t c = in.u8();
                if (c == 0) break;
                if (entry.text.size() < kShortString) entry.text.push_back(static_cast<char>(c));
            }
            table.push_back(std::move(entry));
            // The position after the NUL, not the stored text's length, gives the next offset, so
            // cut strings keep later offsets right.
            next_offset = static_cast<std::uint32_t>(in.position());
            b = in.at_end() ? 0 : in.u8();
        }
    } catch (const std::bad_alloc&) {
        // On either failure the entries read so far stay in the table.
        set_load_error_code(ELF_ERR_MEMORY);
    } catch (const ByteViewOverrun&) {
        set_info_error(ELF_ERR_DEBUG_INFO_INVALID);
    }
}

// Abbreviation tables ------------------------------------------------------------------------------

namespace {

// The tables of the section; false (code 22) for a code that does not fit the tables' 32-bit codes,
// which could only alias another one.
bool read_abbreviation_lists(ByteView& in) {
    // Each table starts at the current position and runs until a code of 0; an extra 0 byte after
    // the last table becomes an empty table at its own offset.
    auto& tables = dw.tables.abbreviation_tables;
    do {
        tables.emplace_back();
        DebugAbbreviationTable& table = tables.back();
        table.table_offset = in.position();
        std::uint64_t code = dwarf_read_uleb128(in);
        while (code != 0) {
            if (code > 0xFFFFFFFFu) return false;
            DebugAbbreviation abbreviation;
            abbreviation.code = static_cast<std::uint32_t>(code);
            // Tags, attribute names and attribute forms are kept to 16 bits.
            abbreviation.tag = static_cast<std::uint16_t>(dwarf_read_uleb128(in));
            abbreviation.has_children = dwarf_read_u8(in);
            for (;;) {
                const std::uint64_t name = dwarf_read_uleb128(in);
                const std::uint64_t form = dwarf_read_uleb128(in);
                // A pair whose name or form is 0 ends the attribute list.
                if (name == 0 || form == 0) break;
                abbreviation.attribute_names.push_back(static_cast<std::uint16_t>(name));
                abbreviation.attribute_forms.push_back(static_cast<std::uint16_t>(form));
            }
            table.entries.push_back(std::move(abbreviation));
            code = dwarf_read_uleb128(in);
        }
        if (!table.entries.empty()) {
            table.code_index.reserve(table.entries.size());
            for (std::size_t i = 0; i < table.entries.size(); ++i) {
                // A code given twice keeps its first abbreviation.
                table.code_index.emplace(table.entries[i].code, static_cast<std::uint32_t>(i));
            }
        }
    } while (!in.at_end());
    return true;
}

} // namespace

void read_abbreviation_tables(ByteView in) {
    // On failure the tables read before the error stay.
    dw.tables.abbreviation_tables.clear();
    try {
        if (!read_abbreviation_lists(in)) set_load_error_code(ELF_ERR_ABBREV_INVALID);
    } catch (const std::bad_alloc&) {
        set_load_error_code(ELF_ERR_MEMORY);
    } catch (const ByteViewOverrun&) {
        set_load_error_code(ELF_ERR_ABBREV_INVALID);
    }
}

// Attribute values ---------------------------------------------------------------------------------

namespace {

constexpr std::uint16_t DW_FORM_indirect = 0x16;

// Numeric values come back least significant byte first (via lsb_first), blocks as stored in the
// file and strings as their text without a NUL.
std::vector<std::uint8_t> read_form_value(ByteView& in, std::uint16_t form,
                                          const DebugInformationUnit& unit) {
    const bool is64 = unit.is_64bit != 0;
    switch (form) {
    case 0x01: { // addr
        const unsigned size = unit.address_size;
        // For any other address size nothing is read and the value is that many zero bytes.
        if (size == 1 || size == 2 || size == 4 || size == 8)
            return lsb_first(dwarf_read_sized(in, size), size);
        return std::vector<std::uint8_t>(size);
    }
    case 0x03:
        return read_block(in, dwarf_read_u16(in));
    case 0x04:
        return read_block(in, dwarf_read_u32(in));
    case 0x05:
        return lsb_first(dwarf_read_u16(in), 2);
    case 0x06:
        return lsb_first(dwarf_read_u32(in), 4);
    case 0x07:
        return lsb_first(dwarf_read_u64(in), 8);
    case 0x08: { // string: cut to 255 characters, the rest still read
        std::vector<std::uint8_t> text;
        for (;;) {
            const std::uint8_t c = dwarf_read_u8(in);
            if (c == 0) break;
            if (text.size() < kShortString) text.push_back(c);
        }
        return text;
    }
    case 0x09:
        return read_block(in, dwarf_read_uleb128(in));
    case 0x0a:
        return read_block(in, dwarf_read_u8(in));
    case 0x0b:
    case 0x0c:
    case 0x11:
        return {dwarf_read_u8(in)};
    case 0x0d: {
        std::uint32_t n = 0;
        const std::int64_t v = dwarf_read_sleb128_counted(in, n);
        // The sign-extended value is kept in as many bytes as the number took, at most 8: the
        // single byte 0x7F gives -1, stored as FF.
        return lsb_first(static_cast<std::uint64_t>(v), std::min<std::uint32_t>(n, 8));
    }
    case 0x0e: { // strp
        const std::uint64_t offset = dwarf_read_offset(in, is64);
        std::string text;
        if (!lookup_string(offset, text)) {
            const ElfReaderState& st = elf_reader_state();
            // The table is tried first; the file is read directly only when both section bounds
            // are nonzero, otherwise the value is an empty string after a warning.
            if (st.debug_str_start == 0 || st.debug_str_end == 0 || !read_debug_str_direct(offset, text)) {
                shell::writeln_status("Warning - illegal string in debug_string section");
                text.clear();
            }
        }
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }
    case 0x0f:
    case 0x15: {
        std::uint32_t n = 0;
        const std::uint64_t v = dwarf_read_uleb128_counted(in, n);
        return lsb_first(v, std::min<std::uint32_t>(n, 8));
    }
    case 0x10: {
        // Version 2 units size this reference by the address size, later versions by the offset
        // size: 8 for 64-bit units, 4 otherwise.
        unsigned size = unit.version < 3 ? unit.address_size : (is64 ? 8u : 4u);
        if (size == 1 || size == 2 || size == 4 || size == 8)
            return lsb_first(dwarf_read_sized(in, size), size);
        return std::vector<std::uint8_t>(size);
    }
    case 0x12:
        return lsb_first(dwarf_read_u16(in), 2);
    case 0x13:
        return lsb_first(dwarf_read_u32(in), 4);
    case 0x14:
    case 0x20:
        return lsb_first(dwarf_read_u64(in), 8);
    case 0x17:
        return lsb_first(is64 ? dwarf_read_u64(in) : dwarf_read_u32(in), is64 ? 8 : 4);
    case 0x18:
        return read_block(in, dwarf_read_uleb128(in));
    default:
        return {}; // flag_present and every unknown form: nothing read
    }
}

} // namespace

void decode_attribute_value(ByteView& in, std::size_t table, std::size_t abbreviation, std::size_t entry,
                            std::size_t unit, std::size_t attribute) {
    // Writes into the entry's values[attribute], which read_unit_entries sized beforehand;
    // ByteViewOverrun is not caught here and reaches read_compilation_units.
    DebugAbbreviation& abbrev = dw.tables.abbreviation_tables[table].entries[abbreviation];
    DebugInformationUnit& u = dw.tables.compilation_units[unit];
    DebugInformationEntry& e = u.entries[entry];
    std::uint16_t form = abbrev.attribute_forms[attribute];
    if (form == DW_FORM_indirect) {
        // The form read here replaces the indirect one for every later entry of the abbreviation.
        form = static_cast<std::uint16_t>(dwarf_read_uleb128(in));
        abbrev.attribute_forms[attribute] = form;
        // An indirect form that names indirect again leaves the value empty.
        if (form == DW_FORM_indirect) return;
    }
    try {
        e.values[attribute] = read_form_value(in, form, u);
    } catch (const std::bad_alloc&) {
        // That value stays empty; the open fails afterwards.
        set_load_error_code(ELF_ERR_MEMORY);
    }
}

// Compilation units --------------------------------------------------------------------------------

namespace {

void warn_abbreviation_location() {
    shell::writeln_status("Warning - DWARF information not compliant with version 2.0");
    shell::writeln_status("Invalid location specified for debug abbreviation information");
    shell::writeln_status("Attempting to continue loading DWARF information");
}

// Chooses the unit's abbreviation table, repairing its offset where the rules allow.
bool choose_abbreviation_table(DebugInformationUnit& unit, std::size_t& chosen, DwarfLookupIndex& index) {
    auto& tables = dw.tables.abbreviation_tables;
    if (find_abbreviation_table(unit, chosen)) return true;
    warn_abbreviation_location();
    const ElfReaderState& st = elf_reader_state();
    const std::uint64_t wanted = unit.abbrev_offset;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (tables[i].table_offset + st.debug_abbrev_offset == wanted) {
            for (auto& t : tables)
                t.table_offset += st.debug_abbrev_offset;
            index.rebuild();
            chosen = i;
            return true;
        }
    }
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (tables[i].table_offset + st.debug_abbrev_address == wanted) {
            for (auto& t : tables)
                t.table_offset += st.debug_abbrev_address;
            index.rebuild();
            chosen = i;
            return true;
        }
    }
    bool found = false;
    // With one table, any offset inside the section selects it.
    if (tables.size() == 1 && wanted < st.debug_abbrev_size) {
        chosen = 0;
        found = true;
    } else if (!tables.empty() && tables.back().table_offset < wanted && wanted < st.debug_abbrev_size) {
        chosen = tables.size() - 1;
        found = true;
    } else {
        for (std::size_t k = 0; k + 1 < tables.size(); ++k) {
            // Example: tables at 0, 40 and 90 with a wanted offset of 50 choose the table at 40,
            // and the unit's offset is rewritten to 40 below.
            if (tables[k].table_offset <= wanted && wanted < tables[k + 1].table_offset) {
                chosen = k;
                found = true;
                break;
            }
        }
    }
    if (!found) return false;
    // Later lookups for this unit then find the chosen table directly.
    unit.abbrev_offset = static_cast<std::uint32_t>(tables[chosen].table_offset);
    return true;
}

// Lives across every unit of the pass, so a unit's first null entry is judged by the last entry of
// the previous unit.
struct UnitWalk {
    std::size_t table = 0;
    std::size_t abbreviation = 0; // the abbreviation of the entry read last, in `table`
    // Set when a null closed an empty child list, so the next null is taken as the end of a
    // sibling chain instead.
    bool pending_null = false;
};

// False when the table or abbreviation index is out of range.
bool current_has_children(const UnitWalk& walk) {
    const auto& tables = dw.tables.abbreviation_tables;
    if (walk.table >= tables.size()) return false;
    const auto& entries = tables[walk.table].entries;
    return walk.abbreviation < entries.size() && entries[walk.abbreviation].has_children == 1;
}

// Reads the entries of unit u up to `expected` (an offset in the section). 0, or the error code.
std::uint8_t read_unit_entries(ByteView& in, std::size_t u, std::uint64_t expected, UnitWalk& walk) {
    auto& tables = dw.tables.abbreviation_tables;
    DebugInformationUnit& unit = dw.tables.compilation_units[u];
    // Every entry takes at least one byte of the unit, whose length was checked against the
    // section: the entry array grows with the unit's content, never past it.
    std::int64_t n = 0;
    std::uint32_t depth = 0;
    while (in.position() < expected) {
        const std::uint32_t entry_offset = static_cast<std::uint32_t>(in.position());
        const std::uint64_t code = dwarf_read_uleb128(in);
        if (code == 0) {
            // A null right after an entry with children means that entry has no children: the
            // depth it raised is dropped.
            if (current_has_children(walk) && !walk.pending_null) {
                walk.pending_null = true;
                --depth;
                continue;
            }
            if (n > 0) {
                // Otherwise the null ends a sibling chain: the entry read last is marked as its
                // chain's last. Example: A(children) at depth 0, B(children) at depth 1, null (B
                // empty, depth 1), null (B marked last, depth 0).
                unit.entries[static_cast<std::size_t>(n - 1)].last_sibling = 1;
                --depth;
                walk.pending_null = false;
                continue;
            }
        }
        walk.pending_null = false;
        // An entry whose code its table lacks (a null entry at a unit's start too) cannot be read on.
        std::size_t index = 0;
        if (code > 0xFFFFFFFFu || walk.table >= tables.size() ||
            !find_abbreviation(tables[walk.table], static_cast<std::uint32_t>(code), index))
            return ELF_ERR_DEBUG_INFO_INVALID;
        walk.abbreviation = index;
        unit.entries.emplace_back();
        const std::size_t e = unit.entries.size() - 1;
        unit.entries[e].entry_offset = entry_offset;
        unit.entries[e].abbrev_code = static_cast<std::uint32_t>(code);
        const std::size_t attributes = tables[walk.table].entries[index].attribute_forms.size();
        // Sized before decoding because decode_attribute_value writes each value by index.
        unit.entries[e].values.resize(attributes);
        for (std::size_t a = 0; a < attributes; ++a)
            decode_attribute_value(in, walk.table, index, e, u, a);
        unit.entries[e].last_sibling = 0;
        unit.entries[e].depth = depth;
        // Entries read after one with children sit one level deeper until a null closes the list.
        if (tables[walk.table].entries[index].has_children == 1) ++depth;
        ++n;
    }
    return 0;
}

// Every unit of the section. 0, or the error code.
std::uint8_t read_units(ByteView& in) {
    auto& units = dw.tables.compilation_units;
    // Lives for the whole pass; it owns the shared lookup only when no outer pass has one.
    DwarfLookupIndex index; // each unit looks its table up by offset
    UnitWalk walk;
    std::uint64_t expected = 0;
    while (!in.at_end()) {
        units.emplace_back();
        const std::size_t u = units.size() - 1;
        if (in.position() != expected) {
            shell::writeln_status("Warning - DWARF compilation unit header begins or ends unexpectedly");
            shell::writeln_status("Attempting to continue loading DWARF information");
            // The stream moves back or forward to where the previous unit's length says this one
            // begins, for example after its last entry read past that point.
            in.seek(expected);
        }
        DebugInformationUnit& unit = units[u];
        // -1 marks a unit with no line program recorded yet.
        unit.stmt_list = -1;
        unit.unit_offset = static_cast<std::uint32_t>(in.position());
        bool is64 = false;
        const std::uint64_t length = dwarf_read_initial_length(in, is64);
        // A length past the section is a bad header: nothing is sized from it.
        if (length > in.remaining()) return ELF_ERR_DEBUG_INFO_INVALID;
        unit.unit_length = static_cast<std::uint32_t>(length);
        unit.is_64bit = is64 ? 1 : 0;
        // The unit ends this many bytes after its length field, whatever width that field had.
        expected = in.position() + length;
        unit.version = dwarf_read_u16(in);
        if (unit.version < 2 || unit.version > 4) return ELF_ERR_DWARF_VERSION;
        // The header needs an offset, a 2-byte version and a 1-byte address size: 7 bytes for a
        // 32-bit unit, 11 for a 64-bit one.
        if (length < (is64 ? 8u : 4u) + 2u + 1u) return ELF_ERR_DEBUG_INFO_INVALID;
        unit.abbrev_offset = dwarf_read_offset(in, is64);
        // May rebuild the index and rewrite unit.abbrev_offset.
        if (!choose_abbreviation_table(unit, walk.table, index)) return ELF_ERR_ABBREV_INVALID;
        unit.address_size = dwarf_read_u8(in);
        unit.low_pc = 0;
        unit.high_pc = 0;
        // A failing unit stops the pass; it and the units before it stay in the table with the
        // entries read so far.
        if (const std::uint8_t code = read_unit_entries(in, u, expected, walk)) return code;
        DebugInformationUnit& done = units[u];
        done.entries.shrink_to_fit();
        done.entry_index.reserve(done.entries.size());
        for (std::size_t i = 0; i < done.entries.size(); ++i) {
            // Built only after all of the unit's entries are read; an offset seen twice keeps its
            // first entry.
            done.entry_index.emplace(done.entries[i].entry_offset, static_cast<std::uint32_t>(i));
        }
    }
    return 0;
}

} // namespace

void read_compilation_units(ByteView in) {
    dw.tables.compilation_units.clear();
    std::uint8_t code = 0;
    try {
        code = read_units(in);
    } catch (const std::bad_alloc&) {
        code = ELF_ERR_MEMORY;
    } catch (const ByteViewOverrun&) {
        code = ELF_ERR_DEBUG_INFO_INVALID;
    }
    // The units read before a failure stay; only a nonzero code is recorded.
    if (code != 0) set_info_error(code);
}

// Returns the text of attribute 0x25 (producer) of the first unit's first entry, only when that
// entry's tag is 0x11 (compile unit); any failed lookup gives an empty string.
std::string dwarf_first_producer() {
    const auto& units = dw.tables.compilation_units;
    if (units.empty()) return {};
    const DebugInformationUnit& unit = units[0];
    std::size_t table = 0;
    if (unit.entries.empty() || !find_abbreviation_table(unit, table)) return {};
    const DebugAbbreviationTable& t = dw.tables.abbreviation_tables[table];
    const DebugInformationEntry& entry = unit.entries[0];
    std::size_t index = 0;
    if (!find_abbreviation(t, entry.abbrev_code, index)) return {};
    const DebugAbbreviation& abbrev = t.entries[index];
    if (abbrev.tag != 0x11) return {};
    // Both bounds are checked because an entry can hold fewer values than its abbreviation names.
    for (std::size_t a = 0; a < abbrev.attribute_names.size() && a < entry.values.size(); ++a) {
        if (abbrev.attribute_names[a] == 0x25) {
            const auto& v = entry.values[a];
            std::string text(v.begin(), v.end());
            if (text.size() > kShortString) text.resize(kShortString);
            return text;
        }
    }
    return {};
}

} // namespace objfiles
