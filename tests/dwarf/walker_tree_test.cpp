// DIE walker on entry trees written into the tables: compilation units, subprograms, scopes, skipped
// subtrees, names, and the checks that end a load or pass over entries the tables cannot resolve.
#include "walker_support.h"

#include <algorithm>

using namespace walkertest;
using namespace objfiles;

namespace {

// A compile unit and a subprogram whose name and two-byte addresses are stored in that order; many
// trees below reuse codes 1 and 2.
const Abbrev kUnit{
    1, DW_TAG_compile_unit, true, {{DW_AT_name, F_STRING}, {DW_AT_low_pc, F_ADDR}, {DW_AT_high_pc, F_ADDR}}};
const Abbrev kFunction{
    2, DW_TAG_subprogram, true, {{DW_AT_name, F_STRING}, {DW_AT_low_pc, F_ADDR}, {DW_AT_high_pc, F_ADDR}}};

// The unit entry sits at offset 0x0b and depth 0, with its low and high addresses stored in two
// bytes to match the default address size.
Die unit_die(std::uint32_t low, std::uint32_t high) {
    return {0x0b, 1, 0, {text("u.c"), le(low, 2), le(high, 2)}};
}

// The form and stored value of DW_AT_high_pc, with the low_pc and high_pc the unit is expected to
// get.
struct UnitRangeCase {
    std::uint16_t high_form;
    std::uint32_t high;
    std::uint32_t low_pc, high_pc;
};

class UnitRange : public WalkerTest, public ::testing::WithParamInterface<UnitRangeCase> {};

TEST_P(UnitRange, HighPcIsAnAddressOrALength) {
    const UnitRangeCase c = GetParam();
    // F_ADDR and F_DATA2 values take two bytes at address size 2; F_DATA4 takes four.
    const std::size_t high_size = c.high_form == F_ADDR ? 2 : c.high_form == F_DATA2 ? 2 : 4;
    tree({{1,
           DW_TAG_compile_unit,
           false,
           {{DW_AT_name, F_STRING},
            {DW_AT_low_pc, F_ADDR},
            {DW_AT_high_pc, c.high_form},
            {DW_AT_stmt_list, F_DATA4},
            {DW_AT_comp_dir, F_STRING}}}},
         {{0x0b, 1, 0, {text("main.c"), le(0x4000, 2), le(c.high, high_size), le(0x30, 4), text("/src")}}});
    // Cases: data forms are lengths, so data2 0x100 gives 0x4000 + 0x100 - 1 = 0x40FF, and a data4
    // length of 0 gives 0x3FFF. An address form is an end, so 0x4100 gives 0x40FF, while an
    // address of 0 stays 0 instead of wrapping.
    walk();
    const DebugInformationUnit& u = dwarf_tables().compilation_units[0];
    EXPECT_EQ(u.low_pc, c.low_pc);
    EXPECT_EQ(u.high_pc, c.high_pc);
    EXPECT_EQ(u.stmt_list, 0x30);
    EXPECT_EQ(u.unit_name, "main.c");
    EXPECT_EQ(u.comp_dir, "/src");
    EXPECT_EQ(get_load_error_code(), 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, UnitRange,
                         ::testing::Values(UnitRangeCase{F_DATA2, 0x100, 0x4000, 0x40FF},
                                           UnitRangeCase{F_ADDR, 0x4100, 0x4000, 0x40FF},
                                           UnitRangeCase{F_DATA4, 0, 0x4000, 0x3FFF},
                                           UnitRangeCase{F_ADDR, 0, 0x4000, 0}));

// Without DW_AT_stmt_list the unit keeps -1, and without DW_AT_comp_dir the directory stays empty.
TEST_F(WalkerTest, UnitWithoutStatementListKeepsMinusOne) {
    tree({{1, DW_TAG_compile_unit, false, {{DW_AT_name, F_STRING}}}}, {{0x0b, 1, 0, {text("a.c")}}});
    walk();
    EXPECT_EQ(dwarf_tables().compilation_units[0].stmt_list, -1);
    EXPECT_EQ(dwarf_tables().compilation_units[0].comp_dir, "");
}

TEST_F(WalkerTest, SubprogramGivesProcedureTypeSymbolAndAddress) {
    tree({kUnit,
          {2,
           DW_TAG_subprogram,
           true,
           {{DW_AT_name, F_STRING}, {DW_AT_low_pc, F_ADDR}, {DW_AT_high_pc, F_ADDR}, {DW_AT_type, F_REF4}}},
          {3,
           DW_TAG_base_type,
           false,
           {{DW_AT_name, F_STRING}, {DW_AT_byte_size, F_DATA1}, {DW_AT_encoding, F_DATA1}}}},
         {unit_die(0x4000, 0x5000),
          {0x20, 2, 1, {text("main"), le(0x4000, 2), le(0x4020, 2), le(0x40, 4)}},
          {0x40, 3, 1, {text("int"), le(2, 1), le(5, 1)}}});
    walk();
    // The procedure type is numbered 0x20 + 1000. Its size is 0x4020 - 0x4000 = 0x20, and its
    // result is the base type at 0x40, numbered 0x40 + 1000.
    const DebugType* t = type(0x20 + 1000);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->code, DEBUG_TYPE_PROCEDURE);
    EXPECT_EQ(t->name, "main");
    EXPECT_EQ(t->more->size, 0x20u);
    EXPECT_EQ(t->more->result_type, 0x40u + 1000);
    const DebugSymbol* s = symbol("main");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->attribute, 4);
    EXPECT_EQ(s->flag, 1);
    EXPECT_EQ(s->type, 0x20u + 1000);
    EXPECT_EQ(s->address, 0x4000u);
    // A top-level function's symbol is scoped to the unit, 0x4000 to 0x5000 - 1, not to its own
    // code.
    EXPECT_EQ(s->scope_start, 0x4000u);
    EXPECT_EQ(s->scope_end, 0x4FFFu);
    const auto a = addresses();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0]->address, 0x4000u);
    EXPECT_EQ(a[0]->symbol, s);
}

// Without low and high addresses, the procedure size falls back to the unit's address size, 4
// here, and the result type is 0 because there is no DW_AT_type.
TEST_F(WalkerTest, SubprogramWithoutRangeIsSizedByTheAddressSize) {
    tree({kUnit, {2, DW_TAG_subprogram, false, {{DW_AT_name, F_STRING}}}},
         {unit_die(0x4000, 0x5000), {0x20, 2, 1, {text("decl")}}}, 4);
    walk();
    ASSERT_NE(type(0x20 + 1000), nullptr);
    EXPECT_EQ(type(0x20 + 1000)->more->size, 4u);
    EXPECT_EQ(type(0x20 + 1000)->more->result_type, 0u);
}

// A case of DW_AT_inline: its form (0 leaves the attribute out), its one-byte value, and whether
// the function and its child are expected to be converted.
struct InlineCase {
    std::uint16_t form; // 0: no DW_AT_inline
    std::uint8_t value;
    bool converted;
};

class InlineInstances : public WalkerTest, public ::testing::WithParamInterface<InlineCase> {};

// When the outer subprogram is not converted, its child "inner" at depth 2 is not read either;
// when it is converted, each of the two functions gives one address record.
TEST_P(InlineInstances, AbstractInstancesGiveNoRecordsAndTheirChildrenAreNotRead) {
    const InlineCase c = GetParam();
    Abbrev outer{3,
                 DW_TAG_subprogram,
                 true,
                 {{DW_AT_name, F_STRING}, {DW_AT_low_pc, F_ADDR}, {DW_AT_high_pc, F_ADDR}}};
    Die outer_die{0x20, 3, 1, {text("outer"), le(0x4000, 2), le(0x4010, 2)}};
    if (c.form != 0) {
        outer.attrs.push_back({DW_AT_inline, c.form});
        outer_die.values.push_back(le(c.value, 1));
    }
    tree({kUnit, kFunction, outer},
         {unit_die(0x4000, 0x5000), outer_die, {0x40, 2, 2, {text("inner"), le(0x4004, 2), le(0x4008, 2)}}});
    walk();
    EXPECT_EQ(symbol("outer") != nullptr, c.converted);
    EXPECT_EQ(symbol("inner") != nullptr, c.converted);
    EXPECT_EQ(type(0x20 + 1000) != nullptr, c.converted);
    EXPECT_EQ(addresses().size(), c.converted ? 2u : 0u);
}

// No attribute and data1 0 give records; data1 values 1 and 3, and a flag form even with value 0,
// give none.
INSTANTIATE_TEST_SUITE_P(Forms, InlineInstances,
                         ::testing::Values(InlineCase{0, 0, true}, InlineCase{F_DATA1, 0, true},
                                           InlineCase{F_DATA1, 1, false}, InlineCase{F_DATA1, 3, false},
                                           InlineCase{F_FLAG, 0, false}));

// An entry without DW_AT_name is named by its decimal offset, so 1234 gives the symbol "1234" and
// the type numbered 2234 takes the same name.
TEST_F(WalkerTest, EntryWithoutNameIsNamedByItsOffset) {
    tree({kUnit, {2, DW_TAG_subprogram, false, {{DW_AT_low_pc, F_ADDR}, {DW_AT_high_pc, F_ADDR}}}},
         {unit_die(0x4000, 0x5000), {1234, 2, 1, {le(0x4100, 2), le(0x4110, 2)}}});
    walk();
    ASSERT_NE(symbol("1234"), nullptr);
    EXPECT_EQ(type(1234 + 1000)->name, "1234");
}

// The structure subtree at depths 2 and 3 is skipped by the first walk, so "hidden" gets no
// symbol, while "after" back at depth 1 is still walked. The second walk converts "pair" as a
// structure and the two-byte, encoding 5 base type as code 4.
TEST_F(WalkerTest, TypeSubtreeIsSkippedInTheFirstWalkAndConvertedInTheSecond) {
    // A structure as the last child of a subprogram, with a subprogram entry inside it that the first
    // walk must not reach; the subprogram after the structure is still walked.
    tree({kUnit,
          kFunction,
          {3, DW_TAG_structure_type, true, {{DW_AT_name, F_STRING}, {DW_AT_byte_size, F_DATA1}}},
          {4,
           DW_TAG_member,
           false,
           {{DW_AT_name, F_STRING}, {DW_AT_type, F_REF4}, {DW_AT_data_member_location, F_BLOCK1}}},
          {5,
           DW_TAG_base_type,
           false,
           {{DW_AT_name, F_STRING}, {DW_AT_byte_size, F_DATA1}, {DW_AT_encoding, F_DATA1}}}},
         {unit_die(0x4000, 0x5000),
          {0x20, 2, 1, {text("first"), le(0x4000, 2), le(0x4010, 2)}},
          {0x30, 3, 2, {text("pair"), le(2, 1)}},
          {0x38, 4, 3, {text("x"), le(0x70, 4), Bytes{0x23, 0x00}}},
          {0x48, 2, 3, {text("hidden"), le(0x4040, 2), le(0x4050, 2)}},
          {0x58, 2, 1, {text("after"), le(0x4020, 2), le(0x4030, 2)}},
          {0x70, 5, 1, {text("short"), le(2, 1), le(5, 1)}}});
    walk();
    EXPECT_NE(symbol("first"), nullptr);
    EXPECT_EQ(symbol("hidden"), nullptr);
    EXPECT_NE(symbol("after"), nullptr);
    const DebugType* pair = type(0x30 + 1000);
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->code, DEBUG_TYPE_STRUCTURE);
    EXPECT_EQ(type(0x70 + 1000)->code, 4u); // signed short
}

// The unit range, whether the lexical block has its own range, the DW_AT_start_scope offset, and
// the expected inclusive scope of the nested function.
struct ScopeCase {
    std::uint32_t unit_low, unit_high; // the unit's range (0, 0: none)
    bool block_range;                  // the lexical block has low 0x4100, high 0x4180
    std::uint32_t start_scope;         // 0: none
    std::uint32_t scope_start, scope_end;
};

class Scopes : public WalkerTest, public ::testing::WithParamInterface<ScopeCase> {};

TEST_P(Scopes, NestedEntryTakesItsParentsRangeThenTheUnitsThenTheLoadRange) {
    const ScopeCase c = GetParam();
    // The reader's load range is the last fallback for scopes, used when neither the parent nor
    // the unit has a range.
    elf_reader_state().lowest_load_address = 0x1000;
    elf_reader_state().highest_load_address = 0x7FFF;
    // Without a range, the block abbreviation has no attributes and its entry no values.
    Abbrev block{3, DW_TAG_lexical_block, true, {}};
    Die block_die{0x30, 3, 1, {}};
    if (c.block_range) {
        block.attrs = {{DW_AT_low_pc, F_ADDR}, {DW_AT_high_pc, F_ADDR}};
        block_die.values = {le(0x4100, 2), le(0x4180, 2)};
    }
    Abbrev nested{4,
                  DW_TAG_subprogram,
                  false,
                  {{DW_AT_name, F_STRING}, {DW_AT_low_pc, F_ADDR}, {DW_AT_high_pc, F_ADDR}}};
    Die nested_die{0x40, 4, 2, {text("nested"), le(0x4110, 2), le(0x4120, 2)}};
    if (c.start_scope != 0) {
        nested.attrs.push_back({DW_AT_start_scope, F_DATA1});
        nested_die.values.push_back(le(c.start_scope, 1));
    }
    tree({kUnit, block, nested}, {unit_die(c.unit_low, c.unit_high), block_die, nested_die});
    walk();
    const DebugSymbol* s = symbol("nested");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->scope_start, c.scope_start);
    EXPECT_EQ(s->scope_end, c.scope_end);
}

// With a block range the scope is 0x4100..0x417F, and a start scope of 0x10 moves its start to
// 0x4110. Without one the scope is the unit's 0x4000..0x4FFF. Without either it is the load range
// 0x1000..0x7FFF, moved to 0x1004 by a start scope of 4.
INSTANTIATE_TEST_SUITE_P(Ranges, Scopes,
                         ::testing::Values(ScopeCase{0x4000, 0x5000, true, 0, 0x4100, 0x417F},
                                           ScopeCase{0x4000, 0x5000, true, 0x10, 0x4110, 0x417F},
                                           ScopeCase{0x4000, 0x5000, false, 0, 0x4000, 0x4FFF},
                                           ScopeCase{0, 0, false, 0, 0x1000, 0x7FFF},
                                           ScopeCase{0, 0, false, 4, 0x1004, 0x7FFF}));

// The lookups by offset give the same answers from the index that a debug load builds as from a scan:
// the first table at an offset, the first unit whose last entry is not below an offset (units without
// entries and units whose entries lie before an earlier unit's are passed over).
TEST_F(WalkerTest, IndexedLookupsAnswerAsTheScans) {
    // An abbreviation without attributes; only the entry offsets and table offsets matter for the
    // lookups.
    const Abbrev a{1, DW_TAG_variable, false, {}};
    tree({a}, {{0x10, 1, 0, {}}, {0x20, 1, 0, {}}}, 2);
    // The units now sit at positions 0 to 4. Their last entries are 0x20, none, 0x18, 0x50 and
    // 0x60, and their tables sit at offsets 0, 0x40, 0, 0x40 and 0x80.
    add_unit({a}, {}, 0x40);                                   // no entries
    add_unit({a}, {{0x18, 1, 0, {}}}, 0);                      // a second table at offset 0
    add_unit({a}, {{0x30, 1, 0, {}}, {0x50, 1, 0, {}}}, 0x40); // another table at 0x40
    add_unit({a}, {{0x60, 1, 0, {}}}, 0x80);
    struct Answer {
        bool unit_found = false;
        std::size_t unit = 0;
        std::vector<std::pair<bool, std::size_t>> tables;
    };
    const auto answers = [] {
        std::vector<Answer> out;
        // Fifteen unit lookups, at offsets 0 to 0x70 in steps of 8.
        for (std::uint64_t offset = 0; offset <= 0x70; offset += 8) {
            Answer x;
            x.unit_found = find_unit_holding(offset, x.unit);
            out.push_back(x);
        }
        // The table lookups are recorded once, on the last answer; 99 is only the starting value.
        for (const DebugInformationUnit& u : dwarf_tables().compilation_units) {
            std::size_t table = 99;
            const bool found = find_abbreviation_table(u, table);
            out.back().tables.emplace_back(found, table);
        }
        return out;
    };
    const std::vector<Answer> scanned = answers();
    std::vector<Answer> indexed;
    {
        // The same calls are repeated while the index exists; the block ends it before the two
        // answer sets are compared.
        const DwarfLookupIndex index;
        indexed = answers();
    }
    ASSERT_EQ(indexed.size(), scanned.size());
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        EXPECT_EQ(indexed[i].unit_found, scanned[i].unit_found) << i;
        EXPECT_EQ(indexed[i].unit, scanned[i].unit) << i;
        EXPECT_EQ(indexed[i].tables, scanned[i].tables) << i;
    }
    EXPECT_EQ(scanned[0].unit, 0u);          // offset 0
    // At 0x28, unit 0 ends at 0x20, unit 1 has no entries and unit 2 ends at 0x18, so unit 3,
    // ending at 0x50, is the answer.
    EXPECT_EQ(scanned[0x28 / 8].unit, 3u);   // past unit 0's last entry, unit 2 is below it
    EXPECT_FALSE(scanned.back().unit_found); // 0x70: past every unit
    // Unit 2's table offset 0 finds the first table, at position 0, not the one added with it;
    // unit 3's offset 0x40 finds the table at position 1.
    EXPECT_EQ(scanned.back().tables[2], std::make_pair(true, std::size_t{0})); // the first table at 0
    EXPECT_EQ(scanned.back().tables[3], std::make_pair(true, std::size_t{1}));
}

// The element type refers to 0x9000, which lies past every unit; the load ends with
// ELF_ERR_DEBUG_INFO_INVALID, and neither the array nor the base type after it is converted.
TEST_F(WalkerTest, ReferenceOutsideEveryUnitEndsTheLoad) {
    // The array's element type names an offset no unit holds; the entry after it is not converted.
    tree({kUnit,
          {2, DW_TAG_array_type, true, {{DW_AT_type, F_REF4}}},
          {3, DW_TAG_subrange_type, false, {{DW_AT_upper_bound, F_DATA1}}},
          {4,
           DW_TAG_base_type,
           false,
           {{DW_AT_name, F_STRING}, {DW_AT_byte_size, F_DATA1}, {DW_AT_encoding, F_DATA1}}}},
         {unit_die(0x4000, 0x5000),
          {0x20, 2, 1, {le(0x9000, 4)}},
          {0x28, 3, 2, {le(3, 1)}},
          {0x30, 4, 1, {text("char"), le(1, 1), le(6, 1)}}});
    walk();
    EXPECT_EQ(get_load_error_code(), ELF_ERR_DEBUG_INFO_INVALID);
    EXPECT_EQ(type(0x20 + 1000), nullptr);
    EXPECT_EQ(type(0x30 + 1000), nullptr);
}

// Code 9 is not in unit 0's table, and unit 1's table at 0x77 is removed right after the unit is
// added; both are passed over without an error code, while "kept" after the bad entry is still
// converted.
TEST_F(WalkerTest, EntriesTheTablesCannotResolveArePassedOver) {
    // An entry whose code the table lacks, and a second unit whose abbreviation table is missing.
    tree({kUnit, kFunction}, {unit_die(0x4000, 0x5000),
                              {0x20, 9, 1, {}},
                              {0x28, 2, 1, {text("kept"), le(0x4000, 2), le(0x4010, 2)}}});
    add_unit({}, {{0x100, 2, 1, {text("lost"), le(0x4000, 2), le(0x4010, 2)}}}, 0x77, 2, 0xF0);
    dwarf_tables().abbreviation_tables.pop_back();
    walk();
    EXPECT_EQ(get_load_error_code(), 0);
    EXPECT_NE(symbol("kept"), nullptr);
    EXPECT_EQ(symbol("lost"), nullptr);
}

// A name stored as data2 is not used: the entry at 0x2A is named "42".
TEST_F(WalkerTest, NameInANonTextFormFallsBackToTheOffset) {
    tree({kUnit,
          {2,
           DW_TAG_subprogram,
           false,
           {{DW_AT_name, F_DATA2}, {DW_AT_low_pc, F_ADDR}, {DW_AT_high_pc, F_ADDR}}}},
         {unit_die(0x4000, 0x5000), {0x2A, 2, 1, {le(7, 2), le(0x4000, 2), le(0x4010, 2)}}});
    walk();
    EXPECT_NE(symbol("42"), nullptr);
}

// The unit offset is set after the tree is built, so the entry's reference value 0x20 must become
// 0x120, while the address value 0x1234 is not shifted.
TEST_F(WalkerTest, GettersAddTheUnitOffsetToUnitReferences) {
    tree({{1,
           DW_TAG_base_type,
           false,
           {{DW_AT_type, F_REF4}, {DW_AT_low_pc, F_ADDR}, {DW_AT_name, F_STRING}}}},
         {{0x10B, 1, 0, {le(0x20, 4), le(0x1234, 2), text("n")}}});
    dwarf_tables().compilation_units[0].unit_offset = 0x100;
    std::int64_t v = 0;
    EXPECT_TRUE(get_attribute_number(0, 0, 0, 0, DW_AT_type, 0, v));
    EXPECT_EQ(v, 0x120);
    EXPECT_EQ(dwarf_walker_state().last_attribute_form, F_REF4);
    EXPECT_EQ(dwarf_walker_state().last_attribute_index, 0u);
    EXPECT_TRUE(get_attribute_number(0, 0, 0, 0, DW_AT_low_pc, 0, v));
    EXPECT_EQ(v, 0x1234);
    // A text attribute or an absent one returns false, leaves the caller's default in v, and
    // leaves last_attribute_form at 0.
    EXPECT_FALSE(get_attribute_number(0, 0, 0, 0, DW_AT_name, -5, v)); // a text is no number
    EXPECT_EQ(v, -5);
    EXPECT_EQ(dwarf_walker_state().last_attribute_form, 0);
    EXPECT_FALSE(get_attribute_number(0, 0, 0, 0, DW_AT_high_pc, 9, v));
    EXPECT_EQ(v, 9);
    std::string name = "keep";
    // An absent text attribute leaves the string as it was.
    EXPECT_FALSE(get_attribute_short_text(0, 0, 0, 0, DW_AT_comp_dir, 255, name));
    EXPECT_EQ(name, "keep");
    EXPECT_TRUE(get_attribute_short_text(0, 0, 0, 0, DW_AT_name, 255, name));
    EXPECT_EQ(name, "n");
}

} // namespace

namespace {

// Variables: a unit 0x4000..0x4FFF with a function 0x4100..0x41FF whose frame base is DW_OP_reg31.
const Abbrev kFrameFunction{
    2,
    DW_TAG_subprogram,
    true,
    {{DW_AT_name, F_STRING}, {DW_AT_low_pc, F_ADDR}, {DW_AT_high_pc, F_ADDR}, {DW_AT_frame_base, F_BLOCK1}}};

// Code 3 holds an expression location with a type, code 4 a data4 location (a .debug_loc offset),
// code 5 no location, code 6 a location in text form, and code 7 an external parameter with an
// exprloc location.
std::vector<Abbrev> variable_abbrevs() {
    return {kUnit,
            kFrameFunction,
            {3,
             DW_TAG_variable,
             false,
             {{DW_AT_name, F_STRING}, {DW_AT_type, F_REF4}, {DW_AT_location, F_BLOCK1}}},
            {4, DW_TAG_variable, false, {{DW_AT_name, F_STRING}, {DW_AT_location, F_DATA4}}},
            {5, DW_TAG_variable, false, {{DW_AT_name, F_STRING}}},
            {6, DW_TAG_variable, false, {{DW_AT_name, F_STRING}, {DW_AT_location, F_STRING}}},
            {7,
             DW_TAG_formal_parameter,
             false,
             {{DW_AT_name, F_STRING}, {DW_AT_external, F_FLAG}, {DW_AT_location, F_EXPRLOC}}}};
}

// The function spans 0x4100..0x41FF and has the one-byte frame base 0x6f.
Die function_die() {
    return {0x20, 2, 1, {text("f"), le(0x4100, 2), le(0x4200, 2), Bytes{0x6f}}};
}

TEST_F(WalkerTest, GlobalVariableAtAnAddress) {
    tree(variable_abbrevs(),
         {unit_die(0x4000, 0x5000), {0x40, 3, 1, {text("g"), le(0x60, 4), Bytes{0x03, 0x10, 0x00}}}});
    walk();
    const DebugSymbol* s = symbol("g");
    ASSERT_NE(s, nullptr);
    // At unit level the variable gets attribute 8, the unit's scope and one address record.
    EXPECT_EQ(s->attribute, 8);
    EXPECT_EQ(s->flag, 1);
    EXPECT_EQ(s->type, 0x60u + 1000);
    EXPECT_EQ(s->address, 0x1000u);
    EXPECT_EQ(s->scope_start, 0x4000u);
    EXPECT_EQ(s->scope_end, 0x4FFFu);
    const auto a = addresses();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0]->address, 0x1000u);
    EXPECT_EQ(a[0]->symbol, s);
}

TEST_F(WalkerTest, LocalsByFrameBaseRegisterAndExternal) {
    tree(variable_abbrevs(), {unit_die(0x4000, 0x5000),
                              function_die(),
                              {0x40, 3, 2, {text("local"), le(0, 4), Bytes{0x91, 0x78}}},
                              {0x50, 3, 2, {text("reg"), le(0, 4), Bytes{0x53}}},
                              {0x58, 7, 2, {text("shared"), le(1, 1), Bytes{0x03, 0x20, 0x00}}}});
    walk();
    const DebugSymbol* local = symbol("local");
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->attribute, 98);
    EXPECT_EQ(local->address, 0u);
    EXPECT_EQ(local->scope_start, 0x4100u);
    EXPECT_EQ(local->scope_end, 0x41FFu);
    ASSERT_NE(local->more, nullptr);
    EXPECT_EQ(local->more->raw, (Bytes{0x91, 0x78}));
    // The symbol keeps the raw expression, the unit's address size and the function's frame base,
    // but no address.
    EXPECT_EQ(local->more->spare, 2); // the unit's address size
    ASSERT_NE(local->extra_info, nullptr);
    EXPECT_EQ(local->extra_info->data, Bytes{0x6f});
    const DebugSymbol* reg = symbol("reg");
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->attribute, 2);
    EXPECT_EQ(reg->flag, 2);
    // A register variable has attribute 2, and its address field holds the register number.
    EXPECT_EQ(reg->address, 3u);
    const DebugSymbol* shared = symbol("shared");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->attribute, 8); // DW_AT_external below unit level
    EXPECT_EQ(shared->address, 0x2000u);
    // Address records: the function, the register variable and the external one; none for the local.
    std::vector<std::uint32_t> at;
    for (const DebugAddress* a : addresses())
        at.push_back(a->address);
    // The records are sorted before the comparison because their order is not part of the check.
    std::sort(at.begin(), at.end());
    EXPECT_EQ(at, (std::vector<std::uint32_t>{3, 0x2000, 0x4100}));
}

// A local that the compiler keeps as a computed value (DW_OP_stack_value) has no address: its symbol
// keeps the expression for debug time and gets no address record.
TEST_F(WalkerTest, ComputedValueGetsNoAddressRecord) {
    tree(variable_abbrevs(), {unit_die(0x4000, 0x5000),
                              function_die(),
                              {0x40, 3, 2, {text("constant"), le(0, 4), Bytes{0x35, 0x9f}}},
                              {0x50, 3, 1, {text("folded"), le(0, 4), Bytes{0x03, 0x30, 0x00, 0x9f}}}});
    walk();
    for (const char* name : {"constant", "folded"}) {
        const DebugSymbol* s = symbol(name);
        ASSERT_NE(s, nullptr) << name;
        EXPECT_EQ(s->attribute, 99) << name;
        EXPECT_EQ(s->address, 0u) << name;
        ASSERT_NE(s->more, nullptr) << name;
        EXPECT_EQ(s->more->raw.back(), 0x9f) << name;
    }
    const auto a = addresses();
    ASSERT_EQ(a.size(), 1u); // the function's
    EXPECT_EQ(a[0]->address, 0x4100u);
}

TEST_F(WalkerTest, LocationListOfThreeRangesGivesOneSymbolWithThreeRecords) {
    // .debug_loc, 2-byte addresses in the file's byte order, relative to the unit's low address.
    elf_reader_state().debug_loc_image = {0x01, 0x00, 0x01, 0x10, 0x00, 0x01, 0x53,       // reg3
                                          0x01, 0x10, 0x01, 0x20, 0x00, 0x01, 0x54,       // reg4
                                          0x01, 0x20, 0x01, 0x30, 0x00, 0x02, 0x91, 0x08, // fbreg 8
                                          0x00, 0x00, 0x00, 0x00};
    tree(variable_abbrevs(),
         {unit_die(0x4000, 0x5000), function_die(), {0x40, 4, 2, {text("moving"), le(0, 4)}}});
    walk();
    const DebugSymbol* s = symbol("moving");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->attribute, 97);
    EXPECT_EQ(s->address, 0u);
    ASSERT_EQ(s->locations.size(), 3u);
    EXPECT_EQ(s->locations[0].low_address, 0x4100u);
    EXPECT_EQ(s->locations[0].high_address, 0x410Fu);
    // A register entry has kind 2 and register number 3; the fbreg entry has kind 98 and carries
    // the function's frame base.
    EXPECT_EQ(s->locations[0].kind, 2u);
    EXPECT_EQ(s->locations[0].value, 3u);
    EXPECT_EQ(s->locations[0].reserved, 2u);
    EXPECT_EQ(s->locations[2].kind, 98u);
    EXPECT_EQ(s->locations[2].expression, (Bytes{0x91, 0x08}));
    EXPECT_EQ(s->locations[2].frame_base_expression, Bytes{0x6f});
    EXPECT_EQ(s->flag, 2);
    // A variable with a location list gets no address record.
    for (const DebugAddress* a : addresses())
        EXPECT_NE(a->symbol, s);
}

TEST_F(WalkerTest, LoadErrorInTheFirstWalkEndsTheLoad) {
    // A location list longer than the result table fails its evaluation; the function after the
    // variable and the base type (second walk) must not be converted.
    auto& loc = elf_reader_state().debug_loc_image;
    loc.clear();
    // 1100 entries, each one valid, before the terminator.
    for (int i = 0; i < 1100; ++i)
        loc.insert(loc.end(), {0x01, 0x00, 0x01, 0x10, 0x00, 0x01, 0x53});
    loc.insert(loc.end(), {0, 0, 0, 0});
    std::vector<Abbrev> abbrevs = variable_abbrevs();
    abbrevs.push_back({8,
                       DW_TAG_base_type,
                       false,
                       {{DW_AT_name, F_STRING}, {DW_AT_byte_size, F_DATA1}, {DW_AT_encoding, F_DATA1}}});
    tree(abbrevs, {unit_die(0x4000, 0x5000),
                   function_die(),
                   {0x40, 4, 2, {text("crowded"), le(0, 4)}},
                   {0x50, 2, 1, {text("later"), le(0x4300, 2), le(0x4310, 2), Bytes{0x6f}}},
                   {0x60, 8, 1, {text("int"), le(2, 1), le(5, 1)}}});
    walk();
    // The failure is ELF_ERR_MEMORY. The function before the variable is already converted, but
    // the load stops there: "later" and the second walk's base type are never converted.
    EXPECT_EQ(get_load_error_code(), ELF_ERR_MEMORY);
    EXPECT_NE(symbol("f"), nullptr);
    EXPECT_EQ(symbol("crowded"), nullptr);
    EXPECT_EQ(symbol("later"), nullptr);
    EXPECT_EQ(type(0x60 + 1000), nullptr);
}

// A text-form location and a missing location give no symbol; only "placed" gets an address
// record.
TEST_F(WalkerTest, NoLocationOrAForeignFormGivesNoSymbol) {
    // The variable with a location in a text form follows one with an address: it must not take that
    // address.
    tree(variable_abbrevs(), {unit_die(0x4000, 0x5000),
                              {0x40, 3, 1, {text("placed"), le(0, 4), Bytes{0x03, 0x10, 0x00}}},
                              {0x50, 6, 1, {text("text_form"), text("x")}},
                              {0x58, 5, 1, {text("declared")}}});
    walk();
    EXPECT_NE(symbol("placed"), nullptr);
    EXPECT_EQ(symbol("text_form"), nullptr);
    EXPECT_EQ(symbol("declared"), nullptr);
    EXPECT_EQ(addresses().size(), 1u);
}

// In the compiled fixture, locations in text and flag forms give no symbols, while the variables
// before and after them keep their addresses 0x1000 and 0x1002.
TEST_F(WalkerTest, ForeignLocationFormsInAnHc12File) {
    ASSERT_TRUE(load_debug(walker_fixture("walker_locform.elf"))) << get_load_error_text();
    ASSERT_NE(symbol("first"), nullptr);
    EXPECT_EQ(symbol("first")->address, 0x1000u);
    ASSERT_NE(symbol("last"), nullptr);
    EXPECT_EQ(symbol("last")->address, 0x1002u);
    EXPECT_EQ(symbol("text_form"), nullptr);
    EXPECT_EQ(symbol("flag_form"), nullptr);
    EXPECT_EQ(addresses().size(), 2u);
}

} // namespace
