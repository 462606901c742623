// Algorithm files: CRC-16, S-record lines, every keyword, USER= lines, the bounds of the range tables
// and the two passes that read a file.
#include "engine_fixture.h"
#include "tests/support/alg_file.h"
#include "tests/support/script_blanks.h"

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>

namespace enginetest {
namespace {

using engine::algfile;
using engine::eng;

// An algorithm file as the generator writes it: text, 0x1A, CRC-16 low byte first.
using testsupport::alg_file;

// One S-record line with a correct checksum.
std::string srec(int type, std::uint32_t address, const std::vector<std::uint8_t>& data) {
    // The address takes type + 1 bytes: two for S1, three for S2 and four for S3.
    const int addr_bytes = type + 1;
    // The count covers the address, the data and the checksum byte: srec(1, 0x1000, {1, 2, 3, 4})
    // gives 2 + 4 + 1 = 7.
    const unsigned count = static_cast<unsigned>(addr_bytes + data.size() + 1);
    char buf[8];
    std::string line = "S" + std::to_string(type);
    // The longest record these tests build, an S1 with 252 data bytes, gives a count of 255, the
    // most that two hex digits hold.
    std::snprintf(buf, sizeof buf, "%02X", count);
    line += buf;
    unsigned sum = count;
    // Address bytes go most significant first, and each is added into the checksum sum.
    for (int i = addr_bytes - 1; i >= 0; --i) {
        const unsigned b = (address >> (8 * i)) & 0xFF;
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
        sum += b;
    }
    for (auto b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
        sum += b;
    }
    // The checksum is the one's complement of the sum's low byte. For the record above, 7 + 0x10 +
    // 0x00 + 1 + 2 + 3 + 4 = 0x21, which gives 0xDE, so the line is S107100001020304DE.
    std::snprintf(buf, sizeof buf, "%02X", (~sum) & 0xFF);
    return line + buf;
}

// A target that answers as a healthy one and remembers what was written.
struct FakeTarget : engine::AlgorithmTarget {
    // Clearing connects, pc_ok or ram_ok makes the matching step of the pass fail. The
    // DirectivePassStops cases set each of them.
    bool connects = true;
    bool pc_ok = true;
    bool ram_ok = true;
    std::map<std::uint32_t, std::uint16_t> words;
    std::vector<std::string> log;
    std::uint16_t x = 0, y = 0;
    std::uint16_t loop_x = 0x86A0, loop_y = 0x0001; // 100000 passes in the timing window
    // kit selects a pod clock base of 120 MHz instead of 100 MHz, which changes the PLL link
    // delay.
    bool kit = false;
    bool halts = true; // the timing loop stops when asked
    // With freq_known set, the PLL line is worked out against freq.
    bool freq_known = false;
    std::uint32_t freq = 0;

    bool connect_target() override { return connects; }
    void set_parallel_port_idle() override { log.push_back("idle"); }
    std::uint16_t write_and_read_pc(std::uint16_t pc) override {
        // A failing PC check is modelled as a read-back one above the value written.
        return pc_ok ? pc : static_cast<std::uint16_t>(pc + 1);
    }
    void write_byte(std::uint32_t a, std::uint8_t v) override {
        log.push_back("byte " + hex(a) + "=" + hex(v));
    }
    void write_word(std::uint32_t a, std::uint16_t v) override {
        // A bad RAM stores the word with its lowest bit flipped, so the pass's read-back sees a
        // different value. The log still records the value that was asked for.
        words[a] = ram_ok ? v : static_cast<std::uint16_t>(v ^ 1);
        log.push_back("word " + hex(a) + "=" + hex(v));
    }
    void write_long(std::uint32_t a, std::uint32_t v) override {
        log.push_back("long " + hex(a) + "=" + hex(v));
    }
    // An address never written reads as 0, and the read inserts it into the map.
    std::uint16_t read_word(std::uint32_t a) override { return words[a]; }
    void read_registers() override {}
    void write_registers() override { log.push_back("regs"); }
    void set_timing_registers(std::uint16_t nx, std::uint16_t ny, std::uint16_t pc,
                              std::uint16_t sp) override {
        x = nx;
        y = ny;
        // The log records the PC and stack pointer the timing loop starts with; a test checks
        // these as "timing pc=800 sp=840".
        log.push_back("timing pc=" + hex(pc) + " sp=" + hex(sp));
    }
    void get_xy(std::uint16_t& ox, std::uint16_t& oy) override {
        ox = loop_x;
        oy = loop_y;
    }
    void go() override { log.push_back("go"); }
    // Logged whether or not the halt succeeds. Setting halts to false models a timing loop that
    // does not stop.
    bool halt() override {
        log.push_back("halt");
        return halts;
    }
    void serviced_wait_ms(std::uint32_t ms) override { log.push_back("wait " + std::to_string(ms)); }
    void resync_target_speed(int n) override { log.push_back("resync " + std::to_string(n)); }
    std::uint32_t pod_clock_base() override { return kit ? 120'000'000 : 100'000'000; }
    bool target_frequency_known() override { return freq_known; }
    std::uint32_t target_frequency() override { return freq; }

    // Upper-case hex without leading zeros, so 0x30 logs as "30" and an entry reads "byte 30=5A".
    static std::string hex(std::uint32_t v) {
        char b[16];
        std::snprintf(b, sizeof b, "%X", v);
        return b;
    }
    // An entry must match whole: "wait 16" does not match "wait 160".
    bool logged(const std::string& s) const { return std::find(log.begin(), log.end(), s) != log.end(); }
};

// Every test runs against the FakeTarget below, installed after the base SetUp.
class AlgFileTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::set_algorithm_target(&target);
    }
    // Applies one keyword line to fresh settings.
    void keyword(const std::string& line) {
        // The pass reports a bad line only through eng.command_error. The flag is cleared and the
        // settings are reset before each line, so each line is judged alone.
        eng.command_error = false;
        engine::reset_algorithm_settings();
        engine::apply_keyword_line(line);
    }
    // Writes the file and runs the keyword pass on it.
    bool directives(const std::string& text) {
        // alg_file appends the 0x1A mark and the CRC, so the file passes the CRC check.
        eng.PRG_FILE_NAME = write_file("alg.12P", alg_file(text));
        return engine::parse_algorithm_directives();
    }
    FakeTarget target;
};

// ---- CRC -----------------------------------------------------------------------------------------------

TEST(AlgCrc, CheckValues) {
    // Reference values of this CRC-16.
    EXPECT_EQ(engine::crc16_of("abc"), 0x1EE4);
    EXPECT_EQ(engine::crc16_of("123456789"), 0xBEEF);
    EXPECT_EQ(engine::crc16_of(""), 0);
}

TEST_F(AlgFileTest, TestCrcPassesAndFails) {
    // One header line, one keyword line and one S1 record, with CR LF after each.
    const std::string text = "HEADER LINE\r\nRUNNING_ALGORITHM\r\n" + srec(1, 0x1000, {1, 2, 3}) + "\r\n";
    const std::string good = alg_file(text);
    std::string swapped = good;
    // Swapping the two CRC bytes must fail, because the low byte comes first.
    std::swap(swapped[swapped.size() - 1], swapped[swapped.size() - 2]);
    std::string edited = good;
    // Lower-casing the first letter changes the text while the stored CRC stays the same.
    edited[0] = 'h';
    // The bare text has no 0x1A mark, so there is no CRC to find.
    const std::string no_eot = text;
    // Bytes after the two CRC bytes are ignored.
    std::string trailing = good + "garbage after the CRC";

    // Each case gives the file's name, its bytes and whether test_crc accepts them. In "short",
    // the mark is followed by only one CRC byte.
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
    } cases[] = {{"good", good, true},         {"swapped", swapped, false},
                 {"edited", edited, false},    {"no_eot", no_eot, false},
                 {"trailing", trailing, true}, {"short", text + "\x1A\x01", false}};
    for (const auto& c : cases) {
        std::uint16_t crc = 0;
        const std::string f = write_file(std::string(c.name) + ".12P", c.bytes);
        EXPECT_EQ(engine::test_crc(crc, f), c.ok) << c.name;
        // Even when it returns false, test_crc leaves in crc the CRC of the text before the mark,
        // or of all the bytes when there is no mark. Only "edited" has a different text.
        if (std::string(c.name) != "edited") {
            EXPECT_EQ(crc, engine::crc16_of(text)) << c.name;
        }
    }
    std::uint16_t crc = 0;
    // A missing file fails too.
    EXPECT_FALSE(engine::test_crc(crc, (dir / "missing.12P").string()));
}

TEST_F(AlgFileTest, ModifiedFileWarnsWithTheComputedCrc) {
    const std::string text = "A\r\n";
    std::string bytes = alg_file(text);
    // Flipping bits of the last byte, the CRC's high byte, keeps the text but breaks the stored
    // CRC.
    bytes[bytes.size() - 1] ^= 0x55;
    const std::string f = write_file("m.12P", bytes);
    using engine::AlgorithmCrc;
    EXPECT_EQ(engine::check_algorithm_file_crc(f), AlgorithmCrc::modified);
    // The warning shows the CRC computed from the text, as "$" and four hex digits.
    char want[80];
    std::snprintf(want, sizeof want, "WARNING - Selected .12P file has been modified. CRC16 = $%04X",
                  engine::crc16_of(text));
    EXPECT_TRUE(status_has(want)) << status_text();
    EXPECT_EQ(engine::check_algorithm_file_crc(write_file("ok.12P", alg_file(text))), AlgorithmCrc::matches);
    // Found whatever the case of its name; a file that is not there is no modified file (the load says
    // what is wrong with it).
    EXPECT_EQ(engine::check_algorithm_file_crc((dir / "OK.12p").string()), AlgorithmCrc::matches);
    // An unreadable file is reported as such and adds no status line.
    const std::size_t lines = shell::status_line_count();
    EXPECT_EQ(engine::check_algorithm_file_crc((dir / "gone.12P").string()), AlgorithmCrc::unreadable);
    EXPECT_EQ(shell::status_line_count(), lines) << status_text();
}

// ---- S-record lines ------------------------------------------------------------------------------------

TEST(AlgSrec, DecodeLines) {
    using engine::SrecStatus;
    const std::string s1 = srec(1, 0x1234, {0xAA, 0xBB});
    std::string bad_ck = s1;
    // Changing the checksum's last digit keeps every other field decodable, so only the checksum
    // disagrees.
    bad_ck.back() = bad_ck.back() == '0' ? '1' : '0';
    struct Case {
        std::string line;
        SrecStatus status;
        std::uint32_t address;
        std::uint16_t count;
    } cases[] = {
        {s1, SrecStatus::ok, 0x1234, 2},
        {srec(2, 0x123456, {1}), SrecStatus::ok, 0x123456, 1},
        {srec(3, 0x12345678, {}), SrecStatus::ok, 0x12345678, 0},
        {s1 + "  ", SrecStatus::ok, 0x1234, 2},
        // Text after the record is no part of the code: a second record there was passed over.
        {s1 + "  trailing", SrecStatus::malformed, 0, 0},
        {s1 + " " + s1, SrecStatus::malformed, 0, 0},
        {bad_ck, SrecStatus::checksum_mismatch, 0x1234, 2},
        {"S1FF1234AABB", SrecStatus::malformed, 0, 0},   // count past the end of the line
        {"S1021234", SrecStatus::malformed, 0, 0},       // count smaller than its address
        {"S105123GAABB00", SrecStatus::malformed, 0, 0}, // bad address digit
        {"S1051234AAXB00", SrecStatus::malformed, 0, 0}, // bad data digit
        {"S1", SrecStatus::malformed, 0, 0},
        {"S0030000FC", SrecStatus::not_data, 0, 0},
        {"S9030000FC", SrecStatus::not_data, 0, 0},
        {"RUNNING_ALGORITHM", SrecStatus::not_data, 0, 0},
        {"", SrecStatus::not_data, 0, 0},
    };
    for (const auto& c : cases) {
        engine::SrecLine out;
        // The status is checked for every line; the address, count and data are checked only where
        // the line decodes.
        EXPECT_EQ(engine::decode_srecord_line(c.line, true, out), c.status) << c.line;
        if (c.status == SrecStatus::ok) {
            EXPECT_EQ(out.address, c.address) << c.line;
            EXPECT_EQ(out.byte_count, c.count) << c.line;
            EXPECT_EQ(out.data.size(), c.count) << c.line;
        }
    }
    engine::SrecLine out;
    // The data bytes come out in the order they appear on the line.
    ASSERT_EQ(engine::decode_srecord_line(s1, true, out), SrecStatus::ok);
    EXPECT_EQ(out.data, (std::vector<std::uint8_t>{0xAA, 0xBB}));
    // The longest record a line can hold fits the buffer.
    const std::string longest = srec(1, 0, std::vector<std::uint8_t>(252, 0x5A));
    EXPECT_EQ(engine::decode_srecord_line(longest, true, out), SrecStatus::ok);
    EXPECT_EQ(out.byte_count, 252);
}

// ---- Keywords --------------------------------------------------------------------------------------------

struct KeywordCase {
    const char* name;
    std::string line;
    std::function<void()> check;
};

TEST_F(AlgFileTest, EveryKeywordSetsItsField) {
    // d is a reference, so each check reads the settings its line has just made.
    const auto& d = algfile.algorithm_directives;
    // Columns: a keyword's fields sit at fixed positions, "/" between them.
    const std::vector<KeywordCase> cases = {
        {"running", "RUNNING_ALGORITHM", [&] { EXPECT_TRUE(d.running_algorithm); }},
        {"no_byte", "NO_BYTE_WRITES", [&] { EXPECT_TRUE(d.no_byte_writes); }},
        {"speed_shift", "SPEED_SHIFT_AFTER_ENABLE", [&] { EXPECT_TRUE(d.speed_shift_after_enable); }},
        {"timeout", "RUNNING_TIMEOUT_IN_SEC=      25/",
         [&] { EXPECT_EQ(d.running_timeout_us, 25'000'000u); }},
        {"erase_confirm", "ERASE_CONFIRMATION=Really erase?",
         [&] {
             // The text after the = is kept whole as the question.
             EXPECT_TRUE(d.erase_confirmation);
             EXPECT_EQ(d.erase_confirmation_text, "Really erase?");
         }},
        {"no_serialize", "NO_SERIALIZE", [&] { EXPECT_FALSE(d.serialize_allowed); }},
        {"no_crc", "NO_CRC", [&] { EXPECT_FALSE(d.crc_allowed); }},
        {"no_individual", "NO_INDIVIDUAL_WRITES", [&] { EXPECT_TRUE(d.no_individual_writes); }},
        {"nosort", "NOSORT", [&] { EXPECT_FALSE(eng.sort_enabled); }},
        {"no_base", "NO_BASE_ADDRESS", [&] { EXPECT_TRUE(d.no_base_address); }},
        {"no_base_value", "NO_BASE_ADDRESS=00388000/",
         [&] {
             EXPECT_TRUE(d.no_base_address);
             // A value after NO_BASE_ADDRESS= also sets the engine's base address.
             EXPECT_EQ(eng.base_address, 0x388000u);
         }},
        {"no_buffering", "NO_BUFFERING", [&] { EXPECT_FALSE(d.buffering); }},
        {"move", "MOVE_ADDRESSES=00008000/0000BFFF/00388000/",
         [&] {
             // A failed ASSERT inside a check returns from that lambda only.
             ASSERT_EQ(algfile.move_addresses.count, 1);
             EXPECT_EQ(algfile.move_addresses.rows[0].low, 0x8000u);
             EXPECT_EQ(algfile.move_addresses.rows[0].high, 0xBFFFu);
             // The three fields fill low, high and new_base, in that order.
             EXPECT_EQ(algfile.move_addresses.rows[0].new_base, 0x388000u);
         }},
        {"preserve", "PRESERVE_RANGE=00001000/000010FF/",
         [&] {
             ASSERT_EQ(algfile.preserve_ranges.count, 1);
             EXPECT_EQ(algfile.preserve_ranges.rows[0].end, 0x10FFu);
         }},
        {"crc_keepout", "CRC_KEEPOUT_RANGE=0000FF00/0000FF0F/",
         [&] {
             ASSERT_EQ(algfile.crc_keepout_ranges.count, 1);
             EXPECT_EQ(algfile.crc_keepout_ranges.rows[0].start, 0xFF00u);
         }},
        {"verify_keepout", "VERIFY_KEEPOUT_RANGE=0000FF10/0000FF1F/",
         [&] {
             ASSERT_EQ(algfile.verify_keepout_ranges.count, 1);
             EXPECT_EQ(algfile.verify_keepout_ranges.rows[0].end, 0xFF1Fu);
         }},
        {"test_value", "TEST_VALUE=00/0000FF0D/000000FF/00000002/02/00C/006/ Secured part: go on? /",
         [&] {
             ASSERT_EQ(algfile.test_values.count, 1);
             const auto& r = algfile.test_values.rows[0];
             EXPECT_EQ(r.address, 0xFF0Du);
             EXPECT_EQ(r.mask, 0xFFu);
             EXPECT_EQ(r.value, 2u);
             EXPECT_EQ(r.dialog_type, 2);
             EXPECT_EQ(r.dialog_buttons, 0x0C);
             EXPECT_EQ(r.stop_answer, 6u);
             // The message loses the spaces around it: " Secured part: go on? " is kept as
             // "Secured part: go on?".
             EXPECT_EQ(r.message, "Secured part: go on?");
         }},
        {"test_value_clamps", "TEST_VALUE=00/00000001/00000002/00000003/07/800/0FF/x/",
         [&] {
             ASSERT_EQ(algfile.test_values.count, 1);
             const auto& r = algfile.test_values.rows[0];
             // Fields out of range fall back instead of failing the line: dialog type 07 gives 0,
             // buttons 800 give 4, and stop answer 0FF gives 0.
             EXPECT_EQ(r.dialog_type, 0);
             EXPECT_EQ(r.dialog_buttons, 4);
             EXPECT_EQ(r.stop_answer, 0u);
             EXPECT_EQ(r.message, "x");
         }},
        {"comment1", "COMMENT1=Flash 128K", [&] { EXPECT_EQ(d.comment1, "Flash 128K"); }},
        {"comment2", "COMMENT2=Rev B", [&] { EXPECT_EQ(d.comment2, "Rev B"); }},
        {"write_byte_delay_sync", "WRITE_BYTE_DELAY_AND_SYNC=5A/00000030/0010/",
         [&] {
             EXPECT_TRUE(target.logged("byte 30=5A"));
             // Here the delay field reads as hex, so 0010 waits 16 ms after the byte is written,
             // and the resync follows. DELAY=0250/ below waits 250.
             EXPECT_TRUE(target.logged("wait 16"));
             EXPECT_TRUE(target.logged("resync 3"));
         }},
        {"write_byte_sync", "WRITE_BYTE_AND_SYNC=80/00000039/",
         [&] {
             EXPECT_TRUE(target.logged("byte 39=80"));
             EXPECT_TRUE(target.logged("resync 3"));
         }},
        {"erase_reset", "ERASE_REQUIRES_A_RESET=0100/5A/A5/",
         [&] {
             // The first such line fills the first preset and leaves the second unset.
             EXPECT_TRUE(d.erase_reset_1.given);
             EXPECT_EQ(d.erase_reset_1.address, 0x100u);
             EXPECT_EQ(d.erase_reset_1.value1, 0x5A);
             EXPECT_EQ(d.erase_reset_1.value2, 0xA5);
             EXPECT_FALSE(d.erase_reset_2.given);
         }},
        {"addr_range", "ADDR_RANGE=00004000/00007FFF/",
         [&] {
             ASSERT_EQ(algfile.address_ranges.count, 1);
             EXPECT_EQ(algfile.address_ranges.rows[0].start, 0x4000u);
         }},
        {"blocking_mask", "BLOCKING_MASK=0000003F/",
         [&] {
             ASSERT_EQ(algfile.blocking_masks.count, 1);
             EXPECT_EQ(algfile.blocking_masks.rows[0].mask, 0x3Fu);
             // A mask given without a range covers addresses up to 0xFFFFFFFF, and the masks are
             // marked as given.
             EXPECT_EQ(algfile.blocking_masks.rows[0].end, 0xFFFFFFFFu);
             EXPECT_TRUE(d.blocking_masks_given);
         }},
        {"blocking_mask_range", "BLOCKING_MASK=00000007/00004000/00007FFF/",
         [&] {
             ASSERT_EQ(algfile.blocking_masks.count, 1);
             EXPECT_EQ(algfile.blocking_masks.rows[0].start, 0x4000u);
             EXPECT_EQ(algfile.blocking_masks.rows[0].end, 0x7FFFu);
         }},
        {"showtime", "SHOWTIMEAFTERHRESET",
         [&] { EXPECT_TRUE(status_has("Time from HReset de-assertion = ")); }},
        {"delay", "DELAY=0250/", [&] { EXPECT_TRUE(target.logged("wait 250")); }},
        {"boundary", "BOUNDARY_MASK=FFFFFC00/",
         [&] {
             EXPECT_TRUE(d.boundary_mask_given);
             EXPECT_EQ(d.boundary_mask, 0xFFFFFC00u);
         }},
        {"short_table", "SHORT_TABLE", [&] { EXPECT_TRUE(d.short_table); }},
        {"force_table", "FORCE_TABLE_ADDR=00000004/00001000/",
         [&] {
             EXPECT_TRUE(d.force_table);
             // Index 4 of the forced table gets 0x1000. In the next case, index 0x1A leaves the
             // table unforced and raises no error.
             EXPECT_EQ(d.forced_entries[4], 0x1000u);
         }},
        {"force_table_index_26", "FORCE_TABLE_ADDR=0000001A/00001000/", [&] { EXPECT_FALSE(d.force_table); }},
        {"blank_only", "BLANK_MODULE_ONLY", [&] { EXPECT_TRUE(d.blank_module_only); }},
        {"no_expand", "DO_NOT_EXPAND_BUFFER_SIZE", [&] { EXPECT_FALSE(eng.command_error); }},
        {"set_timing", "SET_TIMING=03/", [&] { EXPECT_EQ(d.set_timing_count, 3); }},
        {"paging", "ADDRESS_PAGING=00FF0000/00300000/",
         [&] {
             EXPECT_TRUE(d.paging_given);
             EXPECT_EQ(d.paging_mask, 0x00FF0000u);
             EXPECT_EQ(d.paging_value, 0x00300000u);
             // The inverse mask is the complement of the mask: ~0x00FF0000 = 0xFF00FFFF.
             EXPECT_EQ(d.paging_inverse_mask, 0xFF00FFFFu);
         }},
        {"section_mask", "SRECORD_SECTION_MASK=0000FFFF/",
         [&] {
             EXPECT_TRUE(d.section_mask_given);
             // The mask is taken in hex, as written.
             EXPECT_EQ(d.section_mask, 0xFFFFu);
         }},
        {"also_verifies", "PROGRAMMING_ALSO_DOES_VERIFY", [&] { EXPECT_TRUE(d.programming_also_verifies); }},
        {"no_ram", "NO_ON_CHIP_RAM", [&] { EXPECT_FALSE(eng.command_error); }},
        {"fixed_read", "FIXED_ADDRESS_READ", [&] { EXPECT_TRUE(d.fixed_address_read); }},
        {"param", "PARAM=3/DEADBEEF/",
         [&] {
             EXPECT_TRUE(d.algorithm_param_set[3]);
             // Parameter 3 is marked as set and holds its value. The next case shows that index 9
             // sets nothing and raises no error.
             EXPECT_EQ(d.algorithm_params[3], 0xDEADBEEFu);
         }},
        {"param_9_ignored", "PARAM=9/DEADBEEF/",
         [&] {
             for (bool set : d.algorithm_param_set)
                 EXPECT_FALSE(set);
         }},
        {"no_timing", "NO_TIMING_TEST", [&] { EXPECT_FALSE(d.timing_test_enabled); }},
        {"version_equal", "REQUIRES_PROG_VERSION=5.74/", [&] { EXPECT_FALSE(eng.command_error); }},
        {"write_long", "WRITE_LONG=12345678/00000800/",
         [&] { EXPECT_TRUE(target.logged("long 800=12345678")); }},
        {"write_word", "WRITE_WORD=ABCD/00000802/", [&] { EXPECT_TRUE(target.logged("word 802=ABCD")); }},
        {"write_byte", "WRITE_BYTE=7E/00000804/", [&] { EXPECT_TRUE(target.logged("byte 804=7E")); }},
        {"pll_long", "ENABLE_HCS12_PLL=02/01/008000000/",
         [&] {
             EXPECT_TRUE(d.pll_requested);
             EXPECT_EQ(d.pll_synr, 2);
             EXPECT_EQ(d.pll_refdv, 1);
             // The clock field is decimal: 008000000 is 8 MHz.
             EXPECT_EQ(d.pll_clock_hz, 8'000'000u);
             EXPECT_EQ(d.pll_link_delay, 12); // trunc(100e6 / 8e6 + 0.5 - 1)
         }},
        {"pll_short", "ENABLE_HCS12_PLL=05/1C/",
         [&] {
             EXPECT_TRUE(d.pll_requested);
             EXPECT_EQ(d.pll_synr, 5);
             EXPECT_EQ(d.pll_refdv, 1);
             // The short form takes its second field as the link delay itself and sets REFDV to 1.
             EXPECT_EQ(d.pll_link_delay, 0x1C);
         }},
        {"pll_short_no_delay", "ENABLE_HCS12_PLL=05/ZZ/", [&] { EXPECT_EQ(d.pll_link_delay, 0xFF); }},
        {"warning", "WARNING=Check the jumper",
         [&] {
             ASSERT_FALSE(dialogs.shown.empty());
             // The text after WARNING= is shown in a dialog.
             EXPECT_EQ(dialogs.shown.back().text, "Check the jumper");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty log and sorting enabled, so a write or a NOSORT shows up
        // only when its own line made it.
        target.log.clear();
        eng.sort_enabled = true;
        keyword(c.line);
        // Every line in this table must read whole.
        EXPECT_FALSE(eng.command_error);
        c.check();
    }
}

// A keyword line whose separators are not where its keyword puts them, or whose number does not read, is
// not read whole: it fails the file (left out, a MOVE_ADDRESSES= row moved no data).
TEST_F(AlgFileTest, MissingSeparatorOrBadNumberIsAnError) {
    struct Case {
        const char* line;
        bool error;
    } cases[] = {
        {"MOVE_ADDRESSES=00008000/0000BFFF 00388000/", true}, // "/" missing
        {"MOVE_ADDRESSES=0000800G/0000BFFF/00388000/", true},
        {"RUNNING_TIMEOUT_IN_SEC=     abc/", true},
        {"RUNNING_TIMEOUT_IN_SEC=    5000/", true}, // would pass 32 bits in microseconds
        {"RUNNING_TIMEOUT_IN_SEC=       0/", true},
        {"TEST_VALUE=01/00000001/00000002/00000003/00/004/000/x/", true}, // kind must be 0
        {"WRITE_BYTE=7G/00000804/", true},
        {"ENABLE_HCS12_PLL=02/01/000000000/", true}, // a clock of 0 Hz
        {"ENABLE_HCS12_PLL=02/01/00000abcd/", true},
        {"PARAM=3/DEADBEEG/", true},
        {"PARAM=9/DEADBEEF/", false}, // names no parameter: read whole, and nothing to set
        {"SRECORD_SECTION_MASK=0000FFFG/", true},
        {"DELAY=00x0/", true},
        {"PRESERVE_RANGE=00001000/00000FFF/", true}, // ends before it starts
        {"PRESERVE_RANGE=00001000/00001000/", false},
    };
    for (const auto& c : cases) {
        target.log.clear();
        keyword(c.line);
        // Each line is applied to fresh settings and judged alone.
        EXPECT_EQ(eng.command_error, c.error) << c.line;
    }
    keyword("RUNNING_TIMEOUT_IN_SEC=     abc/");
    // A timeout line that fails leaves the default of 10 s, which is 10,000,000 µs.
    EXPECT_EQ(algfile.algorithm_directives.running_timeout_us, 10'000'000u);
    keyword("WRITE_BYTE=7G/00000804/");
    EXPECT_TRUE(target.log.empty()); // a write whose value does not read is not made
}

TEST_F(AlgFileTest, PllAgainstAKnownTargetClock) {
    // With the target's clock known, SYNR is worked out from the requested clock instead of being
    // taken from the line.
    target.freq_known = true;
    target.freq = 4'000'000;
    keyword("ENABLE_HCS12_PLL=02/01/024000000/");
    EXPECT_EQ(algfile.algorithm_directives.pll_synr, 11); // 2 * 24 MHz / 4 MHz - 1
    EXPECT_EQ(algfile.algorithm_directives.pll_refdv, 3);
    target.freq = 1'000'000;
    keyword("ENABLE_HCS12_PLL=02/01/025000000/");
    EXPECT_EQ(algfile.algorithm_directives.pll_synr, 0x14); // at most 20
    target.freq = 0;                                        // never a division by zero
    keyword("ENABLE_HCS12_PLL=02/01/025000000/");
    EXPECT_FALSE(eng.command_error);
    target.freq_known = false;
    target.kit = true;
    keyword("ENABLE_HCS12_PLL=02/01/008000000/");
    EXPECT_EQ(algfile.algorithm_directives.pll_link_delay, 14); // trunc(120e6 / 8e6 + 0.5 - 1)
}

TEST_F(AlgFileTest, VerboseEchoesWrites) {
    // With verbose set, each write line echoes its value and address in hex.
    eng.verbose = true;
    keyword("WRITE_LONG=12345678/00000800/");
    keyword("WRITE_WORD=ABCD/00000802/");
    keyword("WRITE_BYTE=7E/00000804/");
    EXPECT_TRUE(status_has("Writing long $12345678 to address $00000800"));
    EXPECT_TRUE(status_has("Writing word $ABCD to address $00000802"));
    EXPECT_TRUE(status_has("Writing byte $7E to address $00000804"));
}

TEST_F(AlgFileTest, RangesMergeAndParamsKeepTheirFirstValue) {
    eng.command_error = false;
    engine::reset_algorithm_settings();
    engine::apply_keyword_line("PRESERVE_RANGE=00001000/000010FF/");
    engine::apply_keyword_line("PRESERVE_RANGE=00001100/000011FF/"); // follows the first
    engine::apply_keyword_line("PRESERVE_RANGE=00000F00/00000FFF/"); // precedes it
    engine::apply_keyword_line("PRESERVE_RANGE=00003000/000030FF/"); // apart
    engine::apply_keyword_line("CRC_KEEPOUT_RANGE=FFFFFF00/FFFFFFFF/");
    engine::apply_keyword_line("CRC_KEEPOUT_RANGE=00000000/000000FF/"); // no merge across the top
    engine::apply_keyword_line("PARAM=1/00000001/");
    engine::apply_keyword_line("PARAM=1/00000002/");
    EXPECT_FALSE(eng.command_error);
    // Rows that touch are merged. 0x1000–0x10FF and 0x1100–0x11FF join, and 0x0F00–0x0FFF joins in
    // front of them, giving 0x0F00–0x11FF. 0x3000–0x30FF stays apart, so there are two rows.
    ASSERT_EQ(algfile.preserve_ranges.count, 2);
    EXPECT_EQ(algfile.preserve_ranges.rows[0].start, 0xF00u);
    EXPECT_EQ(algfile.preserve_ranges.rows[0].end, 0x11FFu);
    EXPECT_EQ(algfile.preserve_ranges.rows[1].start, 0x3000u);
    // The two keepout rows stay apart, even though the first ends at the top of the address space
    // and the second starts at 0.
    EXPECT_EQ(algfile.crc_keepout_ranges.count, 2);
    // A second PARAM=1 line does not replace the first value.
    EXPECT_EQ(algfile.algorithm_directives.algorithm_params[1], 1u);
    engine::apply_keyword_line("ERASE_REQUIRES_A_RESET=0200/01/02/");
    engine::apply_keyword_line("ERASE_REQUIRES_A_RESET=0300/03/04/");
    // The first ERASE_REQUIRES_A_RESET= line fills the first preset and the second line the other.
    EXPECT_EQ(algfile.algorithm_directives.erase_reset_1.address, 0x200u);
    EXPECT_EQ(algfile.algorithm_directives.erase_reset_2.address, 0x300u);
}

// Each table takes its full count of rows without error: 15 for the range and mask tables, 24 for
// test values. One row more sets the error and is not stored. Identical BLOCKING_MASK= lines each
// take a row of their own.
TEST_F(AlgFileTest, FullTablesRejectTheFile) {
    struct Case {
        const char* name;
        int rows;
        std::function<std::string(int)> line;
        std::function<int()> count;
    } cases[] = {
        {"move", 15,
         [](int i) {
             char b[64];
             // Rows are 0x100 apart and each 0x10 long, so no two touch and none merge.
             std::snprintf(b, sizeof b, "MOVE_ADDRESSES=%08X/%08X/00000000/", i * 0x100, i * 0x100 + 0xF);
             return std::string(b);
         },
         [] { return int{algfile.move_addresses.count}; }},
        {"preserve", 15,
         [](int i) {
             char b[64];
             std::snprintf(b, sizeof b, "PRESERVE_RANGE=%08X/%08X/", i * 0x100, i * 0x100 + 0xF);
             return std::string(b);
         },
         [] { return int{algfile.preserve_ranges.count}; }},
        {"addr", 15,
         [](int i) {
             char b[64];
             std::snprintf(b, sizeof b, "ADDR_RANGE=%08X/%08X/", i * 0x100, i * 0x100 + 0xF);
             return std::string(b);
         },
         [] { return int{algfile.address_ranges.count}; }},
        {"blocking", 15, [](int) { return std::string("BLOCKING_MASK=00000001/"); },
         [] { return int{algfile.blocking_masks.count}; }},
        {"test_value", 24,
         [](int) { return std::string("TEST_VALUE=00/00000001/00000002/00000003/00/004/000/x/"); },
         [] { return int{algfile.test_values.count}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        eng.command_error = false;
        engine::reset_algorithm_settings();
        for (int i = 0; i < c.rows; ++i)
            engine::apply_keyword_line(c.line(i));
        EXPECT_FALSE(eng.command_error);
        EXPECT_EQ(c.count(), c.rows);
        engine::apply_keyword_line(c.line(c.rows));
        EXPECT_TRUE(eng.command_error);
        EXPECT_EQ(c.count(), c.rows);
    }
    // The error names the table and its limit.
    EXPECT_TRUE(status_has("Error - Too many TEST_VALUE= lines in algorithm (at most 24)."));
}

// ---- The keyword pass with a target ---------------------------------------------------------------

TEST_F(AlgFileTest, DirectivePassMeasuresTheBusClock) {
    // Two records; the first, at 0x0800, sets the base.
    const std::string text = "DEMO ALGORITHM\r\nRUNNING_ALGORITHM\r\n" + srec(1, 0x0800, {1, 2, 3, 4}) +
                             "\r\n" + srec(1, 0x0804, {5}) + "\r\n";
    ASSERT_TRUE(directives(text)) << status_text();
    EXPECT_EQ(eng.algorithm_base, 0x800u);
    EXPECT_TRUE(algfile.algorithm_directives.running_algorithm);
    // The counting loop went to the algorithm's RAM and ran from there.
    EXPECT_EQ(target.words[0x800], 0x0826);
    EXPECT_EQ(target.words[0x806], 0x0000);
    // The loop started at the base, with its stack 0x40 above it.
    EXPECT_TRUE(target.logged("timing pc=800 sp=840"));
    // 0x186A0 passes of four cycles in the 100 ms the fake clock waited (plus its reads).
    EXPECT_NEAR(static_cast<double>(eng.bus_frequency_hz), 4'000'000.0, 1000.0);
    // The multiplier is the frequency divided by 494253 in integers: 4,000,000 gives 8, and the
    // plus-one value is 9.
    EXPECT_EQ(eng.timing_multiplier, 8u);
    EXPECT_EQ(eng.timing_multiplier_plus_one, 9u);
    EXPECT_TRUE(status_has("Initialized."));
}

TEST_F(AlgFileTest, DirectivePassTimingEdges) {
    const std::string text = srec(1, 0x0800, {1}) + "\r\n";
    // A stopped loop gives 0 Hz, and the multiplier still is at least 1.
    target.loop_x = 0;
    target.loop_y = 0;
    ASSERT_TRUE(directives(text));
    // With both counts at 0, the measured frequency is 0.
    EXPECT_EQ(eng.bus_frequency_hz, 0u);
    EXPECT_EQ(eng.timing_multiplier, 1u);
    // The largest count does not wrap.
    target.loop_x = 0xFFFF;
    target.loop_y = 0xFFFF;
    ASSERT_TRUE(directives(text));
    EXPECT_GT(eng.bus_frequency_hz, 100'000'000u);
    // A given frequency skips the measurement.
    eng.bus_frequency_given = true;
    eng.bus_frequency_hz = 25'000'000;
    target.log.clear();
    ASSERT_TRUE(directives(text));
    EXPECT_FALSE(target.logged("go"));
    // A given 25,000,000 Hz is used as it stands: 25,000,000 / 494253 gives 50, and no go appears
    // in the log.
    EXPECT_EQ(eng.timing_multiplier, 50u);
}

TEST_F(AlgFileTest, DirectivePassSectionMaskAndChecksumWarning) {
    std::string bad = srec(1, 0x1000, {9});
    bad.back() = bad.back() == '0' ? '1' : '0';
    const std::string text =
        "SRECORD_SECTION_MASK=0000FFFF/\r\n" + srec(2, 0x102000, {1, 2}) + "\r\n" + bad + "\r\n";
    ASSERT_TRUE(directives(text)) << status_text();
    // The section mask keeps the low 16 bits of 0x102000, so the base is 0x2000.
    EXPECT_EQ(eng.algorithm_base, 0x2000u);
    // A record with a bad checksum gives a warning that names the line, but the pass still
    // succeeds.
    EXPECT_TRUE(status_has("WARNING - S-record checksum error in .12P file : " + bad)) << status_text();
}

TEST_F(AlgFileTest, DirectivePassReportsTheFirstBadLineOnly) {
    // Three bad lines, of which only the first is named.
    const std::string text =
        "RUNNING_TIMEOUT_IN_SEC=     abc/\r\nS1FF0000\r\nADDR_RANGE=0000000G/00000001/\r\n";
    EXPECT_FALSE(directives(text));
    int reports = 0;
    for (const auto& l : status_lines())
        if (l.find("Invalid algorithm line : ") != std::string::npos) ++reports;
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(status_has("Invalid algorithm line : RUNNING_TIMEOUT_IN_SEC=     abc/")) << status_text();
    EXPECT_TRUE(status_has("Invalid .12P file : "));
    // A failed pass leaves no algorithm loaded.
    EXPECT_FALSE(eng.algorithm_loaded);
}

TEST_F(AlgFileTest, DirectivePassRejectsBrokenSrecords) {
    const std::string good = srec(1, 0x0800, {1, 2});
    // The bad records are: a count past the line's end, a bad data digit, a count smaller than its
    // address, and a record cut off before its checksum.
    for (const std::string& bad : {std::string("S1FF0800AABB"), std::string("S1050800AAXB00"),
                                   std::string("S1020800"), good.substr(0, good.size() - 2)}) {
        SCOPED_TRACE(bad);
        // Each bad record gets a fresh start, so no state from one failure carries into the next.
        start(shell::ProgramKind::halbrook);
        engine::set_algorithm_target(&target);
        EXPECT_FALSE(directives(good + "\r\n" + bad + "\r\n"));
        EXPECT_TRUE(status_has("Invalid algorithm line : " + bad)) << status_text();
        EXPECT_TRUE(status_has("Invalid .12P file : "));
    }
}

// Every blank a script takes is taken as a space is, in the keyword pass: around a number in its columns
// (a no-break space there failed the file), and before the first record of the code, which sets the
// algorithm's base (that record was a header line). The file check counts such a record as code.
TEST_F(AlgFileTest, EveryBlankIsTakenAsASpaceIs) {
    for (const testsupport::ScriptBlank& blank : testsupport::script_blanks()) {
        SCOPED_TRACE(blank.name);
        const std::string x = blank.bytes;
        // Within the header and the keyword line, a blank that ends a line is replaced by a space.
        // Around the first record, the blank is used as it is.
        const std::string in_line = blank.ends_line ? " " : x; // a line end would cut the line
        // Any value but 0xFFFFFFFF, which would select the reset-only pass.
        eng.srecord_address = 0x4000;
        // The blank takes the first column of the mask: one blank plus "000FFF0" fill the eight
        // columns of 0000FFF0.
        ASSERT_TRUE(directives(in_line + "S12X family\r\nBOUNDARY_MASK=" + in_line +
                               std::string("0000FFF0").substr(1) + "/\r\n" + x + srec(1, 0x0800, {1, 2}) + x +
                               "\r\n" + srec(1, 0x0900, {3}) + "\r\n"))
            << status_text();
        EXPECT_TRUE(algfile.algorithm_directives.boundary_mask_given);
        EXPECT_EQ(algfile.algorithm_directives.boundary_mask, 0xFFF0u);
        EXPECT_EQ(eng.algorithm_base, 0x0800u);
        // not_an_algorithm_file returns its reason as text. A record led by a blank, with no 0x1A
        // mark, still makes the file an object file.
        EXPECT_EQ(
            engine::not_an_algorithm_file(
                write_file("a.12P", x + srec(1, 0x0800, {1}) + "\r\n" + x + "\r\n")),
            "not an algorithm file: S-records alone, without the end-of-text mark, as in an object file");
    }
}

// A blank takes one column of a keyword line, as the space it reads as, however many bytes it has: a
// PRESERVE_RANGE= row laid out with no-break spaces, its "/"s where a row laid out with spaces has them,
// was left out without a word, and EM erased the bytes it keeps.
TEST_F(AlgFileTest, ABlankTakesOneColumnOfAKeywordLine) {
    for (const testsupport::ScriptBlank& blank : testsupport::script_blanks()) {
        if (blank.ends_line) continue;
        SCOPED_TRACE(blank.name);
        const std::string x = blank.bytes;
        eng.srecord_address = 0x4000;
        // Three blanks stand for the three leading zeros of 000C1000 and of 000C10FF, one column
        // each, however many bytes the blank takes.
        ASSERT_TRUE(directives("PRESERVE_RANGE=" + x + x + x + "C1000/" + x + x + x + "C10FF/\r\n" +
                               srec(1, 0x0800, {1, 2}) + "\r\n"))
            << status_text();
        ASSERT_EQ(algfile.preserve_ranges.count, 1);
        EXPECT_EQ(algfile.preserve_ranges.rows[0].start, 0xC1000u);
        EXPECT_EQ(algfile.preserve_ranges.rows[0].end, 0xC10FFu);
    }
}

// Every character class in every place of a keyword line or a record of the code, in both programs. A
// blank, and an invisible format character, takes one column where the line has room for one (a number's
// leading zero, after the last "/"); before the keyword, or where it moves a "/" from its column, the line
// does not read whole. A control character is taken nowhere. A line that does not read whole is named and
// fails the file (chalbrook: 36) before anything reaches the flash: taken for a header line, it was left
// out without a word, and EM erased the range a PRESERVE_RANGE= line keeps.
TEST_F(AlgFileTest, EveryCharacterClassInEveryPlaceOfAKeywordLineOrARecord) {
    using testsupport::CharClass;
    struct Place {
        const char* name;
        std::string line; // "#" stands for the character
        // The classes for which the line still reads whole at this place. An empty list means that
        // none does.
        std::vector<CharClass> read;
    };
    const std::string code = srec(1, 0x0800, {1, 2});
    const std::vector<CharClass> blanks = {CharClass::blank, CharClass::format};
    const std::vector<Place> places = {
        {"before the keyword", "#PRESERVE_RANGE=000C1000/000C10FF/", {}},
        {"between the keyword and its =", "PRESERVE_RANGE#=000C1000/000C10FF/", {}},
        {"right after the =", "PRESERVE_RANGE=#000C1000/000C10FF/", {}},
        {"for a leading zero of a number", "PRESERVE_RANGE=#00C1000/#00C10FF/", blanks},
        {"inside a number", "PRESERVE_RANGE=000C#000/000C10FF/", {}},
        {"after the last /", "PRESERVE_RANGE=000C1000/000C10FF/#", blanks},
        {"before a keyword of its own", "#NOSORT", {}},
        {"after a keyword of its own", "NOSORT#", blanks},
        {"before a record", "#" + code, blanks},
        {"inside a record", code.substr(0, 6) + "#" + code.substr(6), {}},
        {"after a record", code + "#", blanks},
    };
    for (auto kind : {shell::ProgramKind::halbrook, shell::ProgramKind::chalbrook}) {
        testsupport::for_each_class_character([&](CharClass cls, const testsupport::ScriptBlank& c,
                                                  std::size_t i) {
            // 0x1A is the file's end of text: what follows it is the CRC, not a line. chalbrook reads with
            // the same routines: a few of each class, each run started afresh.
            if (c.bytes == "\x1A" || (kind == shell::ProgramKind::chalbrook && i % 4 != 0)) return;
            for (const Place& p : places) {
                if (kind == shell::ProgramKind::chalbrook) start(kind); // its run ends at the first stop
                engine::set_algorithm_target(&target);
                shell::clear_status_lines();
                SCOPED_TRACE(
                    std::string(kind == shell::ProgramKind::chalbrook ? "chalbrook, " : "halbrook, ") +
                    c.name + ", " + p.name);
                const std::string line = testsupport::put_character(p.line, c);
                // Whether the character's class is one that this place accepts.
                const bool reads = std::find(p.read.begin(), p.read.end(), cls) != p.read.end();
                eng.srecord_address = 0x4000;
                bool loaded = false;
                // halt_of runs the pass and returns the halt code, or -1 when there was no halt.
                const int code_at_end = halt_of([&] {
                    loaded = directives("HEADER\r\n" + line + "\r\n" + srec(1, 0x0900, {3}) + "\r\n");
                });
                EXPECT_EQ(loaded, reads) << status_text();
                EXPECT_EQ(status_has("Invalid algorithm line : "), !reads) << status_text();
                if (cls == CharClass::control) { // the line is named with the character shown, not acted on
                    const testsupport::ScriptBlank shown{"", "<" + testsupport::control_shown_name(c) + ">"};
                    EXPECT_TRUE(
                        status_has("Invalid algorithm line : " + testsupport::put_character(p.line, shown)))
                        << status_text();
                }
                // A line that does not read halts chalbrook with 36, the code of an invalid file.
                // halbrook does not halt here.
                EXPECT_EQ(code_at_end, reads || kind == shell::ProgramKind::halbrook ? -1 : 36);
                if (!reads) continue;
                // What each place's line must have set once it reads.
                if (p.line.find("PRESERVE_RANGE") != std::string::npos) {
                    ASSERT_EQ(algfile.preserve_ranges.count, 1);
                    EXPECT_EQ(algfile.preserve_ranges.rows[0].start, 0xC1000u);
                    EXPECT_EQ(algfile.preserve_ranges.rows[0].end, 0xC10FFu);
                } else if (p.line.find("NOSORT") != std::string::npos) {
                    EXPECT_FALSE(eng.sort_enabled);
                } else {
                    EXPECT_EQ(eng.algorithm_base, 0x0800u); // the record is the first of the code
                }
            }
        });
    }
}

// Lines written flush left that name a keyword but do not read whole as it fail the file, each with its
// line named; header lines that only begin like a keyword stay header lines.
TEST_F(AlgFileTest, AKeywordLineThatDoesNotReadWholeFailsTheFile) {
    const std::vector<std::string> refused = {
        "PRESERVE_RANGE= 00030000/0003001F/",
        "PRESERVE_RANGE =00030000/0003001F/",
        "preserve_range=00030000/0003001F/",
        "Preserve_Range=00030000/0003001F/",
        "PRESERVE_RANGE=30000/3001F/",
        "PRESERVE_RANGE=00030000/0003001F",
        "PRESERVE_RANGE 00030000/0003001F/",
        "PRESERVE_RANGE=00030000/0003001F/00030040/0003005F/", // a second row on the line
        "ADDRESS_PAGING=FFFFC000/00008000/ 00010000/",
        "TEST_VALUE=00/0000FF0D/000000FF/00000002/02/00C/006/ Secured part /go on?",
        "NO_BASE_ADDRESS=388000/",
        "NO_BASE_ADDRESS 00388000",
        "BLOCKING_MASK=0000003F/00004000/",
        "SRECORD_SECTION_MASK=FFFF/",
        "FORCE_TABLE_ADDR=00000004/0000100G/",
        "REQUIRES_PROG_VERSION=5.7/",
        "RUNNING_TIMEOUT_IN_SEC=25/",
        "DELAY = 0010/",
        "delay=0010/",
        "param=3/DEADBEEF/",
        "NOSORT please",
        "nosort",
        "NO_CRCS",
        "Running_Algorithm",
        "comment1=Flash 128K",
        "WRITE_BYTE=12/00000804/ WRITE_BYTE=34/00000805/",
        "user=XU Demo user command  0          /00000000/000000FF/x",
        " USER=XU Demo user command  0          /00000000/000000FF/x",
        "RESET_ON_USER 2/",
    };
    for (const std::string& line : refused) {
        SCOPED_TRACE(line);
        shell::clear_status_lines();
        target.log.clear();
        // Each refused line sits between a header and a record, and it must fail the pass with the
        // line named.
        EXPECT_FALSE(directives("HEADER\r\n" + line + "\r\n" + srec(1, 0x0800, {1}) + "\r\n"));
        EXPECT_TRUE(status_has("Invalid algorithm line : " + line)) << status_text();
        EXPECT_FALSE(target.logged("byte 804=12")); // a line not read whole writes nothing
    }
    const std::vector<std::string> headers = {
        "Delays and parameters of the demo algorithm",
        "Warning: the module is paged",
        "Parameters: none",
        "User commands follow",
        "Preserved ranges: none",
        "PRESERVE_RANGES are merged",
        "Comment",
        "NO CRC here",
        "",
    };
    for (const std::string& line : headers) {
        SCOPED_TRACE(line);
        // A header line that only begins like a keyword is left alone, and the pass succeeds.
        EXPECT_TRUE(directives("HEADER\r\n" + line + "\r\n" + srec(1, 0x0800, {1}) + "\r\n"))
            << status_text();
    }
}

// A keyword with an invisible character inside it ("PRESERVE<U+200B>_RANGE=") looks like the keyword, but
// the line was taken for a header line and left out: EM erased the range it keeps. Such a line fails the
// file, named, as any keyword line that does not read whole. A header line's first word that is no keyword
// as it looks stays a header line, and so does one with a visible blank inside the word.
TEST_F(AlgFileTest, AnInvisibleCharacterInsideAKeywordFailsTheFile) {
    const std::vector<std::string> refused = {
        "PRESERVE#_RANGE=000C1000/000C10FF/",
        "PRE#SERVE_RANGE=000C1000/000C10FF/",
        "NO#SORT",
        "No#sort",
        "D#ELAY=0010/",
        "US#ER=XU Demo user command  0          /00000000/000000FF/x",
    };
    const std::vector<std::string> headers = {
        "Copy#right Velkor Labs",
        "NO#SORTING here",
        "PRESERVE#_RANGES are merged",
    };
    // The format blanks, plus three invisible blanks picked by name.
    std::vector<testsupport::ScriptBlank> invisible = testsupport::format_blanks();
    for (const auto& b : testsupport::script_blanks_named({"U+200B", "U+2060", "U+FEFF"}))
        invisible.push_back(b);
    for (const testsupport::ScriptBlank& c : invisible) {
        for (const std::string& row : refused) {
            // put_character puts the character where the row has "#".
            const std::string line = testsupport::put_character(row, c);
            SCOPED_TRACE(std::string(c.name) + ", " + row);
            shell::clear_status_lines();
            EXPECT_FALSE(directives("HEADER\r\n" + line + "\r\n" + srec(1, 0x0800, {1}) + "\r\n"));
            EXPECT_TRUE(status_has("Invalid algorithm line : " + line)) << status_text();
        }
        for (const std::string& row : headers) {
            SCOPED_TRACE(std::string(c.name) + ", " + row);
            EXPECT_TRUE(directives("HEADER\r\n" + testsupport::put_character(row, c) + "\r\n" +
                                   srec(1, 0x0800, {1}) + "\r\n"))
                << status_text();
        }
    }
    EXPECT_TRUE(
        directives("HEADER\r\nPRESERVE _RANGE=000C1000/000C10FF/\r\n" + srec(1, 0x0800, {1}) + "\r\n"))
        << status_text();
    // With a visible space inside the keyword, the line is a header line and no range is kept.
    EXPECT_EQ(algfile.preserve_ranges.count, 0);
}

// The text ends at the first 0x1A, and the two bytes after it are its CRC: a 0x1A put into the text by
// mistake ended it there, and every pass left the lines after it out with nothing but the CRC warning (a
// PRESERVE_RANGE= row among them, and EM erased the bytes it keeps). A line after it that names a keyword
// or holds a record of the code, or the 0x1A's own line read without it, fails the file before it is read,
// naming the lines. Padding or text after the CRC changes nothing, nor do CRC bytes that look like text. An
// S-record object file that a DOS tool ended with ^Z is no algorithm file, as one without it is not.
TEST_F(AlgFileTest, AStrayEndOfTextMarkBeforeAKeywordOrCodeFailsTheFile) {
    const std::string keep = "PRESERVE_RANGE=000C1000/000C10FF/";
    const std::string code1 = srec(1, 0x0800, {1, 2}), code2 = srec(1, 0x0900, {3});
    // Line 1 the header, 2 NOSORT, 3 the first record, 4 the range, 5 the second record.
    auto text = [&](const std::string& range_line, const std::string& record_line) {
        // Each line ends in CR LF, so the header line and the NOSORT line take 8 bytes each.
        return "HEADER\r\nNOSORT\r\n" + code1 + "\r\n" + range_line + "\r\n" + record_line + "\r\n";
    };
    const std::string z = "\x1A";
    const std::string good = alg_file(text(keep, code2));
    std::string crc_like_text = alg_file(text(keep, code2));
    // The two CRC bytes, replaced by "S1", must not be taken for a record.
    crc_like_text.replace(crc_like_text.size() - 2, 2, "S1");
    struct Case {
        const char* name;
        std::string bytes;
        std::string why;
    };
    const std::string on_line_4 = "the end-of-text mark 0x1A on line 4 ends the text before the ";
    const std::vector<Case> cases = {
        {"the file as written", good, ""},
        {"padding after the CRC", good + z + z + "\r\n\r\n" + std::string(3, '\0'), ""},
        {"text after the CRC", good + "edited on a DOS machine\r\n", ""},
        {"CRC bytes that look like a record's start", crc_like_text, ""},
        {"a header line after a stray 0x1A",
         alg_file(text(keep, code2) + z + "End of the demo algorithm\r\n"), ""},
        {"before the keyword line", alg_file(text(z + keep, code2)), on_line_4 + "keyword on its line"},
        {"inside the keyword", alg_file(text("PRESERVE" + z + "_RANGE=000C1000/000C10FF/", code2)),
         on_line_4 + "keyword on its line"},
        {"after a record, the keyword on the next line",
         alg_file(text(keep, code2).insert(8 + 8 + code1.size(), z)),
         "the end-of-text mark 0x1A on line 3 ends the text before the keyword of line 4"},
        {"at the end of the keyword line, a record after it", alg_file(text(keep + z, code2)),
         on_line_4 + "record of the code of line 5"},
        {"an object file that a DOS tool ended", code1 + "\r\nS9030000FC\r\n" + z,
         "not an algorithm file: S-records alone, ended by a DOS end-of-file mark without a CRC, as in an "
         "object file"},
        {"an object file ended right after its last record", code1 + "\r\nS9030000FC" + z,
         "not an algorithm file: S-records alone, ended by a DOS end-of-file mark without a CRC, as in an "
         "object file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty reason means the file is taken as an algorithm file.
        EXPECT_EQ(engine::not_an_algorithm_file(write_file("stray.12P", c.bytes)), c.why);
    }
}

TEST_F(AlgFileTest, DirectivePassStops) {
    struct Case {
        const char* name;
        std::function<void(FakeTarget&)> setup;
        std::string text;
        std::string message;
        // The code chalbrook halts with for this case.
        int chalbrook_code;
    } cases[] = {
        {"no_background", [](FakeTarget& t) { t.connects = false; }, "X\r\n",
         "Cannot enter background mode. Check connections.", 34},
        {"pc", [](FakeTarget& t) { t.pc_ok = false; }, "X\r\n",
         "Not able to access processor. Try a software reset.", 35},
        {"invalid", [](FakeTarget&) {}, "SET_TIMING=XY/\r\n", "Invalid .12P file : ", 36},
        {"ram", [](FakeTarget& t) { t.ram_ok = false; }, srec(1, 0x800, {1}) + "\r\n",
         "Not able to access processor RAM. Try a software reset.", 37},
        {"timing loop does not stop", [](FakeTarget& t) { t.halts = false; }, srec(1, 0x800, {1}) + "\r\n",
         "Not able to access processor. Try a software reset.", 35},
        {"version", [](FakeTarget&) {}, "REQUIRES_PROG_VERSION=5.75/\r\n",
         "      version 5.75 of the flash programmer.", 14},
    };
    // Each stop is run in both programs. Two cases give the same code 35: a PC that does not read
    // back and a timing loop that does not halt.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto kind : {shell::ProgramKind::halbrook, shell::ProgramKind::chalbrook}) {
            start(kind);
            // Each run gets a fresh target, and then the case's failure is set on it.
            target = FakeTarget{};
            c.setup(target);
            engine::set_algorithm_target(&target);
            // A No answer is queued for the version dialog, so a newer required version stops the
            // pass.
            dialogs.message_answers.push_back(shell::mrNo);
            // halt_of gives chalbrook's exit code; halbrook does not halt and gives -1.
            int code = halt_of([&] { EXPECT_FALSE(directives(c.text)); });
            EXPECT_TRUE(status_has(c.message)) << status_text();
            if (kind == shell::ProgramKind::chalbrook) {
                EXPECT_EQ(code, c.chalbrook_code);
            } else {
                EXPECT_EQ(code, -1);
                if (std::string(c.name) != "invalid") {
                    // After each stop except the invalid file, halbrook leaves RE as the current
                    // command.
                    EXPECT_EQ(engine::cmdtab.current_command, engine::CMD_RE);
                }
            }
        }
    }
}

TEST_F(AlgFileTest, NewerVersionAsksAndYesGoesOn) {
    // A Yes answer lets the pass go on past a required version newer than the running 5.74.
    dialogs.message_answers.push_back(shell::mrYes);
    EXPECT_TRUE(directives("REQUIRES_PROG_VERSION=6.00/\r\n"));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    // The dialog names both the required version and the running one.
    EXPECT_EQ(
        dialogs.shown[0].text,
        "This algorithm requires version 6.00 of the flash programmer or later. You are currently running "
        "version 5.74.00.00. Do you wish to attempt to load the algorithm anyways?");
    dialogs.shown.clear();
    // A required version equal to the running one asks nothing.
    EXPECT_TRUE(directives("REQUIRES_PROG_VERSION=5.74/\r\n"));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(AlgFileTest, ResetOnlyPass) {
    eng.srecord_address = 0xFFFFFFFF;
    // This pass never opens the named file.
    eng.PRG_FILE_NAME = "never read";
    EXPECT_TRUE(engine::parse_algorithm_directives());
    EXPECT_TRUE(status_has("Target has been RESET and is active."));
    // The pass clears the address to 0 and starts no timing loop.
    EXPECT_EQ(eng.srecord_address, 0u);
    EXPECT_FALSE(target.logged("go"));
}

// Every setting the keyword pass owns, with a line that sets it and its value as text.
struct OwnedSetting {
    const char* name;
    std::string lines; // CR LF after each
    std::function<std::string()> value;
};

template <class... T> std::string text_of(const T&... v) {
    std::ostringstream s;
    ((s << v << '|'), ...);
    return s.str();
}

// An algorithm chosen after another starts from the initial value of every setting the keyword pass
// owns, whatever the one before set; the same file read again gives the same values.
TEST_F(AlgFileTest, EverySettingStartsAfreshAtEachPass) {
    // Static so that the capture-less hook can fill it. It is cleared because it outlives the
    // test.
    static std::map<std::string, std::string> panel;
    panel.clear();
    // The hook records the text shown for each panel label, so COMMENT1= and COMMENT2= are checked
    // on the panel as well.
    engine::hooks.set_panel_label = [](const std::string& label, const std::string& text) {
        panel[label] = text;
    };
    const auto& d = algfile.algorithm_directives;
    auto rows = [](const auto& table) {
        // A range table reads as its count, followed by each row's start and end.
        std::string s = std::to_string(table.count);
        for (const auto& r : table)
            s += text_of("", r.start, r.end);
        return s;
    };
    const std::vector<OwnedSetting> settings = {
        {"running", "RUNNING_ALGORITHM", [&] { return text_of(d.running_algorithm); }},
        {"no_byte", "NO_BYTE_WRITES", [&] { return text_of(d.no_byte_writes); }},
        {"speed_shift", "SPEED_SHIFT_AFTER_ENABLE", [&] { return text_of(d.speed_shift_after_enable); }},
        {"timeout", "RUNNING_TIMEOUT_IN_SEC=      25/", [&] { return text_of(d.running_timeout_us); }},
        {"erase_confirm", "ERASE_CONFIRMATION=Really erase?",
         [&] { return text_of(d.erase_confirmation, d.erase_confirmation_text); }},
        {"no_serialize", "NO_SERIALIZE", [&] { return text_of(d.serialize_allowed); }},
        {"no_crc", "NO_CRC", [&] { return text_of(d.crc_allowed); }},
        {"no_individual", "NO_INDIVIDUAL_WRITES", [&] { return text_of(d.no_individual_writes); }},
        {"nosort", "NOSORT", [&] { return text_of(eng.sort_enabled); }},
        {"base", "NO_BASE_ADDRESS=00388000/", [&] { return text_of(d.no_base_address, eng.base_address); }},
        {"no_buffering", "NO_BUFFERING", [&] { return text_of(d.buffering); }},
        {"move", "MOVE_ADDRESSES=00008000/0000BFFF/00388000/",
         [&] {
             std::string s = std::to_string(algfile.move_addresses.count);
             for (const auto& r : algfile.move_addresses)
                 s += text_of("", r.low, r.high, r.new_base);
             return s;
         }},
        {"preserve", "PRESERVE_RANGE=00001000/000010FF/", [&] { return rows(algfile.preserve_ranges); }},
        {"crc_keepout", "CRC_KEEPOUT_RANGE=0000FF00/0000FF0F/",
         [&] { return rows(algfile.crc_keepout_ranges); }},
        {"verify_keepout", "VERIFY_KEEPOUT_RANGE=0000FF10/0000FF1F/",
         [&] { return rows(algfile.verify_keepout_ranges); }},
        {"test_value", "TEST_VALUE=00/0000FF0D/000000FF/00000002/02/00C/006/ Secured part: go on? /",
         [&] {
             std::string s = std::to_string(algfile.test_values.count);
             for (const auto& r : algfile.test_values)
                 s += text_of("", r.address, r.mask, r.value, r.message);
             return s;
         }},
        {"comment1", "COMMENT1=Flash 128K", [&] { return text_of(d.comment1, panel["CommentLabel1"]); }},
        {"comment2", "COMMENT2=Rev B", [&] { return text_of(d.comment2, panel["CommentLabel2"]); }},
        // The first line fills the first preset, every later one the second.
        {"erase_reset", "ERASE_REQUIRES_A_RESET=0100/5A/A5/\r\nERASE_REQUIRES_A_RESET=0200/01/02/",
         [&] {
             return text_of(d.erase_reset_1.given, d.erase_reset_1.address, d.erase_reset_2.given,
                            d.erase_reset_2.address);
         }},
        {"addr_range", "ADDR_RANGE=00004000/00007FFF/", [&] { return rows(algfile.address_ranges); }},
        {"blocking_mask", "BLOCKING_MASK=0000003F/00004000/00007FFF/",
         [&] {
             std::string s = text_of(d.blocking_masks_given, algfile.blocking_masks.count);
             for (const auto& r : algfile.blocking_masks.rows)
                 s += text_of(r.mask, r.start, r.end);
             return s;
         }},
        {"boundary", "BOUNDARY_MASK=FFFFFC00/",
         [&] { return text_of(d.boundary_mask_given, d.boundary_mask); }},
        {"short_table", "SHORT_TABLE", [&] { return text_of(d.short_table); }},
        {"force_table", "FORCE_TABLE_ADDR=00000004/00001000/",
         [&] { return text_of(d.force_table, d.forced_entries[4]); }},
        {"blank_only", "BLANK_MODULE_ONLY", [&] { return text_of(d.blank_module_only); }},
        {"set_timing", "SET_TIMING=03/", [&] { return text_of(d.set_timing_count); }},
        {"paging", "ADDRESS_PAGING=00FF0000/00300000/",
         [&] { return text_of(d.paging_given, d.paging_mask, d.paging_value, d.paging_inverse_mask); }},
        {"section_mask", "SRECORD_SECTION_MASK=0000FFFF/",
         [&] { return text_of(d.section_mask_given, d.section_mask); }},
        {"also_verifies", "PROGRAMMING_ALSO_DOES_VERIFY",
         [&] { return text_of(d.programming_also_verifies); }},
        {"fixed_read", "FIXED_ADDRESS_READ", [&] { return text_of(d.fixed_address_read); }},
        {"param", "PARAM=3/DEADBEEF/",
         [&] { return text_of(d.algorithm_param_set[3], d.algorithm_params[3]); }},
        {"no_timing", "NO_TIMING_TEST", [&] { return text_of(d.timing_test_enabled); }},
        {"pll", "ENABLE_HCS12_PLL=02/01/008000000/",
         [&] { return text_of(d.pll_requested, d.pll_synr, d.pll_refdv, d.pll_link_delay, d.pll_clock_hz); }},
    };
    const std::string code = srec(1, 0x0800, {1, 2, 3, 4}) + "\r\n";
    std::string every = "ALGORITHM WITH EVERY SETTING\r\n";
    // One file holds every setting line, each followed by CR LF, and then the code.
    for (const auto& s : settings)
        every += s.lines + "\r\n";
    every += code;
    const std::string bare = "ALGORITHM WITHOUT SETTINGS\r\n" + code;

    std::vector<std::string> initial, given;
    // The values taken before any file is read are the initial ones.
    for (const auto& s : settings)
        initial.push_back(s.value());
    ASSERT_TRUE(directives(every)) << status_text();
    // A line that left its setting at the initial value would prove nothing, so each line must
    // change its setting.
    for (std::size_t i = 0; i < settings.size(); ++i) {
        given.push_back(settings[i].value());
        EXPECT_NE(given[i], initial[i]) << settings[i].name << ": the line did not set it";
    }
    ASSERT_TRUE(directives(every)) << status_text();
    for (std::size_t i = 0; i < settings.size(); ++i)
        EXPECT_EQ(settings[i].value(), given[i]) << settings[i].name << ": the same file again";
    // A file without settings must bring every value back to its initial one.
    ASSERT_TRUE(directives(bare)) << status_text();
    for (std::size_t i = 0; i < settings.size(); ++i)
        EXPECT_EQ(settings[i].value(), initial[i]) << settings[i].name << ": left by the algorithm before";

    // The command line's NOSORT holds for every algorithm.
    eng.sort_option = false;
    eng.sort_enabled = false;
    ASSERT_TRUE(directives(bare)) << status_text();
    EXPECT_FALSE(eng.sort_enabled);
}

// ---- USER= lines and LOAD_PRG -------------------------------------------------------------------------

// A USER= line with its fields at their columns.
std::string user_line(const std::string& name, int type, const std::string& label, std::uint32_t low,
                      std::uint32_t high, const std::string& rest) {
    char b[200];
    // Columns: "USER=" in 0–4, the name padded to 22 in 5–26, the type digit at 27, the label
    // padded to 10 in 28–37, "/" at 38, the low bound in 39–46, "/" at 47, the high bound in
    // 48–55, "/" at 56, and then the rest.
    std::snprintf(b, sizeof b, "USER=%-22s%X%-10s/%08X/%08X/", name.c_str(), type, label.c_str(), low, high);
    return b + rest;
}

TEST_F(AlgFileTest, UserLines) {
    const std::string one = user_line("MSMass erase", 1, "Sector", 0, 0x1F, "Erase everything");
    ASSERT_TRUE(engine::parse_user_line(one));
    // The first USER= line fills slot 19.
    const auto& d19 = engine::user_command_def(19);
    // The name keeps its padding, and its first two characters become the mnemonic.
    EXPECT_EQ(d19.name, "MSMass erase          ");
    EXPECT_EQ(d19.params[0].type, 1);
    EXPECT_EQ(d19.params[0].label, "Sector");
    EXPECT_EQ(d19.params[0].high, 0x1Fu);
    EXPECT_EQ(d19.description, "Erase everything");
    EXPECT_EQ(engine::command_slot(19).mnemonic, "MS");
    EXPECT_TRUE(engine::command_slot(19).enabled_now);
    EXPECT_TRUE(engine::command_slot(19).offered);

    // Three parameters: the description moves behind the last one.
    char p2[64], p3[64];
    // Each further parameter has its type, label, low and high bounds in the same columns as the
    // first.
    std::snprintf(p2, sizeof p2, "%X%-10s/%08X/%08X/", 2, "Start", 0x4000, 0x7FFF);
    std::snprintf(p3, sizeof p3, "%X%-10s/%08X/%08X/", 3, "Length", 1, 0x100);
    const std::string three = user_line("WRWrite", 1, "Value", 0, 0xFF, std::string(p2) + p3 + "Write it");
    ASSERT_TRUE(engine::parse_user_line(three));
    const auto& d20 = engine::user_command_def(20);
    EXPECT_EQ(d20.params[1].label, "Start");
    EXPECT_EQ(d20.params[1].low, 0x4000u);
    EXPECT_EQ(d20.params[2].type, 3);
    EXPECT_EQ(d20.params[2].high, 0x100u);
    EXPECT_EQ(d20.description, "Write it");

    std::string no_slash = one;
    // Column 47 is the "/" after the low bound.
    no_slash[47] = ' ';
    EXPECT_FALSE(engine::parse_user_line(no_slash));
    std::string bad_number = one;
    // Column 40 lies inside the low bound.
    bad_number[40] = 'Q';
    EXPECT_FALSE(engine::parse_user_line(bad_number));
}

TEST_F(AlgFileTest, LoadPrgReadsHeaderUserLinesAndStartsTheDownload) {
    static std::string downloaded;
    static int retests = 0;
    downloaded.clear();
    retests = 0;
    engine::hooks.download_algorithm_srecords = [](const std::string& f) { downloaded = f; };
    engine::hooks.retest_link_after_load = [] { ++retests; };
    std::string text = "HEADER ONE\r\nHEADER TWO\r\nHEADER THREE\r\nHEADER FOUR\r\n";
    // Seven USER= lines, of which slots 19 to 24 take six.
    for (int i = 0; i < 7; ++i)
        text += user_line("U" + std::to_string(i) + "User", 0, "", 0, 0, "d") + "\r\n";
    // RESET_ON_USER=2 marks the second user command, the one in slot 20.
    text += "RESET_ON_USER=2/\r\n" + srec(1, 0x800, {1}) + "\r\n";
    write_file("load.12P", alg_file(text));
    const std::string f = (dir / "LOAD.12p").string(); // found whatever the case of its name
    engine::reset_programmer_state();
    ASSERT_TRUE(engine::LOAD_PRG(f)) << status_text();
    // The download gets the file's real name, whatever case was asked for.
    EXPECT_EQ(downloaded, (dir / "load.12P").string());
    EXPECT_EQ(retests, 1);
    // Only the first three header lines are shown.
    EXPECT_TRUE(status_has("HEADER THREE"));
    EXPECT_FALSE(status_has("HEADER FOUR"));
    EXPECT_TRUE(status_has("Loading programming algorithm ... "));
    EXPECT_EQ(algfile.user_command_count, 24); // the seventh line is ignored
    EXPECT_EQ(engine::command_slot(24).mnemonic, "U5");
    EXPECT_TRUE(engine::user_command_def(20).reset_on_user);
    EXPECT_FALSE(engine::user_command_def(19).reset_on_user);
    for (int n : {engine::CMD_VC, engine::CMD_SC, engine::CMD_VV})
        EXPECT_TRUE(engine::command_slot(n).offered);
    // Four header lines, seven USER= lines, the RESET_ON_USER= line and the record make 13 source
    // lines.
    EXPECT_EQ(engine::algorithm_source_lines().size(), 13u);
}

TEST_F(AlgFileTest, LoadPrgFailures) {
    std::string bad_user = user_line("XXBad", 1, "", 0, 1, "d");
    // Column 38 is the "/" after the label.
    bad_user[38] = '#';
    const std::string f = write_file("bad.12P", alg_file(bad_user + "\r\n"));
    engine::reset_programmer_state();
    EXPECT_FALSE(engine::LOAD_PRG(f));
    EXPECT_TRUE(status_has("Error: Invalid value in USER function definition in algorithm."));
    EXPECT_TRUE(status_has("Error reading .12P file."));
    EXPECT_FALSE(engine::LOAD_PRG((dir / "nope.12P").string()));

    // A failed download fails the load.
    engine::hooks.download_algorithm_srecords = [](const std::string&) { eng.command_error = true; };
    EXPECT_FALSE(engine::LOAD_PRG(write_file("ok.12P", alg_file("X\r\n"))));

    start(shell::ProgramKind::chalbrook);
    // chalbrook exits with 12 on a bad USER= line and with 11 on a file it cannot open.
    EXPECT_EQ(halt_of([&] { engine::LOAD_PRG(write_file("bad.12P", alg_file(bad_user + "\r\n"))); }), 12);
    start(shell::ProgramKind::chalbrook);
    EXPECT_EQ(halt_of([&] { engine::LOAD_PRG((dir / "nope.12P").string()); }), 11);
    EXPECT_TRUE(status_has("Error opening file: "));
}

// A record of the code in lower case is code, and a RESET_ON_USER= line that does not read fails the load:
// as header lines, the code was never downloaded and the command ran without the reset it asks for.
TEST_F(AlgFileTest, RecordsInLowerCaseAndResetOnUserLinesAreReadWhole) {
    std::string lower = srec(1, 0x0800, {0xAB, 0xCD});
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return std::tolower(c); });
    eng.srecord_address = 0x4000;
    ASSERT_TRUE(directives("HEADER\r\n" + lower + "\r\n")) << status_text();
    // A lower-case record is code and sets the base.
    EXPECT_EQ(eng.algorithm_base, 0x0800u);
    engine::SrecLine rec;
    // The decoder reads lower-case hex digits.
    ASSERT_EQ(engine::decode_srecord_line(lower, true, rec), engine::SrecStatus::ok);
    EXPECT_EQ(rec.data, (std::vector<std::uint8_t>{0xAB, 0xCD}));
    EXPECT_EQ(engine::not_an_algorithm_file(write_file("lower.12P", lower + "\r\n")),
              "not an algorithm file: S-records alone, without the end-of-text mark, as in an object file");

    // A missing "/", an extra field and a digit that is not hex.
    for (const std::string& bad : {std::string("RESET_ON_USER=2"), std::string("RESET_ON_USER=2/3/"),
                                   std::string("RESET_ON_USER=G/")}) {
        SCOPED_TRACE(bad);
        start(shell::ProgramKind::chalbrook);
        const std::string f =
            write_file("reset.12P", alg_file(user_line("XUUser", 0, "", 0, 0, "d") + "\r\n" + bad + "\r\n" +
                                             srec(1, 0x800, {1}) + "\r\n"));
        engine::reset_programmer_state();
        // Each bad RESET_ON_USER= line halts chalbrook with 12, as a bad USER= line does.
        EXPECT_EQ(halt_of([&] { engine::LOAD_PRG(f); }), 12);
        EXPECT_TRUE(status_has("Error reading .12P file.")) << status_text();
        std::vector<engine::UserCommandDef> defs;
        EXPECT_FALSE(engine::user_commands_of_file(f, defs)); // what the look ahead says of CM
    }
}

} // namespace
} // namespace enginetest

namespace enginetest {
namespace {

// Lines cut anywhere, keywords with random tails, lines longer than the 255 kept: nothing is read or
// written past a buffer or a table, and the tables never pass their room.
TEST_F(AlgFileTest, DamagedLinesStayWithinBounds) {
    // Each line starts with one of these keys; the empty key gives a line with no keyword.
    const std::vector<std::string> keys = {"MOVE_ADDRESSES=",
                                           "PRESERVE_RANGE=",
                                           "CRC_KEEPOUT_RANGE=",
                                           "VERIFY_KEEPOUT_RANGE=",
                                           "TEST_VALUE=",
                                           "ADDR_RANGE=",
                                           "BLOCKING_MASK=",
                                           "PARAM=",
                                           "ENABLE_HCS12_PLL=",
                                           "FORCE_TABLE_ADDR=",
                                           "USER=",
                                           "RESET_ON_USER=",
                                           "RUNNING_TIMEOUT_IN_SEC",
                                           "REQUIRES_PROG_VERSION=",
                                           "WRITE_LONG=",
                                           "S1",
                                           "S2",
                                           "S3",
                                           ""};
    const std::string alphabet = "0123456789ABCDEFabcdef/=. $xG";
    std::uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed, so every run sees the same lines. The low
    // eight bits are dropped.
    auto rnd = [&](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        std::string line = keys[rnd(static_cast<std::uint32_t>(keys.size()))];
        // Up to 299 random characters follow the key, past the 255 that a line keeps.
        const std::uint32_t len = rnd(300);
        for (std::uint32_t k = 0; k < len; ++k)
            line += alphabet[rnd(static_cast<std::uint32_t>(alphabet.size()))];
        eng.command_error = false;
        engine::apply_keyword_line(line);
        engine::SrecLine rec;
        // Any record that decodes must hold exactly its count of data bytes, and at most 252.
        if (engine::decode_srecord_line(line, true, rec) == engine::SrecStatus::ok) {
            EXPECT_EQ(rec.data.size(), rec.byte_count);
            EXPECT_LE(rec.byte_count, 252);
        }
        // USER= lines also go through the user-line reader.
        if (line.rfind("USER=", 0) == 0) engine::parse_user_line(line);
        text += line + "\r\n";
    }
    EXPECT_LE(algfile.move_addresses.count, engine::kRangeRows);
    EXPECT_LE(algfile.blocking_masks.count, engine::kRangeRows);
    EXPECT_LE(algfile.test_values.count, engine::kTestValueRows);
    EXPECT_LE(algfile.user_command_count, engine::kLastUserSlot);
    // The same lines as a file through both passes: they fail, and say so.
    eng.PRG_FILE_NAME = write_file("noise.12P", alg_file(text));
    // The noise file must fail the keyword pass and name a line.
    EXPECT_FALSE(engine::parse_algorithm_directives());
    EXPECT_TRUE(status_has("Invalid algorithm line : "));
    engine::reset_programmer_state();
    // The result of LOAD_PRG is not checked; only that the user slots stay within bounds.
    engine::LOAD_PRG(eng.PRG_FILE_NAME);
    EXPECT_LE(algfile.user_command_count, engine::kLastUserSlot);
}

} // namespace
} // namespace enginetest
