// DIE walker on C units compiled by clang for a big-endian 32-bit target: functions with their
// procedure types and scopes, and variables with their locations, compared with what llvm-dwarfdump shows of
// the same entries.
#include "walker_support.h"

using namespace walkertest;
using namespace objfiles;

namespace {

// One fixture file: the DWARF version it was built with and the optimisation suffix of its name.
struct Fixture {
    int version;
    const char* opt;
};

// For example, {3, "O1"} gives walker_scopes_dwarf3_O1.elf in the fixture directory, so the
// instantiations below must match the names of the built fixtures.
std::string scopes_file(const Fixture& f) {
    return walker_fixture("walker_scopes_dwarf" + std::to_string(f.version) + "_" + f.opt + ".elf");
}

class WalkerFixture : public WalkerTest, public ::testing::WithParamInterface<Fixture> {};

// Each concrete function and inlined subroutine in the dump must yield a symbol, a procedure type
// and an address record whose numbers match the dump.
TEST_P(WalkerFixture, FunctionsMatchTheDump) {
    const std::string file = scopes_file(GetParam());
    const DumpTree dump = dwarfdump(file);
    ASSERT_FALSE(dump.entries.empty());
    ASSERT_TRUE(load_debug(file)) << get_load_error_text();
    const DumpEntry& cu = dump.entries.front();
    ASSERT_EQ(cu.tag, "DW_TAG_compile_unit");
    const std::uint32_t unit_low = static_cast<std::uint32_t>(cu.number("DW_AT_low_pc"));
    // The walker stores scope ends as inclusive last addresses, so one is taken off the unit's
    // high address; for example, 0x5000 becomes 0x4FFF.
    const std::uint32_t unit_last = static_cast<std::uint32_t>(cu.number("DW_AT_high_pc")) - 1;
    std::size_t functions = 0;
    // The enclosing function of each entry, for inlined subroutines.
    const DumpEntry* function = nullptr;
    for (const DumpEntry& e : dump.entries) {
        const bool sub = e.tag == "DW_TAG_subprogram";
        // Only top-level subprograms reset the enclosing function, so an inlined subroutine at any
        // depth below takes that function's range.
        if (sub && e.depth == 1) function = &e;
        // Abstract instances carry DW_AT_inline and are passed over, like tags other than the two
        // function tags.
        if ((!sub && e.tag != "DW_TAG_inlined_subroutine") || e.has("DW_AT_inline")) continue;
        // Entries without a name are looked up by their decimal offset, which is the name the
        // walker gives them.
        const std::string name = e.has("DW_AT_name") ? e.quoted("DW_AT_name") : std::to_string(e.offset);
        const DebugSymbol* s = symbol(name);
        ASSERT_NE(s, nullptr) << name;
        ++functions;
        const std::uint32_t low = static_cast<std::uint32_t>(e.number("DW_AT_low_pc"));
        const std::uint32_t high = static_cast<std::uint32_t>(e.number("DW_AT_high_pc"));
        EXPECT_EQ(s->attribute, 4) << name;
        EXPECT_EQ(s->address, low) << name;
        // Type numbers are the entry's .debug_info offset plus 1000, for procedure types and
        // referenced types alike.
        EXPECT_EQ(s->type, e.offset + 1000) << name;
        if (e.depth == 1) {
            EXPECT_EQ(s->scope_start, unit_low) << name;
            EXPECT_EQ(s->scope_end, unit_last) << name;
        } else {
            ASSERT_NE(function, nullptr);
            EXPECT_EQ(s->scope_start, function->number("DW_AT_low_pc")) << name;
            EXPECT_EQ(s->scope_end, function->number("DW_AT_high_pc") - 1) << name;
        }
        const DebugType* t = type(e.offset + 1000);
        ASSERT_NE(t, nullptr) << name;
        EXPECT_EQ(t->code, DEBUG_TYPE_PROCEDURE) << name;
        // The procedure type's size is the code length, high minus low, not the inclusive last
        // address.
        EXPECT_EQ(t->more->size, high - low) << name;
        // A function without DW_AT_type has result type 0.
        EXPECT_EQ(t->more->result_type, e.has("DW_AT_type") ? e.number("DW_AT_type") + 1000 : 0) << name;
        bool addressed = false;
        for (const DebugAddress* a : addresses())
            addressed = addressed || (a->address == low && a->symbol == s);
        EXPECT_TRUE(addressed) << name;
    }
    // At least three functions must be found, so that a fixture that yields nothing fails.
    EXPECT_GE(functions, 3u);
}

TEST_P(WalkerFixture, VariablesMatchTheDump) {
    const std::string file = scopes_file(GetParam());
    const DumpTree dump = dwarfdump(file);
    ASSERT_FALSE(dump.entries.empty());
    ASSERT_TRUE(load_debug(file)) << get_load_error_text();
    // The entries that enclose the one in hand, by depth; the scope is the nearest one's range.
    std::vector<const DumpEntry*> enclosing;
    std::size_t variables = 0;
    for (const DumpEntry& e : dump.entries) {
        // Cutting the path back to this entry's depth drops the deeper entries of the previous
        // branch; pushing this entry then leaves enclosing[d] as the entry at depth d on the
        // current path.
        enclosing.resize(e.depth);
        enclosing.push_back(&e);
        // The scope: the range of the enclosing entry, or the unit's when it has none of its own.
        const DumpEntry* parent = e.depth >= 1 ? enclosing[e.depth - 1] : nullptr;
        // A parent without DW_AT_low_pc, such as a block described by ranges, leaves the scope to
        // the compile unit, which is the first entry of the dump.
        const DumpEntry* function = parent && parent->has("DW_AT_low_pc") ? parent : &dump.entries.front();
        // Only variables and parameters that have a location become symbols.
        if ((e.tag != "DW_TAG_variable" && e.tag != "DW_TAG_formal_parameter") || !e.has("DW_AT_location"))
            continue;
        const std::string name = e.quoted("DW_AT_name");
        const std::string& location = e.attrs.at("DW_AT_location");
        const DebugSymbol* s = symbol(name);
        ASSERT_NE(s, nullptr) << name;
        ++variables;
        EXPECT_EQ(s->type, e.number("DW_AT_type") + 1000) << name;
        // A zero start position makes rfind a prefix test; substr(11) skips the eleven characters
        // of "DW_OP_addr ".
        if (location.rfind("DW_OP_addr ", 0) == 0) {
            const std::uint32_t address =
                static_cast<std::uint32_t>(std::stoul(location.substr(11), nullptr, 16));
            // Unit-level or external variables get attribute 8, and other static ones get 1.
            EXPECT_EQ(s->attribute, e.depth == 1 || e.has("DW_AT_external") ? 8 : 1) << name;
            EXPECT_EQ(s->address, address) << name;
            bool addressed = false;
            for (const DebugAddress* a : addresses())
                addressed = addressed || (a->address == address && a->symbol == s);
            EXPECT_TRUE(addressed) << name;
        } else if (location.rfind("DW_OP_fbreg ", 0) == 0) {
            ASSERT_NE(function, nullptr);
            // Attribute 98 marks a frame-base-relative location: the expression, starting with the
            // DW_OP_fbreg opcode 0x91, is kept in more, and the function's frame base is kept in
            // extra_info.
            EXPECT_EQ(s->attribute, 98) << name;
            ASSERT_NE(s->more, nullptr) << name;
            EXPECT_EQ(s->more->raw.at(0), 0x91) << name;
            ASSERT_NE(s->extra_info, nullptr) << name;
            EXPECT_FALSE(s->extra_info->data.empty()) << name;
            EXPECT_EQ(s->scope_start, function->number("DW_AT_low_pc")) << name;
        } else if (location.rfind("DW_OP_reg", 0) == 0) {
            EXPECT_EQ(s->attribute, 2) << name;
        } else {
            // A location list: results inside the scope, in address order.
            ASSERT_NE(function, nullptr);
            const std::uint32_t low = static_cast<std::uint32_t>(function->number("DW_AT_low_pc"));
            const std::uint32_t last = static_cast<std::uint32_t>(function->number("DW_AT_high_pc")) - 1;
            // Attribute 97 marks a kept location list, whose entries must lie inside the function
            // and be sorted by low address; any other result must keep its scope inside the
            // function.
            if (s->attribute == 97) {
                ASSERT_GE(s->locations.size(), 2u) << name;
                for (std::size_t i = 0; i < s->locations.size(); ++i) {
                    EXPECT_GE(s->locations[i].low_address, low) << name;
                    EXPECT_LE(s->locations[i].high_address, last) << name;
                    if (i > 0) {
                        EXPECT_LE(s->locations[i - 1].low_address, s->locations[i].low_address) << name;
                    }
                }
            } else {
                EXPECT_GE(s->scope_start, low) << name;
                EXPECT_LE(s->scope_end, last) << name;
            }
        }
    }
    // At least four variables must be found, so that an empty fixture cannot pass.
    EXPECT_GE(variables, 4u);
}

// Three DWARF versions, each at two optimisation levels.
INSTANTIATE_TEST_SUITE_P(Versions, WalkerFixture,
                         ::testing::Values(Fixture{2, "O0"}, Fixture{2, "O1"}, Fixture{3, "O0"},
                                           Fixture{3, "O1"}, Fixture{4, "O0"}, Fixture{4, "O1"}));

} // namespace
