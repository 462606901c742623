// IEEE-695 debug and external parts loaded in modes 1 and 2 from generated modules, record by
// record, and the failures of the debug part.
#include "debug_invariants.h"
#include "debug_support.h"

#include "objfiles/object_records.h"
#include "objfiles/readers/ieee695_reader.h"

#include <cstdlib>
#include <filesystem>

using namespace objfiles;

namespace {

// Passed unchanged as the last argument of every generator run, so each module generated here
// carries the same object data.
const char* kProgBytes = "C000:CF3F0086557A080072100020FB";

// One expected entry of the symbol list, compared field by field and in list order by
// expect_fixture_records.
struct SymbolRow {
    std::string name;
    std::uint8_t attribute;
    std::uint32_t type, scope_start, scope_end, address;
    int stack_space; // -1: no extra-info block
};

} // namespace

// Builds IEEE-695 modules with the external generator and loads them. expect_fixture_records holds
// the expectations that the mode 1 and mode 2 tests share.
class Ieee695DebugTest : public DebugDatabaseTest {
protected:
    // Runs the generator with the debug records `records` (a fixture file or a text written here).
    std::string generate(const std::string& name, const std::string& records_file) {
        const std::string out = path(name);
        // The paths are single-quoted for the shell and all generator output is discarded, so a
        // failed run shows only as the command text in the report.
        const std::string cmd = std::string(HALBROOK_BIN_DIR) + "/ieee695gen -x '" + records_file + "' -o '" +
                                out + "' " + kProgBytes + " >/dev/null 2>&1";
        // A failed run adds a non-fatal failure and still returns the path, so the load that
        // follows reports its own error as well.
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
        return out;
    }
    std::string generate_text(const std::string& name, const std::string& records) {
        return generate(name, write_text(name + ".txt", records));
    }
    // Each call overwrites the same t.695 and its record text, loads it debug-only and returns the
    // load error code, where 0 means success.
    std::uint8_t load_code(const std::string& records) {
        const std::string file = generate_text("t.695", records);
        load_current_object_debug_file(file, LOAD_DEBUG_ONLY);
        return get_load_error_code();
    }

    // File names and types are checked on the loaded stores first; lines, symbols and address
    // records are checked only after stores_to_lists.
    void expect_fixture_records() {
        ASSERT_EQ(get_debug_file_count(), 2u);
        EXPECT_EQ(*get_debug_file_name(1), "src\\main.c");
        EXPECT_EQ(*get_debug_file_name(2), "inc\\defs.h");
        const DebugType* t = get_type_list_head();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->name, "byte");
        EXPECT_EQ(t->number, 0x100u);
        EXPECT_EQ(t->code, 78u);
        // The bytes after the type code are kept raw, in the order they were read.
        EXPECT_EQ(t->more->raw, (std::vector<std::uint8_t>{3, 1, 2}));
        ASSERT_NE(t->next, nullptr);
        EXPECT_EQ(t->next->name, "word");
        EXPECT_EQ(t->next->code, 83u);
        EXPECT_EQ(t->next->more->raw, (std::vector<std::uint8_t>{4}));
        EXPECT_EQ(t->next->next, nullptr);

        // The stores become lists here, so the walks below start from list heads. The database is
        // checked again in that form, with false, where the tests passed true before the
        // conversion.
        stores_to_lists();
        EXPECT_EQ(debugcheck::check_database(current_debug_database(), false), "");
        expect_lines({{0xC000, 1, 12}, {0xC004, 1, 13}, {0xC010, 2, 3}, {0xC020, 1, 14}});

        // The rows are in the order the list holds them. A stack_space of -1 means no extra-info
        // block; any other value is expected as the first data byte, followed by a zero byte.
        const SymbolRow symbols[] = {
            {"counter", 3, 3, 0, 0xFFFFFFFF, 0x1000, -1}, {"counter_pub", 8, 3, 0, 0xFFFFFFFF, 0x1000, -1},
            {"inner", 6, 0, 0xC000, 0xC040, 0xC010, 0},   {"local", 1, 3, 0xC000, 0xC040, 4, 4},
            {"main", 4, 0x101, 0, 0xFFFFFFFF, 0xC000, 4},
        };
        const DebugSymbol* s = get_symbol_list_head();
        for (const SymbolRow& row : symbols) {
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->name, row.name);
            EXPECT_EQ(s->attribute, row.attribute) << row.name;
            EXPECT_EQ(s->flag, 1) << row.name;
            EXPECT_EQ(s->type, row.type) << row.name;
            EXPECT_EQ(s->scope_start, row.scope_start) << row.name;
            EXPECT_EQ(s->scope_end, row.scope_end) << row.name;
            EXPECT_EQ(s->address, row.address) << row.name;
            if (row.stack_space < 0) {
                EXPECT_EQ(s->extra_info, nullptr) << row.name;
            } else {
                ASSERT_NE(s->extra_info, nullptr) << row.name;
                EXPECT_EQ(s->extra_info->kind, 1);
                EXPECT_EQ(s->extra_info->data,
                          (std::vector<std::uint8_t>{static_cast<std::uint8_t>(row.stack_space), 0}));
            }
            // Every name here is distinct, so no entry may carry a same-name chain.
            EXPECT_EQ(s->same_name_next, nullptr);
            s = s->next;
        }
        // The list must end right after the last row, so an extra symbol fails here.
        EXPECT_EQ(s, nullptr);
        // Address records: static and global variables and the two functions; none for "local". The
        // external part comes second and from a higher cursor: its 0x1000 goes after the other.
        std::vector<std::pair<std::uint32_t, std::string>> addresses;
        for (const DebugAddress* a = get_address_list_head(); a; a = a->next)
            addresses.emplace_back(a->address, a->symbol->name);
        EXPECT_EQ(addresses,
                  (std::vector<std::pair<std::uint32_t, std::string>>{
                      {0x1000, "counter"}, {0x1000, "counter_pub"}, {0xC000, "main"}, {0xC010, "inner"}}));
    }
};

// Mode 1 loads no object records. The tree form is checked here, before expect_fixture_records
// turns it into lists.
TEST_F(Ieee695DebugTest, ModeOneLoadsTheDebugAndExternalParts) {
    const std::string file = generate("prog.695", debug_fixture_path("prog695.dbg"));
    ASSERT_TRUE(load_current_object_debug_file(file, LOAD_DEBUG_ONLY));
    EXPECT_EQ(first_object_record(), nullptr);
    EXPECT_EQ(debugcheck::check_database(current_debug_database(), true), "");
    expect_fixture_records();
}

// Mode 2 also reads the module's data part, and its byte count comes from the same program bytes
// in every run.
TEST_F(Ieee695DebugTest, ModeTwoLoadsObjectDataToo) {
    const std::string file = generate("prog.695", debug_fixture_path("prog695.dbg"));
    ASSERT_TRUE(load_current_object_debug_file(file, LOAD_OBJECT_AND_DEBUG));
    EXPECT_EQ(get_object_byte_count(), 13u);
    expect_fixture_records();
}

TEST_F(Ieee695DebugTest, DebugPartFailures) {
    struct Case {
        const char* what;
        std::string records;
        std::uint8_t code;
    };
    std::string deep;
    // Each line opens one nested function block and never closes it.
    for (int i = 0; i < 257; ++i)
        deep += "BB 4 0 f 0 0 0\n";
    // The two depth cases differ by one level: dropping deep's first line turns 257 open blocks
    // into 256, which gives the block error instead of the space error. The first case holds a
    // single raw byte and still loads without error.
    const Case cases[] = {
        {"no block", "RAW E1\n", 0},
        {"type without name", "BB 1 0 t\nTY 1 78\nBE\n", IEEE_ERR_DEBUG_BLOCK},
        {"unknown block type", "BB 7 0 x\nBE\n", IEEE_ERR_DEBUG_BLOCK},
        {"line with four values", "BB 5 0 a.c 0 0\nATN 0 0 7 1 2 3 4\nASN 0 5\nBE\n", IEEE_ERR_DEBUG_BLOCK},
        {"line without its attribute", "BB 5 0 a.c 0 0\nASN 0 5\nBE\n", IEEE_ERR_DEBUG_BLOCK},
        {"257 levels", "BB 3 0 m\n" + deep, IEEE_ERR_DEBUG_SPACE},
        {"256 levels", "BB 3 0 m\n" + deep.substr(deep.find('\n') + 1), IEEE_ERR_DEBUG_BLOCK},
        {"stray byte in a module", "BB 3 0 m\nRAW 01\nBE\n", IEEE_ERR_DEBUG_BLOCK},
        {"assembler module by depth", "BB 10 0 asm\nBB 4 0 f 0 0 0\nBE 1\nBE\nBB 5 0 b.c 0 0\nBE\n", 0},
    };
    // The cases run in order on the same fixture, so the database checked after the loop is the
    // one left by the assembler case.
    for (const Case& c : cases) {
        EXPECT_EQ(load_code(c.records), c.code) << c.what;
    }
    // The assembler module was passed over and the file after it read.
    EXPECT_EQ(get_debug_file_count(), 1u);
    EXPECT_EQ(*get_debug_file_name(1), "b.c");
}

// More than 4096 bytes after a type code: the first 4000 stay, the tail holds the bytes read last.
TEST_F(Ieee695DebugTest, LongTypeRecordKeepsItsHeadAndLastBytes) {
    std::string numbers;
    // The numbers 0 to 99 repeat, 4100 in all, so input number i has the value i % 100.
    for (int i = 0; i < 4100; ++i)
        numbers += " " + std::to_string(i % 100);
    ASSERT_EQ(load_code("BB 1 0 t\nNN 1 big\nTY 1 83" + numbers + "\nBE\n"), 0);
    const DebugType* t = get_type_list_head();
    ASSERT_NE(t, nullptr);
    // 4000 head bytes plus the last four numbers read, 4096 to 4099. So raw[4000] holds 4096 % 100
    // = 96 and raw[4003] holds 99, while numbers 4000 to 4095 are dropped.
    ASSERT_EQ(t->more->raw.size(), 4000u + 4u);
    EXPECT_EQ(t->more->raw[3999], 3999 % 100);
    EXPECT_EQ(t->more->raw[4000], 4096 % 100);
    EXPECT_EQ(t->more->raw[4003], 4099 % 100);
}

// b has no ATI record and is left out. Of a and c, only a gets an address record (0x40), although
// c has an address as well.
TEST_F(Ieee695DebugTest, ExternalPartStoresOnlyCompleteSymbols) {
    ASSERT_EQ(
        load_code("part external\nNI 1 a\nATI 1 5 19\nASI 1 0x40\nNI 2 b\nASI 2 0x50\nNI 3 c\nATI 3 5 3\n"
                  "ASI 3 0x60\n"),
        0);
    stores_to_lists();
    EXPECT_EQ(symbol_names(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(address_addresses(), (std::vector<std::uint32_t>{0x40}));
}

// Cut anywhere: the load ends with the reader's error, never with an exception.
TEST_F(Ieee695DebugTest, TruncatedFilesEndWithTheReadersError) {
    // Every prefix from one byte up to the data part's start must fail to load and leave a nonzero
    // error code.
    const std::string file = generate("prog.695", debug_fixture_path("prog695.dbg"));
    const std::string all = read_text(file);
    // Up to the data part (its section begin and load pointer): a cut in the data part is the object
    // side's matter.
    const std::size_t data_part = all.find("\xE5\x01\xE2\xD0");
    ASSERT_NE(data_part, std::string::npos);
    // length reaches data_part itself, so the last cut keeps every byte before the marker.
    for (std::size_t length = 1; length <= data_part; ++length) {
        const std::string cut = write_text("cut.695", all.substr(0, length));
        EXPECT_FALSE(load_current_object_debug_file(cut, LOAD_OBJECT_AND_DEBUG)) << length;
        EXPECT_NE(get_load_error_code(), 0) << length;
    }
}
