// MAP debug records loaded in modes 1 and 2 from the fixture, record by record, and the MAP
// failures: a wrong header marker, a file cut anywhere, an S-record file without a MAP file.
#include "debug_invariants.h"
#include "debug_support.h"

#include "objfiles/object_records.h"
#include "objfiles/readers/srec_reader.h"

#include <filesystem>

using namespace objfiles;

namespace {

// Name and address of one symbol, collected from list heads and their same-name chains alike.
struct SymbolRow {
    std::string name;
    std::uint32_t address;
};

} // namespace

class MapDebugTest : public DebugDatabaseTest {
protected:
    // The fixture is a text description that bytes_from_text turns into the binary MAP file; each
    // test writes it under the name it needs.
    std::vector<std::uint8_t> map_bytes() const {
        return bytes_from_text(read_text(debug_fixture_path("prog.map.txt")));
    }

    void expect_fixture_records() {
        ASSERT_EQ(get_debug_file_count(), 2u);
        EXPECT_EQ(*get_debug_file_name(1), "src\\main.c");
        EXPECT_EQ(*get_debug_file_name(2), "util.s");
        stores_to_lists();
        EXPECT_EQ(debugcheck::check_database(current_debug_database(), false), "");
        expect_lines({{0xC000, 1, 5}, {0xC003, 1, 7}, {0xC005, 2, 3}, {0xC008, 1, 9}, {0xC00B, 1, 10}});
        // The two counter entries share a name. The second is reached through same_name_next, so
        // the walk visits each chain member right after its list head.
        const std::vector<SymbolRow> expected_symbols = {
            {"_start", 0xC000}, {"counter", 0x1000}, {"counter", 0x1000}, {"loop", 0xC008}, {"main", 0xC003}};
        std::vector<SymbolRow> symbols;
        for (const DebugSymbol* s = get_symbol_list_head(); s; s = s->next) {
            for (const DebugSymbol* t = s; t; t = t->same_name_next) {
                symbols.push_back({t->name, t->address});
                // MAP records carry only a name and an address, so every other field must hold the
                // fixed values checked here.
                EXPECT_EQ(t->attribute, 0);
                EXPECT_EQ(t->flag, 1);
                EXPECT_EQ(t->type, 0u);
                EXPECT_EQ(t->scope_start, 0u);
                EXPECT_EQ(t->scope_end, 0xFFFFFFFFu);
                EXPECT_EQ(t->more, nullptr);
                EXPECT_EQ(t->extra_info, nullptr);
            }
        }
        ASSERT_EQ(symbols.size(), expected_symbols.size());
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            EXPECT_EQ(symbols[i].name, expected_symbols[i].name) << i;
            EXPECT_EQ(symbols[i].address, expected_symbols[i].address) << i;
        }
        // One address record per symbol, both counters included, sorted by address; each record's
        // address must equal its symbol's.
        EXPECT_EQ(address_addresses(), (std::vector<std::uint32_t>{0x1000, 0x1000, 0xC000, 0xC003, 0xC008}));
        for (const DebugAddress* a = get_address_list_head(); a; a = a->next) {
            ASSERT_NE(a->symbol, nullptr);
            EXPECT_EQ(a->symbol->address, a->address);
        }
        EXPECT_EQ(get_address_list_head()->symbol->name, "counter");
        // The two records at 0x1000 point at the two distinct counter symbols, not at one symbol
        // twice.
        EXPECT_NE(get_address_list_head()->symbol, get_address_list_head()->next->symbol);
    }
};

TEST_F(MapDebugTest, ModeOneLoadsTheMapRecordsAndNoObjectData) {
    const std::string map = write_bytes("prog.map", map_bytes());
    ASSERT_TRUE(load_current_object_debug_file(map, LOAD_DEBUG_ONLY));
    EXPECT_EQ(first_object_record(), nullptr);
    EXPECT_EQ(debugcheck::check_database(current_debug_database(), true), "");
    expect_fixture_records();
}

// The assembler-built S-record file is copied beside prog.map under the same base name, and the
// debug records then come from that MAP file.
TEST_F(MapDebugTest, ModeTwoLoadsTheSRecordDataAndTheMapRecords) {
    const std::string s19 = debug_built_fixture_path("prog.s19");
    if (!std::filesystem::exists(s19)) GTEST_SKIP() << "the HCS12 assembler is not installed";
    std::filesystem::copy_file(s19, path("prog.s19"));
    write_bytes("prog.map", map_bytes());
    ASSERT_TRUE(load_current_object_debug_file(path("prog.s19"), LOAD_OBJECT_AND_DEBUG));
    EXPECT_EQ(get_object_byte_count(), 1u + 13u + 2u); // counter, code, reset vector
    expect_fixture_records();
    // Mode 0 leaves the database empty.
    ASSERT_TRUE(load_current_object_debug_file(path("prog.s19"), LOAD_OBJECT_ONLY));
    EXPECT_EQ(get_debug_file_count(), 0u);
    EXPECT_EQ(get_symbol_tree_root(), nullptr);
}

// With no prog.map beside it, the S-record load still succeeds and adds no debug data.
TEST_F(MapDebugTest, SRecordWithoutMapAddsNothing) {
    const std::string s19 = debug_built_fixture_path("prog.s19");
    if (!std::filesystem::exists(s19)) GTEST_SKIP() << "the HCS12 assembler is not installed";
    std::filesystem::copy_file(s19, path("prog.s19"));
    ASSERT_TRUE(load_current_object_debug_file(path("prog.s19"), LOAD_DEBUG_ONLY));
    EXPECT_EQ(get_debug_file_count(), 0u);
    EXPECT_EQ(get_line_tree_root(), nullptr);
}

TEST_F(MapDebugTest, HeaderAndEmptyTable) {
    struct Case {
        std::string text;
        bool ok;
        std::uint8_t code;
    };
    // The first header differs from the second only in the byte after the marker text, and it is
    // rejected. The third adds one file name, a/b.c. None of the three has records, so both trees
    // stay empty.
    const Case cases[] = {
        {R"("Velkor Labs Debug Map File" 1B 00 01 00)", false, SREC_ERR_MAP_HEADER},
        {R"("Velkor Labs Debug Map File" 1A 00 01 00)", true, 0},
        {R"("Velkor Labs Debug Map File" 1A 00 01 01 "a/b.c" 00)", true, 0},
    };
    for (const Case& c : cases) {
        const std::string map = write_bytes("h.map", bytes_from_text(c.text));
        EXPECT_EQ(load_current_object_debug_file(map, LOAD_DEBUG_ONLY), c.ok) << c.text;
        EXPECT_EQ(get_load_error_code(), c.code) << c.text;
        EXPECT_EQ(get_line_tree_root(), nullptr);
        EXPECT_EQ(get_symbol_tree_root(), nullptr);
    }
    // The file table left by the last case keeps its name, with the slash turned into a backslash.
    EXPECT_EQ(*get_debug_file_name(1), "a\\b.c");
    EXPECT_TRUE(status.has("ERROR - Invalid header in MAP file."));
}

// Cut anywhere after the header text: the reader's error at every length that ends inside the
// marker, the name table or a record; success exactly at record boundaries; never an exception.
TEST_F(MapDebugTest, TruncatedFilesEndWithTheReadersError) {
    const std::vector<std::uint8_t> all = map_bytes();
    const std::size_t names_end = 26 + 3 + 1 + 11 + 7;
    // A cut at a boundary leaves only whole parts: the end of the name table or the end of any
    // record.
    std::vector<std::size_t> boundaries{names_end};
    // Each record is taken as 7 fixed bytes followed by a NUL-terminated name; at ends one past
    // that NUL.
    for (std::size_t at = names_end; at < all.size();) {
        at += 7;
        while (all[at] != 0)
            ++at;
        boundaries.push_back(++at);
    }
    // The walk must land exactly on the file's end, or the layout assumed here does not match the
    // fixture.
    ASSERT_EQ(boundaries.back(), all.size());
    // Lengths run from 27 to one short of the whole file, and each must succeed exactly at a
    // boundary.
    for (std::size_t length = 27; length < all.size(); ++length) {
        const std::string map =
            write_bytes("cut.map", {all.begin(), all.begin() + static_cast<long>(length)});
        const bool boundary = std::find(boundaries.begin(), boundaries.end(), length) != boundaries.end();
        EXPECT_EQ(load_current_object_debug_file(map, LOAD_DEBUG_ONLY), boundary) << length;
        EXPECT_EQ(get_load_error_code(), boundary ? 0 : SREC_ERR_MAP_TRUNCATED) << length;
    }
    EXPECT_TRUE(status.has("ERROR - MAP file ends inside a record."));
}

TEST_F(MapDebugTest, LongNamesAreCut) {
    // Both the file name and the symbol name are 300 characters long, and each must be cut to 255.
    const std::string long_name(300, 'n');
    const std::string map =
        write_bytes("long.map", bytes_from_text("\"Velkor Labs Debug Map File\" 1A 00 01 01 \"" + long_name +
                                                "\" 00 00 80 00 00 01 00 0A \"" + long_name + "\" 00"));
    ASSERT_TRUE(load_current_object_debug_file(map, LOAD_DEBUG_ONLY));
    EXPECT_EQ(get_debug_file_name(1)->size(), 255u);
    stores_to_lists();
    ASSERT_NE(get_symbol_list_head(), nullptr);
    EXPECT_EQ(get_symbol_list_head()->name, std::string(255, 'n'));
    EXPECT_EQ(get_line_list_head()->address, 0x8000u);
    EXPECT_EQ(get_line_list_head()->line_number, 10u);
}
