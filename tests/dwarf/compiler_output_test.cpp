// The debug load on real compiler output, built while the test runs: a program of two units at -O2 with
// -ffunction-sections, from clang 14 (PowerPC, linked by ld.lld) and from GCC 12 (PowerPC), with DWARF 2,
// 3 and 4, loaded in mode 2 and compared with llvm-dwarfdump: line rows, functions, global addresses,
// and the location lists (clang's start with base address selection entries; both compilers give
// computed values, DW_OP_stack_value). A missing compiler or peer tool fails the test.
#include "dwarf_test_support.h"
#include "walker_support.h"

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

using namespace walkertest;
using namespace objfiles;

namespace {

struct Build {
    const char* compiler; // "clang" or "gcc"
    int version;
};

void PrintTo(const Build& b, std::ostream* os) {
    *os << b.compiler << " DWARF " << b.version;
}

// The two units (tests/dwarf/fixtures/two_units_*.c): a global and a function that main inlines; a
// register parameter, constants folded into registers, an array of structures and a static counter.
std::string compile_command(const Build& b, const std::string& unit) {
    const std::string source =
        std::string(HALBROOK_SOURCE_DIR) + "/tests/dwarf/fixtures/two_units_" + unit + ".c";
    const std::string flags =
        " -ffreestanding -fno-asynchronous-unwind-tables -O2 -ffunction-sections -gdwarf-" +
        std::to_string(b.version) + " -c '" + source + "' -o " + unit + ".o";
    if (std::string(b.compiler) == "clang") return "clang-14 --target=powerpc-unknown-elf" + flags;
    return "powerpc-linux-gnu-gcc-12" + flags;
}

std::string basename_of(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct LineRow {
    std::uint32_t address;
    std::string file;
    std::uint32_t line;
    bool operator==(const LineRow&) const = default;
    bool operator<(const LineRow& o) const {
        return std::tie(address, line, file) < std::tie(o.address, o.line, o.file);
    }
};

std::ostream& operator<<(std::ostream& os, const LineRow& r) {
    return os << "{" << std::hex << r.address << std::dec << " " << r.file << " " << r.line << "}";
}

// The rows of `llvm-dwarfdump --debug-line` with a line number, end-of-sequence rows left out (the
// reader adds neither), each with its file's name.
std::vector<LineRow> dwarfdump_rows(const std::string& text) {
    static const std::regex table_re(R"(^debug_line\[)");
    static const std::regex file_re(R"(^file_names\[\s*(\d+)\]:)");
    static const std::regex name_re(R"re(^\s+name:\s+"([^"]*)")re");
    static const std::regex row_re(R"(^0x([0-9a-f]{16})\s+(\d+)\s+\d+\s+(\d+)\s+\d+\s+\d+\s*(.*)$)");
    std::vector<LineRow> rows;
    std::map<unsigned, std::string> files;
    unsigned file = 0;
    std::istringstream in(text);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, table_re)) {
            files.clear();
        } else if (std::regex_search(line, m, file_re)) {
            file = static_cast<unsigned>(std::stoul(m[1]));
        } else if (std::regex_search(line, m, name_re)) {
            files[file] = basename_of(m[1]);
        } else if (std::regex_search(line, m, row_re)) {
            const std::uint32_t number = static_cast<std::uint32_t>(std::stoul(m[2]));
            if (number == 0 || std::string(m[4]).find("end_sequence") != std::string::npos) continue;
            rows.push_back(LineRow{static_cast<std::uint32_t>(std::stoull(m[1], nullptr, 16)),
                                   files[static_cast<unsigned>(std::stoul(m[3]))], number});
        }
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<LineRow> our_rows() {
    std::vector<LineRow> rows;
    for (const dwarftest::Row& r : dwarftest::database_rows())
        rows.push_back(LineRow{r.address, basename_of(r.file), r.line});
    std::sort(rows.begin(), rows.end());
    return rows;
}

// One entry of a location list as llvm-dwarfdump shows it: [low, end) and its operations.
struct DumpRange {
    std::uint32_t low;
    std::uint32_t end;
    std::string operations;
};

std::vector<DumpRange> dump_ranges(const std::string& value) {
    static const std::regex range_re(R"(\[0x([0-9a-f]+), 0x([0-9a-f]+)\): (.*))");
    std::vector<DumpRange> out;
    std::istringstream in(value);
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_search(line, m, range_re))
            out.push_back(DumpRange{static_cast<std::uint32_t>(std::stoull(m[1], nullptr, 16)),
                                    static_cast<std::uint32_t>(std::stoull(m[2], nullptr, 16)), m[3]});
    return out;
}

// The kind a list entry's expression gives, where the operations alone decide it: a register (2) with
// its number, an expression kept for debug time (99: register-relative, or a value computed to
// DW_OP_stack_value from a constant), a constant alone (100: before DWARF 4 compilers give a variable's
// constant value that way, which DWARF 2 and 3 read as its address) with its value; 0 for the others,
// which are not compared.
std::uint32_t expected_kind(const std::string& operations, LocationListEntry& x) {
    static const std::regex reg_re(R"(^DW_OP_reg(\d+) )");
    static const std::regex constant_re(R"(^DW_OP_(lit(\d+)|const\w+ ([-+]?\w+))(, DW_OP_stack_value)?\)?$)");
    std::smatch m;
    if (std::regex_search(operations, m, reg_re)) {
        x.register_number = static_cast<std::uint32_t>(std::stoul(m[1]));
        return 2;
    }
    if (operations.rfind("DW_OP_breg", 0) == 0) return 99;
    if (std::regex_search(operations, m, constant_re)) {
        if (m[4].matched) return 99;
        x.value = static_cast<std::uint32_t>(m[2].matched ? std::stoul(m[2]) : std::stoll(m[3], nullptr, 0));
        return 100;
    }
    return 0;
}

class CompilerOutput : public WalkerTest, public ::testing::WithParamInterface<Build> {
protected:
    // Compiles both units in the test's folder and links them; the program's path.
    std::string build() {
        const Build& b = GetParam();
        for (const char* unit : {"a", "b"})
            tool("cd '" + dir + "' && " + compile_command(b, unit));
        tool("cd '" + dir + "' && ld.lld -e main -o prog.elf a.o b.o");
        return path("prog.elf");
    }
    std::string tool(const std::string& command) {
        int rc = 0;
        const std::string out = dwarftest::run_tool(command + " 2>&1", rc);
        EXPECT_EQ(rc, 0) << command << ": " << out;
        return out;
    }
    // A mode-2 load; the stores are lists again afterwards.
    bool load_both(const std::string& file) {
        const bool ok = load_current_object_debug_file(file, 255, LOAD_OBJECT_AND_DEBUG);
        line_tree_to_list();
        symbol_tree_to_list();
        address_tree_to_list();
        return ok;
    }
    // The symbols of a name: the list record and its same-name chain.
    static std::vector<const DebugSymbol*> named(const std::string& name) {
        std::vector<const DebugSymbol*> out;
        for (const DebugSymbol* s = symbol(name); s; s = s->same_name_next)
            out.push_back(s);
        return out;
    }
    static bool has_address_record(const DebugSymbol* s) {
        for (const DebugAddress* a : addresses())
            if (a->symbol == s) return true;
        return false;
    }
};

TEST_P(CompilerOutput, LoadsAndMatchesTheDump) {
    const std::string file = build();
    ASSERT_FALSE(HasFailure());
    const DumpTree dump = dwarfdump(file);
    ASSERT_FALSE(dump.entries.empty());
    ASSERT_TRUE(load_both(file)) << get_load_error_text();
    EXPECT_GT(get_object_byte_total(), 0u);

    // Line rows.
    const std::vector<LineRow> peer_rows = dwarfdump_rows(tool("llvm-dwarfdump --debug-line '" + file + "'"));
    ASSERT_GT(peer_rows.size(), 10u);
    EXPECT_EQ(our_rows(), peer_rows);

    const ElfReaderState& elf = elf_reader_state();
    std::set<std::uint32_t> global_addresses;
    std::vector<const DumpEntry*> enclosing;
    const DumpEntry* unit = nullptr;
    std::size_t functions = 0, lists = 0, computed = 0;
    for (const DumpEntry& e : dump.entries) {
        enclosing.resize(e.depth);
        enclosing.push_back(&e);
        if (e.depth == 0) unit = &e;
        const std::string name = e.has("DW_AT_name") ? e.quoted("DW_AT_name") : std::to_string(e.offset);
        const bool function = e.tag == "DW_TAG_subprogram" || e.tag == "DW_TAG_inlined_subroutine";
        if (function && e.has("DW_AT_low_pc") && !e.has("DW_AT_inline")) {
            // Functions: the symbol at its low address, with its address record.
            const std::uint32_t low = static_cast<std::uint32_t>(e.number("DW_AT_low_pc"));
            const DebugSymbol* s = symbol(name);
            ASSERT_NE(s, nullptr) << name;
            EXPECT_EQ(s->attribute, 4) << name;
            EXPECT_EQ(s->address, low) << name;
            EXPECT_TRUE(has_address_record(s)) << name;
            ++functions;
            continue;
        }
        if ((e.tag != "DW_TAG_variable" && e.tag != "DW_TAG_formal_parameter") || !e.has("DW_AT_location"))
            continue;
        const std::string& location = e.attrs.at("DW_AT_location");
        if (location.rfind("DW_OP_addr ", 0) == 0) {
            const std::uint32_t address =
                static_cast<std::uint32_t>(std::stoull(location.substr(11), nullptr, 16));
            global_addresses.insert(address);
            const DebugSymbol* s = symbol(name);
            ASSERT_NE(s, nullptr) << name;
            EXPECT_EQ(s->address, address) << name;
            EXPECT_TRUE(has_address_record(s)) << name;
            continue;
        }
        const std::vector<DumpRange> ranges = dump_ranges(location);
        if (ranges.empty()) continue; // a single expression: the walker tests cover those
        ++lists;
        // The scope: the range of the enclosing entry, else the unit's, else the loadable addresses.
        const DumpEntry* parent = enclosing[e.depth - 1];
        std::uint32_t scope_low = 0, scope_high = 0;
        for (const DumpEntry* p : {parent, unit}) {
            if (scope_low == 0 && scope_high == 0 && p->has("DW_AT_low_pc") && p->has("DW_AT_high_pc")) {
                scope_low = static_cast<std::uint32_t>(p->number("DW_AT_low_pc"));
                scope_high = static_cast<std::uint32_t>(p->number("DW_AT_high_pc")) - 1;
            }
        }
        if (scope_low == 0 && scope_high == 0) {
            scope_low = elf.lowest_load_address;
            scope_high = elf.highest_load_address;
        }
        // What the list gives inside the scope: entries clipped to it, by ascending low address.
        std::vector<LocationListEntry> expected;
        std::vector<std::uint32_t> registers;
        for (const DumpRange& r : ranges) {
            const std::uint32_t high = r.end - 1;
            if (high < scope_low || r.low > scope_high) continue;
            LocationListEntry x;
            x.low_address = std::max(r.low, scope_low);
            x.high_address = std::min(high, scope_high);
            x.kind = expected_kind(r.operations, x);
            expected.push_back(x);
        }
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return a.low_address < b.low_address; });
        if (expected.empty()) continue;
        // One of the symbols of that name holds exactly these results.
        const DebugSymbol* match = nullptr;
        for (const DebugSymbol* s : named(name)) {
            bool same = false;
            if (expected.size() == 1) {
                same = s->locations.empty() && s->scope_start == expected[0].low_address &&
                       s->scope_end == expected[0].high_address;
            } else if (s->attribute == 97 && s->locations.size() == expected.size()) {
                same = true;
                for (std::size_t i = 0; i < expected.size(); ++i)
                    same = same && s->locations[i].low_address == expected[i].low_address &&
                           s->locations[i].high_address == expected[i].high_address;
            }
            if (same) match = s;
        }
        ASSERT_NE(match, nullptr) << name << " at 0x" << std::hex << e.offset << ": " << location;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const std::uint32_t kind = expected[i].kind;
            if (kind == 0) continue;
            if (expected.size() == 1) {
                if (kind != 100) {
                    EXPECT_EQ(match->attribute, kind) << name;
                }
                if (kind == 2) {
                    EXPECT_EQ(match->address, expected[i].register_number) << name;
                }
                if (kind == 99) {
                    ++computed;
                    ASSERT_NE(match->more, nullptr) << name;
                    EXPECT_FALSE(has_address_record(match)) << name;
                }
                if (kind == 100) {
                    EXPECT_EQ(match->address, expected[i].value) << name;
                    EXPECT_TRUE(has_address_record(match)) << name;
                    global_addresses.insert(expected[i].value);
                }
            } else {
                // A value's record carries the symbol's attribute code as its kind.
                if (kind == 100) {
                    EXPECT_EQ(match->locations[i].value, expected[i].value) << name << " entry " << i;
                } else {
                    EXPECT_EQ(match->locations[i].kind, kind) << name << " entry " << i;
                }
                if (kind == 2) {
                    EXPECT_EQ(match->locations[i].register_number, expected[i].register_number) << name;
                }
                if (kind == 99) {
                    EXPECT_FALSE(match->locations[i].expression.empty()) << name;
                }
            }
        }
    }
    EXPECT_GE(functions, 3u);
    EXPECT_GE(lists, 3u);
    // Address records of variables only for addresses the program gives them (a variable in a register
    // has its register number there, as the walker makes it; functions are compared above).
    for (const DebugAddress* a : addresses()) {
        ASSERT_NE(a->symbol, nullptr);
        if (a->symbol->attribute == 4 || a->symbol->attribute == 2) continue;
        EXPECT_EQ(global_addresses.count(a->address), 1u)
            << a->symbol->name << " at 0x" << std::hex << a->address;
    }
    EXPECT_GE(global_addresses.size(), 2u);
    // A local that lives as a computed value for all its range (clang gives DW_OP_stack_value from DWARF
    // 4 on, GCC in every version).
    if (std::string(GetParam().compiler) == "gcc" || GetParam().version >= 4) {
        EXPECT_GE(computed, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, CompilerOutput,
                         ::testing::Values(Build{"clang", 2}, Build{"clang", 3}, Build{"clang", 4},
                                           Build{"gcc", 2}, Build{"gcc", 3}, Build{"gcc", 4}),
                         [](const ::testing::TestParamInfo<Build>& info) {
                             return std::string(info.param.compiler) + "_dwarf" +
                                    std::to_string(info.param.version);
                         });

} // namespace
