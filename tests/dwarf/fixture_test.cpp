// The line, location and frame readers over ELF files built from tests/dwarf/fixtures, compared
// with the peer tools (m68hc11-readelf, llvm-dwarfdump) where the reader follows DWARF.
#include "objfiles/load_dispatcher.h"
#include "objfiles/load_reader.h"
#include "objfiles/readers/dwarf/dwarf_frame.h"
#include "objfiles/readers/dwarf/dwarf_line.h"
#include "objfiles/readers/dwarf/dwarf_location.h"
#include "tests/dwarf/dwarf_test_support.h"

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>

namespace dwarftest {
namespace {

using namespace objfiles;

std::string basename_of(const std::string& path) {
    const std::size_t at = path.find_last_of("\\/");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// Reads at most the first 8 bytes of a stored attribute value, least significant first: {0x34,
// 0x12} gives 0x1234. An empty value gives 0, and bytes past the eighth are dropped.
std::uint64_t stored_number(const Bytes& v) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < v.size() && i < 8; ++i)
        n |= static_cast<std::uint64_t>(v[i]) << (8 * i);
    return n;
}

// Two lookups: first the unit's abbreviation table, then the entry's code within that table. The
// result is nullptr if either fails, otherwise a pointer into dwarf_tables(), which is only good
// while those tables are not changed.
const DebugAbbreviation* abbreviation_of(const DebugInformationUnit& u, const DebugInformationEntry& e) {
    std::size_t table = 0;
    std::size_t index = 0;
    if (!find_abbreviation_table(u, table) ||
        !find_abbreviation(dwarf_tables().abbreviation_tables[table], e.abbrev_code, index))
        return nullptr;
    return &dwarf_tables().abbreviation_tables[table].entries[index];
}

// A test first calls open(), then reads the units and sections the ELF reader left in place. The
// reader is registered on set-up and closed on tear-down.
class FixtureTest : public DwarfTest {
protected:
    void SetUp() override {
        DwarfTest::SetUp();
        // If the base set-up failed fatally, the reader is not registered.
        if (HasFatalFailure()) return;
        register_elf_reader();
    }
    void TearDown() override {
        // The ELF reader is closed before the base fixture's tear-down runs.
        DEBUG_DLL_CLOSE_ELF();
        DwarfTest::TearDown();
    }

    // Opens the file with the ELF reader's open entry (its tables stay), and fills each unit's
    // fields from its compile unit entry, as the entry walk does.
    void open(const std::string& file) {
        // An ASSERT inside this helper only returns from open(), so the calling test body still
        // runs after a failure here.
        ASSERT_TRUE(std::filesystem::exists(file)) << file << " was not built (see scripts/setup)";
        // The file is loaded as the current object first. The ELF open entry then works on that
        // load.
        load_current_object_debug_file(file, 255, LOAD_OBJECT_ONLY);
        DEBUG_DLL_OPEN_ELF();
        ASSERT_EQ(get_load_error_code(), 0) << get_load_error_text();
        // Entry 0 of each unit is taken as its compile unit entry. Its values are indexed in step
        // with the abbreviation's attribute list.
        for (DebugInformationUnit& u : dwarf_tables().compilation_units) {
            ASSERT_FALSE(u.entries.empty());
            const DebugAbbreviation* a = abbreviation_of(u, u.entries[0]);
            ASSERT_NE(a, nullptr);
            const auto& values = u.entries[0].values;
            for (std::size_t i = 0; i < a->attribute_names.size(); ++i) {
                const Bytes& v = values[i];
                switch (a->attribute_names[i]) {
                // These are the DWARF attribute codes for name (0x03), comp_dir (0x1b), stmt_list
                // (0x10), low_pc (0x11) and high_pc (0x12).
                case 0x03:
                    u.unit_name.assign(v.begin(), v.end());
                    break;
                case 0x1b:
                    u.comp_dir.assign(v.begin(), v.end());
                    break;
                case 0x10:
                    u.stmt_list = static_cast<std::int64_t>(stored_number(v));
                    break;
                case 0x11:
                    u.low_pc = static_cast<std::uint32_t>(stored_number(v));
                    break;
                case 0x12:
                    u.high_pc = static_cast<std::uint32_t>(stored_number(v));
                    // A constant-class high_pc is a length from low_pc, and the sum uses low_pc as
                    // already stored for this entry. For example, low 0x4000 with constant 0x20
                    // gives 0x4020.
                    if (DwarfFormClass(a->attribute_forms[i]) == DW_CLASS_CONSTANT) u.high_pc += u.low_pc;
                    // This makes the end inclusive: 0x4020 becomes 0x401F. The location test below
                    // subtracts 1 from the peer's end to match.
                    --u.high_pc;
                    break;
                default:
                    break;
                }
            }
        }
    }

    // Copies the first section with this name straight out of the reader's file buffer, using the
    // header's offset and size. If no section has the name, the result is empty.
    Bytes section_bytes(const std::string& name) {
        const ElfReaderState& st = elf_reader_state();
        for (std::size_t i = 0; i < st.section_names.size(); ++i) {
            if (st.section_names[i] != name) continue;
            const SectionHeader& s = st.section_headers[i];
            return Bytes(st.buffer.data.get() + s.sh_offset, st.buffer.data.get() + s.sh_offset + s.sh_size);
        }
        return {};
    }

    // Stderr is merged into the output. A nonzero exit is a non-fatal failure, and the output is
    // still returned for parsing.
    std::string tool(const std::string& command) {
        int rc = 0;
        const std::string out = run_tool(command + " 2>&1", rc);
        EXPECT_EQ(rc, 0) << command << ": " << out;
        return out;
    }
};

// Line rows ------------------------------------------------------------------------------------------

struct PeerRow {
    std::uint32_t address;
    std::string file;
    std::uint32_t line;
    bool operator==(const PeerRow&) const = default;
    bool operator<(const PeerRow& o) const {
        return std::tie(address, line, file) < std::tie(o.address, o.line, o.file);
    }
};

// Only the address is printed in hex.
std::ostream& operator<<(std::ostream& os, const PeerRow& r) {
    return os << "{" << std::hex << r.address << std::dec << " " << r.file << " " << r.line << "}";
}

// Rows of `m68hc11-readelf --debug-dump=decodedline`; end-of-sequence rows ("-") are left out.
std::vector<PeerRow> readelf_rows(const std::string& text) {
    std::vector<PeerRow> rows;
    // The three groups are file name, decimal line and hex address. A line like "hc12_lines.c  3
    // 0x4000" gives {0x4000, "hc12_lines.c", 3}. End-of-sequence rows have "-" where the line
    // number goes, so they fail the match, and so do header lines.
    static const std::regex row(R"(^(\S+)\s+(\d+)\s+0x([0-9a-f]+)\b)");
    std::istringstream in(text);
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_search(line, m, row))
            rows.push_back(PeerRow{static_cast<std::uint32_t>(std::stoul(m[3], nullptr, 16)), m[1],
                                   static_cast<std::uint32_t>(std::stoul(m[2]))});
    return rows;
}

// The database rows, with base names, sorted in the same order as the peer's rows.
std::vector<PeerRow> our_rows() {
    std::vector<PeerRow> rows;
    for (const Row& r : database_rows())
        rows.push_back(PeerRow{r.address, basename_of(r.file), r.line});
    std::sort(rows.begin(), rows.end());
    return rows;
}

class LineFixtures : public FixtureTest, public ::testing::WithParamInterface<const char*> {};

// Assembler-made line programs (DWARF 2 to 4) give readelf's rows, less the end-of-sequence rows
// (which this reader does not add).
TEST_P(LineFixtures, RowsMatchReadelf) {
    const std::string file = built_fixture(GetParam());
    open(file);
    ANALYZE_DEBUG_LINE(elf_file_view());
    ASSERT_EQ(get_load_error_code(), 0) << get_load_error_text();
    // The path is single-quoted for the shell.
    std::vector<PeerRow> peer = readelf_rows(tool("m68hc11-readelf --debug-dump=decodedline '" + file + "'"));
    std::vector<PeerRow> kept;
    for (const PeerRow& r : peer)
        if (r.line != 0) kept.push_back(r);
    std::sort(kept.begin(), kept.end());
    // Guards against the case where both lists are empty and compare equal.
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(our_rows(), kept);
}

INSTANTIATE_TEST_SUITE_P(Files, LineFixtures,
                         ::testing::Values("lines2.elf", "lines3.elf", "lines4.elf", "hc12_lines.elf"));

// The hand-written HC12 unit: 2-byte set_address operands, directories, define_file; a row of line 0
// (which readelf lists) is not added.
TEST_F(FixtureTest, Hc12UnitFromThePart) {
    const std::string file = built_fixture("hc12_lines.elf");
    open(file);
    // The address size comes from the file's own compile unit; add_unit's default of 2 does not
    // apply here.
    ASSERT_EQ(dwarf_tables().compilation_units.at(0).address_size, 2);
    ANALYZE_DEBUG_LINE(elf_file_view());
    ASSERT_EQ(get_load_error_code(), 0);
    // database_files lists names by file number, from 1, so this order is file-number order.
    EXPECT_EQ(database_files(), (std::vector<std::string>{"\\work\\hc12\\hc12_lines.c", "inc\\io.h",
                                                          "..\\lib\\util.h", "..\\lib\\gen.c"}));
    const std::vector<PeerRow> peer =
        readelf_rows(tool("m68hc11-readelf --debug-dump=decodedline '" + file + "'"));
    // This shows the peer does list a line-0 row at 0x4007, so the absence check below is not
    // empty.
    EXPECT_NE(std::find(peer.begin(), peer.end(), PeerRow{0x4007, "gen.c", 0}), peer.end());
    const std::vector<Row> rows = database_rows();
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const Row& r) { return r.address == 0x4007; }), 0);
    // Database rows are in address order, so these are the lowest and highest rows.
    EXPECT_EQ(rows.front(), (Row{0x4000, "\\work\\hc12\\hc12_lines.c", 3}));
    EXPECT_EQ(rows.back(), (Row{0x400A, "..\\lib\\util.h", 42}));
}

// Location lists and frames ----------------------------------------------------------------------

struct PeerLocation {
    std::uint32_t low;
    std::uint32_t high;
    // Holds one of the LOCATION_KIND_* values.
    std::uint32_t kind;
    std::uint32_t value; // register number for kind 2
    bool operator==(const PeerLocation&) const = default;
};

std::ostream& operator<<(std::ostream& os, const PeerLocation& l) {
    return os << "{" << std::hex << l.low << "-" << l.high << std::dec << " kind " << l.kind << " " << l.value
              << "}";
}

// `llvm-dwarfdump --debug-loc`: list offset -> entries (begin, end, operation text), as stored.
std::map<std::uint32_t, std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>>>
dwarfdump_lists(const std::string& text) {
    // Maps each list offset to its entries in printed order. Entries seen before any head line
    // fall under offset 0.
    std::map<std::uint32_t, std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>>> lists;
    static const std::regex head(R"(^0x([0-9a-f]+):)");
    static const std::regex entry(R"(^\s+\(0x([0-9a-f]+), 0x([0-9a-f]+)\): (.*)$)");
    std::istringstream in(text);
    std::string line;
    std::smatch m;
    std::uint32_t current = 0;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, head)) {
            current = static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16));
            // Creates the list at its head line, so a list with no entries is still present.
            lists[current];
        } else if (std::regex_search(line, m, entry)) {
            lists[current].emplace_back(static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16)),
                                        static_cast<std::uint32_t>(std::stoul(m[2], nullptr, 16)), m[3]);
        }
    }
    return lists;
}

// The result an operation text of the peer stands for.
PeerLocation expected_location(std::uint32_t low, std::uint32_t high, const std::string& op) {
    std::smatch m;
    static const std::regex reg(R"(^DW_OP_reg(\d+)\b)");
    // Both signed and unsigned constants match. The optional "+" and "-" are kept for stol.
    static const std::regex consts(R"(^DW_OP_const[su] \+?(-?\d+)$)");
    static const std::regex lit(R"(^DW_OP_lit(\d+)$)");
    // DW_OP_stack_value (DWARF 4): the expression computes a value, not an address; it is kept whole
    // for debug time.
    if (op.find("DW_OP_stack_value") != std::string::npos) return {low, high, LOCATION_KIND_EXPRESSION, 0};
    if (std::regex_search(op, m, reg))
        return {low, high, LOCATION_KIND_REGISTER, static_cast<std::uint32_t>(std::stoul(m[1]))};
    if (std::regex_search(op, m, consts))
        return {low, high, LOCATION_KIND_VALUE, static_cast<std::uint32_t>(std::stol(m[1]))};
    if (std::regex_search(op, m, lit))
        return {low, high, LOCATION_KIND_VALUE, static_cast<std::uint32_t>(std::stoul(m[1]))};
    // Any other operation text is expected as an expression kind with value 0.
    return {low, high, LOCATION_KIND_EXPRESSION, 0};
}

class LocationFixtures : public FixtureTest, public ::testing::WithParamInterface<const char*> {};

// Every list-form DW_AT_location: the results are the peer's entries, based at the unit's low
// address, high address inclusive, in address order.
TEST_P(LocationFixtures, ListsMatchDwarfdump) {
    const std::string file = built_fixture(GetParam());
    open(file);
    // The reader state's location image is set to the file's .debug_loc bytes before any list is
    // evaluated.
    elf_reader_state().debug_loc_image = section_bytes(".debug_loc");
    ASSERT_FALSE(elf_reader_state().debug_loc_image.empty());
    const auto lists = dwarfdump_lists(tool("llvm-dwarfdump --debug-loc '" + file + "'"));
    ASSERT_FALSE(lists.empty());
    const auto& units = dwarf_tables().compilation_units;
    std::size_t compared = 0;
    for (std::size_t u = 0; u < units.size(); ++u) {
        for (std::size_t e = 0; e < units[u].entries.size(); ++e) {
            const DebugAbbreviation* a = abbreviation_of(units[u], units[u].entries[e]);
            ASSERT_NE(a, nullptr);
            for (std::size_t i = 0; i < a->attribute_names.size(); ++i) {
                // 0x02 is DW_AT_location. Block and expression forms hold the expression inline
                // and are covered by the next test. The other forms hold an offset into
                // .debug_loc.
                if (a->attribute_names[i] != 0x02 ||
                    DwarfFormClass(a->attribute_forms[i]) == DW_CLASS_BLOCK ||
                    DwarfFormClass(a->attribute_forms[i]) == DW_CLASS_EXPRESSION)
                    continue;
                const std::uint32_t offset =
                    static_cast<std::uint32_t>(stored_number(units[u].entries[e].values[i]));
                // Every offset the reader finds must appear in the peer's output.
                ASSERT_TRUE(lists.count(offset)) << offset;
                std::vector<PeerLocation> want;
                for (const auto& [begin, end, op] : lists.at(offset))
                    want.push_back(expected_location(begin + units[u].low_pc, end - 1 + units[u].low_pc, op));
                // Only the low address orders the expected entries.
                std::sort(want.begin(), want.end(),
                          [](const auto& x, const auto& y) { return x.low < y.low; });
                evaluate_location_list(u, e, i, units[u].low_pc, units[u].high_pc);
                ASSERT_EQ(get_load_error_code(), 0);
                std::vector<PeerLocation> got;
                const auto& st = dwarf_location_state();
                // Results are numbered from 1 up to location_result_count.
                for (std::uint32_t k = 1; k <= st.location_result_count; ++k) {
                    const auto& r = st.location_results[k];
                    got.push_back({r.low_address, r.high_address, r.kind,
                                   r.kind == LOCATION_KIND_REGISTER ? r.register_number : r.value});
                }
                EXPECT_EQ(got, want) << "list at " << offset;
                ++compared;
            }
        }
    }
    // More than three lists must be compared, so a fixture that yields few or no lists fails.
    EXPECT_GT(compared, 3u);
}

// Block-form locations: DW_OP_addr gives the address (as the peer prints it), DW_OP_fbreg the frame
// base of the enclosing function (DW_OP_reg1) over the function's range.
TEST_P(LocationFixtures, ExpressionsMatchDwarfdump) {
    const std::string file = built_fixture(GetParam());
    open(file);
    const std::string info = tool("llvm-dwarfdump --debug-info '" + file + "'");
    std::map<std::uint32_t, std::string> location_text; // entry offset -> operation text
    {
        static const std::regex die(R"(^0x([0-9a-f]+):\s+DW_TAG_)");
        static const std::regex loc(R"(DW_AT_location\s+\((DW_OP_[^)]*)\))");
        std::istringstream in(info);
        std::string line;
        std::smatch m;
        std::uint32_t current = 0;
        while (std::getline(in, line)) {
            // A DIE head line sets the current entry offset. Each later DW_AT_location line is
            // filed under that offset.
            if (std::regex_search(line, m, die))
                current = static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16));
            if (std::regex_search(line, m, loc)) location_text[current] = m[1];
        }
    }
    ASSERT_FALSE(location_text.empty());
    const auto& units = dwarf_tables().compilation_units;
    std::size_t table = 0;
    // Only the first unit is checked.
    ASSERT_TRUE(find_abbreviation_table(units[0], table));
    std::size_t addresses = 0;
    std::size_t frame_bases = 0;
    for (std::size_t e = 0; e < units[0].entries.size(); ++e) {
        const auto it = location_text.find(units[0].entries[e].entry_offset);
        if (it == location_text.end()) continue;
        const DebugAbbreviation* a = abbreviation_of(units[0], units[0].entries[e]);
        // The result equals the attribute count when 0x02 is missing, which the assert below
        // catches.
        const std::size_t attr = std::find(a->attribute_names.begin(), a->attribute_names.end(), 0x02) -
                                 a->attribute_names.begin();
        ASSERT_LT(attr, a->attribute_names.size());
        auto& st = dwarf_location_state();
        // The frame base ranges are reset and collected for this entry before its expression is
        // evaluated. The stack is also cleared, so nothing from the previous entry remains.
        st.frame_base_range_count = 0;
        collect_frame_base_ranges(table, 0, e);
        st.expression_stack.clear();
        evaluate_location_expression(0, e, attr, units[0].low_pc, units[0].high_pc);
        ASSERT_GE(st.location_result_count, 1u);
        const auto& r = st.location_results[1];
        std::smatch m;
        // DW_OP_addr is expected to give its operand as a plain value.
        if (std::regex_search(it->second, m, std::regex(R"(^DW_OP_addr 0x([0-9a-f]+)$)"))) {
            EXPECT_EQ(r.kind, LOCATION_KIND_VALUE);
            EXPECT_EQ(r.value, std::stoul(m[1], nullptr, 16));
            ++addresses;
        } else if (it->second.rfind("DW_OP_fbreg", 0) == 0) {
            ASSERT_EQ(st.location_result_count, 1u);
            EXPECT_EQ(r.kind, LOCATION_KIND_FRAME_BASE);
            // 0x51 is the single-byte DW_OP_reg1 that the comment above names.
            EXPECT_EQ(r.frame_base_expression, Bytes{0x51});
            // The raw expression bytes are kept exactly as the attribute stored them.
            EXPECT_EQ(r.expression, units[0].entries[e].values[attr]);
            // The result starts at the first collected frame base range.
            EXPECT_EQ(r.low_address, st.frame_base_ranges[0].low_address);
            ++frame_bases;
        }
    }
    // Each location fixture has exactly two DW_OP_addr locations in unit 0.
    EXPECT_EQ(addresses, 2u);
    EXPECT_GE(frame_bases, 1u);
}

// Every FDE of .debug_frame: its range and the CFA rule of its last row, as the peer shows them.
TEST_P(LocationFixtures, FramesMatchDwarfdump) {
    const std::string file = built_fixture(GetParam());
    open(file);
    const std::string text = tool("llvm-dwarfdump --debug-frame '" + file + "'");
    struct PeerFde {
        std::uint64_t begin, end, location;
        std::uint32_t reg;
        std::int64_t offset;
        bool operator==(const PeerFde&) const = default;
    };
    std::vector<PeerFde> want;
    {
        static const std::regex fde(R"(FDE cie=[0-9a-f]+ pc=([0-9a-f]+)\.\.\.([0-9a-f]+))");
        // Matches a row's address, its CFA register and an optional signed offset, as in
        // "CFA=R3+2".
        static const std::regex row(R"(^\s+0x([0-9a-f]+): CFA=R(\d+)([+-]\d+)?)");
        // The text is cut before the .eh_frame part, so only .debug_frame FDEs are read. If that
        // heading is absent, find gives npos and the whole text is kept.
        std::istringstream in(text.substr(0, text.find(".eh_frame contents")));
        std::string line;
        std::smatch m;
        while (std::getline(in, line)) {
            if (std::regex_search(line, m, fde)) {
                const std::uint64_t b = std::stoull(m[1], nullptr, 16);
                // The location starts at the FDE's begin address and stays there if no row
                // follows.
                want.push_back({b, std::stoull(m[2], nullptr, 16), b, 0, 0});
            } else if (!want.empty() && std::regex_search(line, m, row)) {
                want.back().location = std::stoull(m[1], nullptr, 16);
                want.back().reg = static_cast<std::uint32_t>(std::stoul(m[2]));
                want.back().offset = m[3].matched ? std::stoll(m[3]) : 0;
            }
        }
    }
    ASSERT_GE(want.size(), 3u);
    TElf_Dwarf_Runtime_Infomation_Class object;
    const ElfReaderState& st = elf_reader_state();
    ASSERT_NE(st.debug_frame_section, 0u);
    const SectionHeader& s = st.section_headers[st.debug_frame_section];
    // The end offset is summed in 64 bits.
    parse_debug_frame(object, elf_file_view(), s.sh_offset,
                      static_cast<std::uint64_t>(s.sh_offset) + s.sh_size);
    std::vector<PeerFde> got;
    for (const auto& f : object.fde_records)
        got.push_back({f.initial_location, f.initial_location + f.address_range, f.frame_result.location,
                       f.frame_result.cfa_register, f.frame_result.cfa_offset});
    // The counts are compared first. Then pairs are checked only up to the shorter list, so a
    // missing FDE does not index past the end.
    EXPECT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) {
        EXPECT_EQ(got[i].begin, want[i].begin) << i;
        EXPECT_EQ(got[i].end, want[i].end) << i;
        EXPECT_EQ(got[i].location, want[i].location) << i;
        EXPECT_EQ(got[i].reg, want[i].reg) << i;
        EXPECT_EQ(got[i].offset, want[i].offset) << i;
    }
    // The fixtures have one CIE, and its CFA rule is expected to be 1.
    ASSERT_EQ(object.cie_count, 1u);
    EXPECT_EQ(object.cie_records[0].frame_result.cfa_rule, 1);
}

// The same three files feed the list, expression and frame tests.
INSTANTIATE_TEST_SUITE_P(Files, LocationFixtures,
                         ::testing::Values("locations2.elf", "locations3.elf", "locations4.elf"));

} // namespace
} // namespace dwarftest
