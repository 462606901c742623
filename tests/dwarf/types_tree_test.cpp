// Type entries on entry trees written into the tables: every tag the second walk converts, the
// entries stored untyped, and the reference walks of arrays that must end on cycles and long chains.
#include "objfiles/readers/dwarf/dwarf_types.h"
#include "walker_support.h"

using namespace walkertest;
using namespace objfiles;

namespace {

enum : std::uint16_t {
    TAG_ARRAY = 0x01,
    TAG_ENUMERATION = 0x04,
    TAG_MEMBER = 0x0d,
    TAG_POINTER = 0x0f,
    TAG_STRUCTURE = 0x13,
    TAG_SUBROUTINE = 0x15,
    TAG_TYPEDEF = 0x16,
    TAG_UNION = 0x17,
    TAG_SUBRANGE = 0x21,
    TAG_BASE = 0x24,
    TAG_CONST = 0x26,
    TAG_ENUMERATOR = 0x28,
    TAG_VARIABLE = 0x34,
    TAG_VOLATILE = 0x35,
};

const Abbrev kBase{
    1, TAG_BASE, false, {{AT_NAME, F_STRING}, {AT_BYTE_SIZE, F_DATA1}, {AT_ENCODING, F_DATA1}}};

struct BaseCase {
    std::uint8_t encoding, size;
    std::uint32_t code, stored_size;
};

class BaseTypes : public WalkerTest, public ::testing::WithParamInterface<BaseCase> {};

TEST_P(BaseTypes, EncodingAndSizeChooseTheCode) {
    const BaseCase c = GetParam();
    tree({kBase}, {{0x20, 1, 0, {text("t"), le(c.size, 1), le(c.encoding, 1)}}}, 2);
    walk();
    const DebugType* t = type(0x20 + 1000);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->code, c.code);
    EXPECT_EQ(t->more->size, c.stored_size);
    EXPECT_EQ(t->name, "t");
}

INSTANTIATE_TEST_SUITE_P(Encodings, BaseTypes,
                         ::testing::Values(BaseCase{7, 1, 3, 1}, BaseCase{7, 2, 5, 2}, BaseCase{7, 4, 7, 4},
                                           BaseCase{7, 8, 9, 8}, BaseCase{5, 1, 2, 1}, BaseCase{5, 2, 4, 2},
                                           BaseCase{5, 3, 6, 3}, BaseCase{5, 8, 8, 8}, BaseCase{4, 4, 10, 4},
                                           BaseCase{4, 8, 11, 8}, BaseCase{4, 12, 12, 12},
                                           BaseCase{4, 16, 13, 16}, BaseCase{1, 4, 15, 2},
                                           BaseCase{2, 4, 150, 1}, BaseCase{3, 8, 199, 0},
                                           BaseCase{6, 4, 2, 1}, BaseCase{8, 4, 3, 1},
                                           BaseCase{0x80, 4, 199, 0}));

TEST_F(WalkerTest, BaseTypeWithoutEncodingMakesNoRecord) {
    tree({{1, TAG_BASE, false, {{AT_NAME, F_STRING}, {AT_BYTE_SIZE, F_DATA1}}}},
         {{0x20, 1, 0, {text("t"), le(2, 1)}}});
    walk();
    EXPECT_EQ(type_count(), 0u);
}

struct PointerCase {
    std::uint16_t size_form; // 0: no DW_AT_byte_size
    std::uint8_t size;
    std::uint8_t address_size;
    std::uint32_t reference;
    std::uint32_t code, referenced, stored_size;
};

class Pointers : public WalkerTest, public ::testing::WithParamInterface<PointerCase> {};

TEST_P(Pointers, SizeChoosesSmallLargeOrUnknown) {
    const PointerCase c = GetParam();
    Abbrev a{1, TAG_POINTER, false, {{AT_TYPE, F_REF4}}};
    Die d{0x20, 1, 0, {le(c.reference, 4)}};
    if (c.size_form != 0) {
        a.attrs.push_back({AT_BYTE_SIZE, c.size_form});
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

INSTANTIATE_TEST_SUITE_P(
    Sizes, Pointers,
    ::testing::Values(PointerCase{F_DATA1, 2, 4, 0x120, 79, 1288, 2},
                      PointerCase{F_DATA2, 4, 2, 0x120, 80, 1288, 4},
                      PointerCase{F_DATA1, 3, 2, 0x120, 32, 0, 3}, PointerCase{0, 0, 2, 0x120, 79, 1288, 2},
                      PointerCase{0, 0, 4, 0x120, 80, 1288, 4}, PointerCase{F_DATA1, 0, 2, 0x120, 32, 0, 0},
                      PointerCase{F_BLOCK1, 2, 2, 0x120, 32, 0, 0}, PointerCase{0, 0, 2, 0, 32, 0, 2}));

TEST_F(WalkerTest, QualifiersTypedefsAndSubroutines) {
    tree({kBase,
          {2, TAG_CONST, false, {{AT_TYPE, F_REF4}, {AT_NAME, F_STRING}}},
          {3, TAG_VOLATILE, false, {{AT_TYPE, F_REF4}}},
          {4, TAG_TYPEDEF, false, {{AT_NAME, F_STRING}, {AT_TYPE, F_REF4}}},
          {5, TAG_TYPEDEF, false, {{AT_NAME, F_STRING}}},
          {6, TAG_SUBROUTINE, true, {{AT_TYPE, F_REF4}}},
          {7, TAG_CONST, false, {}},
          {8, TAG_SUBROUTINE, false, {{AT_NAME, F_STRING}, {AT_ADDRESS_CLASS, F_DATA1}}}},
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
    EXPECT_EQ(f->name, "112");
    EXPECT_EQ(f->more->result_type, 1032u);
    EXPECT_EQ(f->more->size, 2u);
}

TEST_F(WalkerTest, EnumerationsListNamesAndValues) {
    const Abbrev enumerator{3, TAG_ENUMERATOR, false, {{AT_NAME, F_STRING}, {AT_CONST_VALUE, F_DATA1}}};
    tree({{1, TAG_ENUMERATION, true, {{AT_NAME, F_STRING}, {AT_BYTE_SIZE, F_DATA1}}},
          {2, TAG_ENUMERATION, false, {{AT_NAME, F_STRING}}},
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
    EXPECT_EQ(e->more->enumeration_values, (std::vector<std::uint32_t>{0, 1, 5}));
    EXPECT_EQ(type(0x40 + 1000)->code, 199u);
    EXPECT_TRUE(status.has("Error - Enumeration type specifies no enumerators."));
    EXPECT_TRUE(status.has("Ignoring type and continuing to load"));
}

// A structure or union of two members; `member` is the abbreviation of both members.
struct AggregateCase {
    const char* what;
    std::uint16_t tag;
    Abbrev member;
    std::vector<Bytes> first, second;
    std::uint32_t code;
};

class Aggregates : public WalkerTest, public ::testing::WithParamInterface<AggregateCase> {};

TEST_P(Aggregates, MembersNeedNamesTypesAndBlockOffsets) {
    const AggregateCase& c = GetParam();
    tree({kBase, {2, c.tag, true, {{AT_NAME, F_STRING}, {AT_BYTE_SIZE, F_DATA1}}}, c.member},
         {{0x20, 1, 0, {text("short"), le(2, 1), le(5, 1)}},
          {0x30, 2, 0, {text("pair"), le(4, 1)}},
          {0x38, 3, 1, c.first},
          {0x48, 3, 1, c.second}});
    walk();
    const DebugType* t = type(0x30 + 1000);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->code, c.code) << c.what;
    EXPECT_EQ(t->name, "pair");
    if (c.code == DEBUG_TYPE_STRUCTURE) {
        EXPECT_EQ(*t->more->names, (std::vector<std::string>{"x", "y"}));
        EXPECT_EQ(t->more->member_types, (std::vector<std::uint32_t>{1032, 1032}));
        EXPECT_EQ(t->more->member_data,
                  (std::vector<std::vector<std::uint32_t>>{{0x23, 0x00}, {0x23, 0x02}}));
        EXPECT_EQ(t->more->size, 4u);
    }
    if (c.code == DEBUG_TYPE_UNION) {
        EXPECT_EQ(*t->more->names, (std::vector<std::string>{"x", "y"}));
        EXPECT_EQ(t->more->member_types, (std::vector<std::uint32_t>{1032, 1032}));
    }
}

const Abbrev kBlockMember{
    3, TAG_MEMBER, false, {{AT_NAME, F_STRING}, {AT_TYPE, F_REF4}, {AT_MEMBER_LOCATION, F_BLOCK1}}};
const Abbrev kConstMember{
    3, TAG_MEMBER, false, {{AT_NAME, F_STRING}, {AT_TYPE, F_REF4}, {AT_MEMBER_LOCATION, F_DATA1}}};
const Abbrev kUnionMember{3, TAG_MEMBER, false, {{AT_NAME, F_STRING}, {AT_TYPE, F_REF4}}};

INSTANTIATE_TEST_SUITE_P(Members, Aggregates,
                         ::testing::Values(AggregateCase{"structure",
                                                         TAG_STRUCTURE,
                                                         kBlockMember,
                                                         {text("x"), le(0x20, 4), Bytes{0x23, 0}},
                                                         {text("y"), le(0x20, 4), Bytes{0x23, 2}},
                                                         83},
                                           AggregateCase{"constant offsets",
                                                         TAG_STRUCTURE,
                                                         kConstMember,
                                                         {text("x"), le(0x20, 4), le(0, 1)},
                                                         {text("y"), le(0x20, 4), le(2, 1)},
                                                         199},
                                           AggregateCase{"unnamed member",
                                                         TAG_STRUCTURE,
                                                         kBlockMember,
                                                         {text(""), le(0x20, 4), Bytes{0x23, 0}},
                                                         {text("y"), le(0x20, 4), Bytes{0x23, 2}},
                                                         199},
                                           AggregateCase{"member of no type",
                                                         TAG_STRUCTURE,
                                                         kBlockMember,
                                                         {text("x"), le(0, 4), Bytes{0x23, 0}},
                                                         {text("y"), le(0x20, 4), Bytes{0x23, 2}},
                                                         199},
                                           AggregateCase{"empty offset",
                                                         TAG_STRUCTURE,
                                                         kBlockMember,
                                                         {text("x"), le(0x20, 4), Bytes{0x23, 0}},
                                                         {text("y"), le(0x20, 4), Bytes{}},
                                                         199},
                                           AggregateCase{"union",
                                                         TAG_UNION,
                                                         kUnionMember,
                                                         {text("x"), le(0x20, 4)},
                                                         {text("y"), le(0x20, 4)},
                                                         85}));

TEST_F(WalkerTest, StructureWithoutSizeOrMembersIsUntyped) {
    tree({{1, TAG_STRUCTURE, false, {{AT_NAME, F_STRING}}},
          {2, TAG_STRUCTURE, true, {{AT_NAME, F_STRING}, {AT_BYTE_SIZE, F_DATA1}}},
          {3, TAG_UNION, true, {{AT_NAME, F_STRING}, {AT_BYTE_SIZE, F_DATA1}}},
          {4, TAG_VARIABLE, false, {}}},
         {{0x20, 1, 0, {text("opaque")}},
          {0x30, 2, 0, {text("nomembers"), le(4, 1)}},
          {0x38, 4, 1, {}},
          {0x40, 3, 0, {text("u"), le(4, 1)}},
          {0x48, 4, 1, {}}});
    walk();
    EXPECT_EQ(type(0x20 + 1000)->code, 199u);
    EXPECT_EQ(type(0x30 + 1000)->code, 199u);
    EXPECT_EQ(type(0x40 + 1000)->code, DEBUG_TYPE_UNION); // a union without members stays valid
}

// Arrays -------------------------------------------------------------------------------------------

const Abbrev kArray{2, TAG_ARRAY, true, {{AT_NAME, F_STRING}, {AT_TYPE, F_REF4}}};
const Abbrev kSizedArray{
    3, TAG_ARRAY, true, {{AT_NAME, F_STRING}, {AT_TYPE, F_REF4}, {AT_BYTE_SIZE, F_DATA1}}};
const Abbrev kUpper{4, TAG_SUBRANGE, false, {{AT_UPPER_BOUND, F_DATA1}}};
const Abbrev kCount{5, TAG_SUBRANGE, false, {{AT_COUNT, F_DATA1}}};
const Abbrev kRefBound{6, TAG_SUBRANGE, false, {{AT_UPPER_BOUND, F_REF4}}};
const Abbrev kVariable{7, TAG_VARIABLE, false, {{AT_NAME, F_STRING}}};
const Abbrev kTypedef{8, TAG_TYPEDEF, false, {{AT_NAME, F_STRING}, {AT_TYPE, F_REF4}}};
const Abbrev kConst{9, TAG_CONST, false, {{AT_TYPE, F_REF4}}};
const Abbrev kBareArray{10, TAG_ARRAY, false, {{AT_TYPE, F_REF4}}};

std::vector<Abbrev> array_abbrevs() {
    return {kBase, kArray, kSizedArray, kUpper, kCount, kRefBound, kVariable, kTypedef, kConst, kBareArray};
}

struct ArrayCase {
    const char* what;
    std::vector<Die> dies; // the base type "short" (2 bytes) at 0x20 is added in front
    std::uint32_t array_offset;
    std::uint32_t code;
    std::vector<std::uint32_t> bounds;
    std::vector<bool> flags;
    std::vector<std::string> names;
    std::uint32_t element_type, element_size, total;
};

class Arrays : public WalkerTest, public ::testing::WithParamInterface<ArrayCase> {};

TEST_P(Arrays, DimensionsElementSizeAndTotal) {
    const ArrayCase& c = GetParam();
    std::vector<Die> dies{{0x20, 1, 0, {text("short"), le(2, 1), le(5, 1)}}};
    dies.insert(dies.end(), c.dies.begin(), c.dies.end());
    tree(array_abbrevs(), dies);
    walk();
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
        ArrayCase{"no subrange",
                  {{0x30, 2, 0, {text("m"), le(0x20, 4)}}, {0x38, 7, 1, {text("x")}}},
                  0x30,
                  199,
                  {},
                  {},
                  {},
                  0,
                  0,
                  0},
        ArrayCase{"no children", {{0x30, 10, 0, {le(0x20, 4)}}}, 0x30, 199, {}, {}, {}, 0, 0, 0},
        ArrayCase{"element of no type",
                  {{0x30, 2, 0, {text("m"), le(0, 4)}}, {0x38, 4, 1, {le(1, 1)}}},
                  0x30,
                  199,
                  {},
                  {},
                  {},
                  0,
                  0,
                  0},
        // Cycles: a typedef and a const naming each other, an array naming itself, two arrays naming each
        // other. Each walk ends and the array is stored untyped.
        ArrayCase{"typedef cycle",
                  {{0x30, 2, 0, {text("m"), le(0x40, 4)}},
                   {0x38, 4, 1, {le(1, 1)}},
                   {0x40, 8, 0, {text("a"), le(0x48, 4)}},
                   {0x48, 9, 0, {le(0x40, 4)}}},
                  0x30,
                  199,
                  {},
                  {},
                  {},
                  0,
                  0,
                  0},
        ArrayCase{"array of itself",
                  {{0x30, 2, 0, {text("m"), le(0x30, 4)}}, {0x38, 4, 1, {le(1, 1)}}},
                  0x30,
                  199,
                  {},
                  {},
                  {},
                  0,
                  0,
                  0},
        ArrayCase{"arrays of each other",
                  {{0x30, 2, 0, {text("m"), le(0x40, 4)}},
                   {0x38, 4, 1, {le(1, 1)}},
                   {0x40, 2, 0, {text("k"), le(0x30, 4)}},
                   {0x48, 4, 1, {le(1, 1)}}},
                  0x30,
                  199,
                  {},
                  {},
                  {},
                  0,
                  0,
                  0}));

TEST_F(WalkerTest, TypeChainLongerThanTheLimitEnds) {
    // Typedefs in a chain one step longer than the walk follows, then the base type.
    std::vector<Die> dies{{0x20, 1, 0, {text("short"), le(2, 1), le(5, 1)}},
                          {0x28, 2, 0, {text("m"), le(0x100, 4)}},
                          {0x2c, 4, 1, {le(1, 1)}}};
    const std::uint32_t links = static_cast<std::uint32_t>(kTypeChainLimit);
    for (std::uint32_t i = 0; i < links; ++i) {
        const std::uint32_t at = 0x100 + 8 * i;
        dies.push_back({at, 8, 0, {text("t"), le(i + 1 == links ? 0x20 : at + 8, 4)}});
    }
    tree(array_abbrevs(), dies);
    walk();
    EXPECT_EQ(type(0x28 + 1000)->code, 199u);
    // One link less is followed to its end.
    dies[1].values[1] = le(0x108, 4);
    tree(array_abbrevs(), dies);
    dispose_debug_records();
    walk();
    EXPECT_EQ(type(0x28 + 1000)->code, DEBUG_TYPE_ARRAY);
    EXPECT_EQ(type(0x28 + 1000)->more->size, 2u);
}

TEST_F(WalkerTest, BoundReferenceOutsideEveryUnitEndsTheLoad) {
    tree(array_abbrevs(), {{0x20, 1, 0, {text("short"), le(2, 1), le(5, 1)}},
                           {0x30, 2, 0, {text("v"), le(0x20, 4)}},
                           {0x38, 6, 1, {le(0x5000, 4)}}});
    walk();
    EXPECT_EQ(get_load_error_code(), ELF_ERR_DEBUG_INFO_INVALID);
    EXPECT_EQ(type(0x30 + 1000), nullptr);
}

} // namespace
