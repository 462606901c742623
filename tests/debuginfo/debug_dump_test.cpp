// Dump mode's files: the ImageCraft fixture's dumps against their reviewed text, the object dump's
// byte blocks, which loads write which files, and a folder that cannot be written.
#include "debug_support.h"

#include "objfiles/debuginfo/debug_dump.h"
#include "objfiles/object_records.h"

#include <filesystem>

using namespace objfiles;

namespace {

// The six files dump mode can write. The tests compare, remove or look for each of them by these
// names.
const char* const kDumpFiles[] = {"datalist.dat", "file.dat",    "line.dat",
                                  "symbol.dat",   "address.dat", "type.dat"};

// The reviewed text holds each file after a "== name" line, with LF line ends.
std::string expected_file(const std::string& reviewed, const std::string& name) {
    // The body runs from just after the "== name" line to the next "== " anywhere in the text, or
    // to the end. Each LF becomes CRLF to match the dump files' line ends. For example, "==
    // a\nx\n== b\n" read for "a" gives "x\r\n". A name with no header gives "(missing)", so the
    // comparison fails and shows which file it was.
    const std::string head = "== " + name + "\n";
    const std::size_t start = reviewed.find(head);
    if (start == std::string::npos) return "(missing)";
    const std::size_t from = start + head.size();
    const std::size_t end = reviewed.find("== ", from);
    std::string body = reviewed.substr(from, end == std::string::npos ? std::string::npos : end - from);
    std::string crlf;
    for (char c : body) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return crlf;
}

} // namespace

// Each test runs in the fixture's folder, with dump mode on and dumps written into that same
// folder.
class DebugDumpTest : public DebugDatabaseTest {
protected:
    void SetUp() override {
        DebugDatabaseTest::SetUp();
        // The dispatcher's block trace goes to the current folder.
        saved_cwd = std::filesystem::current_path();
        // The previous folder is saved first so that TearDown can return to it. TearDown undoes
        // the steps of SetUp in reverse order.
        std::filesystem::current_path(dir);
        set_debug_dump_folder(dir);
        set_load_dump_mode(true);
    }
    void TearDown() override {
        // Dump mode and the dump folder are reset so that later tests in the run write no dump
        // files.
        set_load_dump_mode(false);
        set_debug_dump_folder("");
        std::filesystem::current_path(saved_cwd);
        DebugDatabaseTest::TearDown();
    }
    std::filesystem::path saved_cwd;
    bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }
    void remove_dumps() const {
        for (const char* n : kDumpFiles)
            std::filesystem::remove(path(n));
    }
};

TEST_F(DebugDumpTest, ImageCraftFixtureDumpsMatchTheReviewedText) {
    // A load of both object and debug data, which in dump mode writes all six files. Each file is
    // then compared with its section of the reviewed text.
    ASSERT_TRUE(load_current_object_debug_file(debug_fixture_path("prog.dbg"), LOAD_OBJECT_AND_DEBUG));
    const std::string reviewed = read_text(debug_fixture_path("prog_dbg.dump"));
    for (const char* name : kDumpFiles)
        EXPECT_EQ(read_text(path(name)), expected_file(reviewed, name)) << name;
}

TEST_F(DebugDumpTest, ObjectRecordsAndWhichLoadsWriteWhat) {
    // The two totals are set by hand, and the header prints them as given: 2 records and 17 + 3 =
    // 20 bytes.
    set_object_record_count(2);
    set_object_byte_count(20);
    const std::uint8_t three[] = {1, 2, 3};
    std::uint8_t seventeen[17];
    for (int i = 0; i < 17; ++i)
        seventeen[i] = static_cast<std::uint8_t>(i);
    // The records go in out of address order, and the dump lists them by address: $8000 before
    // $C000. The 17 bytes show as length=0011 in hex, split into a line of 16 bytes and a line
    // holding the 17th.
    ASSERT_TRUE(PUT_OBJECT_RECORD(0xC000, 17, seventeen));
    ASSERT_TRUE(PUT_OBJECT_RECORD(0x8000, 3, three));
    std::string failed;
    ASSERT_TRUE(dump_object_records(failed));
    EXPECT_EQ(read_text(path("datalist.dat")), "Total Records = 2\r\nTotal Bytes = 20\r\n\r\n"
                                               "Address $00008000(length=0003) :\r\n 010203\r\n"
                                               "Address $0000C000(length=0011) :\r\n"
                                               " 000102030405060708090A0B0C0D0E0F\r\n 10\r\n");
    // The type dump shows the number and code in hex, "T0005(004E)", then the name, then the two
    // payload bytes from the start of three.
    ASSERT_TRUE(PUT_DEBUG_TYPE("byte", 5, 0x4E, 2, three + 0));
    ASSERT_TRUE(dump_type_records(failed));
    EXPECT_EQ(read_text(path("type.dat")), "T0005(004E) byte\r\n 0102\r\n");

    remove_dumps();
    // A single S1 record at address 0 with three data bytes.
    const std::string srec = write_text("p.s19", "S1060000010203F3\n");
    // An object-only load writes datalist.dat but not the debug files. A debug-only load writes
    // the debug files but not datalist.dat. With dump mode off, a full load writes none of them.
    ASSERT_TRUE(load_current_object_debug_file(srec, LOAD_OBJECT_ONLY));
    EXPECT_TRUE(exists("datalist.dat"));
    EXPECT_FALSE(exists("file.dat"));
    remove_dumps();
    ASSERT_TRUE(load_current_object_debug_file(srec, LOAD_DEBUG_ONLY));
    EXPECT_FALSE(exists("datalist.dat"));
    EXPECT_TRUE(exists("symbol.dat"));
    remove_dumps();
    set_load_dump_mode(false);
    ASSERT_TRUE(load_current_object_debug_file(srec, LOAD_OBJECT_AND_DEBUG));
    for (const char* n : kDumpFiles)
        EXPECT_FALSE(exists(n)) << n;
}

TEST_F(DebugDumpTest, AFolderThatCannotBeWrittenIsReported) {
    // The folder does not exist, so the load fails. The status names file.dat, the first file it
    // tried to write there.
    set_debug_dump_folder(path("no/such/folder"));
    EXPECT_FALSE(load_current_object_debug_file(debug_fixture_path("prog.dbg"), LOAD_DEBUG_ONLY));
    EXPECT_TRUE(
        status.has("Error - The dump file " + path("no/such/folder") + "/file.dat could not be written."));
}
