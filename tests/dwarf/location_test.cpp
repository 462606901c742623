// Location expressions, location lists and frame-base ranges from bytes, with a unit table filled
// by the test.
#include "objfiles/readers/dwarf/dwarf_location.h"
#include "tests/dwarf/dwarf_test_support.h"

namespace dwarftest {
namespace {

using objfiles::ByteView;
using objfiles::dwarf_location_state;
using objfiles::ExpressionEnd;

// The result kinds: VALUE holds a computed value and REG a register number. DEFERRED keeps the
// expression bytes, and FRAME marks a frame-base relative location.
constexpr std::uint32_t VALUE = objfiles::LOCATION_KIND_VALUE;
constexpr std::uint32_t DEFERRED = objfiles::LOCATION_KIND_EXPRESSION;
constexpr std::uint32_t FRAME = objfiles::LOCATION_KIND_FRAME_BASE;
constexpr std::uint32_t REG = objfiles::LOCATION_KIND_REGISTER;

// One expression, with the ExpressionEnd that run_location_expression must report and the result
// that evaluate_location_expression must store.
struct ExprCase {
    const char* name;
    Bytes expr;
    ExpressionEnd end;
    std::uint32_t kind;
    std::uint32_t value; // kind 100: the value; kind 2: the register number
};

// Operation codes used below.
enum : std::uint8_t {
    ADDR = 0x03,
    DEREF = 0x06,
    C1U = 0x08,
    C1S = 0x09,
    C2S = 0x0b,
    C4U = 0x0c,
    C8U = 0x0e,
    CONSTS = 0x11,
    DUP = 0x12,
    DROP = 0x13,
    OVER = 0x14,
    PICK = 0x15,
    SWAP = 0x16,
    ROT = 0x17,
    ABS = 0x19,
    AND = 0x1a,
    DIV = 0x1b,
    MINUS = 0x1c,
    MOD = 0x1d,
    MUL = 0x1e,
    NEG = 0x1f,
    NOT = 0x20,
    OR = 0x21,
    PLUS = 0x22,
    PLUS_UCONST = 0x23,
    SHL = 0x24,
    SHR = 0x25,
    SHRA = 0x26,
    XOR = 0x27,
    BRA = 0x28,
    EQ = 0x29,
    GE = 0x2a,
    GT = 0x2b,
    LE = 0x2c,
    LT = 0x2d,
    NE = 0x2e,
    SKIP = 0x2f,
    LIT0 = 0x30,
    REG0 = 0x50,
    BREG0 = 0x70,
    REGX = 0x90,
    FBREG = 0x91,
    PIECE = 0x93,
    XDEREF_SIZE = 0x95,
    NOP = 0x96,
    STACK_VALUE = 0x9f,
};

// DW_OP_lit0 + n. Only n up to 31 names a literal.
constexpr std::uint8_t lit(unsigned n) {
    return static_cast<std::uint8_t>(LIT0 + n);
}

// Comparisons put the former top on the left: lit 3, lit 5, GE is 5 >= 3 = 1, and LT is 5 < 3 = 0.
// Division and modulus by 0 give 0. CONSTS 0x79 is -7, so DIV 2 gives -3 (0xFFFFFFFD) and MOD 2
// gives -1. 0x80000000 / -1 stays 0x80000000 with remainder 0. Five-byte CONSTS and const8u keep
// only the low 32 bits. ROT turns 1, 2, 3 into 3, 1, 2 reading upward, so 2 is on top.
const std::vector<ExprCase>& expression_cases() {
    using E = ExpressionEnd;
    // Branch offsets are 2 bytes, counted from after the operand. BRA 0, 1 after a nonzero value
    // skips lit 2, and landing exactly at the end is allowed. PLUS_UCONST 0xAC 0x02 is 300, giving
    // 301. SHL counts modulo 32, so 33 shifts by 1. SKIP -3 lands back on the SKIP and BRA -4
    // lands back on lit 1, so both run until the budget ends. SKIP -4 from offset 3 lands at -1.
    static const std::vector<ExprCase> cases = {
        {"addr", {ADDR, 0, 0, 0x10, 0}, E::end_of_bytes, VALUE, 0x1000},
        {"minus", {lit(5), lit(3), MINUS}, E::end_of_bytes, VALUE, 2},
        {"ge: former top on the left", {lit(3), lit(5), GE}, E::end_of_bytes, VALUE, 1},
        {"ge false", {lit(5), lit(3), GE}, E::end_of_bytes, VALUE, 0},
        {"gt", {lit(3), lit(5), GT}, E::end_of_bytes, VALUE, 1},
        {"le", {lit(3), lit(5), LE}, E::end_of_bytes, VALUE, 0},
        {"lt", {lit(3), lit(5), LT}, E::end_of_bytes, VALUE, 0},
        {"eq", {lit(4), lit(4), EQ}, E::end_of_bytes, VALUE, 1},
        {"ne", {lit(4), lit(4), NE}, E::end_of_bytes, VALUE, 0},
        {"div by 0", {lit(7), lit(0), DIV}, E::end_of_bytes, VALUE, 0},
        {"mod by 0", {lit(7), lit(0), MOD}, E::end_of_bytes, VALUE, 0},
        {"signed div", {CONSTS, 0x79, lit(2), DIV}, E::end_of_bytes, VALUE, 0xFFFFFFFD},
        {"signed mod", {CONSTS, 0x79, lit(2), MOD}, E::end_of_bytes, VALUE, 0xFFFFFFFF},
        {"0x80000000 / -1", {C4U, 0x80, 0, 0, 0, C1S, 0xFF, DIV}, E::end_of_bytes, VALUE, 0x80000000},
        {"0x80000000 mod -1", {C4U, 0x80, 0, 0, 0, C1S, 0xFF, MOD}, E::end_of_bytes, VALUE, 0},
        {"const1s", {C1S, 0xFF}, E::end_of_bytes, VALUE, 0xFFFFFFFF},
        {"const1u", {C1U, 0xFF}, E::end_of_bytes, VALUE, 0xFF},
        {"const2s", {C2S, 0xFF, 0xFE}, E::end_of_bytes, VALUE, 0xFFFFFFFE},
        {"const8u low 32 bits", {C8U, 1, 2, 3, 4, 5, 6, 7, 8}, E::end_of_bytes, VALUE, 0x05060708},
        {"consts of five bytes", {CONSTS, 0x80, 0x80, 0x80, 0x80, 0x78}, E::end_of_bytes, VALUE, 0x80000000},
        {"bra taken", {lit(1), BRA, 0, 1, lit(2), lit(3)}, E::end_of_bytes, VALUE, 3},
        {"bra not taken", {lit(0), BRA, 0, 1, lit(2), lit(3)}, E::end_of_bytes, VALUE, 3},
        {"bra to the end", {lit(9), lit(1), BRA, 0, 1, lit(2)}, E::end_of_bytes, VALUE, 9},
        {"skip", {SKIP, 0, 1, lit(2), lit(6)}, E::end_of_bytes, VALUE, 6},
        {"nop", {NOP, lit(4)}, E::end_of_bytes, VALUE, 4},
        {"dup plus", {lit(4), DUP, PLUS}, E::end_of_bytes, VALUE, 8},
        {"drop", {lit(4), lit(5), DROP}, E::end_of_bytes, VALUE, 4},
        {"over", {lit(1), lit(2), OVER}, E::end_of_bytes, VALUE, 1},
        {"pick", {lit(7), lit(8), lit(9), PICK, 2}, E::end_of_bytes, VALUE, 7},
        {"swap", {lit(1), lit(2), SWAP}, E::end_of_bytes, VALUE, 1},
        {"rot", {lit(1), lit(2), lit(3), ROT}, E::end_of_bytes, VALUE, 2},
        {"rot third", {lit(1), lit(2), lit(3), ROT, DROP, DROP}, E::end_of_bytes, VALUE, 3},
        {"abs", {CONSTS, 0x7B, ABS}, E::end_of_bytes, VALUE, 5},
        {"abs of 0", {lit(0), ABS}, E::end_of_bytes, VALUE, 0},
        {"neg", {lit(1), NEG}, E::end_of_bytes, VALUE, 0xFFFFFFFF},
        {"not", {lit(0), NOT}, E::end_of_bytes, VALUE, 0xFFFFFFFF},
        {"and or xor", {lit(12), lit(10), AND, lit(1), OR, lit(3), XOR}, E::end_of_bytes, VALUE, 10},
        {"mul", {lit(6), lit(7), MUL}, E::end_of_bytes, VALUE, 42},
        {"plus_uconst", {lit(1), PLUS_UCONST, 0xAC, 0x02}, E::end_of_bytes, VALUE, 301},
        {"shl mod 32", {lit(1), C1U, 33, SHL}, E::end_of_bytes, VALUE, 2},
        {"shr", {C4U, 0x80, 0, 0, 0, lit(1), SHR}, E::end_of_bytes, VALUE, 0x40000000},
        {"shra", {C4U, 0x80, 0, 0, 0, lit(1), SHRA}, E::end_of_bytes, VALUE, 0xC0000000},
        {"reg3", {REG0 + 3}, E::register_name, REG, 3},
        {"regx", {REGX, 40}, E::register_name, REG, 40},
        {"breg", {BREG0 + 1, 4}, E::deferred, DEFERRED, 0},
        {"deref", {ADDR, 0, 0, 0x10, 0, DEREF}, E::deferred, DEFERRED, 0},
        {"piece", {ADDR, 0, 0, 0x10, 0, PIECE, 4}, E::no_value, VALUE, 0},
        {"xderef_size keeps the top", {lit(5), XDEREF_SIZE, 1}, E::xderef_size, VALUE, 5},
        // A computed value is no address: the expression is kept for debug time.
        {"stack_value", {lit(5), STACK_VALUE}, E::deferred, DEFERRED, 0},
        {"stack_value of a sum", {CONSTS, 0x7F, lit(3), PLUS, STACK_VALUE}, E::deferred, DEFERRED, 0},
        {"user operation", {lit(5), 0xE0}, E::no_value, VALUE, 0},
        {"unknown operation", {lit(5), 0x01}, E::no_value, VALUE, 0},
        // Faults: no location.
        {"drop on an empty stack", {DROP}, E::stack_underflow, VALUE, 0},
        {"plus of one value", {lit(1), PLUS}, E::stack_underflow, VALUE, 0},
        {"pick past the stack", {lit(1), PICK, 1}, E::stack_underflow, VALUE, 0},
        {"rot of two values", {lit(1), lit(2), ROT}, E::stack_underflow, VALUE, 0},
        {"bra on an empty stack", {BRA, 0, 0}, E::stack_underflow, VALUE, 0},
        {"operand past the end", {C4U, 1, 2}, E::bad_operand, VALUE, 0},
        {"LEB128 past the end", {CONSTS, 0x80}, E::bad_operand, VALUE, 0},
        {"bra past the end", {lit(1), BRA, 0, 2, lit(2)}, E::bad_branch, VALUE, 0},
        {"skip before the start", {SKIP, 0xFF, 0xFC}, E::bad_branch, VALUE, 0},
        {"skip to itself", {lit(3), SKIP, 0xFF, 0xFD}, E::budget_exhausted, VALUE, 0},
        {"bra loop", {lit(1), BRA, 0xFF, 0xFC}, E::budget_exhausted, VALUE, 0},
    };
    return cases;
}

class LocationTest : public DwarfTest {
protected:
    // The expression state is global, so the stack is cleared for every test. A fatal failure in
    // the base SetUp stops here.
    void SetUp() override {
        DwarfTest::SetUp();
        if (HasFatalFailure()) return;
        dwarf_location_state().expression_stack.clear();
    }
    // A unit (address size 4) with one entry whose attribute 0 holds `value`.
    objfiles::DebugInformationUnit& unit_with_value(const Bytes& value, std::uint8_t address_size = 4) {
        auto& u = add_unit(-1, "u.c", "", address_size);
        u.entries.emplace_back();
        // These bytes are the raw attribute value. For evaluate_location_expression they are an
        // expression; in LocationLists they are a list offset.
        u.entries.back().values.push_back(value);
        return u;
    }
    // Results are read from index 1: result(1) is the first stored result and result(count()) the
    // last.
    const objfiles::location_list_type& result(std::size_t n) {
        return dwarf_location_state().location_results[n];
    }
    std::uint32_t count() { return dwarf_location_state().location_result_count; }
    // Fills the frame-base range table without a size check. Range i gets the one-byte expression
    // 0x50 + i (DW_OP_reg0 + i), so each result shows which range it came from.
    void set_ranges(std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges) {
        auto& st = dwarf_location_state();
        st.frame_base_range_count = static_cast<std::uint32_t>(ranges.size());
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            st.frame_base_ranges[i].low_address = ranges[i].first;
            st.frame_base_ranges[i].high_address = ranges[i].second;
            st.frame_base_ranges[i].frame_base_expression = {static_cast<std::uint8_t>(0x50 + i)};
        }
    }
};

class Expressions : public LocationTest, public ::testing::WithParamInterface<ExprCase> {};

TEST_P(Expressions, ValueOrFault) {
    const ExprCase& c = GetParam();
    // The direct run uses address size 4 and leaves its values on the stack. The stack is cleared
    // before the same bytes go through evaluate_location_expression.
    EXPECT_EQ(objfiles::run_location_expression(ByteView(c.expr.data(), c.expr.size()), 4).end, c.end)
        << c.name;
    dwarf_location_state().expression_stack.clear();
    unit_with_value(c.expr);
    // The last two arguments give the scope, 0x100 to 0x1FF, which the single result spans.
    objfiles::evaluate_location_expression(0, 0, 0, 0x100, 0x1FF);
    ASSERT_EQ(count(), 1u) << c.name;
    const auto& r = result(1);
    EXPECT_EQ(r.kind, c.kind) << c.name;
    EXPECT_EQ(c.kind == REG ? r.register_number : r.value, c.value) << c.name;
    EXPECT_EQ(r.low_address, 0x100u);
    EXPECT_EQ(r.high_address, 0x1FFu);
    // Only deferred results keep the expression bytes; every other kind stores none.
    EXPECT_EQ(r.expression, c.kind == DEFERRED ? c.expr : Bytes{}) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, Expressions, ::testing::ValuesIn(expression_cases()),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// lit 0 does not take the branch: BRA pops it, then lit 2 and lit 3 run. The stack holds 3 on top
// at index 0, with 2 below it.
TEST_F(LocationTest, BranchLeavesTheSkippedValueBelow) {
    const Bytes e = {lit(0), BRA, 0, 1, lit(2), lit(3)};
    objfiles::run_location_expression(ByteView(e.data(), e.size()), 4);
    const auto& stack = dwarf_location_state().expression_stack;
    ASSERT_EQ(stack.size(), 2u);
    EXPECT_EQ(stack[0], 3u);
    EXPECT_EQ(stack[1], 2u);
}

// An empty expression yields whatever the caller left on top of the stack, or 0 when it is empty.
// push_front puts 9 on top.
TEST_F(LocationTest, EmptyExpressionGivesTheCallersTop) {
    unit_with_value({});
    objfiles::evaluate_location_expression(0, 0, 0, 0, 0xFFFF);
    EXPECT_EQ(result(1).value, 0u);
    dwarf_location_state().expression_stack.push_front(9);
    objfiles::evaluate_location_expression(0, 0, 0, 0, 0xFFFF);
    EXPECT_EQ(result(1).value, 9u);
}

// With address size 2, ADDR reads two bytes, so 0x40 0x10 becomes 0x4010. Size 3 is a bad operand
// even though three bytes follow.
TEST_F(LocationTest, AddressSizes) {
    unit_with_value({ADDR, 0x40, 0x10}, 2);
    objfiles::evaluate_location_expression(0, 0, 0, 0, 0xFFFF);
    EXPECT_EQ(result(1).value, 0x4010u);
    const Bytes e = {ADDR, 1, 2, 3};
    EXPECT_EQ(objfiles::run_location_expression(ByteView(e.data(), e.size()), 3).end,
              ExpressionEnd::bad_operand);
}

TEST_F(LocationTest, FrameBaseRelative) {
    // 0x78 is -8 as a signed LEB128 offset.
    const Bytes e = {FBREG, 0x78};
    unit_with_value(e);
    objfiles::evaluate_location_expression(0, 0, 0, 0x180, 0x27F);
    // With no frame-base ranges, the expression yields a single value result of 0.
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(result(1).kind, VALUE);
    EXPECT_EQ(result(1).value, 0u);

    // The scope 0x180 to 0x27F meets only the first two ranges. That gives two frame results
    // clipped to 0x180–0x1FF and 0x200–0x27F, each with its range's frame-base expression.
    // 0x400–0x4FF gives none.
    set_ranges({{0x100, 0x1FF}, {0x200, 0x2FF}, {0x400, 0x4FF}});
    objfiles::evaluate_location_expression(0, 0, 0, 0x180, 0x27F);
    ASSERT_EQ(count(), 2u);
    EXPECT_EQ(result(1).kind, FRAME);
    EXPECT_EQ(result(1).low_address, 0x180u);
    EXPECT_EQ(result(1).high_address, 0x1FFu);
    EXPECT_EQ(result(1).expression, e);
    EXPECT_EQ(result(1).frame_base_expression, Bytes{0x50});
    EXPECT_EQ(result(2).low_address, 0x200u);
    EXPECT_EQ(result(2).high_address, 0x27Fu);
    EXPECT_EQ(result(2).frame_base_expression, Bytes{0x51});
}

// .debug_loc entries (address size 4 unless given), big-endian.
Bytes loc_entry(std::uint64_t begin, std::uint64_t end, const Bytes& expr, unsigned size = 4) {
    Bytes b;
    be(b, begin, size);
    be(b, end, size);
    // Two bytes of expression length follow the two addresses.
    be(b, expr.size(), 2);
    b.insert(b.end(), expr.begin(), expr.end());
    return b;
}

// A base address selection entry: the largest address, then the new base; no expression.
Bytes loc_base(std::uint64_t base, unsigned size = 4) {
    Bytes b;
    // The largest address for the width: all ones for 8 bytes, which avoids a 64-bit shift, and
    // otherwise 2^(8 × size) - 1, such as 0xFFFF for size 2.
    be(b, size == 8 ? ~0ull : (1ull << (8 * size)) - 1, size);
    be(b, base, size);
    return b;
}

// The end-of-list entry is two zero addresses with no length field.
Bytes loc_end(unsigned size = 4) {
    return Bytes(2 * size, 0);
}

class LocationLists : public LocationTest {
protected:
    void load(const Bytes& image, std::uint32_t offset, std::uint32_t low_pc = 0x8000,
              std::uint32_t high_pc = 0x80FF, std::uint8_t address_size = 4) {
        // The list is read from the .debug_loc image in the reader state. The unit's attribute
        // holds the list offset low byte first, so only offsets below 0x10000 fit.
        objfiles::elf_reader_state().debug_loc_image = image;
        auto& u = unit_with_value(
            {static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8), 0, 0}, address_size);
        u.low_pc = low_pc;
        u.high_pc = high_pc;
    }
};

struct BaseSelectionCase {
    const char* name;
    unsigned size;           // the unit's address size
    std::uint32_t unit_low;  // the unit's range (0 to 0: it has DW_AT_ranges)
    std::uint32_t unit_high; //
    Bytes image;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges; // of the results, in order
};

// A base address selection entry (begin = the largest address) sets the base of the entries that
// follow it in the list, in place of the unit's low address; a list may select several times.
TEST_F(LocationLists, BaseAddressSelectionEntries) {
    // With ranges, base 0x9000 turns 0x10 to 0x20 into 0x9010–0x901F, since the end is exclusive,
    // and base 0xA000 turns 0 to 8 into 0xA000–0xA007. Base 0 leaves 0x9100–0x910F as written.
    const BaseSelectionCase cases[] = {
        {"unit with ranges, as clang gives it",
         4,
         0,
         0,
         cat({loc_base(0x9000), loc_entry(0x10, 0x20, {lit(1)}), loc_base(0xA000),
              loc_entry(0x0, 0x8, {REG0 + 2}), loc_end()}),
         {{0x9010, 0x901F}, {0xA000, 0xA007}}},
        {"selection over the unit's low address",
         4,
         0x8000,
         0x80FF,
         cat({loc_entry(0x10, 0x20, {lit(1)}), loc_base(0x9000), loc_entry(0x10, 0x20, {lit(2)}), loc_end()}),
         {{0x8010, 0x801F}, {0x9010, 0x901F}}},
        {"selection of base 0",
         4,
         0x8000,
         0x80FF,
         cat({loc_base(0), loc_entry(0x9100, 0x9110, {lit(1)}), loc_end()}),
         {{0x9100, 0x910F}}},
        {"2-byte addresses",
         2,
         0,
         0,
         cat({loc_base(0x9000, 2), loc_entry(0x10, 0x20, {lit(1)}, 2), loc_end(2)}),
         {{0x9010, 0x901F}}},
        {"8-byte addresses",
         8,
         0,
         0,
         cat({loc_base(0x9000, 8), loc_entry(0x10, 0x20, {lit(1)}, 8), loc_end(8)}),
         {{0x9010, 0x901F}}},
    };
    // Each case clears the units first, so the unit that load adds is the only one, at index 0.
    for (const BaseSelectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        objfiles::dwarf_tables().compilation_units.clear();
        load(c.image, 0, c.unit_low, c.unit_high, static_cast<std::uint8_t>(c.size));
        // The scope 0x8000 to 0xAFFF holds every expected range, so no result is clipped.
        objfiles::evaluate_location_list(0, 0, 0, 0x8000, 0xAFFF);
        EXPECT_EQ(objfiles::get_load_error_code(), 0);
        ASSERT_EQ(count(), c.ranges.size());
        for (std::size_t i = 0; i < c.ranges.size(); ++i) {
            EXPECT_EQ(result(i + 1).low_address, c.ranges[i].first) << i;
            EXPECT_EQ(result(i + 1).high_address, c.ranges[i].second) << i;
        }
    }
}

TEST_F(LocationLists, SortedClippedAndBased) {
    // The 0xEE byte puts the list at offset 1. The entries are out of order, and the results come
    // sorted by low address. 0x900–0x910 lands at 0x8900, past the scope's end of 0x8060, and is
    // dropped.
    const Bytes image =
        cat({Bytes{0xEE}, loc_entry(0x40, 0x50, {REG0 + 2}), loc_entry(0x10, 0x20, {lit(7)}),
             loc_entry(0x900, 0x910, {lit(1)}), loc_entry(0x7FF0, 0xFFFFFFFF, {BREG0, 1}), loc_end()});
    load(image, 1);
    objfiles::evaluate_location_list(0, 0, 0, 0x8000, 0x8060);
    EXPECT_EQ(objfiles::get_load_error_code(), 0);
    ASSERT_EQ(count(), 3u);
    // An end of all ones takes base 0; the entry straddles the scope's start and is clipped to it.
    EXPECT_EQ(result(1).low_address, 0x8000u);
    EXPECT_EQ(result(1).high_address, 0x8060u);
    EXPECT_EQ(result(1).kind, DEFERRED);
    // 0x10-0x20 from the unit's low address; the list's end is exclusive.
    EXPECT_EQ(result(2).low_address, 0x8010u);
    EXPECT_EQ(result(2).high_address, 0x801Fu);
    EXPECT_EQ(result(2).value, 7u);
    EXPECT_EQ(result(3).low_address, 0x8040u);
    EXPECT_EQ(result(3).high_address, 0x804Fu);
    EXPECT_EQ(result(3).kind, REG);
    EXPECT_EQ(result(3).register_number, 2u);
    EXPECT_EQ(result(3).expression, Bytes{REG0 + 2});
}

TEST_F(LocationLists, NoListGivesTheWholeScope) {
    // An empty image, a list that ends at once, and an end followed by an entry that is never read
    // all give one value-0 result spanning the scope.
    for (const Bytes& image : {Bytes{}, loc_end(), cat({loc_end(), loc_entry(0, 4, {lit(1)})})}) {
        load(image, 0);
        objfiles::evaluate_location_list(0, 0, 0, 0x100, 0x1FF);
        ASSERT_EQ(count(), 1u);
        EXPECT_EQ(result(1).kind, VALUE);
        EXPECT_EQ(result(1).value, 0u);
        EXPECT_EQ(result(1).low_address, 0x100u);
        EXPECT_EQ(result(1).high_address, 0x1FFu);
        // load adds a unit on each pass, so the units are cleared to keep the next pass's unit at
        // index 0.
        objfiles::dwarf_tables().compilation_units.clear();
    }
}

// An entry whose expression runs past .debug_loc ends the load as broken debug information.
TEST_F(LocationLists, EntryPastTheSection) {
    Bytes image = loc_entry(0x10, 0x20, {lit(1), lit(2)});
    // Dropping the last byte leaves the expression length of 2 running one byte past the image.
    image.pop_back();
    load(image, 0);
    objfiles::evaluate_location_list(0, 0, 0, 0x8000, 0x80FF);
    EXPECT_EQ(objfiles::get_load_error_code(), objfiles::ELF_ERR_DEBUG_INFO_INVALID);
}

// More entries than the result table holds end the load instead of writing past it.
TEST_F(LocationLists, MoreEntriesThanTheTable) {
    Bytes image;
    // This writes one entry more than LOCATION_RESULT_TABLE_SIZE; entry i spans [i, i + 1) from
    // the unit's base 0x8000.
    for (std::uint32_t i = 0; i < objfiles::LOCATION_RESULT_TABLE_SIZE + 1; ++i)
        image = cat({image, loc_entry(i, i + 1, {lit(1)})});
    image = cat({image, loc_end()});
    load(image, 0);
    objfiles::evaluate_location_list(0, 0, 0, 0x8000, 0x9000);
    EXPECT_EQ(objfiles::get_load_error_code(), objfiles::ELF_ERR_MEMORY);
    // When the load ends, the table stays full at its size.
    EXPECT_EQ(count(), objfiles::LOCATION_RESULT_TABLE_SIZE);
}

// In a list entry DW_OP_xderef_size gives 0 (a single expression keeps the top), and a register
// result keeps the entry's bytes.
TEST_F(LocationLists, EntryResults) {
    const Bytes image =
        cat({loc_entry(0x10, 0x20, {lit(5), XDEREF_SIZE, 1}), loc_entry(0x20, 0x30, {REGX, 9}), loc_end()});
    load(image, 0);
    objfiles::evaluate_location_list(0, 0, 0, 0x8000, 0x80FF);
    ASSERT_EQ(count(), 2u);
    EXPECT_EQ(result(1).kind, VALUE);
    EXPECT_EQ(result(1).value, 0u);
    EXPECT_EQ(result(2).kind, REG);
    EXPECT_EQ(result(2).register_number, 9u);
    EXPECT_EQ(result(2).expression, (Bytes{REGX, 9}));
}

TEST_F(LocationLists, FrameBaseInAListEntry) {
    // FBREG 4 over 0x10 to 0x40 from base 0x8000 covers 0x8010 to 0x803F.
    const Bytes image = cat({loc_entry(0x10, 0x40, {FBREG, 4}), loc_end()});
    load(image, 0);
    set_ranges({{0x8000, 0x801F}});
    objfiles::evaluate_location_list(0, 0, 0, 0x8000, 0x80FF);
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(result(1).kind, FRAME);
    EXPECT_EQ(result(1).low_address, 0x8010u); // one range: not clipped to it
    EXPECT_EQ(result(1).high_address, 0x803Fu);
    // With two ranges, the entry is split at 0x8020, and the second part takes the second range's
    // expression 0x51.
    set_ranges({{0x8000, 0x801F}, {0x8020, 0x80FF}});
    objfiles::evaluate_location_list(0, 0, 0, 0x8000, 0x80FF);
    ASSERT_EQ(count(), 2u);
    EXPECT_EQ(result(1).high_address, 0x801Fu);
    EXPECT_EQ(result(2).low_address, 0x8020u);
    EXPECT_EQ(result(2).high_address, 0x803Fu);
    EXPECT_EQ(result(2).frame_base_expression, Bytes{0x51});
}

// A unit whose entries describe: compile unit, subprogram (low_pc, high_pc as a constant, frame
// base), a lexical block, a variable.
class FrameBaseRanges : public LocationTest {
protected:
    void build(std::uint16_t frame_base_form, const Bytes& frame_base) {
        auto& tables = objfiles::dwarf_tables().abbreviation_tables;
        tables.emplace_back();
        auto& t = tables.back();
        auto abbrev = [&](std::uint32_t code, std::uint16_t tag, std::vector<std::uint16_t> names,
                          std::vector<std::uint16_t> forms) {
            objfiles::DebugAbbreviation a;
            a.code = code;
            a.tag = tag;
            a.attribute_names = names;
            a.attribute_forms = forms;
            // code_index maps an abbreviation code to its position in entries.
            t.code_index[code] = static_cast<std::uint32_t>(t.entries.size());
            t.entries.push_back(a);
        };
        // Tag 0x11 (compile unit) has DW_AT_name as an inline string. Tag 0x2e (subprogram) has
        // low_pc as an address, high_pc as a 4-byte constant and frame_base in the given form. Tag
        // 0x0b (lexical block) and tag 0x34 (variable) have no attributes.
        abbrev(1, 0x11, {0x03}, {0x08});
        abbrev(2, 0x2e, {0x11, 0x12, 0x40}, {0x01, 0x06, frame_base_form});
        abbrev(3, 0x0b, {}, {});
        abbrev(4, 0x34, {}, {});
        auto& u = add_unit(-1, "u.c", "", 4);
        auto entry = [&](std::uint32_t offset, std::uint32_t code, std::uint32_t depth,
                         std::vector<Bytes> values) {
            objfiles::DebugInformationEntry e;
            e.entry_offset = offset;
            e.abbrev_code = code;
            e.depth = depth;
            e.values = values;
            // entry_index maps a section offset to the entry's position in the unit.
            u.entry_index[offset] = static_cast<std::uint32_t>(u.entries.size());
            u.entries.push_back(e);
        };
        entry(0x0B, 1, 0, {Bytes{'u', '.', 'c'}});
        // Values are stored low byte first: low_pc is 0x1000 and the high_pc constant is 0x40, so
        // the subprogram covers 0x1000 to 0x103F. Depths 0 to 3 nest the block and the variable
        // inside it.
        entry(0x20, 2, 1, {Bytes{0x00, 0x10, 0, 0}, Bytes{0x40, 0, 0, 0}, frame_base});
        entry(0x2A, 3, 2, {});
        entry(0x2B, 4, 3, {});
    }
};

TEST_F(FrameBaseRanges, BlockForm) {
    // Form 0x0a (block1) holds the frame base as one expression, REG0 + 1, over the whole
    // subprogram.
    build(0x0a, {REG0 + 1});
    objfiles::collect_frame_base_ranges(0, 0, 3);
    const auto& st = dwarf_location_state();
    ASSERT_EQ(st.frame_base_range_count, 1u);
    EXPECT_EQ(st.frame_base_ranges[0].low_address, 0x1000u);
    EXPECT_EQ(st.frame_base_ranges[0].high_address, 0x103Fu);
    EXPECT_EQ(st.frame_base_ranges[0].frame_base_expression, Bytes{REG0 + 1});
}

TEST_F(FrameBaseRanges, ListForm) {
    // With form 0x06 the frame-base value 0 is an offset into .debug_loc, so each list entry
    // becomes its own range, with an exclusive end.
    objfiles::elf_reader_state().debug_loc_image =
        cat({loc_entry(0x1000, 0x1010, {REG0 + 1}), loc_entry(0x1010, 0x1040, {BREG0 + 1, 8}), loc_end()});
    build(0x06, {0, 0, 0, 0});
    objfiles::collect_frame_base_ranges(0, 0, 3);
    const auto& st = dwarf_location_state();
    ASSERT_EQ(st.frame_base_range_count, 2u);
    EXPECT_EQ(st.frame_base_ranges[0].high_address, 0x100Fu);
    EXPECT_EQ(st.frame_base_ranges[1].low_address, 0x1010u);
    EXPECT_EQ(st.frame_base_ranges[1].high_address, 0x103Fu);
    EXPECT_EQ(st.frame_base_ranges[1].frame_base_expression, (Bytes{BREG0 + 1, 8}));
}

TEST_F(FrameBaseRanges, NamesAtOffsets) {
    build(0x0a, {REG0 + 1});
    // The name comes from DW_AT_name. Without one, or with no entry at the offset, the decimal
    // offset is returned: 0x2A as "42" and 0x99 as "153".
    EXPECT_EQ(objfiles::die_name_at_offset(0x0B), "u.c");
    EXPECT_EQ(objfiles::die_name_at_offset(0x2A), "42");
    EXPECT_EQ(objfiles::die_name_at_offset(0x99), "153");
}

TEST_F(LocationTest, SectionStartOfAddress) {
    auto& st = objfiles::elf_reader_state();
    // There are two allocatable sections, 0x4000 to 0x40FF and 0x8000 to 0x800F; section 0 is not
    // listed.
    st.has_section_headers = 1;
    st.section_headers.resize(3);
    st.section_headers[1].sh_addr = 0x4000;
    st.section_headers[1].sh_size = 0x100;
    st.section_headers[2].sh_addr = 0x8000;
    st.section_headers[2].sh_size = 0x10;
    st.allocatable_sections = {1, 2};
    // 0x40FF is the last byte of the first section. 0x4100 is one past it and lies in no section,
    // so it gives 0.
    EXPECT_EQ(objfiles::section_start_of_address(0x40FF), 0x4000u);
    EXPECT_EQ(objfiles::section_start_of_address(0x4100), 0u);
    EXPECT_EQ(objfiles::section_start_of_address(0x8005), 0x8000u);
}

} // namespace
} // namespace dwarftest
