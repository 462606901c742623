// Call frames from .debug_frame bytes: CIE and FDE fields, the CFA rule at the end of each entry,
// and the checks that discard a broken section.
#include "objfiles/readers/dwarf/dwarf_frame.h"
#include "tests/dwarf/dwarf_test_support.h"

namespace dwarftest {
namespace {

using objfiles::frame_CIE_FDE_typeX;
using objfiles::TElf_Dwarf_Runtime_Infomation_Class;

// Fields of one CIE for cie(); the FdeFieldsComeFromItsCie test reads caf, daf and rar back as the
// FDE's code alignment factor, data alignment factor and return address register.
struct CieSpec {
    std::uint8_t version = 4;
    std::uint64_t caf = 1;
    std::int64_t daf = -4;
    std::uint32_t rar = 65;
    Bytes instructions;
};

// Builds one 32-bit-format CIE: the length, the CIE id, the version, an empty augmentation, the
// version 4 address and segment sizes, then caf, daf, rar and the given instructions.
Bytes cie(const CieSpec& c) {
    Bytes body;
    // In 32-bit .debug_frame an id of 0xFFFFFFFF marks a CIE. An FDE has its CIE pointer in this
    // place instead, and that is how the parser tells the two apart.
    be(body, 0xFFFFFFFF, 4);
    body.push_back(c.version);
    body.push_back(0); // augmentation ""
    // Only version 4 CIEs carry address_size and segment_selector_size. The 4 and 0 written here
    // match the default width that fde() uses.
    if (c.version >= 4) {
        body.push_back(4);
        body.push_back(0);
    }
    uleb(body, c.caf);
    sleb(body, c.daf);
    // Before version 3 the return address register is a single byte, so rar is cut to 8 bits
    // there. A value such as 300 needs version 3 or later.
    if (c.version < 3)
        body.push_back(static_cast<std::uint8_t>(c.rar));
    else
        uleb(body, c.rar);
    body.insert(body.end(), c.instructions.begin(), c.instructions.end());
    Bytes out;
    // The length counts only the body, not its own 4 bytes, so it is written last and put in
    // front.
    be(out, body.size(), 4);
    return cat({out, body});
}

// cie_pointer is the section offset of the CIE this FDE uses. initial and range take address_size
// bytes each, and that width must match the address size the parser settles on for that CIE.
Bytes fde(std::uint32_t cie_pointer, std::uint64_t initial, std::uint64_t range, const Bytes& instructions,
          unsigned address_size = 4) {
    Bytes body;
    be(body, cie_pointer, 4);
    be(body, initial, address_size);
    be(body, range, address_size);
    body.insert(body.end(), instructions.begin(), instructions.end());
    Bytes out;
    be(out, body.size(), 4);
    return cat({out, body});
}

// The rule an entry ends with.
struct Rule {
    std::uint64_t location;
    // In the cases below, 1 goes with register-plus-offset rules and 2 with a def_cfa_expression
    // rule.
    std::uint8_t cfa_rule;
    std::uint32_t cfa_register;
    std::int64_t cfa_offset;
    // Member-wise equality lets EXPECT_EQ compare whole vectors of rules.
    bool operator==(const Rule&) const = default;
};

// Lets gtest print a Rule that does not match. cfa_rule goes through int so it prints as a number
// rather than a character.
std::ostream& operator<<(std::ostream& os, const Rule& r) {
    return os << "{" << r.location << ", rule " << int(r.cfa_rule) << ", r" << r.cfa_register << ", "
              << r.cfa_offset << "}";
}

// Copies the four fields of the frame_result that the parser leaves on an entry after running its
// instructions.
Rule rule_of(const frame_CIE_FDE_typeX& e) {
    const auto& f = e.frame_result;
    return Rule{f.location, f.cfa_rule, f.cfa_register, f.cfa_offset};
}

struct FrameCase {
    const char* name;
    Bytes section;
    std::vector<Rule> cie_rules;
    std::vector<Rule> fde_rules;
    // With a warning given, only its presence in status is checked. Without one, status must hold
    // no lines at all.
    const char* warning; // null: none
};

// DW_CFA_def_cfa with register 3 and offset 4, the CFA rule most cases start from.
const Bytes def_cfa_3_4 = {0x0c, 3, 4};

// In "one CIE, two FDEs", 0x42 advances 2 × caf 1 to 0x1002 and 0x0e sets offset 8. The empty
// second FDE keeps the CIE rule at its own initial location, 0x2000. In "def_cfa_sf", 0x7F is -1,
// and times daf -4 it gives offset 4. In "def_cfa_offset_sf", 0x7E is -2, giving 8.
const std::vector<FrameCase>& frame_cases() {
    // In "advances", caf is 4. 0x41 adds 4, advance_loc1 2 adds 8, and advance_loc2 0, 1 and
    // advance_loc4 0, 0, 0, 1 add 4 each. 0x85, 0x05 and 0x11 are then consumed with their
    // operands and have no effect, and 0x0e sets 16. In "set_loc", 0, 0, 0x30, 0 moves to 0x3000.
    // def_cfa_expression switches the rule to 2 and keeps register 3 and offset 4. In every
    // broken-section case nothing is kept, not even a valid CIE read before the fault.
    static const std::vector<FrameCase> cases = {
        {"one CIE, two FDEs",
         cat({cie({.instructions = def_cfa_3_4}), fde(0, 0x1000, 0x20, {0x42, 0x0e, 8}),
              fde(0, 0x2000, 0x10, {})}),
         {{0, 1, 3, 4}},
         {{0x1002, 1, 3, 8}, {0x2000, 1, 3, 4}},
         nullptr},
        {"def_cfa_sf scales by the data alignment",
         cie({.daf = -4, .instructions = {0x12, 3, 0x7F}}),
         {{0, 1, 3, 4}},
         {},
         nullptr},
        {"def_cfa_offset_sf",
         cat({cie({.daf = -4, .instructions = cat({def_cfa_3_4, {0x13, 0x7E}})})}),
         {{0, 1, 3, 8}},
         {},
         nullptr},
        {"def_cfa_register",
         cie({.instructions = cat({def_cfa_3_4, {0x0d, 7}})}),
         {{0, 1, 7, 4}},
         {},
         nullptr},
        // Advances scale by the code alignment; register rules are read and dropped.
        {"advances",
         cat({cie({.caf = 4, .instructions = def_cfa_3_4}),
              fde(0, 0x1000, 0x100, {0x41, 0x02, 2,    0x03, 0, 1,    0x04, 0,    0,    0, 1,
                                     0x85, 1,    0x05, 1,    2, 0x11, 1,    0x7F, 0x0e, 16})}),
         {{0, 1, 3, 4}},
         {{0x1000 + 4 + 8 + 4 + 4, 1, 3, 16}},
         nullptr},
        {"set_loc",
         cat({cie({.instructions = def_cfa_3_4}), fde(0, 0x1000, 0x100, {0x01, 0, 0, 0x30, 0})}),
         {{0, 1, 3, 4}},
         {{0x3000, 1, 3, 4}},
         nullptr},
        {"def_cfa_expression",
         cat({cie({.instructions = def_cfa_3_4}), fde(0, 0x1000, 0x10, {0x0f, 2, 0x70, 0x08})}),
         {{0, 1, 3, 4}},
         {{0x1000, 2, 3, 4}},
         nullptr},
        // Operands past the instruction bytes end the instructions; the rule so far stands.
        {"operand past the instructions",
         cat({cie({.instructions = def_cfa_3_4}), fde(0, 0x1000, 0x10, {0x0e, 8, 0x0f, 9, 1})}),
         {{0, 1, 3, 4}},
         {{0x1000, 1, 3, 8}},
         nullptr},
        {"FDE before its CIE",
         cat({fde(0x10, 0, 0, {}), cie({})}),
         {},
         {},
         "Warning - mismatch in Frame Base Table 22."},
        {"CIE pointer into an FDE",
         cat({cie({}), fde(0, 0, 0, {}), fde(0x10, 0, 0, {})}),
         {},
         {},
         "Warning - mismatch in Frame Base Table 22."},
        {"CIE pointer past the section",
         cat({cie({}), fde(0x100, 0, 0, {})}),
         {},
         {},
         "Warning - mismatch in Frame Base Table 11."},
        {"entry past the section",
         cat({cie({}), Bytes{0, 0, 0, 0x40, 0xFF, 0xFF, 0xFF, 0xFF}}),
         {},
         {},
         "Warning - .debug_frame entry runs past its end."},
        {"CIE fields past its length",
         Bytes{0, 0, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF, 4},
         {},
         {},
         "Warning - .debug_frame entry runs past its end."},
    };
    return cases;
}

// Each test gets a fresh fixture, so object starts empty. parse reads the whole vector as
// .debug_frame into it, and any warnings land in status.
class FrameTest : public DwarfTest {
protected:
    TElf_Dwarf_Runtime_Infomation_Class object;
    void parse(const Bytes& section) {
        objfiles::parse_debug_frame(object, objfiles::ByteView(section.data(), section.size()), 0,
                                    section.size());
    }
};

class FrameRules : public FrameTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameRules, RulesAndWarnings) {
    const FrameCase& c = GetParam();
    parse(c.section);
    std::vector<Rule> cies;
    std::vector<Rule> fdes;
    // Rules are gathered in record order, so the expected vectors list CIEs and FDEs in section
    // order.
    for (const auto& e : object.cie_records)
        cies.push_back(rule_of(e));
    for (const auto& e : object.fde_records)
        fdes.push_back(rule_of(e));
    EXPECT_EQ(cies, c.cie_rules) << c.name;
    EXPECT_EQ(fdes, c.fde_rules) << c.name;
    // The counts must agree with the records, so a discarded section leaves both counts at 0.
    EXPECT_EQ(object.cie_count, c.cie_rules.size());
    EXPECT_EQ(object.fde_count, c.fde_rules.size());
    if (c.warning)
        EXPECT_TRUE(status.has(c.warning)) << c.name;
    else
        EXPECT_TRUE(status.lines.empty()) << c.name;
}

// Cases are named by index because their name strings hold spaces. The name is printed with each
// failing expectation instead.
INSTANTIATE_TEST_SUITE_P(Cases, FrameRules, ::testing::ValuesIn(frame_cases()),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// A version 3 CIE writes rar 300 as a multi-byte uleb. The FDE takes its CIE's fields, and its
// one-byte def_cfa_expression sets has_expression_rule.
TEST_F(FrameTest, FdeFieldsComeFromItsCie) {
    parse(cat({cie({.version = 3, .caf = 2, .daf = -8, .rar = 300, .instructions = def_cfa_3_4}),
               fde(0, 0x4000, 0x40, {0x0f, 1, 0x50})}));
    ASSERT_EQ(object.fde_count, 1u);
    const auto& f = object.fde_records[0];
    EXPECT_EQ(f.record_kind, 1);
    EXPECT_EQ(f.cie_index, 0u);
    EXPECT_EQ(f.version, 3);
    EXPECT_EQ(f.code_alignment_factor, 2u);
    EXPECT_EQ(f.data_alignment_factor, -8);
    EXPECT_EQ(f.return_address_register, 300u);
    EXPECT_EQ(f.initial_location, 0x4000u);
    EXPECT_EQ(f.address_range, 0x40u);
    EXPECT_EQ(f.has_expression_rule, 1);
    EXPECT_EQ(f.rule_computed, 1);
    // The FDE starts right after the CIE, so its offset equals the size of a CIE with the same
    // version, rar and instructions. caf 2 and daf -8 take one byte each, as the defaults do, so
    // the sizes agree.
    EXPECT_EQ(f.section_offset, cie({.version = 3, .rar = 300, .instructions = def_cfa_3_4}).size());
    // Offset 0 holds the CIE, so the offset map marks it with kCieMapTag.
    EXPECT_EQ(object.cie_offset_map[0], objfiles::kCieMapTag);
}

// Before version 4 the address size comes from the first unit (2 on HC12), else 4.
TEST_F(FrameTest, AddressSizeOfOldCies) {
    // A version 1 CIE has no address size field, so the FDE's 2-byte addresses only parse if the
    // size comes from a unit.
    const Bytes two = cat({cie({.version = 1, .instructions = {}}), fde(0, 0x4000, 0x10, {}, 2)});
    // The last argument gives the added unit an address size of 2.
    add_unit(-1, "u.c", "", 2);
    parse(two);
    ASSERT_EQ(object.fde_count, 1u);
    EXPECT_EQ(object.cie_records[0].address_size, 2);
    EXPECT_EQ(object.fde_records[0].initial_location, 0x4000u);
    // With the compilation units cleared, the fallback of 4 applies, and the FDE is rebuilt with
    // 4-byte addresses to match.
    objfiles::dwarf_tables().compilation_units.clear();
    parse(cat({cie({.version = 1, .instructions = {}}), fde(0, 0x4000, 0x10, {}, 4)}));
    EXPECT_EQ(object.cie_records[0].address_size, 4);
    EXPECT_EQ(object.fde_records[0].initial_location, 0x4000u);
}

// A 64-bit entry has 0xFFFFFFFF, then an 8-byte length, then an 8-byte CIE id of all ones. The
// body then holds version 4, an empty augmentation, address size 4, segment size 0, caf 1, daf
// 0x7C (-4), rar 65, and def_cfa with register 1 and offset 0.
TEST_F(FrameTest, SixtyFourBitEntries) {
    Bytes body;
    be(body, 0xFFFFFFFFFFFFFFFFull, 8);
    body.insert(body.end(), {4, 0, 4, 0, 1, 0x7C, 65, 0x0c, 1, 0});
    Bytes section;
    be(section, 0xFFFFFFFF, 4);
    be(section, body.size(), 8);
    section = cat({section, body});
    parse(section);
    ASSERT_EQ(object.cie_count, 1u);
    EXPECT_EQ(object.cie_records[0].is_64bit, 1);
    // record_length is the 8-byte length value: the body size, without the 12 bytes in front of
    // it.
    EXPECT_EQ(object.cie_records[0].record_length, body.size());
    EXPECT_EQ(rule_of(object.cie_records[0]), (Rule{0, 1, 1, 0}));
}

TEST_F(FrameTest, ManyEntries) {
    Bytes section;
    // Each FDE points at the CIE written just before it, using the offset taken before appending,
    // so FDE i uses CIE i.
    for (int i = 0; i < 600; ++i) {
        const std::uint32_t at = static_cast<std::uint32_t>(section.size());
        // i & 0x7F keeps the offset below 128, so it stays a one-byte operand. Entry 599 therefore
        // ends with offset 599 & 0x7F = 87.
        section = cat({section, cie({.instructions = {0x0c, 1, static_cast<std::uint8_t>(i & 0x7F)}}),
                       fde(at, 0x1000u + i, 1, {})});
    }
    parse(section);
    ASSERT_EQ(object.cie_count, 600u);
    ASSERT_EQ(object.fde_count, 600u);
    EXPECT_EQ(object.fde_records[599].cie_index, 599u);
    EXPECT_EQ(object.fde_records[599].frame_result.cfa_offset, 599 & 0x7F);
}

// The rule at a target address inside the instructions is the one of the row that holds there.
TEST_F(FrameTest, RuleAtATarget) {
    // Each 0x44 advances 4 and each 0x0e sets an offset, so the rows start at 0x1000 (offset 4),
    // 0x1004 (8) and 0x1008 (16). After parsing, the last row stands.
    parse(cat({cie({.instructions = def_cfa_3_4}), fde(0, 0x1000, 0x20, {0x44, 0x0e, 8, 0x44, 0x0e, 16})}));
    ASSERT_EQ(object.fde_count, 1u);
    EXPECT_EQ(rule_of(object.fde_records[0]), (Rule{0x1008, 1, 3, 16}));
    // Rerunning with target 0x1005 stops at the row that covers it, 0x1004 with offset 8. The
    // result overwrites frame_result in place.
    objfiles::run_call_frame_instructions(object, object.fde_records[0], 0x1005);
    EXPECT_EQ(rule_of(object.fde_records[0]), (Rule{0x1004, 1, 3, 8}));
}

// Contexts 0 and 16 give null. Repeated calls with 1 give the same object, and context 15 gives
// another one.
TEST_F(FrameTest, ObjectsPerContext) {
    EXPECT_EQ(objfiles::runtime_information_object(0), nullptr);
    EXPECT_EQ(objfiles::runtime_information_object(16), nullptr);
    auto* one = objfiles::runtime_information_object(1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(objfiles::runtime_information_object(1), one);
    EXPECT_NE(objfiles::runtime_information_object(15), one);
}

} // namespace
} // namespace dwarftest
