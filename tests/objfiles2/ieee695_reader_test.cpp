// IEEE-695 reader and its fixture generator: generated modules checked against hand-computed bytes,
// loads through the dispatcher, and hand-built modules for the header and data-part edge cases.
#include "objfiles2_support.h"

#include <cstdlib>

using namespace objfiles;
using namespace of2;

namespace {

Bytes read_file(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A module with the given AD extension and data parts; the header's part pointers name them.
Bytes module(const Bytes& ad_extension, const Bytes& data, const Bytes& ad = {0xEC, 0x08, 0x04, 0xCD},
             std::uint8_t last_asw_index = 7) {
    Bytes head = {0xE0, 0x03, 'H', 'C', '1'};
    head.insert(head.end(), ad.begin(), ad.end());
    const std::uint32_t header_size = static_cast<std::uint32_t>(head.size() + 8 * 8);
    const std::uint32_t ext = header_size;
    const std::uint32_t dat = ext + static_cast<std::uint32_t>(ad_extension.size());
    const std::uint32_t end = dat + static_cast<std::uint32_t>(data.size());
    const std::uint32_t ptr[8] = {ext, 0, 0, 0, 0, dat, 0, end};
    for (std::uint8_t w = 0; w < 8; ++w) {
        head.insert(head.end(), {0xE2, 0xD7, w == 7 ? last_asw_index : w, 0x84});
        be32(head, ptr[w]);
    }
    head.insert(head.end(), ad_extension.begin(), ad_extension.end());
    head.insert(head.end(), data.begin(), data.end());
    head.push_back(0xE1);
    return head;
}

const Bytes kAbsolute = {0xF1, 0xCE, 0x00, 0x00, 0x26, 0x01}; // attribute 38 = 1
const Bytes kAspAt1000 = {0xE2, 0xD0, 0x01, 0x82, 0x10, 0x00};

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

class Ieee695Test : public ReadersTest {
protected:
    std::string generate(const std::string& name, const std::string& args) {
        const std::string out = path(name);
        const std::string cmd = std::string(HALBROOK_BIN_DIR) + "/ieee695gen -o '" + out + "' " + args;
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return out;
    }
    // The reader's byte routines on a file of these bytes, the first byte in hand.
    void start_on(const Bytes& bytes) {
        Ieee695State& s = ieee695_state();
        if (s.file) std::fclose(s.file);
        s.file = std::fopen(write("n.bin", bytes).c_str(), "rb");
        s.file_size = bytes.size();
        s.file_position = 0;
        ieee695_read_byte();
    }
};

TEST_F(Ieee695Test, GeneratorWritesTheModuleByteForByte) {
    // -m t, one item 1000:0102. Offsets worked out by hand: header 78 bytes (MB 10, AD 4, eight ASW
    // of 8), AD extension at 0x4E (NN 4, ATN 37 7, ATN 38 6), section part at 0x5F (ST 10, SA 3, ASS
    // 4), data part at 0x70 (SB 2, ASP 6, LD 4), ME at 0x7C.
    const Bytes expected = {
        0xE0, 0x06, '6',  '8',  'H',  'C',  '1',  '2',  0x01, 't', // MB
        0xEC, 0x08, 0x04, 0xCD,                                    // AD
        0xE2, 0xD7, 0x00, 0x84, 0x00, 0x00, 0x00, 0x4E, 0xE2, 0xD7,
        0x01, 0x84, 0x00, 0x00, 0x00, 0x00, // ASW0,1
        0xE2, 0xD7, 0x02, 0x84, 0x00, 0x00, 0x00, 0x5F, 0xE2, 0xD7,
        0x03, 0x84, 0x00, 0x00, 0x00, 0x00, // ASW2,3
        0xE2, 0xD7, 0x04, 0x84, 0x00, 0x00, 0x00, 0x00, 0xE2, 0xD7,
        0x05, 0x84, 0x00, 0x00, 0x00, 0x70, // ASW4,5
        0xE2, 0xD7, 0x06, 0x84, 0x00, 0x00, 0x00, 0x00, 0xE2, 0xD7,
        0x07, 0x84, 0x00, 0x00, 0x00, 0x7C,                        // ASW6,7
        0xF0, 0x01, 0x01, 't',                                     // NN 1 "t"
        0xF1, 0xCE, 0x00, 0x00, 0x25, 0x04, 0x01,                  // ATN 37: 4.1
        0xF1, 0xCE, 0x00, 0x00, 0x26, 0x01,                        // ATN 38: absolute
        0xE6, 0x01, 0xC1, 0xD3, 0x05, '.',  's',  'e',  'c',  '1', // ST 1 A S .sec1
        0xE7, 0x01, 0x01,                                          // SA 1 1
        0xE2, 0xD3, 0x01, 0x02,                                    // ASS 1 2
        0xE5, 0x01,                                                // SB 1
        0xE2, 0xD0, 0x01, 0x82, 0x10, 0x00,                        // ASP 1 0x1000
        0xED, 0x02, 0x01, 0x02,                                    // LD 2
        0xE1,                                                      // ME
    };
    EXPECT_EQ(read_file(generate("t.695", "-m t 1000:0102")), expected);

    // No module name, a repeated item and a start address: the data part and the trailer.
    const Bytes y = read_file(generate("y.695", "-m - -g 4000 1003:AABB*2"));
    ASSERT_EQ(y.size(), 0x83u);
    EXPECT_EQ(Bytes(y.begin() + 0x6D, y.begin() + 0x7B),
              (Bytes{0xE5, 0x01, 0xE2, 0xD0, 0x01, 0x82, 0x10, 0x03, 0xF7, 0x02, 0xED, 0x02, 0xAA, 0xBB}));
    EXPECT_EQ(Bytes(y.begin() + 0x7B, y.end()), (Bytes{0xE2, 0xC7, 0xBE, 0x82, 0x40, 0x00, 0xBF, 0xE1}));
    // MB 8 and AD 4 bytes: ASW5 at 12 + 5 * 8.
    EXPECT_EQ(Bytes(y.begin() + 0x34, y.begin() + 0x3C), (Bytes{0xE2, 0xD7, 0x05, 0x84, 0, 0, 0, 0x6D}));
}

TEST_F(Ieee695Test, GeneratedModulesLoad) {
    std::string long_hex;
    for (int i = 0; i < 300; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", (i * 7) & 0xFF);
        long_hex += b;
    }
    const std::string file = generate("m.695", "-g C000 8000:" + long_hex + " 4000:DEADBEEF 1003:AABB*2");
    ASSERT_TRUE(load(file)) << ::testing::PrintToString(status.lines);
    EXPECT_EQ(get_format_name(), "IEEE695");
    EXPECT_EQ(take_lines(),
              std::vector<std::string>{"Note - Execution start record found. Start address = $0000C000"});
    const auto image = memory_image();
    // A repeat count of 2 gives two copies, not three.
    EXPECT_EQ(image.size(), 300u + 4u + 4u);
    EXPECT_EQ(image.at(0x1003), 0xAA);
    EXPECT_EQ(image.at(0x1006), 0xBB);
    EXPECT_EQ(image.count(0x1007), 0u);
    EXPECT_EQ(image.at(0x4003), 0xEF);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(image.at(0x8000 + i), (i * 7) & 0xFF) << i;
    // Load records hold at most 127 bytes.
    const auto recs = walk_records();
    ASSERT_EQ(recs.size(), 3u + 1u + 2u);
    EXPECT_EQ(recs.back().bytes.size(), 300u - 254u);

    // A relocatable module is passed on by the probe; the open names the reason.
    EXPECT_FALSE(load(generate("r.695", "-t 2 1000:01")));
    DEBUG_DLL_OPEN_695();
    EXPECT_EQ(get_load_error_code(), IEEE_ERR_NOT_ABSOLUTE);
}

TEST_F(Ieee695Test, Numbers) {
    struct Case {
        Bytes bytes;
        bool ok;
        std::uint32_t value;
        std::uint8_t code;
        std::uint8_t in_hand;
    };
    const Case cases[] = {
        {{0x80, 0x55}, true, 0, 0, 0x80},
        {{0x05, 0x55}, true, 5, 0, 0x05},
        {{0x84, 0x12, 0x34, 0x56, 0x78}, true, 0x12345678, 0, 0x78},
        {{0x85, 1, 2, 3, 4, 5}, false, 0, IEEE_ERR_NUMBER_TOO_LARGE, 0x85},
        {{0xC1}, false, 0, IEEE_ERR_NUMBER, 0xC1},
        {{0xBE, 0x05, 0xA0, 0x07, 0xBF, 0x11}, true, 5, 0, 0xBF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        set_load_error_code(0);
        start_on(c.bytes);
        EXPECT_EQ(Get_HexNumber(), c.ok);
        if (c.ok) {
            EXPECT_EQ(ieee695_state().Hexnumber, c.value);
        }
        EXPECT_EQ(get_load_error_code(), c.code);
        EXPECT_EQ(ieee695_state().data_byte, c.in_hand);
    }
    set_load_error_code(0);
    start_on({0x80, 'x'});
    EXPECT_FALSE(Get_str());
    EXPECT_EQ(get_load_error_code(), IEEE_ERR_STRING);
}

TEST_F(Ieee695Test, HeaderChecks) {
    const Bytes data = cat({kAspAt1000, {0xED, 0x01, 0x42}});
    struct Case {
        const char* name;
        Bytes file;
        std::uint8_t code;
    };
    Bytes long_string = module(kAbsolute, data);
    long_string[1] = 0x83; // processor name length with bit 7 set
    Bytes data_pointer_outside = module(kAbsolute, data);
    data_pointer_outside[9 + 5 * 8 + 7] = 0xF0; // ASW5's low byte (MB 5, AD 4, 8 per ASW): past the end
    const Case cases[] = {
        {"complete", module(kAbsolute, data), 0},
        {"AD with bits per unit only", module(kAbsolute, data, {0xEC, 0x08}), 0},
        {"long string form", long_string, IEEE_ERR_NO_MB},
        {"AD without a number", module(kAbsolute, data, {0xEC, 0xC1}), IEEE_ERR_NO_AD},
        {"eighth ASW index 8", module(kAbsolute, data, {0xEC, 0x08, 0x04, 0xCD}, 8), IEEE_ERR_PART_POINTER},
        {"relocatable", module({0xF1, 0xCE, 0x00, 0x00, 0x26, 0x02}, data), IEEE_ERR_NOT_ABSOLUTE},
        {"bad record in AD extension", module({0xE5, 0x01}, data), IEEE_ERR_NULL_PART},
        {"data pointer outside the file", data_pointer_outside, IEEE_ERR_NULL_PART},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = write("h.695", c.file);
        take_lines();
        if (c.code == 0) {
            ASSERT_TRUE(load(file)) << ::testing::PrintToString(status.lines);
            EXPECT_EQ(walk_records(), (std::vector<Record>{{0x1000, {0x42}}}));
        } else {
            EXPECT_FALSE(load(file));
            // The probe passes the file on: no reader takes it.
            const auto lines = take_lines();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].rfind("Error (", 0), 0u);
        }
        EXPECT_FALSE(ieee695_state().file_open);
    }
}

TEST_F(Ieee695Test, DataPartEdges) {
    struct Case {
        const char* name;
        Bytes data;
        std::vector<Record> records;
        std::uint8_t code; // error code the load ends with (its text is the one status line)
    };
    const Bytes asp_high = {0xE2, 0xD0, 0x01, 0x84, 0xFF, 0xFF, 0xFF, 0xFF};
    const Case cases[] = {
        {"continuation run",
         cat({kAspAt1000, {0xED, 0x02, 0x11, 0x22, 0x03, 0x33, 0x44, 0x55}}),
         {{0x1000, {0x11, 0x22}}, {0x1002, {0x33, 0x44, 0x55}}},
         0},
        // The data part ends only at the module end, the trailer or the start record.
        {"continuation run of count 0",
         cat({kAspAt1000, {0xED, 0x01, 0x11, 0x00, 0xED, 0x01, 0x99}}),
         {{0x1000, {0x11}}},
         IEEE_ERR_DATA_PART},
        {"LD with a count of 0", cat({kAspAt1000, {0xED, 0x00, 0x11}}), {}, IEEE_ERR_DATA_PART},
        {"LD with a count of 0x80", cat({kAspAt1000, {0xED, 0x80}}), {}, IEEE_ERR_DATA_PART},
        {"unknown byte after the data",
         cat({kAspAt1000, {0xED, 0x01, 0x11, 0xFA, 0xED, 0x01, 0x99}}),
         {{0x1000, {0x11}}},
         IEEE_ERR_DATA_PART},
        {"second section hit",
         cat({kAspAt1000, {0xED, 0x01, 0x11, 0xE5, 0x02, 0x6D, 0x01, 0x22}}),
         {{0x1000, {0x11}}},
         IEEE_ERR_DATA_PART},
        {"file ends after the data",
         cat({kAspAt1000, {0xED, 0x01, 0x11}}),
         {{0x1000, {0x11}}},
         IEEE_ERR_DATA_PART},
        {"repeat then continuation",
         cat({kAspAt1000, {0xF7, 0x03, 0xED, 0x01, 0x77, 0x01, 0x88}}),
         {{0x1000, {0x77}}, {0x1001, {0x77}}, {0x1002, {0x77}}, {0x1003, {0x88}}},
         0},
        {"data before any ASP starts at 0", {0xED, 0x01, 0x5A}, {{0x0000, {0x5A}}}, 0},
        {"unknown AS letter",
         cat({kAspAt1000, {0xED, 0x01, 0x11, 0xE2, 0xC4, 0x01}}),
         {{0x1000, {0x11}}},
         IEEE_ERR_DATA_PART},
        {"file ends inside the data",
         cat({kAspAt1000, {0xED, 0x01, 0x11, 0xED, 0x05, 0x22}}),
         {{0x1000, {0x11}}},
         IEEE_ERR_DATA_PART},
        {"repeat count 0", cat({kAspAt1000, {0xF7, 0x00, 0xED, 0x01, 0x11}}), {}, IEEE_ERR_DATA_PART},
        {"repeat past the size cap",
         cat({kAspAt1000, {0xF7, 0x84, 0x00, 0x80, 0x00, 0x01, 0xED, 0x02, 0x11, 0x22}}),
         {},
         IEEE_ERR_DATA_PART},
        {"repeat past the block cap",
         cat({kAspAt1000, {0xF7, 0x84, 0x00, 0x04, 0x00, 0x01, 0xED, 0x01, 0x11}}),
         {},
         IEEE_ERR_DATA_PART},
        {"repeat past 32-bit addresses",
         cat({{0xE2, 0xD0, 0x01, 0x84, 0xFF, 0xFF, 0xFF, 0x00}, {0xF7, 0x82, 0x01, 0x01, 0xED, 0x01, 0x11}}),
         {},
         IEEE_ERR_DATA_PART},
        {"block past 32-bit addresses", cat({asp_high, {0xED, 0x02, 0x11, 0x22}}), {}, IEEE_ERR_DATA_PART},
        {"block ending at the top", cat({asp_high, {0xED, 0x01, 0x11}}), {{0xFFFFFFFF, {0x11}}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A first load that ends elsewhere: nothing of it may carry over.
        ASSERT_TRUE(load(write("prev.695", module(kAbsolute, cat({kAspAt1000, {0xED, 0x01, 0x01}})))));
        // The dispatcher would write its own line for a data part cut off mid-file: the module end
        // byte follows the data here, so a file that "ends inside the data" must really end there.
        Bytes file = module(kAbsolute, c.data);
        const std::string name = c.name;
        if (name == "file ends inside the data" || name == "file ends after the data") file.pop_back();
        take_lines();
        EXPECT_EQ(load(write("d.695", file)), c.code == 0);
        EXPECT_EQ(walk_records(), c.records);
        const auto lines = take_lines();
        if (c.code == 0) {
            EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{ieee695_error_text(c.code)});
        }
    }
}

// A module cut at any byte of its data part and after it (a copy or a download that stopped) is refused,
// or gives every byte the whole module gives: never part of the data as if it were all of it. A cut right
// after a load record's count byte was read as the module's end: the load ended well without that record.
TEST_F(Ieee695Test, EveryCutFromTheDataPartOnIsRefusedOrWhole) {
    for (const char* start : {"", "-g C000 "}) {
        SCOPED_TRACE(*start ? "with an execution start" : "without one");
        const std::string whole_file =
            generate("whole.695", std::string(start) +
                                      "FC000:00010203040506070809 FFFF0:F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF");
        ASSERT_TRUE(load(whole_file)) << ::testing::PrintToString(status.lines);
        const auto whole = memory_image();
        ASSERT_EQ(whole.size(), 10u + 16u);
        const Bytes bytes = read_file(whole_file);
        // The data part's pointer: ASW5 after the MB record (14 bytes for module "whole"), the AD record
        // (4) and five ASW records (8 each), its value after E2 D7 05 84.
        const std::size_t asw5 = 14 + 4 + 5 * 8 + 4;
        ASSERT_EQ(Bytes(bytes.begin() + asw5 - 4, bytes.begin() + asw5), (Bytes{0xE2, 0xD7, 0x05, 0x84}));
        const std::size_t data_part = (std::size_t{bytes[asw5]} << 24) |
                                      (std::size_t{bytes[asw5 + 1]} << 16) |
                                      (std::size_t{bytes[asw5 + 2]} << 8) | bytes[asw5 + 3];
        const std::size_t last_data = bytes.size() - (*start ? 1 + 7 : 1) - 1; // before the trailer and ME
        ASSERT_EQ(bytes[last_data], 0xFF);
        for (std::size_t cut = data_part; cut < bytes.size(); ++cut) {
            SCOPED_TRACE("cut at byte " + std::to_string(cut) + " of " + std::to_string(bytes.size()));
            const bool ok = load(write("cut.695", Bytes(bytes.begin(), bytes.begin() + cut)));
            if (cut <= last_data) {
                EXPECT_FALSE(ok);
            } else if (ok) {
                EXPECT_EQ(memory_image(), whole);
            }
        }
    }
}

TEST_F(Ieee695Test, TwinWithExtension695AndTexts) {
    write("twin.695", module(kAbsolute, cat({kAspAt1000, {0xED, 0x01, 0x42}})));
    ASSERT_TRUE(load(path("twin")));
    EXPECT_EQ(walk_records(), (std::vector<Record>{{0x1000, {0x42}}}));
    load_current_object_debug_file(path("gone.s19"), 255, 0);
    DEBUG_DLL_OPEN_695();
    EXPECT_EQ(get_load_error_code(), IEEE_ERR_NO_FILE);
    DEBUG_DLL_ERROR_695();
    EXPECT_EQ(get_load_error_text(), "ERROR - Load file " + path("gone.695") + " does not exist.");
    EXPECT_EQ(ieee695_error_text(0), "ERROR - Unknown");
    EXPECT_EQ(ieee695_error_text(15), "ERROR - Unknown");
    EXPECT_EQ(ieee695_error_text(14), "ERROR - Number too larger in IEEE695 value.");
    std::string item;
    DEBUG_DLL_FILTER_695(item);
    EXPECT_EQ(item, "IEEE-695 Object/Debug | *.695");
}

} // namespace
