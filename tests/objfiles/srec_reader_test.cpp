/*
 * Tests the S-record reader at three levels: parse_srecord_line on single lines, whole files
 * through load(), and the open, load, error and close steps that pair a MAP file with its S19. The
 * srec helper writes valid lines, so each case damages just one field. File cases check both the
 * records left in the store and the status lines the fixture captures. The last tests cover the
 * hex digit table and every cut of a long line.
 */
#include "objfiles_test_support.h"

#include "objfiles/hex_digits.h"
#include "objfiles/load_state.h"
#include "objfiles/readers/srec_line.h"
#include "objfiles/readers/srec_reader.h"

#include "tests/support/script_blanks.h"

#include <cstdio>

using namespace objfiles;
using objfiles_test::bytes;
using objfiles_test::ObjfilesTest;
using objfiles_test::Record;

namespace {

// An S-record line with a correct checksum (or the checksum plus `checksum_delta`).
std::string srec(char type, std::uint32_t address, const std::vector<std::uint8_t>& data,
                 int checksum_delta = 0) {
    // The count byte covers the address, the data and the checksum. For srec('1', 0x1234,
    // bytes(4)) the count is 2 + 4 + 1 = 7, and the sum 7 + 0x12 + 0x34 + 0 + 1 + 2 + 3 = 0x53
    // gives checksum 0xAC, which is the lower-case line among the parser cases.
    const int abytes = srecord_address_bytes(type);
    const unsigned count = static_cast<unsigned>(abytes + data.size() + 1);
    unsigned sum = count;
    char buf[16];
    std::string line = std::string("S") + type;
    std::snprintf(buf, sizeof buf, "%02X", count);
    line += buf;
    // Only the type's address bytes are written, most significant first.
    for (int i = abytes - 1; i >= 0; --i) {
        const unsigned b = (address >> (8 * i)) & 0xFF;
        sum += b;
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
    }
    for (auto b : data) {
        sum += b;
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
    }
    // The checksum is the one's complement of the byte sum; a nonzero checksum_delta shifts it to
    // make a bad line.
    std::snprintf(buf, sizeof buf, "%02X", (~sum + checksum_delta) & 0xFF);
    return line + buf;
}

const std::string kHeader = srec('0', 0, {'h', 'd', 'r'});
const std::string kEnd = srec('9', 0xC000, {});

class SrecReaderTest : public ObjfilesTest {};

// Data is checked against its index because bytes(n) counts up from 0. "S10200FD" has a count of
// 2, which is the S1 address with no room for a checksum. "S3040000000000FB" is one short of the 4
// address bytes plus the checksum.
TEST_F(SrecReaderTest, LineParserReadsEveryRecordKindAndChecksIt) {
    struct Case {
        std::string line;
        SRecordStatus status;
        std::uint32_t address;
        std::uint16_t data_count;
    };
    const std::string good = srec('1', 0x1234, bytes(4));
    const std::vector<Case> cases = {
        {good, SRecordStatus::ok, 0x1234, 4},
        {srec('2', 0x0F8000, bytes(16)), SRecordStatus::ok, 0x0F8000, 16},
        {srec('3', 0x80001000, bytes(16)), SRecordStatus::ok, 0x80001000, 16},
        {srec('9', 0xC000, {}), SRecordStatus::ok, 0xC000, 0},
        {"s107123400010203ac", SRecordStatus::ok, 0x1234, 4}, // lower case
        {good + "  trailing text", SRecordStatus::ok, 0x1234, 4},
        {srec('1', 0x1234, bytes(4), 1), SRecordStatus::bad_checksum, 0x1234, 4},
        {good.substr(0, good.size() - 2), SRecordStatus::truncated, 0, 0},
        {"S1FF0000010203", SRecordStatus::truncated, 0, 0}, // announces 255 bytes
        {"S1", SRecordStatus::truncated, 0, 0},
        {"S10200FD", SRecordStatus::count_too_small, 0, 0},
        {"S3040000000000FB", SRecordStatus::count_too_small, 0, 0},
        {"S1071234000G02036E", SRecordStatus::bad_hex, 0, 0},
        {"S1Z71234000102036E", SRecordStatus::bad_hex, 0, 0},
        {"S4071234000102036E", SRecordStatus::not_a_record, 0, 0},
        {":10000000", SRecordStatus::not_a_record, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        SRecordLine rec;
        EXPECT_EQ(parse_srecord_line(c.line, rec), c.status);
        if (c.status == SRecordStatus::ok) {
            EXPECT_EQ(rec.address, c.address);
            EXPECT_EQ(rec.data_count, c.data_count);
            for (std::uint16_t i = 0; i < rec.data_count; ++i)
                EXPECT_EQ(rec.data[i], i);
        }
    }
    SRecordLine rec;
    // With checksum checking off (third argument false), the line whose checksum is one off parses
    // as ok.
    EXPECT_EQ(parse_srecord_line(srec('1', 0x1234, bytes(4), 1), rec, false), SRecordStatus::ok);
}

TEST_F(SrecReaderTest, DataLinesBecomeOneRecordEach) {
    // Each line tests one rule. The S1 at 0x0010 has count 3, address and checksum only, so it
    // stores nothing. A bare \r also ends a line. The lower-case line holds 01 02 at 0x0020.
    // Leading spaces are skipped. Lines after S9 still load. The last S1 has count 2 + 252 + 1 =
    // 255, the largest a count byte allows.
    const std::string file = write_file(
        "prog.s19", "Text before the records is skipped\r\n" + kHeader + "\r\n" +
                        srec('1', 0x0000, bytes(16)) + "\r\n" + srec('1', 0x0010, {}) +
                        "\n" + // address and checksum only: no record
                        srec('2', 0x0F8000, bytes(16, 0x40)) + "\r" + srec('3', 0x00400000, bytes(16, 0x80)) +
                        "\n" + "s10500200102d7\n" + // lower case
                        "   " + srec('1', 0x0030, {0xEE}) + "\n" + kEnd + "\n" +
                        srec('1', 0x0040, bytes(252)) + "\n"); // after S9, and the longest S1
    ASSERT_TRUE(load(file));
    // Walk order is by address, not file order; the total is 16 + 2 + 1 + 252 + 16 + 16 = 303
    // bytes.
    const std::vector<Record> expected = {
        {0x0000, bytes(16)},  {0x0020, {0x01, 0x02}},      {0x0030, {0xEE}},
        {0x0040, bytes(252)}, {0x0F8000, bytes(16, 0x40)}, {0x00400000, bytes(16, 0x80)},
    };
    EXPECT_EQ(objfiles_test::walk_records(), expected);
    EXPECT_EQ(get_object_record_count(), 6u);
    EXPECT_EQ(get_object_byte_count(), 16u + 2 + 1 + 252 + 16 + 16);
    EXPECT_EQ(get_object_byte_total(), 16 + 2 + 1 + 252 + 16 + 16);
    EXPECT_EQ(get_format_name(), "S-RECORD/Velkor-MAP");
    EXPECT_EQ(get_loaded_format_kind(), READER_SREC);
    EXPECT_TRUE(status.lines.empty());
}

TEST_F(SrecReaderTest, DamagedLinesEndTheLoadWithTheirMessage) {
    struct Case {
        const char* name;
        std::string bad_line;
        std::string message;
    };
    const std::string good = srec('1', 0x2000, bytes(8));
    // The header's checksum is verified too. A count of 5 says one record too few, since only the
    // S1 at 0x1000 comes before it.
    const std::vector<Case> cases = {
        {"checksum", srec('1', 0x2000, bytes(8), 3), "ERROR - Invalid Checksum in S-Record file."},
        {"truncated line", good.substr(0, 14), "ERROR - S-Record line shorter than its byte count."},
        {"count beyond the line", "S1FF2000" + good.substr(8),
         "ERROR - S-Record line shorter than its byte count."},
        {"count below the address", "S1022000DD", "ERROR - S-Record byte count too small for its address."},
        {"S3 count below the address", "S30400200000DB",
         "ERROR - S-Record byte count too small for its address."},
        {"non-digit", good.substr(0, 10) + "x" + good.substr(11),
         "ERROR - Invalid HEX character in S-Record file."},
        {"bad header checksum", srec('0', 0, {'h'}, 1), "ERROR - Invalid Checksum in S-Record file."},
        {"S hit", "X" + good.substr(1), "ERROR - Damaged record line in S-Record file."},
        {"type digit hit", "S" + std::string(1, ':') + good.substr(2),
         "ERROR - Damaged record line in S-Record file."},
        {"type digit turned into S4", "S4" + good.substr(2), "ERROR - S4 record in S-Record file."},
        {"count record short by one", srec('5', 2, {}),
         "ERROR - S-Record count record does not match the data records read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        status.lines.clear();
        const std::string file =
            write_file("bad.s19", srec('1', 0x1000, bytes(4)) + "\n" + c.bad_line + "\n" +
                                      srec('1', 0x3000, bytes(4)) + "\n" + kEnd + "\n");
        EXPECT_FALSE(load(file));
        ASSERT_EQ(status.lines.size(), 1u);
        EXPECT_EQ(status.lines[0], c.message);
        // The record before the damage stays; the damaged line and everything after are not stored.
        EXPECT_EQ(objfiles_test::walk_records(), (std::vector<Record>{{0x1000, bytes(4)}}));
    }
}

// An S5 or S6 record counts the data records before it (its address field wide); a match loads, a file
// that lost a line does not. Text lines that merely start with other letters stay text.
TEST_F(SrecReaderTest, CountRecordIsComparedWithTheDataRecordsRead) {
    struct Case {
        const char* name;
        std::string count_line;
        bool loads;
    } cases[] = {
        {"S5 matches", srec('5', 3, {}), true},
        {"S6 matches", srec('6', 3, {}), true},
        {"S5 one too many", srec('5', 4, {}), false},
        {"S6 one too few", srec('6', 2, {}), false},
        {"no count record", "Some text 0123456789", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        status.lines.clear();
        // Three data lines come before the count line. The S1 at 0x1004 stores no bytes but is
        // still counted, so 3 is the matching count.
        const std::string file = write_file(
            "count.s19", kHeader + "\n" + srec('1', 0x1000, bytes(4)) + "\n" + srec('1', 0x1004, {}) + "\n" +
                             srec('2', 0x012000, bytes(2)) + "\n" + c.count_line + "\n" + kEnd + "\n");
        EXPECT_EQ(load(file), c.loads);
        const std::vector<std::string> expected =
            c.loads ? std::vector<std::string>{}
                    : std::vector<std::string>{
                          "ERROR - S-Record count record does not match the data records read."};
        EXPECT_EQ(status.lines, expected);
    }
}

// A blank pasted from a document where a space was, before a record, after it or on a line alone: every
// blank a script takes is read as a space is. The record is stored, never passed over unseen (the load
// went on without it and the run verified); the probe takes a file whose only data line stands after one;
// and a damaged record between blanks still ends the load.
TEST_F(SrecReaderTest, EveryBlankAroundARecordIsReadAsASpaceIs) {
    const std::string damaged = "X" + srec('1', 0x2000, bytes(8)).substr(1);
    for (const testsupport::ScriptBlank& blank : testsupport::script_blanks()) {
        SCOPED_TRACE(blank.name);
        const std::string x = blank.bytes;
        status.lines.clear();
        // The blank appears twice before the record, once after it, and alone on a line.
        const std::string file =
            write_file("blank.s19", kHeader + "\n" + x + x + srec('1', 0x0100, bytes(4)) + x + "\n" + x +
                                        "\n" + kEnd + "\n");
        ASSERT_TRUE(load(file)) << (status.lines.empty() ? "" : status.lines.back());
        EXPECT_EQ(objfiles_test::walk_records(), (std::vector<Record>{{0x0100, bytes(4)}}));
        EXPECT_TRUE(status.lines.empty());

        // The damaged line, wrapped in blanks, must still be read as a damaged record and not
        // passed over as text.
        const std::string bad = write_file("bad.s19", srec('1', 0x1000, bytes(4)) + "\n" + x + damaged + x +
                                                          "\n" + srec('1', 0x3000, bytes(4)) + "\n");
        EXPECT_FALSE(load(bad));
        EXPECT_EQ(status.lines, std::vector<std::string>{"ERROR - Damaged record line in S-Record file."});
    }
}

TEST_F(SrecReaderTest, ChecksumsAreNotVerifiedWhenSkipped) {
    // With checking switched off, a checksum five off still loads the record.
    set_srec_skip_checksum(1);
    const std::string file = write_file("skip.s19", srec('1', 0x1000, bytes(4), 5) + "\n");
    EXPECT_TRUE(load(file));
    EXPECT_EQ(objfiles_test::walk_records(), (std::vector<Record>{{0x1000, bytes(4)}}));
}

TEST_F(SrecReaderTest, MapFilePairsWithItsS19WhateverTheCase) {
    // The header text is 26 characters, so a paired MAP file is left positioned at offset 26, just
    // after it. A file that is exactly the header, or one whose header differs, is not opened as a
    // MAP.
    const std::string map = std::string("Velkor Labs Debug Map File") + '\x01' + "rest";
    const std::string data = kHeader + "\n" + srec('1', 0xC000, bytes(8)) + "\n" + kEnd + "\n";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        const char* given;
        bool map_open, srec_open;
    };
    const std::vector<Case> cases = {
        {"s19 given, MAP beside it", {{"a.s19", data}, {"A.MAP", map}}, "a.s19", true, true},
        {"MAP given, S19 beside it", {{"b.map", map}, {"b.S19", data}}, "b.map", true, true},
        {"name of neither", {{"c.Map", map}, {"c.s19", data}}, "c", true, true},
        {"MAP alone", {{"d.map", map}}, "d.map", true, false},
        {"s19 alone, bad MAP beside it",
         {{"e.s19", data}, {"e.map", "Velkor Labs Debug Map Fil!x"}},
         "e.s19",
         false,
         true},
        {"short MAP file", {{"f.map", "Velkor Labs Debug Map File"}, {"f.s19", data}}, "f.s19", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Files are written fresh in each case; the extension's case differs between the given
        // name and its companion.
        for (const auto& [n, content] : c.files)
            write_file(n, content);
        detail::set_load_file_name(path(c.given));
        DEBUG_DLL_OPEN_SREC();
        EXPECT_EQ(get_load_error_code(), 0);
        EXPECT_EQ(srec_map_file() != nullptr, c.map_open);
        if (c.map_open) {
            EXPECT_EQ(std::ftell(srec_map_file()), 26); // the MAP records start there
        }
        // The block count matches the eight data bytes of the one S1 record, or 0 when no S-record
        // file opened.
        DEBUG_DLL_LOAD_SREC();
        EXPECT_EQ(get_block_count(), c.srec_open ? 8u : 0u);
        DEBUG_DLL_CLOSE_SREC();
        EXPECT_EQ(srec_map_file(), nullptr);
    }
}

TEST_F(SrecReaderTest, MapFileAloneLoadsWithoutRecords) {
    const std::string map = write_file("alone.MAP", std::string("Velkor Labs Debug Map File") + '\x02' + "x");
    // This record is gone after the load, so loading a MAP alone also empties the store.
    ASSERT_TRUE(PUT_OBJECT_RECORD(0x10, 0, nullptr));
    EXPECT_TRUE(load(map));
    EXPECT_TRUE(objfiles_test::walk_records().empty());
    EXPECT_EQ(get_object_record_count(), 0u);
    EXPECT_EQ(get_object_byte_count(), 0u);
    EXPECT_TRUE(status.lines.empty());
}

TEST_F(SrecReaderTest, OpenRefusesWhatIsNeitherFile) {
    struct Case {
        const char* name;
        const char* file;
        std::string content; // empty name: not written
    };
    const std::vector<Case> cases = {
        {"missing name without extension", "nothing", ""},
        {"only S0 and S9", "headers.s19", kHeader + "\n" + kEnd + "\n"},
        {"empty file", "empty.s19", ""},
        {"text", "notes.s19", "S-records are not here\nSorry\n"},
        {"existing file that is neither, with a good companion", "g.txt", "plain text\n"},
    };
    // Each case must give SREC_ERR_NO_FILE and a message naming the full path. A file with only S0
    // and S9 lines counts as no S-record file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = path(c.file);
        if (std::string(c.name) != "missing name without extension") write_file(c.file, c.content);
        // g.s19 is a good file beside g.txt, and it must not be used in place of the existing
        // g.txt.
        write_file("g.s19", srec('1', 0, bytes(4)) + "\n"); // never looked at: g.txt exists
        detail::set_load_file_name(p);
        DEBUG_DLL_OPEN_SREC();
        EXPECT_EQ(get_load_error_code(), SREC_ERR_NO_FILE);
        DEBUG_DLL_ERROR_SREC();
        EXPECT_EQ(get_load_error_text(), "ERROR - Neither MAP nor S-Record file " + p + " exists.");
        DEBUG_DLL_CLOSE_SREC();
    }
}

} // namespace

namespace {

// All 256 byte values are checked. Any character that is not a hex digit must map to 0xFFFF, and a
// pair with such a character must give a value above 255.
TEST(HexDigitValue, DigitsGiveTheirValueEverythingElseFFFF) {
    for (int c = 0; c < 256; ++c) {
        std::uint16_t expected = 0xFFFF;
        if (c >= '0' && c <= '9') expected = static_cast<std::uint16_t>(c - '0');
        if (c >= 'A' && c <= 'F') expected = static_cast<std::uint16_t>(c - 'A' + 10);
        if (c >= 'a' && c <= 'f') expected = static_cast<std::uint16_t>(c - 'a' + 10);
        EXPECT_EQ(hex_digit_value[c], expected) << c;
    }
    EXPECT_GT(hex_pair_value('0', 'g'), 255u);
    EXPECT_GT(hex_pair_value(' ', '0'), 255u);
}

TEST(SRecordLineParser, EveryCutOfALineIsRefused) {
    // Count 4 + 250 + 1 = 255 makes this the longest S3 line. Every shorter prefix, down to the
    // empty string, must be refused and never read as a shorter valid record.
    const std::string full = srec('3', 0x12345678, bytes(250));
    SRecordLine rec;
    ASSERT_EQ(parse_srecord_line(full, rec), SRecordStatus::ok);
    for (std::size_t n = 0; n < full.size(); ++n) {
        const SRecordStatus s = parse_srecord_line(std::string_view(full).substr(0, n), rec);
        EXPECT_TRUE(s == SRecordStatus::truncated || s == SRecordStatus::not_a_record) << n;
    }
}

} // namespace
