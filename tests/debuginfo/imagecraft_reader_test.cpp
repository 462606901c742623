// ImageCraft debug files: the probe and the header checks, the fixture loaded in modes 1 and 2
// record by record, type texts, and the failures that end with the reader's error.
#include "debug_invariants.h"
#include "debug_support.h"

#include "objfiles/object_records.h"
#include "objfiles/readers/imagecraft_reader.h"

using namespace objfiles;

namespace {

// Prepended by load_code so that each body holds only records; the probe test writes its own
// complete texts instead.
const std::string kHead = "IMAGECRAFT DEBUG FORMAT\nVERSION 1.1\nCPU HC12\n";

} // namespace

// Fixture for the ImageCraft reader. load_code feeds a body after the standard header, and the
// tests read the database and status output after each load.
class ImageCraftTest : public DebugDatabaseTest {
protected:
    // The load's return value is ignored: the error code alone tells success (0) from failure.
    std::uint8_t load_code(const std::string& body) {
        const std::string file = write_text("t.dbg", kHead + body);
        load_current_object_debug_file(file, LOAD_DEBUG_ONLY);
        return get_load_error_code();
    }
};

// find_load_reader is checked on its own for each file. Files it rejects (reader 0) stop there;
// the others are also loaded and must succeed exactly when their code is 0.
TEST_F(ImageCraftTest, ProbeAndHeader) {
    struct Case {
        std::string name, text;
        std::uint16_t reader;
        std::uint8_t code;
    };
    // a accepts leading blank lines, spaces around the marker and a CR before LF; b is recognized
    // by content despite its .txt name; c shows that a lowercase marker is not recognized. d and e
    // are recognized as ImageCraft but fail on a missing or different VERSION line.
    const Case cases[] = {
        {"a.dbg", "\n  IMAGECRAFT DEBUG FORMAT  \r\nVERSION 1.1\nx\n", READER_IMAGECRAFT, 0},
        {"b.txt", "IMAGECRAFT DEBUG FORMAT\nVERSION 1.1\nx\n", READER_IMAGECRAFT, 0},
        {"c.dbg", "imagecraft debug format\nVERSION 1.1\n", 0, 0},
        {"d.dbg", "IMAGECRAFT DEBUG FORMAT\n", READER_IMAGECRAFT, IMAGECRAFT_ERR_VERSION},
        {"e.dbg", "IMAGECRAFT DEBUG FORMAT\nVERSION 1.0\n", READER_IMAGECRAFT, IMAGECRAFT_ERR_VERSION},
        // A NUL byte is no text: a file with one before its header is no ImageCraft file, told by the
        // bytes up to it, whatever follows.
        {"g.dbg",
         std::string(70000, '\0') + "\n" + std::string(1, '\0') + " IMAGECRAFT DEBUG FORMAT\n" +
             std::string(65530, '\0') + "VERSION 1.1\nx\n",
         0, 0},
        {"h.dbg", std::string(200000, '\0'), 0, 0},
        {"i.dbg", "\n \t\n" + std::string(1, '\0') + "IMAGECRAFT DEBUG FORMAT\nVERSION 1.1\nx\n", 0, 0},
    };
    for (const Case& c : cases) {
        const std::string file = write_text(c.name, c.text);
        // find_load_reader takes no arguments, so the name it probes and a clean error code are
        // set first.
        set_load_error_code(0);
        detail::set_load_file_name(file);
        EXPECT_EQ(find_load_reader(), c.reader) << c.name;
        if (c.reader == 0) continue;
        EXPECT_EQ(load_current_object_debug_file(file, LOAD_DEBUG_ONLY), c.code == 0) << c.name;
        EXPECT_EQ(get_load_error_code(), c.code) << c.name;
    }
    // A name without its file is tried with the extension "dbg".
    write_text("f.dbg", "IMAGECRAFT DEBUG FORMAT\nVERSION 1.1\nx\n");
    EXPECT_TRUE(load_current_object_debug_file(path("f.elf"), LOAD_DEBUG_ONLY));
    EXPECT_TRUE(load_current_object_debug_file(path("f"), LOAD_DEBUG_ONLY));
    // The filter text lists this reader with its version and its extension pattern.
    EXPECT_NE(get_load_filter_text().find("ImageCraft(v1.1) | *.dbg"), std::string::npos);
}

// Both modes must give the same database. Even mode 2 leaves no object record for this file.
TEST_F(ImageCraftTest, FixtureRecordByRecordInModesOneAndTwo) {
    for (std::uint8_t mode : {LOAD_DEBUG_ONLY, LOAD_OBJECT_AND_DEBUG}) {
        ASSERT_TRUE(load_current_object_debug_file(debug_fixture_path("prog.dbg"), mode)) << int(mode);
        EXPECT_EQ(first_object_record(), nullptr);
        EXPECT_EQ(debugcheck::check_database(current_debug_database(), true), "");
        stores_to_lists();
        EXPECT_EQ(debugcheck::check_database(current_debug_database(), false), "");

        ASSERT_EQ(get_debug_file_count(), 2u);
        EXPECT_EQ(*get_debug_file_name(1), "\\work\\src\\main.c");
        EXPECT_EQ(*get_debug_file_name(2), "\\work\\src\\sub\\util.c");

        struct TypeRow {
            std::uint32_t number, code, referenced, size;
            std::string name;
        };
        // Types without a name are named by their number. 1001 refers to 1002, point, whose member
        // next has type 1001, so point reaches itself through that pointer.
        const TypeRow types[] = {{1001, 79, 1002, 2, "1001"},
                                 {1002, 83, 0, 4, "point"},
                                 {1003, 83, 0, 2, "pair"},
                                 {1004, 90, 0, 2, "1004"},
                                 {1005, 32, 0, 4, "1005"}};
        const DebugType* t = get_type_list_head();
        for (const TypeRow& row : types) {
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->number, row.number);
            EXPECT_EQ(t->code, row.code) << row.number;
            EXPECT_EQ(t->more->referenced_type, row.referenced) << row.number;
            EXPECT_EQ(t->more->size, row.size) << row.number;
            EXPECT_EQ(t->name, row.name);
            t = t->next;
        }
        EXPECT_EQ(t, nullptr);
        // point is the second type and the array the fourth, as in the table above.
        const DebugType* point = get_type_list_head()->next;
        EXPECT_EQ(*point->more->names, (std::vector<std::string>{"x", "next"}));
        EXPECT_EQ(point->more->member_types, (std::vector<std::uint32_t>{4, 1001}));
        // member_data holds one vector of values per member, here 0 for x and 2 for next.
        EXPECT_EQ(point->more->member_data, (std::vector<std::vector<std::uint32_t>>{{0}, {2}}));
        const DebugType* array = point->next->next;
        EXPECT_EQ(array->more->element_type, 4u);
        EXPECT_EQ(array->more->member_types, (std::vector<std::uint32_t>{3, 4}));
        EXPECT_EQ(array->more->dimension_flags, (std::vector<bool>{false, false}));

        expect_lines({{0xC003, 1, 10}, {0xC005, 1, 11}, {0xC008, 1, 12}, {0xC00B, 1, 13}, {0xC020, 2, 5}});

        struct SymbolRow {
            std::string name;
            std::uint8_t attribute;
            std::uint32_t type, start, end, address;
        };
        // The attribute-98 rows hold -2 and -4 stored modulo 2^32. main and helper have attribute
        // 4 and type 88, and each one's address equals its scope start.
        const SymbolRow symbols[] = {
            {"counter", 8, 3, 0xC003, 0xC00D, 0x1000},   {"helper", 4, 88, 0xC020, 0xC030, 0xC020},
            {"i", 98, 4, 0xC003, 0xC00D, 0xFFFFFFFE},    {"main", 4, 88, 0xC003, 0xC00D, 0xC003},
            {"p", 98, 1003, 0xC003, 0xC00D, 0xFFFFFFFC}, {"table", 8, 1004, 0xC003, 0xC00D, 0x1010},
            {"vp", 8, 1005, 0xC003, 0xC00D, 0x1030},
        };
        const DebugSymbol* s = get_symbol_list_head();
        for (const SymbolRow& row : symbols) {
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->name, row.name);
            EXPECT_EQ(s->attribute, row.attribute) << row.name;
            EXPECT_EQ(s->type, row.type) << row.name;
            EXPECT_EQ(s->scope_start, row.start) << row.name;
            EXPECT_EQ(s->scope_end, row.end) << row.name;
            EXPECT_EQ(s->address, row.address) << row.name;
            // Only attribute-98 symbols are checked for the extra blocks: spare equals the large
            // pointer size, and raw and the extra data each hold one zero byte.
            if (row.attribute == 98) {
                ASSERT_NE(s->more, nullptr);
                EXPECT_EQ(s->more->spare, get_large_pointer_size());
                EXPECT_EQ(s->more->raw, (std::vector<std::uint8_t>{0}));
                ASSERT_NE(s->extra_info, nullptr);
                EXPECT_EQ(s->extra_info->data, (std::vector<std::uint8_t>{0}));
            }
            s = s->next;
        }
        EXPECT_EQ(s, nullptr);
        // Address records are sorted by address and cover the globals and functions; i and p get
        // none.
        EXPECT_EQ(address_addresses(), (std::vector<std::uint32_t>{0x1000, 0x1010, 0x1030, 0xC003, 0xC020}));
    }
}

TEST_F(ImageCraftTest, TypeTexts) {
    // A pointer to a tag defined later gets the tag's number ahead of the definition.
    ASSERT_EQ(load_code("FILE a.c\nDEFGLOBAL g 10 pS[later]\nSTRUCT 2 later\nFIELD 0 v i\nSTRUCTEND\n"
                        "DEFGLOBAL h 20 A[8:2:0]c\n"),
              IMAGECRAFT_ERR_DIMENSION);
    ASSERT_EQ(load_code("FILE a.c\nDEFGLOBAL g 10 pS[later]\nSTRUCT 2 later\nFIELD 0 v i\nSTRUCTEND\n"
                        "DEFGLOBAL h 20 A[6]c\nDEFGLOBAL k 30 A[8:2]A[4:2]c\n"),
              0);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> types; // number, code
    for (const DebugType* t = get_type_list_head(); t; t = t->next)
        types.emplace_back(t->number, t->code);
    // Pass 1 stores "later" as 1001; pass 2 the pointer 1002, the array without lengths 1003 (199),
    // the outer array 1004 after its element array 1005.
    EXPECT_EQ(types, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                         {1001, 83}, {1002, 79}, {1003, 199}, {1005, 90}, {1004, 90}}));
    // The pointer is the second stored type and holds the number given to later in pass 1.
    const DebugType* pointer = get_type_list_head()->next;
    EXPECT_EQ(pointer->more->referenced_type, 1001u);
    // inner is the fourth entry, type 1005, with one member type of 2 and size 2; the outer array
    // 1004 follows it with element type 1005 and size 4.
    const DebugType* inner = pointer->next->next;
    EXPECT_EQ(inner->more->member_types, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(inner->more->size, 2u);
    EXPECT_EQ(inner->next->more->member_types, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(inner->next->more->element_type, 1005u);
    EXPECT_EQ(inner->next->more->size, 4u);
}

// Every failure ends with a non-zero code and the reader's text, never a crash or a silent success.
TEST_F(ImageCraftTest, FailuresEndWithTheReadersError) {
    struct Case {
        const char* what;
        std::string body;
        std::uint8_t code;
        const char* text;
    };
    // Hex fields reject a non-hex digit and nine digits, which exceed 32 bits. A line number with
    // a leading letter is rejected, and so is a FUNC with no address. The last case shows that 31
    // pointer levels still load.
    const Case cases[] = {
        {"dimension 0", "FILE a.c\nDEFGLOBAL g 10 A[0:0]c\n", IMAGECRAFT_ERR_DIMENSION,
         "ERROR - Array dimension of length 0 in ImageCraft debug file."},
        {"line before FILE", "LINE 1 C000\n", IMAGECRAFT_ERR_NO_FILE_LINE,
         "ERROR - ImageCraft debug record before any FILE line."},
        {"global before FILE", "DEFGLOBAL g 10 c\n", IMAGECRAFT_ERR_NO_FILE_LINE,
         "ERROR - ImageCraft debug record before any FILE line."},
        {"deep pointer", "FILE a.c\nDEFGLOBAL g 10 " + std::string(100000, 'p') + "c\n",
         IMAGECRAFT_ERR_TYPE_DEPTH, "ERROR - ImageCraft type text nested too deeply."},
        {"deep array",
         "FILE a.c\nDEFLOCAL g 1 " +
             [] {
                 // Builds 40 nested array prefixes ending in the element type c.
                 std::string s;
                 for (int i = 0; i < 40; ++i)
                     s += "A[2:1]";
                 return s + "c";
             }() +
             "\n",
         IMAGECRAFT_ERR_TYPE_DEPTH, "ERROR - ImageCraft type text nested too deeply."},
        {"bad hex", "FILE a.c\nLINE 1 C00G\n", IMAGECRAFT_ERR_NUMBER,
         "ERROR - Invalid number in ImageCraft debug file."},
        {"long hex", "FILE a.c\nLINE 1 123456789\n", IMAGECRAFT_ERR_NUMBER,
         "ERROR - Invalid number in ImageCraft debug file."},
        {"bad decimal", "FILE a.c\nLINE x1 C000\n", IMAGECRAFT_ERR_NUMBER,
         "ERROR - Invalid number in ImageCraft debug file."},
        {"missing address", "FILE a.c\nFUNC f\nFUNCEND 10\n", IMAGECRAFT_ERR_NUMBER,
         "ERROR - Invalid number in ImageCraft debug file."},
        {"31 levels", "FILE a.c\nDEFGLOBAL g 10 " + std::string(31, 'p') + "c\n", 0, nullptr},
    };
    // Where a message is given, the status output must also hold the reader's text; the one
    // success case has none.
    for (const Case& c : cases) {
        EXPECT_EQ(load_code(c.body), c.code) << c.what;
        if (c.text) {
            EXPECT_TRUE(status.has(c.text)) << c.what;
        }
    }
}

TEST_F(ImageCraftTest, FileRangesFunctionsAndSlashes) {
    ASSERT_EQ(load_code("DIR d\\e\nFILE x/a.c\nFUNC f 1000\nLINE 1 1010\nDEFLOCAL v 2 i\nDEFGLOBAL skip 5 c\n"
                        "FUNCEND 1080\nFILE x\\a.c\nLINE 2 1090\nDIR other\nFILE x/a.c\n"),
              0);
    ASSERT_EQ(get_debug_file_count(), 2u); // the same file with either separator; another DIR another file
    EXPECT_EQ(*get_debug_file_name(1), "d\\e\\x\\a.c");
    EXPECT_EQ(*get_debug_file_name(2), "other\\x\\a.c");
    stores_to_lists();
    // The global skip declared inside f leaves no symbol; only f and its local v are listed.
    EXPECT_EQ(symbol_names(), (std::vector<std::string>{"f", "v"}));
    const DebugSymbol* f = get_symbol_list_head();
    // f's scope reaches 0x1090, the address of the later LINE, while v's scope ends at FUNCEND's
    // 0x1080.
    EXPECT_EQ(f->scope_start, 0x1000u);
    EXPECT_EQ(f->scope_end, 0x1090u);
    EXPECT_EQ(f->next->scope_start, 0x1000u);
    EXPECT_EQ(f->next->scope_end, 0x1080u);
    EXPECT_EQ(line_addresses(), (std::vector<std::uint32_t>{0x1010, 0x1090}));
    // Only the function gets an address record; the local v has none.
    EXPECT_EQ(address_addresses(), (std::vector<std::uint32_t>{0x1000}));
}
