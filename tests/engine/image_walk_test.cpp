// Object image: MOVE_ADDRESSES= translation, records across a row edge, the byte walk, record assembly
// and the scrambled firmware images.
#include "engine_fixture.h"

#include <cstdio>

#include "objfiles/load_context.h"
#include "objfiles/load_dispatcher.h"

namespace enginetest {
namespace {

using engine::algfile;

struct Piece {
    std::uint32_t address;
    std::vector<std::uint8_t> data;
    bool operator==(const Piece&) const = default;
};

// Appends one MOVE_ADDRESSES= row to the shared algfile table. An ASSERT in a void helper only
// returns from the helper, so a refused row marks the calling test failed but does not stop it.
void add_move(std::uint32_t low, std::uint32_t high, std::uint32_t base) {
    ASSERT_TRUE(algfile.move_addresses.add(engine::MoveRow{low, high, base}));
}

// Stores one record of `length` bytes that count up from `first` and wrap at 256. For example,
// put(0x1000, 3, 0xA0) stores A0 A1 A2 at 0x1000..0x1002.
void put(std::uint32_t address, std::uint16_t length, std::uint8_t first = 0) {
    std::vector<std::uint8_t> d(length);
    for (std::uint16_t i = 0; i < length; ++i)
        d[i] = static_cast<std::uint8_t>(first + i);
    ASSERT_TRUE(objfiles::PUT_OBJECT_RECORD(address, length, d.data()));
}

// Rewinds the image and collects every record the record walk hands out. Only the `n` bytes filled
// into `buf` on each call are copied.
std::vector<Piece> walk_records() {
    std::vector<Piece> out;
    engine::object_image_rewind();
    std::uint32_t a = 0;
    std::uint16_t n = 0;
    std::uint8_t buf[engine::kImageRecordMax];
    while (engine::object_image_next_record(a, n, buf))
        out.push_back(Piece{a, {buf, buf + n}});
    return out;
}

// Starts with object_image_first_record rather than a rewind, then collects address and byte pairs
// until next_byte returns false.
std::vector<std::pair<std::uint32_t, std::uint8_t>> walk_bytes() {
    std::vector<std::pair<std::uint32_t, std::uint8_t>> out;
    engine::object_image_first_record();
    std::uint32_t a = 0;
    std::uint8_t b = 0;
    while (engine::object_image_next_byte(a, b))
        out.push_back({a, b});
    // Each byte walk, once it runs out, leaves the end marker 0xFFFFFFFF in the address and 0 in
    // the byte. Every caller of this helper checks that too.
    EXPECT_EQ(a, 0xFFFFFFFFu);
    EXPECT_EQ(b, 0);
    return out;
}

// The bytes of a record walk, one by one: must agree with the byte walk.
std::vector<std::pair<std::uint32_t, std::uint8_t>> expand(const std::vector<Piece>& pieces) {
    std::vector<std::pair<std::uint32_t, std::uint8_t>> out;
    for (const auto& p : pieces)
        for (std::size_t i = 0; i < p.data.size(); ++i)
            out.push_back({p.address + static_cast<std::uint32_t>(i), p.data[i]});
    return out;
}

using ImageWalkTest = EngineTest;

// The two rows overlap on 0x8000..0xBFFF, and the row added first takes those addresses, so the
// second only moves 0xC000..0xFFFF. An address becomes address - low + base: 0x9000 - 0x8000 +
// 0x388000 = 0x389000, and 0xC000 - 0x8000 + 0 = 0x4000. Addresses outside both rows come back
// unchanged with false.
TEST_F(ImageWalkTest, TranslateFirstRowWins) {
    add_move(0x8000, 0xBFFF, 0x388000);
    add_move(0x8000, 0xFFFF, 0x0);
    struct Case {
        std::uint32_t in, out;
        bool moved;
    } cases[] = {{0x9000, 0x389000, true},  {0x8000, 0x388000, true},       {0xBFFF, 0x38BFFF, true},
                 {0xC000, 0x4000, true},    {0xFFFF, 0x7FFF, true},         {0x7FFF, 0x7FFF, false},
                 {0x10000, 0x10000, false}, {0xFFFFFFFF, 0xFFFFFFFF, false}};
    for (const auto& c : cases) {
        std::uint32_t a = c.in;
        EXPECT_EQ(engine::translate_move_addresses(a), c.moved) << std::hex << c.in;
        EXPECT_EQ(a, c.out) << std::hex << c.in;
    }
    // A row that covers the end marker still leaves it alone.
    algfile.move_addresses.clear();
    // This row covers 0xFFFFFFFF and would turn it into 0xFFFF, yet the end marker is neither
    // moved nor reported as moved.
    add_move(0xFFFF0000, 0xFFFFFFFF, 0);
    std::uint32_t a = 0xFFFFFFFF;
    EXPECT_FALSE(engine::translate_move_addresses(a));
    EXPECT_EQ(a, 0xFFFFFFFFu);
}

// A record is cut wherever a row starts or ends, and each piece is moved by its own row. In
// "leaves_row", 0xBFF0..0xBFFF lies in the row and goes to 0x38BFF0, while 0xC000..0xC00F lies
// outside it and stays. In "top_of_space", 15 bytes end at 0xFFFFFFFE, one short of the end
// marker, and all move to 0xFFFFFFF0 - 0xFFFFFF00 + 0x100 = 0x1F0.
TEST_F(ImageWalkTest, RecordsAcrossARowEdgeAreSplit) {
    struct Case {
        const char* name;
        std::vector<engine::MoveRow> rows;
        std::uint32_t address;
        std::uint16_t length;
        std::vector<std::pair<std::uint32_t, std::size_t>> pieces; // translated address, length
    } cases[] = {
        {"none", {}, 0xBFF0, 32, {{0xBFF0, 32}}},
        {"inside", {{0x8000, 0xBFFF, 0x388000}}, 0x9000, 16, {{0x389000, 16}}},
        {"leaves_row", {{0x8000, 0xBFFF, 0x388000}}, 0xBFF0, 32, {{0x38BFF0, 16}, {0xC000, 16}}},
        {"enters_row", {{0x8000, 0xBFFF, 0x388000}}, 0x7FF8, 16, {{0x7FF8, 8}, {0x388000, 8}}},
        {"into_next_row",
         {{0x8000, 0xBFFF, 0x388000}, {0x8000, 0xFFFF, 0x0}},
         0xBFF0,
         32,
         {{0x38BFF0, 16}, {0x4000, 16}}},
        {"earlier_row_inside",
         {{0x2000, 0x20FF, 0x9000}, {0x1000, 0x2FFF, 0x0}},
         0x1FF0,
         32,
         {{0x0FF0, 16}, {0x9000, 16}}},
        {"spans_row", {{0x1004, 0x1007, 0x5000}}, 0x1000, 12, {{0x1000, 4}, {0x5000, 4}, {0x1008, 4}}},
        {"top_of_space", {{0xFFFFFF00, 0xFFFFFFFF, 0x100}}, 0xFFFFFFF0, 15, {{0x1F0, 15}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The image and the move table are shared state, so each case starts with both empty.
        engine::clear_object_image();
        algfile.move_addresses.clear();
        for (const auto& r : c.rows)
            add_move(r.low, r.high, r.new_base);
        // The bytes count up from 0x40 across the whole record. The loop below therefore proves
        // the pieces carry them in order, with none lost or given twice.
        put(c.address, c.length, 0x40);
        const auto pieces = walk_records();
        ASSERT_EQ(pieces.size(), c.pieces.size());
        std::uint8_t next = 0x40;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].address, c.pieces[i].first) << i;
            ASSERT_EQ(pieces[i].data.size(), c.pieces[i].second) << i;
            for (auto b : pieces[i].data)
                EXPECT_EQ(b, next++);
        }
        // Every byte lands where the byte walk puts it.
        EXPECT_EQ(expand(pieces), walk_bytes());
    }
}

// The byte walk runs through each record's bytes and then jumps to the next record's address, here
// from 0x1002 to 0x2000.
TEST_F(ImageWalkTest, ByteWalkAcrossRecords) {
    put(0x1000, 3, 0xA0);
    put(0x2000, 1, 0xB0);
    const auto bytes = walk_bytes();
    const std::vector<std::pair<std::uint32_t, std::uint8_t>> want = {
        {0x1000, 0xA0}, {0x1001, 0xA1}, {0x1002, 0xA2}, {0x2000, 0xB0}};
    EXPECT_EQ(bytes, want);
    // Rewinding for a record walk does not hand out stale bytes to the byte walk.
    engine::object_image_rewind();
    std::uint32_t a = 0;
    std::uint8_t b = 0;
    ASSERT_TRUE(engine::object_image_next_byte(a, b));
    EXPECT_EQ(a, 0x1000u);
    EXPECT_EQ(b, 0xA0);
    // Clearing empties the store and zeroes the record count, so the byte walk ends at once at the
    // end marker.
    engine::clear_object_image();
    EXPECT_FALSE(engine::object_image_next_byte(a, b));
    EXPECT_EQ(a, 0xFFFFFFFFu);
    EXPECT_EQ(objfiles::get_object_record_count(), 0u);
}

// Records that overlap with the same bytes (the loader refuses different ones) hand out each address once,
// in both walks: a byte given twice would be programmed twice.
TEST_F(ImageWalkTest, OverlappingRecordsGiveEachAddressOnce) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::uint16_t>> records; // address, length
        std::vector<std::pair<std::uint32_t, std::uint32_t>> covered; // first, last
    };
    const Case cases[] = {
        {"partly overlapping", {{0x1000, 4}, {0x1002, 4}}, {{0x1000, 0x1005}}},
        {"one inside another", {{0x1000, 8}, {0x1002, 2}}, {{0x1000, 0x1007}}},
        {"the same record twice", {{0x1000, 4}, {0x1000, 4}}, {{0x1000, 0x1003}}},
        {"a chain and a gap",
         {{0x1000, 4}, {0x1003, 2}, {0x1010, 2}, {0x1010, 1}},
         {{0x1000, 0x1004}, {0x1010, 0x1011}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::clear_object_image();
        for (const auto& [at, length] : c.records)
            put(at, length, static_cast<std::uint8_t>(at - 0x1000)); // the byte at A is A - 0x1000
        std::vector<std::pair<std::uint32_t, std::uint8_t>> want;
        for (const auto& [first, last] : c.covered)
            for (std::uint32_t a = first; a <= last; ++a)
                want.push_back({a, static_cast<std::uint8_t>(a - 0x1000)});
        EXPECT_EQ(walk_bytes(), want);
        // The record walk must not repeat an overlapped address either.
        EXPECT_EQ(expand(walk_records()), want);
    }
}

// ---- Scrambled images --------------------------------------------------------------------------------

std::string srec_text(std::uint32_t start, std::size_t bytes, std::size_t per_line) {
    // Builds S-record text from this S0 header, S1 lines of up to `per_line` bytes with 16-bit
    // addresses, and an S9 end record. The count byte n + 3 covers two address bytes, the data and
    // the checksum. The checksum is the complement of the low byte of count + address bytes +
    // data.
    std::string text = "S00600004844521B\n";
    for (std::size_t off = 0; off < bytes; off += per_line) {
        const std::size_t n = std::min(per_line, bytes - off);
        const std::uint32_t a = start + static_cast<std::uint32_t>(off);
        char buf[16];
        // For n = 30 at 0x4000, the sum starts at 33 + 0x40 + 0x00.
        unsigned sum = static_cast<unsigned>(n + 3) + (a >> 8 & 0xFF) + (a & 0xFF);
        std::snprintf(buf, sizeof buf, "S1%02X%04X", static_cast<unsigned>(n + 3), a & 0xFFFF);
        std::string line = buf;
        for (std::size_t i = 0; i < n; ++i) {
            // Each data byte is its offset from `start`, modulo 256, so byte 256 of the image is
            // 0x00 again.
            const unsigned v = static_cast<unsigned>((off + i) & 0xFF);
            std::snprintf(buf, sizeof buf, "%02X", v);
            line += buf;
            sum += v;
        }
        std::snprintf(buf, sizeof buf, "%02X", ~sum & 0xFF);
        // Data lines end in CR LF, while the header and end record end in LF alone, so each load
        // sees both line endings.
        text += line + buf + "\r\n";
    }
    return text + "S9030000FC\n";
}

// 300 bytes in ten lines of 30 come back as two records: 256 bytes at 0x4000, then the remaining
// 44 at 0x4100.
TEST_F(ImageWalkTest, ScrambledImagesLoadIntoRecordsOf256Bytes) {
    const std::string plain = srec_text(0x4000, 300, 30);
    for (bool header : {true, false}) {
        SCOPED_TRACE(header);
        const std::string f = write_file("fw.S19", engine::scramble_srecord_image(plain, header));
        // The scrambled text holds no plain "S1" line.
        EXPECT_EQ(engine::scramble_srecord_image(plain, header).find("S1"), std::string::npos);
        // The counters are zeroed so that the counts checked below come from this load alone.
        objfiles::set_object_record_count(0);
        objfiles::set_object_byte_count(0);
        ASSERT_TRUE(engine::load_scrambled_srecord(f, header));
        const auto pieces = walk_records();
        ASSERT_EQ(pieces.size(), 2u);
        EXPECT_EQ(pieces[0].address, 0x4000u);
        EXPECT_EQ(pieces[0].data.size(), 256u);
        EXPECT_EQ(pieces[1].address, 0x4100u);
        EXPECT_EQ(pieces[1].data.size(), 44u);
        EXPECT_EQ(pieces[1].data[0], 0x00); // byte 256 of the counting pattern
        EXPECT_EQ(objfiles::get_object_record_count(), 2u);
        EXPECT_EQ(objfiles::get_object_byte_count(), 300u);
        EXPECT_EQ(engine::object_image_byte_counter(), 300u);
    }
}

TEST_F(ImageWalkTest, ScrambledImageFailures) {
    const std::string plain = srec_text(0x1000, 8, 8);
    const std::string with_header = write_file("h.bin", engine::scramble_srecord_image(plain, true));
    const std::string without = write_file("n.bin", engine::scramble_srecord_image(plain, false));
    std::string broken_plain = plain;
    // Eight characters past "S10B" (type, count and four address digits) is the first data byte.
    // It becomes "G0", which is not hexadecimal.
    broken_plain.replace(broken_plain.find("S10B") + 8, 2, "G0");
    const std::string broken = write_file("b.bin", engine::scramble_srecord_image(broken_plain, false));
    // The count FF promises far more bytes than the two data bytes that follow.
    std::string cut_plain = "S1FF1000AABB\n";
    const std::string cut = write_file("c.bin", engine::scramble_srecord_image(cut_plain, false));
    // Cut after a whole line: every line read is sound, the termination record is missing.
    const std::string unended =
        write_file("u.bin", engine::scramble_srecord_image(plain.substr(0, plain.find("S9")), false));

    put(0x9999, 1); // anything the store held is gone after a failure
    // A file scrambled without the header is refused when a header is expected.
    EXPECT_FALSE(engine::load_scrambled_srecord(without, true));
    EXPECT_FALSE(engine::load_scrambled_srecord(broken, false));
    EXPECT_FALSE(engine::load_scrambled_srecord(cut, false));
    EXPECT_FALSE(engine::load_scrambled_srecord(unended, false));
    EXPECT_FALSE(engine::load_scrambled_srecord_nocheck((dir / "missing.bin").string()));
    EXPECT_TRUE(walk_records().empty());
    EXPECT_TRUE(engine::load_scrambled_srecord(with_header, true));
    EXPECT_TRUE(engine::load_scrambled_srecord_nocheck(without));
    EXPECT_EQ(walk_records().size(), 1u);
    // Found whatever the case of its name.
    EXPECT_TRUE(engine::load_scrambled_srecord_nocheck((dir / "N.BIN").string()));

    // ESC while the image is read cancels the load.
    keys.keys = {{1, engine::kEsc}};
    EXPECT_FALSE(engine::load_scrambled_srecord_nocheck(without));
    EXPECT_TRUE(walk_records().empty());
}

TEST_F(ImageWalkTest, RecordWalkAfterALoadStartsAtTheFirstRecord) {
    const std::string f =
        write_file("fw.bin", engine::scramble_srecord_image(srec_text(0x2000, 20, 10), false));
    ASSERT_TRUE(engine::load_scrambled_srecord_nocheck(f));
    std::uint32_t a = 0;
    std::uint16_t n = 0;
    std::uint8_t buf[engine::kImageRecordMax];
    ASSERT_TRUE(engine::object_image_next_record(a, n, buf)); // no rewind in between
    EXPECT_EQ(a, 0x2000u);
    EXPECT_EQ(n, 20);
    EXPECT_FALSE(engine::object_image_next_record(a, n, buf));
    // Half a record taken by the byte walk: the record walk goes on with the rest of it.
    engine::clear_object_image();
    put(0x3000, 4, 0x10);
    put(0x4000, 2, 0x20);
    std::uint8_t b = 0;
    // Two bytes of the 0x3000 record are taken, so the record walk resumes at 0x3002 with 12 13.
    engine::object_image_first_record();
    ASSERT_TRUE(engine::object_image_next_byte(a, b));
    ASSERT_TRUE(engine::object_image_next_byte(a, b));
    std::vector<Piece> rest;
    while (engine::object_image_next_record(a, n, buf))
        rest.push_back(Piece{a, {buf, buf + n}});
    const std::vector<Piece> want = {{0x3002, {0x12, 0x13}}, {0x4000, {0x20, 0x21}}};
    EXPECT_EQ(rest, want);
    // And the other way: the byte walk goes on with the piece of a record that the record walk split
    // off at a move row's edge.
    add_move(0x3002, 0x3003, 0x9000);
    engine::object_image_rewind();
    ASSERT_TRUE(engine::object_image_next_record(a, n, buf));
    EXPECT_EQ(a, 0x3000u);
    EXPECT_EQ(n, 2);
    std::vector<std::pair<std::uint32_t, std::uint8_t>> bytes;
    while (engine::object_image_next_byte(a, b))
        bytes.push_back({a, b});
    const std::vector<std::pair<std::uint32_t, std::uint8_t>> want_bytes = {
        {0x9000, 0x12}, {0x9001, 0x13}, {0x4000, 0x20}, {0x4001, 0x21}};
    EXPECT_EQ(bytes, want_bytes);
}

TEST_F(ImageWalkTest, EndAddressIsKept) {
    engine::set_image_end_address(0x12345);
    EXPECT_EQ(engine::get_image_end_address(), 0x12345u);
}

TEST_F(ImageWalkTest, ObjectFileLoadThroughTheDispatcher) {
    objfiles::init_load_dispatcher();
    add_move(0x4000, 0x4FFF, 0x384000);
    const std::string f = write_file("app.s19", srec_text(0x4000, 40, 20));
    // The name is given in upper case and is still found. The move row turns the file's 0x4000
    // into 0x384000.
    ASSERT_TRUE(engine::object_image_load((dir / "APP.S19").string()));
    EXPECT_EQ(engine::object_image_byte_counter(), 40u);
    const auto pieces = walk_records();
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces[0].address, 0x384000u);
    EXPECT_FALSE(engine::object_image_load((dir / "missing.s19").string()));
    objfiles::shutdown_load_dispatcher();
}

} // namespace
} // namespace enginetest
