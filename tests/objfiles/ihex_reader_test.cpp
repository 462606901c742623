/*
 * Tests the Intel HEX reader at three levels: whole loads, the probe that decides whether a file
 * is Intel HEX, and the single-line parser. Records are built as text by `ihex`, written to files
 * with the fixture's `write_file` and loaded with `load`. Results are checked through
 * `walk_records` and the fixture's `status.lines`. A probe runs in a fixed order:
 * `detail::set_load_file_name`, then `DEBUG_DLL_TEST_INTELHEX`, then `get_load_error_code`, then
 * `DEBUG_DLL_CLOSE_INTELHEX`. `parse_ihex_line` is tested on its own, with no file.
 */
#include "objfiles_test_support.h"

#include "objfiles/load_state.h"
#include "objfiles/readers/ihex_line.h"
#include "objfiles/readers/ihex_reader.h"

#include "tests/support/bytes_read.h"
#include "tests/support/script_blanks.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace objfiles;
using objfiles_test::bytes;
using objfiles_test::fixture_path;
using objfiles_test::ObjfilesTest;
using objfiles_test::Record;

namespace {

// An Intel HEX record with a correct checksum (or the checksum plus `checksum_delta`).
std::string ihex(unsigned type, unsigned offset, const std::vector<std::uint8_t>& data,
                 int checksum_delta = 0) {
    // Sixteen bytes hold the nine-character header ":LLAAAATT" and its NUL. The count prints as
    // two digits only while the data has at most 255 bytes, the size the longest test record uses.
    char buf[16];
    std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(data.size()), offset, type);
    std::string line = buf;
    // The checksum covers the count, both offset bytes, the type and every data byte. The written
    // value is the two's complement of the low byte: for kEof the sum is 1, and (0x100 - 1) & 0xFF
    // gives FF.
    unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
    for (auto b : data) {
        sum += b;
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
    }
    // Adding checksum_delta before the mask shifts the checksum modulo 256, so a delta of 1 gives
    // a record whose checksum is off by exactly one.
    std::snprintf(buf, sizeof buf, "%02X", (0x100 - (sum & 0xFF) + checksum_delta) & 0xFF);
    return line + buf;
}

// The end record, type 1: its checksum is worked through in `ihex` above.
const std::string kEof = ":00000001FF";

class IhexReaderTest : public ObjfilesTest {};

// Each case's lines are joined with CRLF endings and loaded, and the records that result are
// compared. Type 4 records set the upper 16 address bits for the data records after them: 00 01
// and offset 0x0010 give 0x00010010. A data record before any type 4 keeps its bare offset. Data
// after the end record still loads.
TEST_F(IhexReaderTest, DataRecordsAndAddressRecords) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<Record> records;
    };
    const std::vector<Case> cases = {
        {"three data records",
         {ihex(0, 0x0000, bytes(16)), ihex(0, 0x0010, bytes(16, 16)), ihex(0, 0x0020, bytes(16, 32)), kEof},
         {{0x0000, bytes(16)}, {0x0010, bytes(16, 16)}, {0x0020, bytes(16, 32)}}},
        {"extended linear addresses",
         {ihex(0, 0x8000, bytes(4)), ihex(4, 0, {0x00, 0x01}), ihex(0, 0x0010, bytes(4)),
          ihex(4, 0, {0x00, 0x02}), ihex(0, 0x0020, bytes(4)), ihex(4, 0, {0x80, 0x00}),
          ihex(0, 0xFFF0, bytes(16)), kEof},
         // Addresses order as signed values: the one above 0x80000000 comes first.
         {{0x8000FFF0, bytes(16)}, {0x8000, bytes(4)}, {0x00010010, bytes(4)}, {0x00020020, bytes(4)}}},
        {"count 0 data record is skipped",
         {ihex(0, 0x0100, bytes(2)), ihex(0, 0x0200, {}), ihex(0, 0x0300, bytes(2)), kEof},
         {{0x0100, bytes(2)}, {0x0300, bytes(2)}}},
        {"records after the end record",
         {ihex(0, 0x0100, bytes(2)), kEof, ihex(0, 0x0400, bytes(3))},
         {{0x0100, bytes(2)}, {0x0400, bytes(3)}}},
        {"start addresses are skipped",
         {ihex(3, 0, {0, 0, 0xC0, 0}), ihex(0, 0x0100, bytes(2)), ihex(5, 0, {0, 0, 0xC0, 0}), kEof},
         {{0x0100, bytes(2)}}},
        {"blanks and blank lines",
         {"", "  ", ihex(0, 0x0100, bytes(2)).insert(3, "  ").insert(12, " \t"), "\t", ":02 0200 00 0102 F9",
          kEof, "", "   ", ""},
         {{0x0100, bytes(2)}, {0x0200, bytes(2, 1)}}},
        {"the longest record", {ihex(0, 0x1000, bytes(255))}, {{0x1000, bytes(255)}}},
        {"lower case", {":02010000abcd85"}, {{0x0100, {0xAB, 0xCD}}}},
    };
    // Every case reuses the same file name and the same fixture state, so the status lines are
    // cleared first and every line gets a "\r\n" ending.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        status.lines.clear();
        std::string text;
        for (const auto& l : c.lines)
            text += l + "\r\n";
        // On failure, the last status line is shown, because that is the reader's message.
        ASSERT_TRUE(load(write_file("data.hex", text))) << (status.lines.empty() ? "" : status.lines.back());
        EXPECT_EQ(objfiles_test::walk_records(), c.records);
        // A good load writes no status line at all.
        EXPECT_TRUE(status.lines.empty());
        EXPECT_EQ(get_loaded_format_kind(), READER_INTELHEX);
    }
}

// Each bad record sits between two good ones. Only the first good record survives, so the load
// stops at the damage and never reads the record at 0x3000.
TEST_F(IhexReaderTest, DamagedRecordsEndTheLoadWithTheirMessage) {
    struct Case {
        const char* name;
        std::string bad;
        std::string message; // "%s" stands for the file name
    };
    // This record is 27 characters long. Its substrings make the truncated and non-digit cases:
    // cutting at 20 ends inside the data, and character 12 is a data digit.
    const std::string good = ihex(0, 0x2000, bytes(8));
    const std::vector<Case> cases = {
        {"checksum", ihex(0, 0x2000, bytes(8), 1), "ERROR - Invalid checksum in file"},
        {"checksum of an address record", ihex(4, 0, {0, 1}, 1), "ERROR - Invalid checksum in file"},
        {"segment address", ihex(2, 0, {0x10, 0x00}),
         "ERROR - Extended Segment Address Record not supported"},
        {"unknown type", ihex(6, 0, {1}), "ERROR - Unknown record type"},
        {"text line", "this is not a record", "ERROR - Unexpected text in file %s"},
        {"truncated", good.substr(0, 20), "ERROR - Record shorter than its byte count in file %s"},
        {"count beyond the line", ":FF" + good.substr(3),
         "ERROR - Record shorter than its byte count in file %s"},
        {"too short for a record", ":0000", "ERROR - Record shorter than its byte count in file %s"},
        {"non-digit", good.substr(0, 12) + "g" + good.substr(13), "ERROR - Invalid HEX character in file %s"},
        {"linear address with one byte", ihex(4, 0, {1}),
         "ERROR - Extended Linear Address Record without two address bytes in file %s"},
    };
    // Some messages name the file and some do not; the "%s" in a case's text marks where the path
    // goes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        status.lines.clear();
        const std::string file = write_file("bad.hex", ihex(0, 0x1000, bytes(4)) + "\n" + c.bad + "\n" +
                                                           ihex(0, 0x3000, bytes(4)) + "\n");
        EXPECT_FALSE(load(file));
        std::string message = c.message;
        // The placeholder is swapped for the real path, which write_file only returns at run time.
        if (const auto pos = message.find("%s"); pos != std::string::npos) message.replace(pos, 2, file);
        // A damaged record must produce exactly one line, not a cascade of messages.
        ASSERT_EQ(status.lines.size(), 1u);
        EXPECT_EQ(status.lines[0], message);
        EXPECT_EQ(objfiles_test::walk_records(), (std::vector<Record>{{0x1000, bytes(4)}}));
    }
}

// A blank pasted from a document where a space was, before a record, inside it, after it or on a line
// alone: every blank a script takes is read as a space is, by the probe and by the load (a first record
// after one was "Unexpected text", one inside a record "Invalid HEX character"). A control character
// before the ":" is still text.
TEST_F(IhexReaderTest, EveryBlankAroundAndInsideARecordIsReadAsASpaceIs) {
    // For every blank, the file is probed and then loaded. After that, a second file holding a
    // control character before the record is probed and must be refused.
    for (const testsupport::ScriptBlank& blank : testsupport::script_blanks()) {
        SCOPED_TRACE(blank.name);
        const std::string x = blank.bytes;
        const std::string inside = blank.ends_line ? "" : x; // a line end inside would cut the record
        status.lines.clear();
        // The two inserts put the blank after ":" and after the count. Inserting at 3 first keeps
        // that spot after "02" when the second insert shifts it. Further blanks go after the
        // record, on a line alone, before the second record and after the end record.
        const std::string file = write_file(
            "blank.hex", x + x + ihex(0, 0x0100, bytes(2)).insert(3, inside).insert(1, inside) + x + "\n" +
                             x + "\n" + x + ihex(0, 0x0200, bytes(2, 7)) + "\n" + kEof + x + "\n");
        detail::set_load_file_name(file);
        DEBUG_DLL_TEST_INTELHEX();
        // A code of 0 means the probe accepted the file.
        EXPECT_EQ(get_load_error_code(), 0);
        DEBUG_DLL_CLOSE_INTELHEX();
        ASSERT_TRUE(load(file)) << (status.lines.empty() ? "" : status.lines.back());
        EXPECT_EQ(objfiles_test::walk_records(),
                  (std::vector<Record>{{0x0100, bytes(2)}, {0x0200, bytes(2, 7)}}));
        EXPECT_TRUE(status.lines.empty());
        EXPECT_EQ(get_loaded_format_kind(), READER_INTELHEX);

        // The control byte \x01 is wrapped in blanks, so only the control character can make the
        // probe refuse the file.
        detail::set_load_file_name(
            write_file("control.hex", inside + "\x01" + inside + ihex(0, 0x0100, bytes(2)) + "\n"));
        DEBUG_DLL_TEST_INTELHEX();
        EXPECT_EQ(get_load_error_code(), IHEX_ERR_UNEXPECTED_TEXT);
        DEBUG_DLL_CLOSE_INTELHEX();
    }
}

TEST_F(IhexReaderTest, ChecksumsAreNotVerifiedWhenSkipped) {
    // While checksums are skipped, a record whose checksum is off by 7 still loads.
    set_ihex_skip_checksum(1);
    EXPECT_TRUE(load(write_file("skip.hex", ihex(0, 0x1000, bytes(4), 7) + "\n")));
    EXPECT_EQ(objfiles_test::walk_records(), (std::vector<Record>{{0x1000, bytes(4)}}));
}

// The fixture holds type 2 records, and the load ends with the segment message and nothing else.
TEST_F(IhexReaderTest, SegmentedFixtureIsRefused) {
    EXPECT_FALSE(load(fixture_path("segmented.hex")));
    ASSERT_EQ(status.lines.size(), 1u);
    EXPECT_EQ(status.lines[0], "ERROR - Extended Segment Address Record not supported");
}

TEST_F(IhexReaderTest, TestAcceptsOnlyFilesThatStartWithARecord) {
    struct Case {
        const char* name;
        std::string content;
        std::uint8_t code;
    };
    // The counts 4090 and 6000 come from the case names: they put the first record or text over,
    // or past, the end of one read.
    const std::vector<Case> cases = {
        {"record after blank lines", "\r\n   \r\n\t" + ihex(0, 0, bytes(1)) + "\r\n", 0},
        {"text first", "hello\n" + ihex(0, 0, bytes(1)) + "\n", IHEX_ERR_UNEXPECTED_TEXT},
        {"empty file", "", IHEX_ERR_UNEXPECTED_TEXT},
        {"blank lines only", "\n \n\r\n", IHEX_ERR_UNEXPECTED_TEXT},
        // The probe reads the file in pieces: a line may run over the end of one.
        {"record after more blank lines than one read", std::string(6000, '\n') + ihex(0, 0, bytes(1)) + "\n",
         0},
        {"record over the end of a read", std::string(4090, '\n') + ihex(0, 0, bytes(1)) + "\n", 0},
        {"text over the end of a read", std::string(4090, '\n') + "hello world\n", IHEX_ERR_UNEXPECTED_TEXT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = write_file("t.hex", c.content);
        detail::set_load_file_name(file);
        DEBUG_DLL_TEST_INTELHEX();
        EXPECT_EQ(get_load_error_code(), c.code);
        // Error text is set only when the probe refuses, so it is checked only then.
        if (c.code == IHEX_ERR_UNEXPECTED_TEXT) {
            EXPECT_EQ(get_load_error_text(), "ERROR - Unexpected text in file " + file);
        }
        DEBUG_DLL_CLOSE_INTELHEX();
    }
}

// The probe turns a file of NUL bytes (data that never reached the disk) away by its first piece: it reads
// no more than that of it, where it used to read the whole file and scan all it had read again for every
// piece it took (seconds at this size, minutes at 64 MiB). The bytes read tell it, however busy the machine.
TEST_F(IhexReaderTest, ProbeOfNulBytesCostsAboutOneRead) {
    // 8 MiB: the read limit checked below is an eighth of this, 1 MiB.
    constexpr std::uint64_t kFileSize = std::uint64_t{8} << 20;
    const std::string file = write_file("zeros.hex", "");
    // Truncating the empty file to 8 MiB gives a file of zero bytes without writing any of them.
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(kFileSize)), 0);
    detail::set_load_file_name(file);
    // The difference in the process-wide count of bytes read measures the probe alone, whatever
    // the timing.
    const std::uint64_t before = testsupport::bytes_read();
    DEBUG_DLL_TEST_INTELHEX();
    DEBUG_DLL_CLOSE_INTELHEX();
    const std::uint64_t read = testsupport::bytes_read() - before;
    EXPECT_EQ(get_load_error_code(), IHEX_ERR_UNEXPECTED_TEXT);
    // If nothing was counted, the limit check below would pass without meaning anything.
    EXPECT_GT(read, 0u) << "the reads are not counted";
    EXPECT_LT(read, kFileSize / 8) << read << " bytes read";
}

// A bad checksum still parses as ok and only clears checksum_ok. Text after the checksum is
// ignored. A line without ":" is not a record. A truncated or bad-hex line still reports the
// header fields it read. A bad digit in the count leaves every field 0.
TEST(IHexLineParser, ReadsTheFieldsAndRefusesDamage) {
    struct Case {
        std::string line;
        IHexStatus status;
        std::uint8_t count, type;
        std::uint16_t offset;
        bool checksum_ok;
    } cases[] = {
        {":0400100001020304E2", IHexStatus::ok, 4, 0, 0x0010, true},
        {":0400100001020304E3", IHexStatus::ok, 4, 0, 0x0010, false},
        {":00000001FF", IHexStatus::ok, 0, 1, 0, true},
        {":020000040001F9 trailing", IHexStatus::ok, 2, 4, 0, true},
        {"0400100001020304E2", IHexStatus::not_a_record, 0, 0, 0, false},
        {":0400100001", IHexStatus::truncated, 4, 0, 0x0010, false},
        {":04001000010203", IHexStatus::truncated, 4, 0, 0x0010, false},
        {":04001000010G0304E2", IHexStatus::bad_hex, 4, 0, 0x0010, false},
        {":0400100001020304EX", IHexStatus::bad_hex, 4, 0, 0x0010, false},
        {":0X00100001020304E2", IHexStatus::bad_hex, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        IHexLine rec;
        ASSERT_EQ(parse_ihex_line(c.line, rec), c.status);
        // Non-records carry no fields worth checking. The length guard leaves out lines shorter
        // than kEof's 11 characters, though every case here is at least that long.
        if (c.status == IHexStatus::not_a_record || c.line.size() < 11) continue;
        EXPECT_EQ(rec.count, c.count);
        EXPECT_EQ(rec.type, c.type);
        EXPECT_EQ(rec.offset, c.offset);
        // checksum_ok is checked only where the parse succeeded.
        if (c.status == IHexStatus::ok) {
            EXPECT_EQ(rec.checksum_ok, c.checksum_ok);
        }
    }
    IHexLine rec;
    // The four data bytes of this line are 01 02 03 04.
    ASSERT_EQ(parse_ihex_line(":0400100001020304E2", rec), IHexStatus::ok);
    EXPECT_EQ(std::vector<std::uint8_t>(rec.data.begin(), rec.data.begin() + 4), bytes(4, 1));
}

// Looking for "twin" with no extension finds "twin.HEX" with its upper-case extension. A name that
// matches no file gets IHEX_ERR_NO_FILE and a message naming the path as given. A name holding "*"
// is refused even though the file exists.
TEST_F(IhexReaderTest, NameWithoutTheFileFindsItsHexTwin) {
    write_file("twin.HEX", ihex(0, 0x0400, bytes(3)) + "\n");
    EXPECT_TRUE(load(path("twin")));
    EXPECT_EQ(objfiles_test::walk_records(), (std::vector<Record>{{0x0400, bytes(3)}}));

    detail::set_load_file_name(path("nowhere.s19"));
    DEBUG_DLL_TEST_INTELHEX();
    EXPECT_EQ(get_load_error_code(), IHEX_ERR_NO_FILE);
    EXPECT_EQ(get_load_error_text(), "ERROR - File " + path("nowhere.s19") + " does not exist");

    write_file("wild*.hex", ihex(0, 0, bytes(1)) + "\n"); // a name with a wildcard is never used
    detail::set_load_file_name(path("wild*.hex"));
    DEBUG_DLL_TEST_INTELHEX();
    EXPECT_EQ(get_load_error_code(), IHEX_ERR_NO_FILE);
}

} // namespace
