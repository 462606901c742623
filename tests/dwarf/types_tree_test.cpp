// Type entries on entry trees written into the tables: every tag the second walk converts, the
// entries stored untyped, and the reference walks of arrays that must end on cycles and long chains.
#include "objfiles/readers/dwarf/dwarf_types.h"
#include "walker_support.h"

using namespace walkertest;
using namespace objfiles;

namespace {

// Base-type abbreviation 1, without children: a string name, then the byte size and the encoding,
// one byte each.
const Abbrev kBase{1,
                   DW_TAG_base_type,
                   false,
                   {{DW_AT_name, F_STRING}, {DW_AT_byte_size, F_DATA1}, {DW_AT_encoding, F_DATA1}}};

// The encoding and size written into the entry, and the code and stored size the record must get.
struct BaseCase {
    std::uint8_t encoding, size;
    std::uint32_t code, stored_size;
};

class BaseTypes : public WalkerTest, public ::testing::WithParamInterface<BaseCase> {};

TEST_P(BaseTypes, EncodingAndSizeChooseTheCode) {
    const BaseCase c = GetParam();
    // One base-type entry at offset 0x20, in a unit whose last argument, 2, is the address size.
    tree({kBase}, {{0x20, 1, 0, {text("t"), le(c.size, 1), le(c.encoding, 1)}}}, 2);
    walk();
    const DebugType* t = type(0x20 + 1000);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->code, c.code);
    EXPECT_EQ(t->more->size, c.stored_size);
    EXPECT_EQ(t->name, "t");
}

// Encodings are DWARF DW_ATE values: 7 unsigned, 5 signed, 4 float, 1 address, 2 boolean, 3
// complex float, 6 signed char, 8 unsigned char, and 0x80 the first user value. Codes step with
// size as in the fixture test, so a 3-byte signed entry gets 6, like a 4-byte one. Char encodings
// get 2 or 3 with size 1 whatever size is written. Address gets 15 with the address size 2.
// Complex float and the user value get 199 with size 0.
INSTANTIATE_TEST_SUITE_P(Encodings, BaseTypes,
                         ::testing::Values(BaseCase{7, 1, 3, 1}, BaseCase{7, 2, 5, 2}, BaseCase{7, 4, 7, 4},
                                           BaseCase{7, 8, 9, 8}, BaseCase{5, 1, 2, 1}, BaseCase{5, 2, 4, 2},
                                           BaseCase{5, 3, 6, 3}, BaseCase{5, 8, 8, 8}, BaseCase{4, 4, 10, 4},
                                           BaseCase{4, 8, 11, 8}, BaseCase{4, 12, 12, 12},
                                           BaseCase{4, 16, 13, 16}, BaseCase{1, 4, 15, 2},
                                           BaseCase{2, 4, 150, 1}, BaseCase{3, 8, 199, 0},
                                           BaseCase{6, 4, 2, 1}, BaseCase{8, 4, 3, 1},
                                           BaseCase{0x80, 4, 199, 0}));

// Without DW_AT_encoding no record is made at all, not even an untyped one.
TEST_F(WalkerTest, BaseTypeWithoutEncodingMakesNoRecord) {
    tree({{1, DW_TAG_base_type, false, {{DW_AT_name, F_STRING}, {DW_AT_byte_size, F_DATA1}}}},
         {{0x20, 1, 0, {text("t"), le(2, 1)}}});
    walk();
    EXPECT_EQ(type_count(), 0u);
}

struct PointerCase {
    std::uint16_t size_form; // 0: no DW_AT_byte_size
    std::uint8_t size;
    // Address size of the unit, used when no byte size is written.
    std::uint8_t address_size;
    // Target offset written into the 4-byte DW_AT_type. 0 means no target.
    std::uint32_t reference;
    // Expected code, referenced type number and stored size.
    std::uint32_t code, referenced, stored_size;
};

class Pointers : public WalkerTest, public ::testing::WithParamInterface<PointerCase> {};

TEST_P(Pointers, SizeChoosesSmallLargeOrUnknown) {
    const PointerCase c = GetParam();
    Abbrev a{1, DW_TAG_pointer_type, false, {{DW_AT_type, F_REF4}}};
    Die d{0x20, 1, 0, {le(c.reference, 4)}};
    // The byte size attribute is appended only when a form is given. F_DATA2 writes two bytes and
    // every other form writes one.
    if (c.size_form != 0) {
        a.attrs.push_back({DW_AT_byte_size, c.size_form});
        d.values.push_back(le(c.size, c.size_form == F_DATA2 ? 2 : 1));
    }
    tree({a}, {d}, c.address_size);
    walk();
    const DebugType* t = type(0x20 + 1000);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->code, c.code);
    EXPECT_EQ(t->more->referenced_type, c.referenced);
    EXPECT_EQ(t->more->size, c.stored_size);
}

// A written byte size decides over the address size: 2 gives 79 and 4 gives 80, with target 0x120
// expected as 1288. A size of 3 or 0, the block form, or a zero reference gives 32 with no
// referenced type. The stored size follows the written byte size, is 0 for the block form, and is
// the address size when none is written.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Pointers,
    ::testing::Values(PointerCase{F_DATA1, 2, 4, 0x120, 79, 1288, 2},
                      PointerCase{F_DATA2, 4, 2, 0x120, 80, 1288, 4},
                      PointerCase{F_DATA1, 3, 2, 0x120, 32, 0, 3}, PointerCase{0, 0, 2, 0x120, 79, 1288, 2},
                      PointerCase{0, 0, 4, 0x120, 80, 1288, 4}, PointerCase{F_DATA1, 0, 2, 0x120, 32, 0, 0},
                      PointerCase{F_BLOCK1, 2, 2, 0x120, 32, 0, 0}, PointerCase{0, 0, 2, 0, 32, 0, 2}));

// Each tag with and without its target type, plus a subroutine type that carries
// DW_AT_address_class.
TEST_F(WalkerTest, QualifiersTypedefsAndSubroutines) {
    tree({kBase,
          {2, DW_TAG_const_type, false, {{DW_AT_type, F_REF4}, {DW_AT_name, F_STRING}}},
          {3, DW_TAG_volatile_type, false, {{DW_AT_type, F_REF4}}},
          {4, DW_TAG_typedef, false, {{DW_AT_name, F_STRING}, {DW_AT_type, F_REF4}}},
          {5, DW_TAG_typedef, false, {{DW_AT_name, F_STRING}}},
          {6, DW_TAG_subroutine_type, true, {{DW_AT_type, F_REF4}}},
          {7, DW_TAG_const_type, false, {}},
          {8, DW_TAG_subroutine_type, false, {{DW_AT_name, F_STRING}, {DW_AT_address_class, F_DATA1}}}},
         {{0x20, 1, 0, {text("int"), le(2, 1), le(5, 1)}},
          {0x30, 2, 0, {le(0x20, 4), text("ignored")}},
          {0x40, 3, 0, {le(0x20, 4)}},
          {0x50, 4, 0, {text("word"), le(0x20, 4)}},
          {0x60, 5, 0, {text("nothing")}},
          {0x70, 6, 0, {le(0x20, 4)}},
          {0x80, 7, 0, {}},
          {0x90, 8, 0, {text("abstract"), le(1, 1)}}},
         2);
    walk();
    struct Want {
        std::uint32_t offset, code, referenced;
        const char* name;
    };
    // Both qualifiers get 110 and the typedef gets 84, all referring to the base type at 0x20 as
    // 1032. The const's own name is dropped. The typedef and const with no target, and the
    // subroutine type at 0x90, are stored as 199 and keep their names.
    for (const Want& w :
         {Want{0x30, 110, 1032, ""}, Want{0x40, 110, 1032, ""}, Want{0x50, 84, 1032, "word"},
          Want{0x60, 199, 0, "nothing"}, Want{0x80, 199, 0, ""}, Want{0x90, 199, 0, "abstract"}}) {
        const DebugType* t = type(w.offset + 1000);
        ASSERT_NE(t, nullptr) << w.offset;
        EXPECT_EQ(t->code, w.code) << w.offset;
        EXPECT_EQ(t->more->referenced_type, w.referenced) << w.offset;
        EXPECT_EQ(t->name, w.name) << w.offset;
    }
    const DebugType* f = type(0x70 + 1000);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->code, DEBUG_TYPE_PROCEDURE);
    // The subroutine type at 0x70 has no name of its own and is named by its offset in decimal.
    EXPECT_EQ(f->name, "112");
    EXPECT_EQ(f->more->result_type, 1032u);
    // Size 2 here, in a unit of address size 2, where the 32-bit fixtures expect 4.
    EXPECT_EQ(f->more->size, 2u);
}

TEST_F(WalkerTest, EnumerationsListNamesAndValues) {
    const Abbrev enumerator{
        3, DW_TAG_enumerator, false, {{DW_AT_name, F_STRING}, {DW_AT_const_value, F_DATA1}}};
    // "colour" has a byte size and three enumerators as children. "empty" has neither children nor
    // a byte size.
    tree({{1, DW_TAG_enumeration_type, true, {{DW_AT_name, F_STRING}, {DW_AT_byte_size, F_DATA1}}},
          {2, DW_TAG_enumeration_type, false, {{DW_AT_name, F_STRING}}},
          enumerator},
         {{0x20, 1, 0, {text("colour"), le(1, 1)}},
          {0x28, 3, 1, {text("red"), le(0, 1)}},
          {0x30, 3, 1, {text("green"), le(1, 1)}},
          {0x38, 3, 1, {text("blue"), le(5, 1)}},
          {0x40, 2, 0, {text("empty")}}});
    walk();
    const DebugType* e = type(0x20 + 1000);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, DEBUG_TYPE_ENUMERATION);
    EXPECT_EQ(e->more->size, 1u);
    EXPECT_EQ(*e->more->names, (std::vector<std::string>{"red", "green", "blue"}));
    // Values keep their written order and gaps, here 0, 1 and 5.
    EXPECT_EQ(e->more->enumeration_values, (std::vector<std::uint32_t>{0, 1, 5}));
    // The enumeration without enumerators still gets a record, stored as 199. The load goes on, as
    // the two status lines checked next show.
    EXPECT_EQ(type(0x40 + 1000)->code, 199u);
    EXPECT_TRUE(status.has("Error - Enumeration type specifies no enumerators."));
    EXPECT_TRUE(status.has("Ignoring type and continuing to load"));
}

// A structure or union of two members; `member` is the abbreviation of both members.
struct AggregateCase {
    // Label printed with each failed expectation.
    const char* what;
    // Tag of the aggregate entry at 0x30.
    std::uint16_t tag;
    Abbrev member;
    // Attribute values of the members at 0x38 and 0x48, in the order of the member abbreviation.
    std::vector<Bytes> first, second;
    std::uint32_t code;
};

class Aggregates : public WalkerTest, public ::testing::WithParamInterface<AggregateCase> {};

TEST_P(Aggregates, MembersNeedNamesTypesAndBlockOffsets) {
    const AggregateCase& c = GetParam();
    // The base type short at 0x20 and a 4-byte aggregate "pair" at 0x30, whose two member entries
    // are its children.
    tree({kBase, {2, c.tag, true, {{DW_AT_name, F_STRING}, {DW_AT_byte_size, F_DATA1}}}, c.member},
         {{0x20, 1, 0, {text("short"), le(2, 1), le(5, 1)}},
          {0x30, 2, 0, {text("pair"), le(4, 1)}},
          {0x38, 3, 1, c.first},
          {0x48, 3, 1, c.second}});
    walk();
    const DebugType* t = type(0x30 + 1000);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->code, c.code) << c.what;
    EXPECT_EQ(t->name, "pair");
    // Only the valid structure and union are checked further. The remaining cases end with code
    // 199.
    if (c.code == DEBUG_TYPE_STRUCTURE) {
        EXPECT_EQ(*t->more->names, (std::vector<std::string>{"x", "y"}));
        EXPECT_EQ(t->more->member_types, (std::vector<std::uint32_t>{1032, 1032}));
        // Member data holds each member's location block as written, one value per byte.
        EXPECT_EQ(t->more->member_data,
                  (std::vector<std::vector<std::uint32_t>>{{0x23, 0x00}, {0x23, 0x02}}));
        EXPECT_EQ(t->more->size, 4u);
    }
    if (c.code == DEBUG_TYPE_UNION) {
        EXPECT_EQ(*t->more->names, (std::vector<std::string>{"x", "y"}));
        EXPECT_EQ(t->more->member_types, (std::vector<std::uint32_t>{1032, 1032}));
    }
}

// Member whose location is a block.
const Abbrev kBlockMember{
    3,
    DW_TAG_member,
    false,
    {{DW_AT_name, F_STRING}, {DW_AT_type, F_REF4}, {DW_AT_data_member_location, F_BLOCK1}}};
// Member whose location is a one-byte constant, which turns the structure untyped.
const Abbrev kConstMember{
    3,
    DW_TAG_member,
    false,
    {{DW_AT_name, F_STRING}, {DW_AT_type, F_REF4}, {DW_AT_data_member_location, F_DATA1}}};
// Union member, with no location attribute.
const Abbrev kUnionMember{3, DW_TAG_member, false, {{DW_AT_name, F_STRING}, {DW_AT_type, F_REF4}}};

// A structure is valid (83) only when every member has a name, a type and a non-empty block
// offset. Each following case breaks one of these and expects 199. A union needs no offsets and is
// expected as 85.
INSTANTIATE_TEST_SUITE_P(Members, Aggregates,
                         ::testing::Values(AggregateCase{"structure",
                                                         DW_TAG_structure_type,
                                                         kBlockMember,
                                                         {text("x"), le(0x20, 4), Bytes{0x23, 0}},
                                                         {text("y"), le(0x20, 4), Bytes{0x23, 2}},
                                                         83},
                                           AggregateCase{"constant offsets",
                                                         DW_TAG_structure_type,
                                                         kConstMember,
                                                         {text("x"), le(0x20, 4), le(0, 1)},
                                                         {text("y"), le(0x20, 4), le(2, 1)},
                                                         199},
                                           AggregateCase{"unnamed member",
                                                         DW_TAG_structure_type,
                                                         kBlockMember,
                                                         {text(""), le(0x20, 4), Bytes{0x23, 0}},
                                                         {text("y"), le(0x20, 4), Bytes{0x23, 2}},
                                                         199},
                                           AggregateCase{"member of no type",
                                                         DW_TAG_structure_type,
                                                         kBlockMember,
                                                         {text("x"), le(0, 4), Bytes{0x23, 0}},
                                                         {text("y"), le(0x20, 4), Bytes{0x23, 2}},
                                                         199},
                                           AggregateCase{"empty offset",
                                                         DW_TAG_structure_type,
                                                         kBlockMember,
                                                         {text("x"), le(0x20, 4), Bytes{0x23, 0}},
                                                         {text("y"), le(0x20, 4), Bytes{}},
                                                         199},
                                           AggregateCase{"union",
                                                         DW_TAG_union_type,
                                                         kUnionMember,
                                                         {text("x"), le(0x20, 4)},
                                                         {text("y"), le(0x20, 4)},
                                                         85}));

TEST_F(WalkerTest, StructureWithoutSizeOrMembersIsUntyped) {
    // "opaque" has neither a byte size nor children. "nomembers" and the union "u" each have only
    // a variable as child.
    tree({{1, DW_TAG_structure_type, false, {{DW_AT_name, F_STRING}}},
          {2, DW_TAG_structure_type, true, {{DW_AT_name, F_STRING}, {DW_AT_byte_size, F_DATA1}}},
          {3, DW_TAG_union_type, true, {{DW_AT_name, F_STRING}, {DW_AT_byte_size, F_DATA1}}},
          {4, DW_TAG_variable, false, {}}},
         {{0x20, 1, 0, {text("opaque")}},
          {0x30, 2, 0, {text("nomembers"), le(4, 1)}},
          {0x38, 4, 1, {}},
          {0x40, 3, 0, {text("u"), le(4, 1)}},
          {0x48, 4, 1, {}}});
    walk();
    // A structure without a byte size, or without any member child, is stored as 199.
    EXPECT_EQ(type(0x20 + 1000)->code, 199u);
    EXPECT_EQ(type(0x30 + 1000)->code, 199u);
    EXPECT_EQ(type(0x40 + 1000)->code, DEBUG_TYPE_UNION); // a union without members stays valid
}

// Arrays -------------------------------------------------------------------------------------------

const Abbrev kArray{2, DW_TAG_array_type, true, {{DW_AT_name, F_STRING}, {DW_AT_type, F_REF4}}};
// Array abbreviation that also carries DW_AT_byte_size.
const Abbrev kSizedArray{
    3, DW_TAG_array_type, true, {{DW_AT_name, F_STRING}, {DW_AT_type, F_REF4}, {DW_AT_byte_size, F_DATA1}}};
// Subrange whose bound is given as an upper bound; the next two give a count or a reference to
// another entry.
const Abbrev kUpper{4, DW_TAG_subrange_type, false, {{DW_AT_upper_bound, F_DATA1}}};
const Abbrev kCount{5, DW_TAG_subrange_type, false, {{DW_AT_count, F_DATA1}}};
const Abbrev kRefBound{6, DW_TAG_subrange_type, false, {{DW_AT_upper_bound, F_REF4}}};
// Variable entry, used as the target of a bound reference or as a child that is not a subrange.
const Abbrev kVariable{7, DW_TAG_variable, false, {{DW_AT_name, F_STRING}}};
const Abbrev kTypedef{8, DW_TAG_typedef, false, {{DW_AT_name, F_STRING}, {DW_AT_type, F_REF4}}};
const Abbrev kConst{9, DW_TAG_const_type, false, {{DW_AT_type, F_REF4}}};
// Array abbreviation without children, so it can have no subrange.
const Abbrev kBareArray{10, DW_TAG_array_type, false, {{DW_AT_type, F_REF4}}};

// One table of all the abbreviations, so each array case can use any of them.
std::vector<Abbrev> array_abbrevs() {
    return {kBase, kArray, kSizedArray, kUpper, kCount, kRefBound, kVariable, kTypedef, kConst, kBareArray};
}

struct ArrayCase {
    const char* what;
    std::vector<Die> dies; // the base type "short" (2 bytes) at 0x20 is added in front
    std::uint32_t array_offset;
    std::uint32_t code;
    // Element count of each dimension.
    std::vector<std::uint32_t> bounds;
    // Per dimension, set when the bound is not a constant.
    std::vector<bool> flags;
    // Per dimension, the name of the bound variable, or empty.
    std::vector<std::string> names;
    // Expected element type number, element size in bytes, and total byte size.
    std::uint32_t element_type, element_size, total;
};

// An array that must be stored untyped.
ArrayCase untyped_array(const char* what, std::vector<Die> dies) {
    // All untyped cases put the array at 0x30. The other fields stay empty because the test stops
    // after the code check.
    return ArrayCase{what, std::move(dies), 0x30, DEBUG_TYPE_UNTYPED, {}, {}, {}, 0, 0, 0};
}

class Arrays : public WalkerTest, public ::testing::WithParamInterface<ArrayCase> {};

TEST_P(Arrays, DimensionsElementSizeAndTotal) {
    const ArrayCase& c = GetParam();
    // The base type at 0x20 comes first, then the case's own entries.
    std::vector<Die> dies{{0x20, 1, 0, {text("short"), le(2, 1), le(5, 1)}}};
    dies.insert(dies.end(), c.dies.begin(), c.dies.end());
    tree(array_abbrevs(), dies);
    walk();
    // Cycles and missing subranges must end in a stored record, never in a load error.
    EXPECT_EQ(get_load_error_code(), 0) << c.what;
    const DebugType* t = type(c.array_offset + 1000);
    ASSERT_NE(t, nullptr) << c.what;
    EXPECT_EQ(t->code, c.code) << c.what;
    if (c.code != DEBUG_TYPE_ARRAY) return;
    EXPECT_EQ(t->more->member_types, c.bounds) << c.what;
    EXPECT_EQ(t->more->dimension_flags, c.flags) << c.what;
    EXPECT_EQ(*t->more->names, c.names) << c.what;
    EXPECT_EQ(t->more->element_type, c.element_type) << c.what;
    EXPECT_EQ(t->more->size, c.element_size) << c.what;
    EXPECT_EQ(t->more->array_word, c.total) << c.what;
}

// Upper bounds 2 and 3 give {3, 4} and a total of 3·4·2 = 24. An array of arrays merges into the
// same two dimensions. A written byte size of 24 replaces 10·2 = 20 as the total. A bound from
// variable "n" gets count 1, the flag set and total 0. An element through typedef and const keeps
// the typedef, 1064, as element type, but takes size 2 from the base type: total 5·2 = 10.
INSTANTIATE_TEST_SUITE_P(
    Shapes, Arrays,
    ::testing::Values(
        ArrayCase{
            "3 by 4 in one entry",
            {{0x30, 2, 0, {text("m"), le(0x20, 4)}}, {0x38, 4, 1, {le(2, 1)}}, {0x3c, 4, 1, {le(3, 1)}}},
            0x30,
            90,
            {3, 4},
            {false, false},
            {"", ""},
            1032,
            2,
            24},
        ArrayCase{"array of arrays",
                  {{0x30, 2, 0, {text("m"), le(0x40, 4)}},
                   {0x38, 4, 1, {le(2, 1)}},
                   {0x40, 2, 0, {text("row"), le(0x20, 4)}},
                   {0x48, 5, 1, {le(4, 1)}}},
                  0x30,
                  90,
                  {3, 4},
                  {false, false},
                  {"", ""},
                  1032,
                  2,
                  24},
        ArrayCase{"given byte size",
                  {{0x30, 3, 0, {text("m"), le(0x20, 4), le(24, 1)}}, {0x38, 4, 1, {le(9, 1)}}},
                  0x30,
                  90,
                  {10},
                  {false},
                  {""},
                  1032,
                  2,
                  24},
        ArrayCase{
            "bound from a variable",
            {{0x30, 2, 0, {text("v"), le(0x20, 4)}}, {0x38, 6, 1, {le(0x50, 4)}}, {0x50, 7, 0, {text("n")}}},
            0x30,
            90,
            {1},
            {true},
            {"n"},
            1032,
            2,
            0},
        ArrayCase{"element through typedef and const",
                  {{0x30, 2, 0, {text("m"), le(0x40, 4)}},
                   {0x38, 5, 1, {le(5, 1)}},
                   {0x40, 8, 0, {text("word"), le(0x48, 4)}},
                   {0x48, 9, 0, {le(0x20, 4)}}},
                  0x30,
                  90,
                  {5},
                  {false},
                  {""},
                  0x40 + 1000,
                  2,
                  10},
        untyped_array("no subrange", {{0x30, 2, 0, {text("m"), le(0x20, 4)}}, {0x38, 7, 1, {text("x")}}}),
        untyped_array("no children", {{0x30, 10, 0, {le(0x20, 4)}}}),
        untyped_array("element of no type", {{0x30, 2, 0, {text("m"), le(0, 4)}}, {0x38, 4, 1, {le(1, 1)}}}),
        // Cycles: a typedef and a const naming each other, an array naming itself, two arrays naming each
        // other. Each walk ends and the array is stored untyped.
        untyped_array("typedef cycle", {{0x30, 2, 0, {text("m"), le(0x40, 4)}},
                                        {0x38, 4, 1, {le(1, 1)}},
                                        {0x40, 8, 0, {text("a"), le(0x48, 4)}},
                                        {0x48, 9, 0, {le(0x40, 4)}}}),
        untyped_array("array of itself", {{0x30, 2, 0, {text("m"), le(0x30, 4)}}, {0x38, 4, 1, {le(1, 1)}}}),
        untyped_array("arrays of each other", {{0x30, 2, 0, {text("m"), le(0x40, 4)}},
                                               {0x38, 4, 1, {le(1, 1)}},
                                               {0x40, 2, 0, {text("k"), le(0x30, 4)}},
                                               {0x48, 4, 1, {le(1, 1)}}})));

TEST_F(WalkerTest, TypeChainLongerThanTheLimitEnds) {
    // Typedefs in a chain one step longer than the walk follows, then the base type.
    std::vector<Die> dies{{0x20, 1, 0, {text("short"), le(2, 1), le(5, 1)}},
                          {0x28, 2, 0, {text("m"), le(0x100, 4)}},
                          {0x2c, 4, 1, {le(1, 1)}}};
    // As many typedef links as kTypeChainLimit.
    const std::uint32_t links = static_cast<std::uint32_t>(kTypeChainLimit);
    for (std::uint32_t i = 0; i < links; ++i) {
        const std::uint32_t at = 0x100 + 8 * i;
        // Typedef i, at 0x100 + 8i, names the entry 8 bytes further on. The last one names the
        // base type at 0x20.
        dies.push_back({at, 8, 0, {text("t"), le(i + 1 == links ? 0x20 : at + 8, 4)}});
    }
    tree(array_abbrevs(), dies);
    walk();
    // The walk gives up, and the array is stored untyped rather than failing the load.
    EXPECT_EQ(type(0x28 + 1000)->code, 199u);
    // One link less is followed to its end.
    dies[1].values[1] = le(0x108, 4);
    tree(array_abbrevs(), dies);
    // The records of the first walk are disposed before walking the rebuilt tree.
    dispose_debug_records();
    walk();
    EXPECT_EQ(type(0x28 + 1000)->code, DEBUG_TYPE_ARRAY);
    // The element size 2 comes from the base type at the end of the chain.
    EXPECT_EQ(type(0x28 + 1000)->more->size, 2u);
}

TEST_F(WalkerTest, BoundReferenceOutsideEveryUnitEndsTheLoad) {
    tree(array_abbrevs(), {{0x20, 1, 0, {text("short"), le(2, 1), le(5, 1)}},
                           {0x30, 2, 0, {text("v"), le(0x20, 4)}},
                           {0x38, 6, 1, {le(0x5000, 4)}}});
    walk();
    // A bound reference to 0x5000, outside every unit, fails the whole load. A cycle, by contrast,
    // only makes the array untyped.
    EXPECT_EQ(get_load_error_code(), ELF_ERR_DEBUG_INFO_INVALID);
    // After the failed load there is no record for the array.
    EXPECT_EQ(type(0x30 + 1000), nullptr);
}

} // namespace
