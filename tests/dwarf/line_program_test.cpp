// The line-number program from section bytes: header, file table, state machine, and the checks
// that end a broken unit.
#include "objfiles/load_trace.h"
#include "objfiles/readers/dwarf/dwarf_line.h"
#include "tests/dwarf/line_builder.h"

#include <algorithm>

namespace dwarftest {
namespace {

using objfiles::analyze_line_section;
using objfiles::ByteView;

// code is compared with get_load_error_code after analyze_line_section has run.
struct LineCase {
    const char* name;
    LineHeader header;
    Bytes program;
    std::vector<Row> rows;
    std::uint8_t code; // load error code afterwards
};

// Captureless lambdas convert to this function pointer. That lets a case start from the defaults
// and change one field inside the static table.
LineHeader with(void (*change)(LineHeader&)) {
    LineHeader h;
    change(h);
    return h;
}

const std::vector<LineCase>& line_cases() {
    using namespace op;
    static const std::vector<LineCase> cases = {
        {"copy and special opcodes",
         LineHeader{},
         cat({set_address(0x4000), copy(), {0x4B}, advance_pc(3), advance_line(10), copy()}),
         {{0x4000, "main.c", 1}, {0x4004, "main.c", 2}, {0x4007, "main.c", 12}},
         0},
        // The address advance of special opcodes and const_add_pc scales by the instruction length.
        {"minimum instruction length",
         with([](LineHeader& h) { h.min_inst = 2; }),
         cat({set_address(0x100), {0x4B}, {8}, copy()}),
         {{0x108, "main.c", 2}, {0x108 + 2 * 17, "main.c", 2}},
         0},
        {"fixed advance",
         LineHeader{},
         cat({set_address(0x10), {9, 0x01, 0x00}, copy()}),
         {{0x110, "main.c", 1}},
         0},
        // Opcode base 10: opcodes from 10 up are special, 10 advancing the line by line_base.
        {"opcode base 10",
         with([](LineHeader& h) { h.opcode_base = 10; }),
         cat({set_address(0x200), advance_line(10), {10}}),
         {{0x200, "main.c", 6}},
         0},
        // Opcode base 13: 10 to 12 consume their operand counts and change nothing.
        {"opcodes 10 to 12",
         LineHeader{},
         cat({set_address(0x300), {10, 11, 12, 0x85, 0x01}, copy()}),
         {{0x300, "main.c", 1}},
         0},
        {"line 0 adds no row",
         LineHeader{},
         cat({set_address(0x400), advance_line(-1), copy(), advance_line(2), copy()}),
         {{0x400, "main.c", 2}},
         0},
        {"end sequence resets",
         LineHeader{},
         cat({set_address(0x500), copy(), end_sequence(), {0x4B}}),
         {{0x4, "main.c", 2}, {0x500, "main.c", 1}},
         0},
        {"unknown extended opcode skips its length",
         LineHeader{},
         cat({set_address(0x600), {0, 5, 0x80, 1, 1, 1, 1}, copy()}),
         {{0x600, "main.c", 1}},
         0},
        // The operand length follows the opcode: 4 bytes in a unit with 2-byte addresses too.
        {"set_address of 4 bytes",
         LineHeader{},
         cat({set_address(0x12345, 4), copy()}),
         {{0x12345, "main.c", 1}},
         0},
        {"define_file and set_file",
         LineHeader{},
         cat({define_file("b.c", 0), set_file(2), set_address(0x700), copy()}),
         {{0x700, "b.c", 1}},
         0},
        {"version 4 header",
         with([](LineHeader& h) { h.version = 4; }),
         cat({set_address(0x800), copy()}),
         {{0x800, "main.c", 1}},
         0},
        // Broken units: the rows before the fault stay, the analysis ends with code 21.
        {"line range 0",
         with([](LineHeader& h) { h.line_range = 0; }),
         cat({set_address(0x900), {0x4B}}),
         {},
         21},
        {"opcode base 0",
         with([](LineHeader& h) { h.opcode_base = 0; }),
         cat({set_address(0x900), copy()}),
         {},
         21},
        {"file 0",
         LineHeader{},
         cat({set_address(0xA00), copy(), set_file(0), copy()}),
         {{0xA00, "main.c", 1}},
         21},
        {"file past the table", LineHeader{}, cat({set_address(0xA00), set_file(2), copy()}), {}, 21},
        {"directory past the table",
         with([](LineHeader& h) {
             // Directory 1 with an empty dirs list points past the table.
             h.files = {{"x.c", 1}};
         }),
         copy(),
         {},
         21},
        {"extended opcode of length 0",
         LineHeader{},
         cat({set_address(0xB00), copy(), {0, 0, 1}}),
         {{0xB00, "main.c", 1}},
         21},
        {"extended opcode past the unit", LineHeader{}, Bytes{0, 0x20, 0x80, 1}, {}, 21},
        {"set_address wider than 8 bytes", LineHeader{}, Bytes{0, 10, 2, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, 21},
        {"operand cut by the unit end",
         LineHeader{},
         cat({set_address(0xC00), copy(), {2, 0x80}}),
         {{0xC00, "main.c", 1}},
         21},
        {"define_file in a directory past the table",
         LineHeader{},
         cat({copy(), define_file("c.c", 3)}),
         {{0, "main.c", 1}},
         21},
        {"version 1", with([](LineHeader& h) { h.version = 1; }), copy(), {}, 21},
    };
    return cases;
}

class LineProgram : public DwarfTest, public ::testing::WithParamInterface<LineCase> {};

// add_unit's first argument is the unit's offset into .debug_line, or -1 for a unit without one,
// as UnitsInOrder uses it.
TEST_P(LineProgram, RowsAndCode) {
    const LineCase& c = GetParam();
    add_unit(0, "unit.c");
    const Bytes section = line_unit(c.header, c.program);
    // The load error code is global and lasts across tests, so it is reset before each analysis.
    objfiles::set_load_error_code(0);
    analyze_line_section(ByteView(section.data(), section.size()));
    EXPECT_EQ(objfiles::get_load_error_code(), c.code) << c.name;
    // Rows added before a fault are expected to remain in the database.
    EXPECT_EQ(database_rows(), c.rows) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, LineProgram, ::testing::ValuesIn(line_cases()),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

class LineUnits : public DwarfTest {};

// A unit without a statement list is passed over; a unit whose length runs past the section ends the
// analysis; a version 1 header in the second unit keeps the first unit's rows.
TEST_F(LineUnits, UnitsInOrder) {
    const Bytes first = line_unit(LineHeader{}, cat({op::set_address(0x10), op::copy()}));
    const Bytes second = line_unit(with([](LineHeader& h) { h.version = 1; }), op::copy());
    const Bytes section = cat({first, second});
    add_unit(-1, "none.c");
    add_unit(0, "a.c");
    add_unit(static_cast<std::int64_t>(first.size()), "b.c");
    analyze_line_section(ByteView(section.data(), section.size()));
    EXPECT_EQ(objfiles::get_load_error_code(), 21);
    EXPECT_EQ(database_rows(), (std::vector<Row>{{0x10, "main.c", 1}}));
    EXPECT_EQ(objfiles::line_program_headers().size(), 2u);
}

TEST_F(LineUnits, LengthPastTheSection) {
    Bytes section = line_unit(LineHeader{}, cat({op::set_address(0x10), op::copy()}));
    // Raising byte 3 of the 4-byte unit length makes the unit one byte longer than the section,
    // and none of its rows are kept.
    section[3] += 1;
    add_unit(0);
    analyze_line_section(ByteView(section.data(), section.size()));
    EXPECT_EQ(objfiles::get_load_error_code(), 21);
    EXPECT_TRUE(database_rows().empty());
}

TEST_F(LineUnits, StatementListPastTheSection) {
    const Bytes section = line_unit(LineHeader{}, op::copy());
    // A statement list offset equal to the section size points just past its end.
    add_unit(static_cast<std::int64_t>(section.size()));
    analyze_line_section(ByteView(section.data(), section.size()));
    EXPECT_EQ(objfiles::get_load_error_code(), 21);
}

TEST_F(LineUnits, EmptySectionIsNoError) {
    add_unit(0);
    // An empty view is no error and records no header.
    analyze_line_section(ByteView());
    EXPECT_EQ(objfiles::get_load_error_code(), 0);
    EXPECT_TRUE(objfiles::line_program_headers().empty());
}

// File names: the unit's own file gets the compilation directory, other names stand as they are,
// directories join with their number, every slash becomes a backslash, and names repeat once.
TEST_F(LineUnits, FileNames) {
    LineHeader h;
    // Directory numbers: inc is 1 and ../lib is 2, so x.h gets ..\lib and y.h gets inc.
    h.dirs = {"inc", "../lib"};
    h.files = {{"main.c", 0}, {"util.c", 0}, {"src/a.c", 0}, {"x.h", 2}, {"y.h", 1}};
    const Bytes unit1 = line_unit(h, {});
    LineHeader h2;
    h2.files = {{"util.c", 0}};
    const Bytes section = cat({unit1, line_unit(h2, {})});
    // main.c matches the unit's own name, so only it takes C:/work. other.c, in the second unit,
    // names none of that unit's files.
    add_unit(0, "main.c", "C:/work");
    add_unit(static_cast<std::int64_t>(unit1.size()), "other.c", "D:/x");
    analyze_line_section(ByteView(section.data(), section.size()));
    EXPECT_EQ(objfiles::get_load_error_code(), 0);
    EXPECT_EQ(database_files(), (std::vector<std::string>{"C:\\work\\main.c", "util.c", "src\\a.c",
                                                          "..\\lib\\x.h", "inc\\y.h"}));
    // The second unit's only file, util.c, is already second in the file list. Its internal number
    // is therefore 2 and no new entry is added.
    const auto& numbers = objfiles::line_program_headers()[1].srh_velkor_internal_file_number;
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{2}));
}

TEST_F(LineUnits, HeaderFields) {
    LineHeader h;
    h.version = 4;
    h.min_inst = 2;
    h.line_base = -3;
    h.line_range = 12;
    h.opcode_base = 10;
    const Bytes section = line_unit(h, {});
    add_unit(0);
    analyze_line_section(ByteView(section.data(), section.size()));
    ASSERT_EQ(objfiles::line_program_headers().size(), 1u);
    const auto& r = objfiles::line_program_headers()[0];
    EXPECT_EQ(r.srh_version, 4);
    EXPECT_EQ(r.srh_minimum_instruction_length, 2);
    EXPECT_EQ(r.srh_line_base, -3);
    EXPECT_EQ(r.srh_line_range, 12);
    EXPECT_EQ(r.srh_opcode_base, 10);
    // There is one count per standard opcode below opcode_base 10, so 9.
    EXPECT_EQ(r.srh_standard_opcode_lengths.size(), 9u);
    // The address size comes from the unit add_unit created with its default arguments.
    EXPECT_EQ(r.srh_address_size_from_debug_info, 4);
    // The unit length excludes its own 4-byte field.
    EXPECT_EQ(r.srh_unit_length, section.size() - 4);
}

// The trace names the header fields and each row added.
TEST_F(LineUnits, Trace) {
    // Tracing is global, so it is switched off again right after the analysis.
    objfiles::set_load_trace_enabled(true);
    const Bytes section =
        line_unit(LineHeader{}, cat({op::set_address(0x4000), op::copy(), {2, 0}, {13}}));
    add_unit(0);
    analyze_line_section(ByteView(section.data(), section.size()));
    objfiles::set_load_trace_enabled(false);
    const auto& lines = objfiles::load_trace_lines();
    const auto has = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("srh_line_base=-5"));
    // Addresses appear in the trace as $ followed by eight hex digits.
    EXPECT_TRUE(has("ADD: Address=$00004000 File=1 Line=1 Column=0 is_stmt=1"));
    EXPECT_TRUE(has("Standard Opcode : DW_LNS_advance_pc : sr_address = $00004000"));
}

} // namespace
} // namespace dwarftest
