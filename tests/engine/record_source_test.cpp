// The one record source of programming, verify and the range check: the same bytes at the same
// addresses with sorting on and off, for S-record and Intel HEX files, and the Intel HEX lines read
// with sorting off through the shared line parser.
#include "engine_fixture.h"

#include <cstdio>
#include <map>

#include "engine/record_source.h"
#include "tests/support/script_blanks.h"

namespace enginetest {
namespace {

using engine::RecordSource;

// One Intel HEX line with its checksum.
std::string hex_line(std::uint8_t type, std::uint16_t offset, const std::vector<std::uint8_t>& data) {
    char buf[16];
    std::uint32_t sum = data.size() + (offset >> 8) + (offset & 0xFF) + type;
    std::snprintf(buf, sizeof buf, ":%02X%04X%02X", unsigned(data.size()), unsigned(offset), unsigned(type));
    std::string line = buf;
    for (std::uint8_t b : data) {
        std::snprintf(buf, sizeof buf, "%02X", unsigned(b));
        line += buf;
        sum += b;
    }
    std::snprintf(buf, sizeof buf, "%02X", unsigned((0x100 - (sum & 0xFF)) & 0xFF));
    return line + buf;
}

// One S2 line with its checksum.
std::string s2_line(std::uint32_t address, const std::vector<std::uint8_t>& data) {
    char buf[16];
    const std::uint32_t count = data.size() + 4;
    std::uint32_t sum = count + (address >> 16) + ((address >> 8) & 0xFF) + (address & 0xFF);
    std::snprintf(buf, sizeof buf, "S2%02X%06X", unsigned(count), unsigned(address));
    std::string line = buf;
    for (std::uint8_t b : data) {
        std::snprintf(buf, sizeof buf, "%02X", unsigned(b));
        line += buf;
        sum += b;
    }
    std::snprintf(buf, sizeof buf, "%02X", unsigned(~sum & 0xFF));
    return line + buf;
}

class RecordSourceTest : public EngineTest {
protected:
    // Every byte the source hands out, by moved address; false when a record did not read.
    bool walk(bool sorted, std::map<std::uint32_t, std::uint8_t>& bytes, std::size_t* records = nullptr) {
        RecordSource source;
        if (!source.open(sorted)) return false;
        for (;;) {
            const RecordSource::Next got = source.next();
            if (got == RecordSource::Next::end) return true;
            if (got == RecordSource::Next::unreadable) return false;
            if (records && source.length() > 0) ++*records;
            for (std::uint32_t i = 0; i < source.length(); ++i)
                bytes[source.byte_address(i)] = source.data()[i];
        }
    }
    // The walk with sorting off to its end or its refusal (source.refusal()): how it ended.
    RecordSource::Next walk_unsorted(RecordSource& source, std::map<std::uint32_t, std::uint8_t>& bytes) {
        if (!source.open(false)) return RecordSource::Next::unreadable;
        RecordSource::Next got;
        while ((got = source.next()) == RecordSource::Next::record)
            for (std::uint32_t i = 0; i < source.length(); ++i)
                bytes[source.byte_address(i)] = source.data()[i];
        return got;
    }
    void choose(const std::string& name, const std::string& text) {
        engine::eng.object_file_name = write_file(name, text);
    }
};

TEST_F(RecordSourceTest, SortedAndUnsortedHandOutTheSameBytes) {
    const std::vector<std::uint8_t> a = {1, 2, 3, 4, 5, 6, 7, 8}, b = {0xA0, 0xA1, 0xA2};
    struct Case {
        const char* name;
        std::string text;
        std::uint32_t first; // address of a's first byte
    };
    const Case cases[] = {
        {"image.s19",
         "S00600004844521B\n" + s2_line(0x18004, b) + "\n" + s2_line(0x8000, a) + "\nS9030000FC\n", 0x8000},
        {"image.hex",
         hex_line(4, 0, {0x00, 0x01}) + "\n" + hex_line(0, 0x8004, b) + "\n" + hex_line(4, 0, {0x00, 0x00}) +
             "\n" + hex_line(0, 0x8000, a) + "\n" + hex_line(1, 0, {}) + "\n",
         0x8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        choose(c.name, c.text);
        for (bool move : {false, true}) {
            SCOPED_TRACE(move ? "moved" : "as they stand");
            engine::algfile.move_addresses.clear();
            // A row that ends inside the first record: each byte is moved by its own row.
            ASSERT_TRUE(!move || engine::algfile.move_addresses.add(engine::MoveRow{0x8000, 0x8003, 0x3000}));
            std::map<std::uint32_t, std::uint8_t> sorted, unsorted;
            ASSERT_TRUE(walk(true, sorted));
            ASSERT_TRUE(walk(false, unsorted));
            EXPECT_EQ(sorted, unsorted);
            ASSERT_EQ(unsorted.size(), a.size() + b.size());
            EXPECT_EQ(unsorted.at(move ? 0x3000 : c.first), 1);
            EXPECT_EQ(unsorted.at(c.first + 4), 5); // past the row's end: not moved
            EXPECT_EQ(unsorted.at(0x18004), 0xA0);
        }
        engine::algfile.move_addresses.clear();
    }
}

// A record after a blank pasted from a document, every blank a script takes, is read with sorting off as
// the object-file readers read it with sorting on: with sorting off it was passed over without a word
// (after a space too), and an Intel HEX record with a blank inside it did not read.
TEST_F(RecordSourceTest, ARecordAfterEveryBlankIsReadWithSortingOnAndOff) {
    const std::vector<std::uint8_t> a = {1, 2, 3, 4}, b = {0xA0, 0xA1};
    for (const testsupport::ScriptBlank& blank : testsupport::script_blanks()) {
        SCOPED_TRACE(blank.name);
        const std::string x = blank.bytes, inside = blank.ends_line ? "" : x;
        const std::pair<const char*, std::string> files[] = {
            {"blank.s19", x + s2_line(0x8000, a) + x + "\n" + x + "\n" + x + x + s2_line(0x18004, b) + "\n"},
            {"blank.hex", x + hex_line(0, 0x8000, a).insert(3, inside) + x + "\n" + x + "\n" +
                              hex_line(4, 0, {0x00, 0x01}).insert(1, inside) + "\n" + x +
                              hex_line(0, 0x8004, b) + "\n"},
        };
        for (const auto& [name, text] : files) {
            SCOPED_TRACE(name);
            choose(name, text);
            std::map<std::uint32_t, std::uint8_t> sorted, unsorted;
            ASSERT_TRUE(walk(true, sorted));
            ASSERT_TRUE(walk(false, unsorted));
            EXPECT_EQ(sorted, unsorted);
            EXPECT_EQ(unsorted.size(), a.size() + b.size());
            EXPECT_EQ(unsorted[0x8000], 1);
            EXPECT_EQ(unsorted[0x18005], 0xA1);
        }
    }
}

TEST_F(RecordSourceTest, UnsortedIntelHexLinesReadThroughTheSharedParser) {
    struct Case {
        const char* name;
        std::string line;
        bool readable;
        std::map<std::uint32_t, std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"data", hex_line(0, 0x1234, {0x11, 0x22}), true, {{0x1234, 0x11}, {0x1235, 0x22}}},
        // The checksum is compared as the object-file reader compares it: a record whose digit was hit
        // would be programmed at another address or with another byte.
        {"wrong checksum", ":021234001122FF", false, {}},
        {"checksum missing", ":021234001122", false, {}},
        {"checksum cut", ":0212340011223", false, {}},
        {"data cut", ":02123400112", false, {}},
        {"not hex in an end record", ":01000001ZZ00", false, {}},
        // As the object-file reader refuses it: what is left of a record is no line to pass over.
        {"too short to be a record", ":0000", false, {}},
        {"segment base",
         hex_line(2, 0, {0x10, 0x00}) + "\n" + hex_line(0, 0x0002, {0x5A}),
         true,
         {{0x10002, 0x5A}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        choose("lines.hex", c.line + "\n");
        std::map<std::uint32_t, std::uint8_t> bytes;
        EXPECT_EQ(walk(false, bytes), c.readable);
        if (c.readable) {
            EXPECT_EQ(bytes, c.bytes);
        }
    }
}

// Every class of character in every place of a line after the file's first record, in S-record and Intel
// HEX files, read by both walks: sorted (the object-file reader) and with sorting off. A line that holds
// data is read whole or refused by both alike, with the same line naming what was refused; never passed
// over. A control character before a record, or a record joined to the one before it by a blank, was
// passed over without a word: the load went on without the record's bytes (with sorting off an Intel HEX
// line after a control character too, which the sorted reader refused). A ^Z is the DOS end-of-file mark:
// with lines after it, it is refused wherever it stands, on a line of its own too.
TEST_F(RecordSourceTest, EveryCharacterInEveryPlaceOfALineIsReadOrRefusedAlikeByBothWalks) {
    enum class Place { start, inside, end, joined, alone };
    enum class Class { blank, line_end, control, end_mark, hex_digit, other };
    struct Char {
        std::string name;
        std::string bytes;
        Class kind;
    };
    std::vector<Char> chars;
    for (const auto& b : testsupport::script_blanks())
        chars.push_back({b.name, b.bytes, b.ends_line ? Class::line_end : Class::blank});
    for (const auto& b : testsupport::format_blanks())
        chars.push_back({b.name, b.bytes, Class::blank});
    for (const auto& c : testsupport::control_characters())
        chars.push_back({c.name, c.bytes, c.bytes == "\x1A" ? Class::end_mark : Class::control});
    chars.push_back({"hex digit 7", "7", Class::hex_digit});
    chars.push_back({"letter x", "x", Class::other});
    chars.push_back({"byte FF alone", "\xFF", Class::other});
    chars.push_back({"colon", ":", Class::other});

    const std::vector<std::uint8_t> a = {1, 2, 3, 4}, b = {0xB0, 0xB1, 0xB2}, c = {0xC0, 0xC1};
    struct Format {
        const char* name;
        bool srecord;
        std::string head, r1, r2, r3, tail;
    };
    const Format formats[] = {
        {"image.s19", true, "S00600004844521B", s2_line(0x8000, a), s2_line(0x18010, b), s2_line(0x8020, c),
         "S9030000FC"},
        {"image.hex", false, hex_line(4, 0, {0x00, 0x00}), hex_line(0, 0x8000, a), hex_line(0, 0x8010, b),
         hex_line(0, 0x8020, c), hex_line(1, 0, {})},
    };
    const Place places[] = {Place::start, Place::inside, Place::end, Place::joined, Place::alone};
    const char* place_names[] = {"before the record", "inside the record", "after the record",
                                 "between two records on one line", "alone on a line"};

    // What a production engineer expects of each: read as the intact file, or refused.
    auto expect_read = [](const Format& f, Place place, Class kind) {
        switch (kind) {
        case Class::blank:
            // Intel HEX takes blanks inside a record, an S-record's positions do not.
            return place == Place::joined ? false : place == Place::inside ? !f.srecord : true;
        case Class::line_end:
            return place != Place::inside;
        case Class::control:
            return place == Place::alone; // a line of nothing but control characters holds no data
        case Class::end_mark:
            return false; // a ^Z ends the file, and more of it follows: it is no end-of-file mark there
        case Class::hex_digit:
        case Class::other:
            return f.srecord && place == Place::alone; // an S-record file's text line
        }
        return false;
    };

    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        std::map<std::uint32_t, std::uint8_t> intact;
        choose(f.name, f.head + "\n" + f.r1 + "\n" + f.r2 + "\n" + f.r3 + "\n" + f.tail + "\n");
        ASSERT_TRUE(walk(true, intact));
        ASSERT_EQ(intact.size(), a.size() + b.size() + c.size());
        for (const Char& ch : chars) {
            SCOPED_TRACE(ch.name);
            for (const Place place : places) {
                SCOPED_TRACE(place_names[static_cast<int>(place)]);
                const std::string& x = ch.bytes;
                std::string r2 = f.r2, r3 = "\n" + f.r3;
                switch (place) {
                case Place::start:
                    r2 = x + r2;
                    break;
                case Place::inside:
                    r2.insert(5, x);
                    break;
                case Place::end:
                    r2 += x;
                    break;
                case Place::joined:
                    r2 += x + f.r3;
                    r3.clear();
                    break;
                case Place::alone:
                    r2 = x + "\n" + r2;
                    break;
                }
                choose(f.name, f.head + "\n" + f.r1 + "\n" + r2 + r3 + "\n" + f.tail + "\n");
                const bool read = expect_read(f, place, ch.kind);
                shell::init_status();
                std::map<std::uint32_t, std::uint8_t> sorted, unsorted;
                EXPECT_EQ(walk(true, sorted), read) << status_text();
                const std::vector<std::string> sorted_lines = status_lines();

                RecordSource source;
                EXPECT_EQ(walk_unsorted(source, unsorted) == RecordSource::Next::end, read)
                    << source.refusal();
                if (read) {
                    EXPECT_EQ(sorted, intact);
                    EXPECT_EQ(unsorted, intact);
                    EXPECT_TRUE(sorted_lines.empty()) << status_text();
                    continue;
                }
                // Both walks name the refusal alike; where a line was passed over before, the file and
                // the line are named.
                EXPECT_EQ(sorted_lines.size(), 1u) << status_text();
                if (sorted_lines.empty()) continue;
                EXPECT_EQ(sorted_lines[0], source.refusal());
                if (ch.kind == Class::control || ch.kind == Class::end_mark || place == Place::joined) {
                    EXPECT_NE(source.refusal().find("line 3 of "), std::string::npos) << source.refusal();
                }
            }
        }
    }
}

// A file that holds records of both formats is refused by both walks alike, whichever comes first: an
// Intel HEX file with an S-record line in it was read by the S-record reader, its Intel HEX lines passed
// over as text lines (and one before an S-record file's first record too).
TEST_F(RecordSourceTest, ARecordOfTheOtherFormatIsRefusedByBothWalks) {
    const std::string s2 = s2_line(0x8000, {1, 2, 3, 4}), ihex = hex_line(0, 0x9000, {5, 6, 7, 8});
    const std::string end = hex_line(1, 0, {});
    const std::string unexpected = "ERROR - Unexpected text in file %s";
    struct Case {
        const char* name;
        std::string text;
        std::string line;          // the refusal, "%s" for the file
        std::string sorted_line{}; // where the sorted walk's differs: no reader takes the file
    };
    const Case cases[] = {
        {"an S-record line in an Intel HEX file", ihex + "\n" + s2 + "\n" + end + "\n", unexpected},
        {"an Intel HEX line after an S-record", s2 + "\n" + ihex + "\n" + "S9030000FC\n",
         "ERROR - Intel HEX record in line 2 of S-Record file %s."},
        {"an Intel HEX line before the first S-record", "\n" + ihex + "\n" + s2 + "\n", unexpected},
        {"an Intel HEX file with a text line first", "Header text\n" + ihex + "\n" + end + "\n", unexpected,
         "Error (%s) : File not found -or- Unknown file type."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        choose("mixed.s19", c.text);
        auto named = [](std::string line) {
            return line.replace(line.find("%s"), 2, engine::eng.object_file_name);
        };
        shell::init_status();
        std::map<std::uint32_t, std::uint8_t> bytes;
        EXPECT_FALSE(walk(true, bytes));
        EXPECT_EQ(status_lines(),
                  std::vector<std::string>{named(c.sorted_line.empty() ? c.line : c.sorted_line)});
        RecordSource source;
        EXPECT_EQ(walk_unsorted(source, bytes), RecordSource::Next::unreadable);
        EXPECT_EQ(source.refusal(), named(c.line));
    }
}

// The ^Z that DOS tools write at the end of a text file, often right after the last record with no line end
// before it, is the file's end-of-file mark: with nothing but ^Z, blanks and line ends after it the file
// loads as it would without it, in both formats and both walks. Anywhere else it is a control character
// of the data, refused by both walks alike with the line it stands in: on a line of its own with a record
// after it too, where the lines after it were read. The end record followed by a ^Z was refused.
TEST_F(RecordSourceTest, ADosEndOfFileMarkEndsTheFileAndIsRefusedElsewhere) {
    const std::vector<std::uint8_t> a = {1, 2, 3, 4}, b = {0xB0, 0xB1};
    const std::string s1 = s2_line(0x8000, a), s2 = s2_line(0x18010, b), s_end = "S9030000FC";
    const std::string h1 = hex_line(0, 0x8000, a), h2 = hex_line(0, 0x8010, b), h_end = hex_line(1, 0, {});
    std::string lower = h2; // Intel HEX in lower case
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::string z = "\x1A";
    struct Case {
        const char* name;
        const char* file;
        std::string text;
        std::size_t refused_line; // 0: read whole, as without the ^Z
    };
    const Case cases[] = {
        {"right after the end record", "a.s19", s1 + "\r\n" + s2 + "\r\n" + s_end + z, 0},
        {"right after the end record and its line end", "a.s19",
         s1 + "\r\n" + s2 + "\r\n" + s_end + z + "\r\n", 0},
        {"on a line of its own at the end", "a.s19", s1 + "\r\n" + s2 + "\r\n" + s_end + "\r\n" + z, 0},
        {"after a blank, with more ^Z, blanks and empty lines", "a.s19",
         s1 + "\n" + s2 + "\n" + s_end + " " + z + z + "\n\n \n" + z + "\n", 0},
        {"in a file whose lines end with CR alone", "a.s19", s1 + "\r" + s2 + "\r" + s_end + "\r" + z, 0},
        {"right after the last data record", "a.s19", s1 + "\n" + s2 + z, 0},
        {"after a UTF-8 byte-order mark and a header", "a.s19",
         "\xEF\xBB\xBFS00600004844521B\n" + s1 + "\n" + s2 + "\n" + s_end + z, 0},
        {"after a data record, a record after it", "a.s19", s1 + z + "\n" + s2 + "\n" + s_end + "\n", 1},
        {"on a line of its own, a record after it", "a.s19", s1 + "\n" + z + "\n" + s2 + "\n" + s_end + "\n",
         2},
        {"on a line of its own, a text line after it", "a.s19", s1 + "\n" + s2 + "\n" + z + "\nText\n", 3},
        {"between two records on a line", "a.s19", s1 + "\n" + s2 + z + s_end + "\n", 2},
        {"before a control character", "a.s19", s1 + "\n" + s2 + "\n" + s_end + z + "\x01", 3},
        {"right after the end record", "a.hex", h1 + "\r\n" + h2 + "\r\n" + h_end + z, 0},
        {"on a line of its own at the end", "a.hex", h1 + "\r\n" + h2 + "\r\n" + h_end + "\r\n" + z + "\r\n",
         0},
        {"after a record in lower case", "a.hex", h1 + "\n" + lower + "\n" + h_end + " " + z + z, 0},
        {"in a file whose lines end with CR alone", "a.hex", h1 + "\r" + h2 + "\r" + h_end + "\r" + z, 0},
        {"after the end record, a record after it", "a.hex", h1 + "\n" + h_end + z + "\n" + h2 + "\n", 2},
        {"on a line of its own, a record after it", "a.hex", h1 + "\n" + z + "\n" + h2 + "\n" + h_end + "\n",
         2},
        {"on the first line, a record after it", "a.hex", z + "\n" + h1 + "\n" + h2 + "\n" + h_end + "\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ", " + c.name);
        choose(c.file, c.text);
        shell::init_status();
        std::map<std::uint32_t, std::uint8_t> sorted, unsorted;
        const bool read = c.refused_line == 0;
        EXPECT_EQ(walk(true, sorted), read) << status_text();
        RecordSource source;
        EXPECT_EQ(walk_unsorted(source, unsorted) == RecordSource::Next::end, read) << source.refusal();
        if (read) {
            EXPECT_TRUE(status_lines().empty()) << status_text();
            EXPECT_EQ(sorted, unsorted);
            EXPECT_EQ(unsorted.size(), a.size() + b.size());
            EXPECT_EQ(unsorted[0x8003], 4);
            continue;
        }
        const std::string refusal = "ERROR - Control character in line " + std::to_string(c.refused_line) +
                                    " of " + (c.file[2] == 's' ? "S-Record file " : "file ") +
                                    engine::eng.object_file_name;
        EXPECT_EQ(status_lines(), std::vector<std::string>{source.refusal()});
        EXPECT_EQ(source.refusal().rfind(refusal, 0), 0u) << source.refusal();
    }
}

// With sorting off a line is read up to 64 KiB, where it was cut at 255 characters and the rest passed
// over: a record of 250 bytes (514 characters) was refused, and a record after 255 characters of others on
// its line was left unread. A longer line is refused unless what is kept of it is text, or it holds
// nothing but blanks and NUL bytes (a file whose data never reached the disk).
TEST_F(RecordSourceTest, LongLinesAreReadWholeOrRefusedWithSortingOff) {
    std::vector<std::uint8_t> many(250);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = static_cast<std::uint8_t>(i);
    std::string s3 = "S3FF00009000";
    unsigned sum = 0xFF + 0x90;
    for (std::uint8_t b : many) {
        char d[3];
        std::snprintf(d, sizeof d, "%02X", b);
        s3 += d;
        sum += b;
    }
    char ck[3];
    std::snprintf(ck, sizeof ck, "%02X", ~sum & 0xFF);
    s3 += ck;
    const std::string a = s2_line(0x8000, {1, 2, 3, 4});
    struct Case {
        const char* name;
        std::string text;
        bool read;
        std::size_t bytes;   // read
        const char* refusal; // its start
    };
    const Case cases[] = {
        {"a record of 250 bytes", a + "\n" + s3 + "\n", true, 254, ""},
        {"a record after 300 blanks", a + "\n" + std::string(300, ' ') + s3 + "\n", true, 254, ""},
        {"a record past the kept length", a + "\n" + std::string(70000, ' ') + s3 + "\n", false, 0,
         "ERROR - Line 2 too long in S-Record file "},
        {"a record joined past 255 characters", a + std::string(300, ' ') + s3 + "\n", false, 0,
         "ERROR - Text after the record in line 1 of S-Record file "},
        {"a text line longer than the kept length", a + "\nText " + std::string(70000, 'x') + "\n", true, 4,
         ""},
        {"a line of NUL bytes longer than the kept length", a + "\n" + std::string(70000, '\0') + "\n", true,
         4, ""},
        {"a record after NUL bytes past the kept length", a + "\n" + std::string(70000, '\0') + s3 + "\n",
         false, 0, "ERROR - Line 2 too long in S-Record file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        choose("long.s19", c.text);
        std::map<std::uint32_t, std::uint8_t> bytes;
        RecordSource source;
        EXPECT_EQ(walk_unsorted(source, bytes) == RecordSource::Next::end, c.read) << source.refusal();
        if (c.read) {
            EXPECT_EQ(bytes.size(), c.bytes);
        } else {
            EXPECT_EQ(source.refusal().rfind(c.refusal, 0), 0u) << source.refusal();
        }
    }
}

TEST_F(RecordSourceTest, TextLinesWithoutDataComeOutEmptyAndAFileThatIsMissingDoesNotOpen) {
    choose("lines.s19", "S00600004844521B\n\n" + s2_line(0x8000, {1, 2}) + "\nS9030000FC\n");
    RecordSource source;
    ASSERT_TRUE(source.open(false));
    std::vector<std::uint32_t> lengths;
    while (source.next() == RecordSource::Next::record)
        lengths.push_back(source.length());
    EXPECT_EQ(lengths, (std::vector<std::uint32_t>{0, 0, 2, 0}));

    engine::eng.object_file_name = (dir / "none.s19").string();
    EXPECT_FALSE(source.open(false));
}

} // namespace
} // namespace enginetest
