/*
 * Reads the debug part and the external part of an open IEEE-695 module into the debug database:
 * types, module symbols with their scopes and addresses, source files with line addresses, and
 * public symbols. Every reader expects the first byte of its record already in hand
 * (st().data_byte) and leaves the byte after the record in hand. Results pass through the shared
 * reader state (Hexnumber, Name_Str, assigned_value) and the file-local record fields in dp. A
 * read that finds no byte sets read_past_end; the check_end wrappers turn that into PartTruncated,
 * which unwinds any nested reader to the two entry points, and those record the error code.
 */
#include "objfiles/readers/ieee695_debug.h"

#include "objfiles/debuginfo/debug_records.h"
#include "objfiles/load_context.h"
#include "objfiles/readers/ieee695_reader.h"
#include "shell/status.h"
#include "shell/strings.h"

#include <array>
#include <vector>

namespace objfiles {

namespace {

// A read found no byte: the part ends inside a record.
struct PartTruncated {};

// Values beyond this count in one attribute record all overwrite the last slot, so atn_count never
// exceeds it.
constexpr std::size_t kAtnValuesMax = 50;
constexpr unsigned kNestingMax = 256;
constexpr std::size_t kMoreRestart = 4000;

// Fields of the record read last, shared between each reader and its caller; only the debug-part
// entry resets them, so the externals read starts with what the debug part left.
struct DebugPartFields {
    std::uint8_t block_type = 0;
    std::uint32_t block_length = 0;
    std::string block_name;
    std::uint16_t type_index = 0;
    std::uint16_t type_code = 0;
    std::uint16_t more_fill = 0;
    std::uint16_t atn_symbol = 0;
    std::uint16_t atn_type = 0;
    std::uint16_t atn_attribute = 0;
    std::array<std::uint32_t, kAtnValuesMax> ATN_X{};
    std::size_t atn_count = 0;
    std::uint16_t misc_count = 0;
    std::uint16_t ati_type = 0;
    std::uint16_t ati_attribute = 0;
    std::uint32_t current_file_number = 0;
};
// The single set of record fields that every reader in this file fills and reads.
DebugPartFields dp;

Ieee695State& st() {
    return ieee695_state();
}

// Called after every read here, so a part that ends inside a record stops the whole read at once
// instead of parsing stale bytes.
void check_end() {
    if (st().read_past_end) throw PartTruncated{};
}
void read_byte() {
    ieee695_read_byte();
    check_end();
}
// Parses a number whose first byte is in hand; its last byte stays in hand, so callers read one
// more byte to move on, while next_number reads the first byte itself.
bool number_in_hand() {
    const bool ok = Get_HexNumber();
    check_end();
    return ok;
}
bool next_number() {
    read_byte();
    return number_in_hand();
}
bool string_in_hand() {
    const bool ok = Get_str();
    check_end();
    return ok;
}
void skip_values() {
    skip_numbers();
    check_end();
}
// 0x00–0x7F is a one-byte value, 0x80–0x88 a length prefix and 0xBE an opening parenthesis,
// matching the loop condition in skip_numbers.
bool starts_number() {
    return st().data_byte < 0x89 || st().data_byte == 0xBE;
}

// A block begin is 0xF8, block type, block length and name; without 0xF8 in hand it returns false
// and reads nothing, which the debug-part loop takes as the end of the part.
bool GET_BB() {
    if (st().data_byte != 0xF8) return false;
    if (!next_number()) return false;
    dp.block_type = static_cast<std::uint8_t>(st().Hexnumber);
    if (!next_number()) return false;
    dp.block_length = st().Hexnumber;
    read_byte();
    if (!string_in_hand()) return false;
    dp.block_name = st().Name_Str;
    read_byte();
    return true;
}

// Steps past the 0xF9 only; any number after it is read by the caller.
bool GET_BE() {
    read_byte();
    return true;
}

void store_more(std::uint8_t b) {
    std::vector<std::uint8_t>& more = st().More_bytes;
    // The buffer is only enlarged, zero-filled, so a larger buffer kept in the shared state is
    // reused as it is.
    if (more.size() < DEBUG_MORE_RAW_SIZE) more.assign(DEBUG_MORE_RAW_SIZE, 0);
    if (dp.more_fill >= DEBUG_MORE_RAW_SIZE) dp.more_fill = kMoreRestart;
    more[dp.more_fill++] = b;
}

// A type record is 0xF2 index, 0xCE, name index and type code, followed by operand bytes below
// 0x85 copied raw into More_bytes; a byte 0x80+n is stored and then its n bytes, so 0x82 0x12 0x34
// stores three bytes and adds 3 to more_fill.
bool GET_TY() {
    if (st().data_byte != 0xF2) return false;
    if (!next_number()) return false;
    dp.type_index = static_cast<std::uint16_t>(st().Hexnumber);
    read_byte();
    if (st().data_byte != 0xCE) return false;
    if (!next_number()) return false; // name index
    if (!next_number()) return false;
    dp.type_code = static_cast<std::uint16_t>(st().Hexnumber);
    read_byte();
    dp.more_fill = 0;
    while (st().data_byte < 0x85) {
        const std::uint8_t b = st().data_byte;
        store_more(b);
        if (b >= 0x80) {
            for (unsigned i = 0; i < b - 0x80u; ++i) {
                read_byte();
                store_more(st().data_byte);
            }
        }
        read_byte();
    }
    return true;
}

// One value of an attribute record into ATN_X; false when the byte in hand starts none.
bool atn_value() {
    if (!starts_number()) return false;
    number_in_hand(); // a bad value leaves the number reader's code but not the record
    // Example: with 50 values already stored, a 51st lands in ATN_X[49] and atn_count stays 50.
    const std::size_t at = dp.atn_count < kAtnValuesMax ? dp.atn_count++ : kAtnValuesMax - 1;
    dp.ATN_X[at] = st().Hexnumber;
    read_byte();
    return true;
}

// An attribute record (0xF1 in hand) of the given letter; the letter stays in hand.
bool attribute_letter(std::uint8_t letter) {
    if (st().data_byte != 0xF1) return false;
    read_byte();
    return st().data_byte == letter;
}

// Reads 0xF1 0xCE symbol, type and attribute, then the values the attribute takes; check is false
// when the caller has already stepped past 0xF1 and has 0xCE in hand. Attributes 62–64 take two
// values, the second being the number of records that follow them.
bool get_atn(bool check) {
    if (check && !attribute_letter(0xCE)) return false;
    if (!next_number()) return false;
    dp.atn_symbol = static_cast<std::uint16_t>(st().Hexnumber);
    if (!next_number()) return false;
    dp.atn_type = static_cast<std::uint16_t>(st().Hexnumber);
    if (!next_number()) return false;
    dp.atn_attribute = static_cast<std::uint16_t>(st().Hexnumber);
    dp.atn_count = 0;
    dp.misc_count = 0;
    read_byte();
    switch (dp.atn_attribute) {
    case 1:
    case 2:
        atn_value();
        break;
    case 3:
    case 4:
    case 8:
        break;
    case 7:
        if (atn_value()) atn_value();
        break;
    case 10:
        if (atn_value()) skip_values();
        break;
    case 62:
    case 63:
    case 64:
        if (atn_value() && atn_value()) dp.misc_count = static_cast<std::uint16_t>(dp.ATN_X[1]);
        break;
    case 65:
        if (string_in_hand()) read_byte();
        break;
    default:
        while (atn_value()) {
        }
        break;
    }
    return true;
}

// Reads 0xF1 0xC9 symbol index, type and attribute and skips any further values; the type and
// attribute are kept for the public symbol that the externals loop builds once a second value
// record follows.
bool get_ati(bool check) {
    if (check && !attribute_letter(0xC9)) return false;
    if (!next_number()) return false;
    if (!next_number()) return false;
    dp.ati_type = static_cast<std::uint16_t>(st().Hexnumber);
    if (!next_number()) return false;
    dp.ati_attribute = static_cast<std::uint16_t>(st().Hexnumber);
    read_byte();
    skip_values();
    return true;
}

// Reads 0xE8, an index and a name; the name stays in Name_Str for the symbol records after it.
bool GET_NI() {
    if (st().data_byte != 0xE8) return false;
    if (!next_number()) return false;
    read_byte();
    if (!string_in_hand()) return false;
    read_byte();
    return true;
}

// Skips the rest of a 62–64 attribute record, then exactly count records, each an attribute (0xF1)
// or an ASN (0xE2); any other byte in hand fails through GET_ASN's check.
bool SKIP_MISCELLANEOUS_RECORDS(std::uint16_t count) {
    skip_values();
    for (std::uint16_t i = 0; i < count; ++i) {
        const bool ok = st().data_byte == 0xF1 ? get_atn(true) : GET_ASN(true);
        check_end();
        if (!ok) return false;
    }
    return true;
}

bool is_misc(std::uint16_t attribute) {
    return attribute >= 62 && attribute <= 64;
}

// Extra info of kind 1 holding the stack space low byte first: 0x1234 becomes {0x34, 0x12}.
std::unique_ptr<DebugExtraInfo> stack_space_block(std::uint16_t stack_space) {
    return make_extra_info(
        1, {static_cast<std::uint8_t>(stack_space), static_cast<std::uint8_t>(stack_space >> 8)});
}

enum class Outcome { ok, invalid, no_space };

// One open block: its start address and the symbols whose scope end its block end will set.
struct ModuleLevel {
    std::uint32_t start = 0;
    std::vector<DebugSymbol*> open; // symbols whose scope end the block end sets
};

// Reads a module block (type 3) whose header GET_BB has already read; levels[0] is the module
// itself, each 0xF8 opens a function or inner block and each 0xF9 closes the innermost, until an
// 0xF9 at level 0 ends the module block.
Outcome read_module_block() {
    std::vector<ModuleLevel> levels(1);
    unsigned level = 0;
    std::uint32_t scope_start = 0;
    std::uint16_t stack_space = 0;

    // Scope starts at the innermost open block's start (0 at module level) and ends at 0xFFFFFFFF
    // until a block end sets it; name and value come from the NN and ASN records read before, and
    // the stack space from the last block begin.
    auto store_symbol = [&]() -> bool {
        const std::uint16_t attribute = dp.atn_attribute;
        if (!PUT_DEBUG_SYMBOL(static_cast<std::uint8_t>(attribute), 1, dp.atn_type, nullptr, scope_start,
                              0xFFFFFFFF, st().assigned_value, {}, st().Name_Str,
                              attribute == 1 ? stack_space_block(stack_space) : nullptr))
            return false;
        DebugSymbol* s = get_last_debug_symbol();
        if ((attribute >= 3 && attribute <= 8) || attribute == 19) {
            if (!PUT_DEBUG_ADDRESS(st().assigned_value, s)) return false;
        }
        // Module-level symbols join no list, so their scope end stays 0xFFFFFFFF.
        if (level >= 1) levels[level].open.push_back(s);
        return true;
    };

    for (;;) {
        switch (st().data_byte) {
        case 0xF0:
            if (!GET_NN()) return Outcome::invalid;
            check_end();
            break;
        case 0xF1: {
            if (!get_atn(true)) return Outcome::invalid;
            if (is_misc(dp.atn_attribute)) SKIP_MISCELLANEOUS_RECORDS(dp.misc_count);
            const std::uint16_t a = dp.atn_attribute;
            const std::uint32_t first = dp.atn_count ? dp.ATN_X[0] : 0;
            if (level >= 1) {
                // Inside a block, attributes 1, 2 and 10 carry their value in the record itself;
                // attribute 9 with symbol 0 moves the start of the last symbol, e.g. from 0x1000
                // by 0x20 to 0x1020.
                if (a == 1 || a == 2 || a == 10) {
                    st().assigned_value = first;
                    if (!store_symbol()) return Outcome::invalid;
                } else if (a == 9) {
                    if (dp.atn_symbol == 0) {
                        if (DebugSymbol* s = get_last_debug_symbol())
                            set_debug_symbol_scope(s, s->scope_start + first, s->scope_end);
                    } else if (!store_symbol()) {
                        return Outcome::invalid;
                    }
                }
            } else if (st().data_byte == 0xE2) {
                const bool ok = GET_ASN(true);
                check_end();
                if (!ok || !store_symbol()) return Outcome::invalid;
            }
            break;
        }
        case 0xE2: {
            const bool ok = GET_ASN(true);
            check_end();
            if (!ok || !store_symbol()) return Outcome::invalid;
            break;
        }
        case 0xF8: {
            // After the block name come stack space, type index and start address; any further
            // values are skipped.
            bool ok = GET_BB() && number_in_hand();
            if (ok) {
                stack_space = static_cast<std::uint16_t>(st().Hexnumber);
                ok = next_number();
            }
            const std::uint16_t type_index = static_cast<std::uint16_t>(st().Hexnumber);
            if (ok) ok = next_number();
            const std::uint32_t start = st().Hexnumber;
            if (ok) {
                read_byte();
                skip_values();
            }
            if (++level > kNestingMax) return Outcome::no_space;
            levels.resize(level + 1);
            levels[level] = ModuleLevel{start, {}};
            if (!PUT_DEBUG_SYMBOL(dp.block_type, 1, type_index, nullptr, scope_start, 0xFFFFFFFF, start, {},
                                  dp.block_name, stack_space_block(stack_space)))
                return Outcome::invalid;
            DebugSymbol* s = get_last_debug_symbol();
            if (!PUT_DEBUG_ADDRESS(start, s)) return Outcome::invalid;
            // A nested block is closed by its parent's end, so it takes the parent's end address;
            // a level-1 block joins no list and keeps end 0xFFFFFFFF.
            if (level >= 2) levels[level - 1].open.push_back(s);
            scope_start = start;
            if (!ok) return Outcome::invalid;
            break;
        }
        case 0xF9:
            if (level == 0) {
                read_byte();
                return Outcome::ok;
            } else {
                // The number after 0xF9 is the end address given to every symbol opened in this
                // block.
                GET_BE();
                number_in_hand();
                const std::uint32_t end = st().Hexnumber;
                read_byte();
                for (DebugSymbol* s : levels[level].open)
                    set_debug_symbol_scope(s, s->scope_start, end);
                levels[level].open.clear();
                --level;
                // Symbols after the end take the enclosing block's start again, or 0 back at
                // module level.
                scope_start = level ? levels[level].start : 0;
            }
            break;
        default:
            return Outcome::invalid;
        }
    }
}

// Reads a source-file block (type 5) whose name is the file; files[level] keeps the file number of
// each nesting level, so after an inner file's block end the line records again go to the outer
// file. The block end that brings level to 0 ends it.
Outcome read_source_file_block() {
    std::vector<std::uint32_t> files(2);
    unsigned level = 1;
    skip_values();
    if (!ADD_DEBUG_FILE(dp.block_name)) return Outcome::no_space;
    dp.current_file_number = files[1] = get_debug_file_count();
    for (;;) {
        switch (st().data_byte) {
        case 0xF0:
            if (!GET_NN()) return Outcome::invalid;
            check_end();
            break;
        case 0xF1:
            if (!get_atn(true)) return Outcome::invalid;
            if (is_misc(dp.atn_attribute) && !SKIP_MISCELLANEOUS_RECORDS(dp.misc_count))
                return Outcome::invalid;
            break;
        case 0xE2: {
            const bool asn = GET_ASN(true);
            check_end();
            // A line record is an attribute 7 record with the line number in ATN_X[0], followed by
            // an ASN whose value is the line's address.
            const bool line = PUT_DEBUG_LINE(st().assigned_value, dp.current_file_number, dp.ATN_X[0]);
            if (!asn || dp.atn_attribute != 7 || dp.atn_count < 2 || !line) return Outcome::invalid;
            break;
        }
        case 0xF8: {
            const bool bb = GET_BB();
            skip_values();
            if (++level > kNestingMax) return Outcome::no_space;
            if (!ADD_DEBUG_FILE(dp.block_name)) return Outcome::no_space;
            files.resize(level + 1);
            dp.current_file_number = files[level] = get_debug_file_count();
            if (!bb) return Outcome::invalid;
            break;
        }
        case 0xF9:
            GET_BE();
            if (--level == 0) return Outcome::ok;
            dp.current_file_number = files[level];
            break;
        default:
            return Outcome::invalid;
        }
    }
}

bool fail(std::uint8_t code) {
    set_load_error_code(code);
    return false;
}

// Walks the blocks from WVAR[4]; expected adds each block's length to the start, so a part at
// 0x400 whose first block is 0x80 long gives 0x480 as the next block's start, used to seek past a
// type-10 block.
bool read_debug_section() {
    std::uint64_t expected = st().WVAR[4];
    ieee695_seek(expected);
    read_byte();
    for (;;) {
        if (!GET_BB()) return true; // no further block: the debug part has ended
        expected += dp.block_length;
        Outcome outcome = Outcome::ok;
        switch (dp.block_type) {
        case 1:
        case 2:
            // In a type block each type is an NN record, whose name becomes the type name, then a
            // TY record, until the block end.
            while (st().data_byte != 0xF9) {
                if (!GET_NN()) return fail(IEEE_ERR_DEBUG_BLOCK);
                check_end();
                if (!GET_TY()) return fail(IEEE_ERR_DEBUG_BLOCK);
                if (!PUT_DEBUG_TYPE(st().Name_Str, dp.type_index, dp.type_code, dp.more_fill,
                                    st().More_bytes.data()))
                    return fail(IEEE_ERR_DEBUG_SPACE);
            }
            read_byte();
            break;
        case 3:
            outcome = read_module_block();
            break;
        case 5:
            outcome = read_source_file_block();
            break;
        case 10:
            if (dp.block_length != 0) {
                ieee695_seek(expected);
                read_byte();
            } else {
                // No length: the block ends where its block ends balance its block begins.
                for (unsigned depth = 1;;) {
                    // A part that ends before the matching block end throws PartTruncated from
                    // read_byte.
                    if (st().data_byte == 0xF8) ++depth;
                    if (st().data_byte == 0xF9 && --depth == 0) break;
                    read_byte();
                }
                read_byte();
            }
            break;
        default:
            return fail(IEEE_ERR_DEBUG_BLOCK);
        }
        if (outcome == Outcome::invalid) return fail(IEEE_ERR_DEBUG_BLOCK);
        if (outcome == Outcome::no_space) return fail(IEEE_ERR_DEBUG_SPACE);
    }
}

// file_position is one past the byte in hand, so position w + 1 means the byte in hand is the
// first byte of the part at offset w.
bool at_part_start() {
    for (std::uint32_t w : st().WVAR)
        if (st().file_position == std::uint64_t{w} + 1) return true;
    return false;
}

// Reads the external part from WVAR[3]: NI records give names, ATI records give type and
// attribute, ASI and ASN records give values. The first value record (ATI or ASI) after a name
// sets pending, and the next attribute or assignment record then emits the symbol; an NI record
// clears pending. An unexpected letter ends the part quietly, while an unknown byte not at a part
// start is reported and fails.
bool read_externals_section() {
    ieee695_seek(st().WVAR[3]);
    read_byte();
    bool pending = false;
    for (;;) {
        bool value_record = false;
        switch (st().data_byte) {
        case 0xE8:
            if (!GET_NI()) return true;
            pending = false;
            continue;
        case 0xF1:
            read_byte();
            if (st().data_byte == 0xC9) {
                // Both 0xF1 and the letter are already read here, so the attribute readers are
                // told not to check again.
                if (!get_ati(false)) return true;
                value_record = true;
            } else if (st().data_byte == 0xCE) {
                if (!get_atn(false)) return true;
                if (is_misc(dp.atn_attribute) && !SKIP_MISCELLANEOUS_RECORDS(dp.misc_count)) return true;
            } else if (st().data_byte == 0xD8) {
                read_byte();
                skip_values();
            } else {
                return true;
            }
            break;
        case 0xE2: {
            read_byte();
            bool ok = false;
            if (st().data_byte == 0xC9) {
                ok = GET_ASI(false);
                value_record = true;
            } else if (st().data_byte == 0xCE) {
                ok = GET_ASN(false);
            } else {
                return true;
            }
            check_end();
            if (!ok) return true;
            break;
        }
        // A record of index and string, read only to step past it.
        case 0xE9:
            if (!next_number()) return false;
            read_byte();
            if (!string_in_hand()) return false;
            read_byte();
            continue;
        case 0xF0:
            GET_NN();
            check_end();
            continue;
        case 0xF4:
            read_byte();
            skip_values();
            continue;
        default:
            if (at_part_start()) return true;
            shell::writeln_status("External Section Error - Unknown Character Detected($" +
                                  shell::HexB(st().data_byte) + ").");
            return false;
        }
        if (pending) {
            pending = false;
            PUT_DEBUG_SYMBOL(static_cast<std::uint8_t>(dp.ati_attribute), 1, dp.ati_type, nullptr, 0,
                             0xFFFFFFFF, st().assigned_value, {}, st().Name_Str, nullptr);
            // Only attributes 8 and 19 also get an address entry.
            if (dp.ati_attribute == 8 || dp.ati_attribute == 19)
                PUT_DEBUG_ADDRESS(st().assigned_value, get_last_debug_symbol());
        } else if (value_record) {
            pending = true;
        }
    }
}

} // namespace

// Clears the load error code, so any error afterwards comes from the debug part; with no file open
// it returns false and sets no code.
bool DEBUG_READ_DEBUG_SECTION() {
    set_load_error_code(0);
    if (!st().file) return false;
    dp = DebugPartFields{};
    try {
        return read_debug_section();
    } catch (const PartTruncated&) {
        return fail(IEEE_ERR_DEBUG_BLOCK);
    }
}

// Keeps the code the debug part left, and on truncation sets the debug-block code only if none is
// set.
bool DEBUG_READ_EXTERNALS_SECTION() {
    if (!st().file) return false;
    try {
        return read_externals_section();
    } catch (const PartTruncated&) {
        if (get_load_error_code() == 0) set_load_error_code(IEEE_ERR_DEBUG_BLOCK);
        return false;
    }
}

// The external part is read whatever the debug part returned.
void ieee695_read_debug_parts() {
    DEBUG_READ_DEBUG_SECTION();
    DEBUG_READ_EXTERNALS_SECTION();
}

} // namespace objfiles
