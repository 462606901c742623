// Type records of C units compiled by clang for a big-endian 32-bit target, compared with what
// llvm-dwarfdump shows of the same entries. Where the conversion deviates from DWARF (structure
// members whose offset is a constant, as clang writes them from DWARF 3 on, are stored untyped) the test
// asserts the deviation.
#include "objfiles/readers/dwarf/dwarf_types.h"
#include "walker_support.h"

using namespace walkertest;
using namespace objfiles;

namespace {

// One compiled fixture: the DWARF version clang was asked to emit and the optimisation flag. Both
// become part of the file name.
struct Fixture {
    int version;
    const char* opt;
};

// Builds the fixture file name. For example, unit "types_rich" with {3, "O1"} gives
// "types_rich_dwarf3_O1.elf".
std::string fixture_name(const char* unit, const Fixture& f) {
    return std::string(unit) + "_dwarf" + std::to_string(f.version) + "_" + f.opt + ".elf";
}

// Expected record code for a base type, taken from the encoding as llvm-dwarfdump prints it and
// from the byte size. A 2-byte DW_ATE_signed gives 4, an 8-byte DW_ATE_unsigned gives 9 and a
// 16-byte DW_ATE_float gives 13. The char encodings ignore the size, and any encoding not listed
// gives 199.
std::uint32_t base_code(const std::string& encoding, std::uint64_t size) {
    if (encoding == "DW_ATE_signed") return size < 2 ? 2 : size == 2 ? 4 : size <= 4 ? 6 : 8;
    if (encoding == "DW_ATE_unsigned") return size < 2 ? 3 : size == 2 ? 5 : size <= 4 ? 7 : 9;
    if (encoding == "DW_ATE_signed_char") return 2;
    if (encoding == "DW_ATE_unsigned_char") return 3;
    if (encoding == "DW_ATE_float") return size <= 4 ? 10 : size <= 8 ? 11 : size <= 12 ? 12 : 13;
    if (encoding == "DW_ATE_boolean") return 150;
    return 199;
}

// sizeof of the type at `offset`, following typedefs and qualifiers as DWARF defines them.
std::uint64_t size_of(const DumpTree& dump, std::uint64_t offset) {
    // The walk takes at most 64 steps, so a reference cycle in the dump ends with 0 instead of
    // looping.
    for (int guard = 0; guard < 64; ++guard) {
        const DumpEntry* e = dump.at(offset);
        if (!e) return 0;
        // A byte size on the entry itself ends the walk. Typedefs and qualifiers carry none, so
        // they are followed through DW_AT_type.
        if (e->has("DW_AT_byte_size")) return e->number("DW_AT_byte_size");
        // A pointer without a byte size is taken as the 4-byte pointer of the 32-bit target.
        if (e->tag == "DW_TAG_pointer_type") return 4;
        if (!e->has("DW_AT_type")) return 0;
        offset = e->number("DW_AT_type");
    }
    return 0;
}

// Type numbers in the tables are the entry's offset plus 1000, so a reference to offset 0x2d is
// expected as 1045. An entry without DW_AT_type is expected to refer to 0.
std::uint32_t ref(const DumpEntry& e) {
    return e.has("DW_AT_type") ? static_cast<std::uint32_t>(e.number("DW_AT_type")) + 1000 : 0;
}

class TypesFixture : public WalkerTest, public ::testing::WithParamInterface<Fixture> {};

// Every entry with a type tag must have a record numbered offset plus 1000, and each field of that
// record must follow from the dump's attributes.
TEST_P(TypesFixture, EveryTypeEntryMatchesTheDump) {
    const std::string file = walker_fixture(fixture_name("types_rich", GetParam()));
    const DumpTree dump = dwarfdump(file);
    // An empty dump would let the loop check nothing, so the test stops here instead of passing.
    ASSERT_FALSE(dump.entries.empty());
    ASSERT_TRUE(load_debug(file)) << get_load_error_text();
    std::size_t checked = 0;
    std::size_t expected_records = 0;
    for (const DumpEntry& e : dump.entries) {
        const std::uint32_t number = e.offset + 1000;
        const std::string where = e.tag + " at " + std::to_string(e.offset);
        // Only these tags are expected to produce records. Every other entry is skipped and not
        // counted in expected_records.
        const bool type_tag = e.tag == "DW_TAG_base_type" || e.tag == "DW_TAG_pointer_type" ||
                              e.tag == "DW_TAG_typedef" || e.tag == "DW_TAG_const_type" ||
                              e.tag == "DW_TAG_volatile_type" || e.tag == "DW_TAG_structure_type" ||
                              e.tag == "DW_TAG_union_type" || e.tag == "DW_TAG_enumeration_type" ||
                              e.tag == "DW_TAG_array_type" || e.tag == "DW_TAG_subroutine_type";
        if (!type_tag) continue;
        ++expected_records;
        const DebugType* t = type(number);
        ASSERT_NE(t, nullptr) << where;
        ++checked;
        if (e.tag == "DW_TAG_base_type") {
            EXPECT_EQ(t->name, e.quoted("DW_AT_name")) << where;
            EXPECT_EQ(t->code, base_code(e.attrs.at("DW_AT_encoding"), e.number("DW_AT_byte_size"))) << where;
        } else if (e.tag == "DW_TAG_pointer_type") {
            // A pointer without a target type is expected with code 32 and referenced type 0.
            EXPECT_EQ(t->code, e.has("DW_AT_type") ? DEBUG_TYPE_LARGE_POINTER : 32u) << where;
            EXPECT_EQ(t->more->referenced_type, e.has("DW_AT_type") ? ref(e) : 0) << where;
        } else if (e.tag == "DW_TAG_typedef") {
            EXPECT_EQ(t->name, e.quoted("DW_AT_name")) << where;
            EXPECT_EQ(t->code, DEBUG_TYPE_NAME_DEFINITION) << where;
            EXPECT_EQ(t->more->referenced_type, ref(e)) << where;
        } else if (e.tag == "DW_TAG_const_type" || e.tag == "DW_TAG_volatile_type") {
            // A qualifier with no target is stored untyped, but its referenced type is still
            // compared, as 0.
            EXPECT_EQ(t->code, e.has("DW_AT_type") ? DEBUG_TYPE_QUALIFIER : DEBUG_TYPE_UNTYPED) << where;
            EXPECT_EQ(t->more->referenced_type, ref(e)) << where;
        } else if (e.tag == "DW_TAG_subroutine_type") {
            EXPECT_EQ(t->code, DEBUG_TYPE_PROCEDURE) << where;
            EXPECT_EQ(t->more->result_type, ref(e)) << where;
            // The procedure size is 4 for every subroutine type on this target.
            EXPECT_EQ(t->more->size, 4u) << where;
        } else if (e.tag == "DW_TAG_enumeration_type") {
            EXPECT_EQ(t->code, DEBUG_TYPE_ENUMERATION) << where;
            std::vector<std::string> names;
            std::vector<std::uint32_t> values;
            for (const DumpEntry* c : dump.children(e)) {
                names.push_back(c->quoted("DW_AT_name"));
                // Values are parsed as signed and then cast, so an enumerator of -1 is expected as
                // 0xFFFFFFFF.
                values.push_back(static_cast<std::uint32_t>(std::stoll(c->attrs.at("DW_AT_const_value"))));
            }
            EXPECT_EQ(*t->more->names, names) << where;
            EXPECT_EQ(t->more->enumeration_values, values) << where;
            EXPECT_EQ(t->more->size, e.number("DW_AT_byte_size")) << where;
        } else if (e.tag == "DW_TAG_structure_type" || e.tag == "DW_TAG_union_type") {
            const bool structure = e.tag == "DW_TAG_structure_type";
            std::vector<std::string> names;
            std::vector<std::uint32_t> types;
            std::vector<std::vector<std::uint32_t>> data;
            // Cleared as soon as one member of a structure has a constant location instead of a
            // DW_OP_plus_uconst expression.
            bool block_offsets = true;
            for (const DumpEntry* c : dump.children(e)) {
                names.push_back(c->quoted("DW_AT_name"));
                types.push_back(ref(*c));
                // Union members have no location, so only their names and types are collected.
                if (!structure) continue;
                const std::string& at = c->attrs.at("DW_AT_data_member_location");
                if (at.rfind("DW_OP_plus_uconst ", 0) != 0) {
                    block_offsets = false; // a constant, as DWARF 3 and 4 allow
                    continue;
                }
                // Skips the 18 characters of "DW_OP_plus_uconst " and parses the rest. Base 0
                // accepts both decimal and 0x-prefixed text.
                const std::uint64_t offset = std::stoull(at.substr(18), nullptr, 0);
                // Rebuilds the location block the record must hold: 0x23, the DWARF opcode of
                // DW_OP_plus_uconst, followed by the offset as ULEB128. An offset of 200 gives
                // {0x23, 0xC8, 0x01}: the low seven bits 0x48 with the continuation bit set, then
                // 1.
                std::vector<std::uint32_t> bytes{0x23};
                std::uint64_t v = offset;
                do {
                    bytes.push_back(static_cast<std::uint32_t>((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
                    v >>= 7;
                } while (v);
                data.push_back(bytes);
            }
            // One constant offset makes the whole structure untyped, and its other fields go
            // unchecked. A version 2 fixture that reaches this branch fails the version check.
            if (structure && !block_offsets) {
                EXPECT_GE(GetParam().version, 3) << where;
                EXPECT_EQ(t->code, DEBUG_TYPE_UNTYPED) << where;
                continue;
            }
            EXPECT_EQ(t->code, structure ? DEBUG_TYPE_STRUCTURE : DEBUG_TYPE_UNION) << where;
            EXPECT_EQ(t->name, e.quoted("DW_AT_name")) << where;
            EXPECT_EQ(t->more->size, e.number("DW_AT_byte_size")) << where;
            EXPECT_EQ(*t->more->names, names) << where;
            EXPECT_EQ(t->more->member_types, types) << where;
            if (structure) {
                EXPECT_EQ(t->more->member_data, data) << where;
            }
        } else if (e.tag == "DW_TAG_array_type") {
            std::vector<std::uint32_t> bounds;
            std::uint64_t total = 1;
            for (const DumpEntry* c : dump.children(e)) {
                const std::uint64_t b =
                    c->has("DW_AT_count") ? c->number("DW_AT_count") : c->number("DW_AT_upper_bound") + 1;
                bounds.push_back(static_cast<std::uint32_t>(b));
                total *= b;
            }
            // The record stores the element size, and array_word stores the total bytes. For
            // short[3][4] the bounds are {3, 4}, the element size is 2 and the total is 24.
            const std::uint64_t element = size_of(dump, e.number("DW_AT_type"));
            EXPECT_EQ(t->code, DEBUG_TYPE_ARRAY) << where;
            EXPECT_EQ(t->more->member_types, bounds) << where;
            // All bounds in these fixtures are constants, so no dimension is flagged.
            EXPECT_EQ(t->more->dimension_flags, std::vector<bool>(bounds.size(), false)) << where;
            EXPECT_EQ(t->more->element_type, ref(e)) << where;
            EXPECT_EQ(t->more->size, element) << where;
            EXPECT_EQ(t->more->array_word, total * element) << where;
        }
    }
    // Concrete subprograms and inlined subroutines add one procedure type each; nothing else adds types.
    std::size_t subprograms = 0;
    // Entries with DW_AT_inline add no procedure type, so they are left out of the count.
    for (const DumpEntry& e : dump.entries)
        if ((e.tag == "DW_TAG_subprogram" || e.tag == "DW_TAG_inlined_subroutine") && !e.has("DW_AT_inline"))
            ++subprograms;
    EXPECT_EQ(type_count(), expected_records + subprograms);
    // Guards against a fixture so small that the per-entry checks prove little.
    EXPECT_GT(checked, 20u);
}

// Checks arrays whose byte sizes follow from the C source, independent of how the dump lays out
// their types.
TEST_P(TypesFixture, KnownShapesOfTheSource) {
    const std::string file = walker_fixture(fixture_name("types_rich", GetParam()));
    const DumpTree dump = dwarfdump(file);
    ASSERT_TRUE(load_debug(file));
    // grid is short[3][4]: 24 bytes; frames is frame_t[3] of 32-byte frames.
    std::map<std::string, std::uint64_t> arrays{{"grid", 24}, {"frames", 96}, {"text", 16}};
    for (const DumpEntry& e : dump.entries) {
        if (e.tag != "DW_TAG_variable" || !e.has("DW_AT_name")) continue;
        const auto it = arrays.find(e.quoted("DW_AT_name"));
        if (it == arrays.end()) continue;
        // The variable's own type reference, numbered like every record as offset plus 1000.
        const DebugType* t = type(static_cast<std::uint32_t>(e.number("DW_AT_type")) + 1000);
        ASSERT_NE(t, nullptr) << it->first;
        EXPECT_EQ(t->code, DEBUG_TYPE_ARRAY) << it->first;
        EXPECT_EQ(t->more->array_word, it->second) << it->first;
        // Each name is removed once found, so a name met twice is checked only once. The final
        // check then proves every listed array was seen.
        arrays.erase(it);
    }
    EXPECT_TRUE(arrays.empty());
}

// Each test runs for DWARF 2, 3 and 4, each at O0 and at O1.
INSTANTIATE_TEST_SUITE_P(Versions, TypesFixture,
                         ::testing::Values(Fixture{2, "O0"}, Fixture{2, "O1"}, Fixture{3, "O0"},
                                           Fixture{3, "O1"}, Fixture{4, "O0"}, Fixture{4, "O1"}));

} // namespace
