/*
 * Tests the load dispatcher with a scripted reader installed in the READER_IMAGECRAFT slot; SetUp
 * empties the IEEE-695 and ELF slots. The reader's callbacks take no arguments, so they share the
 * global `fake`: the script of blocks, errors and throws, plus counters of opens, closes and debug
 * calls. The dispatcher probes a file with `test`, then opens it and calls `load` once per block
 * until the count is 0 or an error is set. Depending on the mode it then calls `debug`, and it
 * calls `close` after both the probe and the load. The tests cover the filter text, contexts,
 * failures and their status lines, memory errors, load modes, dump and trace output, and
 * unreadable files.
 */
#include "objfiles_test_support.h"

#include "objfiles/debuginfo/debug_records.h"
#include "objfiles/load_reader.h"
#include "objfiles/load_trace.h"
#include "platform/program_folder.h"
#include "platform/text_lines.h"
#include "shell/program_state.h"
#include "tests/support/elf_image.h"
#include "tests/support/unreadable.h"

#include <unistd.h>

#include <new>

using namespace objfiles;
using objfiles_test::ObjfilesTest;
using objfiles_test::Record;

namespace {

// A scripted reader for slot 4: it accepts files that start with "FAKE" and delivers its blocks.
struct FakeReader {
    // One delivery from `fake_load`. `count` bytes, each equal to the low byte of `address`, are
    // handed over together with `error`.
    struct Block {
        std::uint32_t address;
        std::uint16_t count;
        std::uint8_t error; // set together with the block
    };
    std::vector<Block> blocks;
    std::size_t next = 0;
    // Error codes that `fake_open` and `fake_debug` report after they run.
    std::uint8_t open_error = 0;
    std::uint8_t debug_error = 0;
    bool throw_command_exception = false;
    bool throw_bad_alloc = false;
    // Chooses what `fake_debug` throws once it has stored its records.
    enum class DebugThrow { none, command_exception, bad_alloc } debug_throw = DebugThrow::none;
    int opens = 0, closes = 0, debugs = 0;
};
// Reset to its defaults in every SetUp, so no script leaks from one test into the next.
FakeReader fake;

void fake_name() {
    set_format_name("Fake");
}
void fake_filter(std::string& item) {
    item = "ImageCraft(v1.1) | *.dbg";
}
// Accepts only a file whose first four bytes are "FAKE" and sets code 1 otherwise. A missing or
// shorter file is refused as well.
void fake_test() {
    set_load_error_code(0);
    std::string text;
    std::FILE* f = std::fopen(get_load_file_name().c_str(), "rb");
    char head[4] = {};
    if (!f || std::fread(head, 1, 4, f) != 4 || std::string(head, 4) != "FAKE") set_load_error_code(1);
    if (f) std::fclose(f);
}
void fake_open() {
    ++fake.opens;
    // `next` is reset at every open, so each load replays the block list from its first entry.
    fake.next = 0;
    set_load_error_code(fake.open_error);
}
// Both throws come before any block is delivered. With no blocks left, a count of 0 with code 0
// ends the load normally.
void fake_load() {
    if (fake.throw_command_exception) throw shell::CommandException("Elf Load Error...");
    if (fake.throw_bad_alloc) throw std::bad_alloc();
    set_load_error_code(0);
    if (fake.next >= fake.blocks.size()) {
        set_block_count(0);
        return;
    }
    const FakeReader::Block& b = fake.blocks[fake.next++];
    BlockData data{};
    // Every byte is the low byte of the address, so 0x204 fills with 0x04 and 0xC000 with 0x00.
    // The overlap and dump tests depend on this.
    data.fill(static_cast<std::uint8_t>(b.address));
    set_block_address(b.address);
    set_block_data(data);
    set_block_count(b.count);
    // The error is set after the block, so a block can carry both data and an error, or a count of
    // 0 and an error.
    set_load_error_code(b.error);
}
// One record goes into each debug store before any failure. The failure tests can then check that
// every list and tree ends empty.
void fake_debug() {
    ++fake.debugs;
    // Records of every store, then the failure.
    PUT_DEBUG_FILE("fake.c", true);
    PUT_DEBUG_LINE(0x100, 1, 7);
    PUT_DEBUG_SYMBOL(8, 1, 0, nullptr, 0, 0xFFFF, 0x100, {}, "fake", nullptr);
    PUT_DEBUG_ADDRESS(0x100, get_last_debug_symbol());
    PUT_DEBUG_TYPE("int", 1000, 6, 0, nullptr);
    if (fake.debug_throw == FakeReader::DebugThrow::command_exception)
        throw shell::CommandException("Elf Load Error...");
    if (fake.debug_throw == FakeReader::DebugThrow::bad_alloc) throw std::bad_alloc();
    set_load_error_code(fake.debug_error);
}
void fake_close() {
    ++fake.closes;
}
void fake_error() {
    // The message holds the current code, giving for example "Fake error 7".
    set_load_error_text("Fake error " + std::to_string(get_load_error_code()));
}

// Counts calls of the two hooks passed to set_debug_database_hooks. The first hook counts frees,
// the second counts the tree step.
struct HookCalls {
    int frees = 0, trees = 0;
};
HookCalls hook_calls;

class LoadDispatcherTest : public ObjfilesTest {
protected:
    void SetUp() override {
        ObjfilesTest::SetUp();
        fake = FakeReader{};
        hook_calls = HookCalls{};
        LoadReader r;
        r.name = fake_name;
        r.open = fake_open;
        r.load = fake_load;
        r.debug = fake_debug;
        r.close = fake_close;
        r.error_message = fake_error;
        r.filter = fake_filter;
        r.test = fake_test;
        install_load_reader(READER_IMAGECRAFT, r);
        // These tests are about the dispatcher: the other helpers' readers stay out of the probe.
        install_load_reader(READER_IEEE695, LoadReader{});
        install_load_reader(READER_ELF, LoadReader{});
        fake_file = write_file("image.dbg", "FAKE image for the scripted reader");
    }
    void TearDown() override {
        // The hooks are cleared so their lambdas, which write to hook_calls, are not called from a
        // later test.
        set_debug_database_hooks({});
        ObjfilesTest::TearDown();
    }
    std::string fake_file;
};

// Gives the bytes `fake_load` delivers for a block, for comparison with the records.
std::vector<std::uint8_t> filled(std::uint32_t address, std::size_t n) {
    return std::vector<std::uint8_t>(n, static_cast<std::uint8_t>(address));
}

TEST_F(LoadDispatcherTest, FilterTextNamesEveryReader) {
    register_load_readers(); // every built-in reader again; the scripted one stays in slot 4
    // The first item joins every reader's patterns in slot order, then comes each reader's own
    // item, then "All Files".
    const std::string expected =
        "All Debug/Object Files | *.phy;*.s19;*.s;*.srec;*.695;*.elf;*.abs;*.bin;*.out;*.afx;*.dbg;*.hex"
        "|S-RECORD Object File | *.phy;*.s19;*.s;*.srec|IEEE-695 Object/Debug | *.695"
        "|ELF/DWARF(2.0) | *.elf;*.abs;*.bin;*.out;*.afx|ImageCraft(v1.1) | *.dbg"
        "|Intel Hexadecimal | *.hex|All Files (*.*)|*.*";
    EXPECT_EQ(get_load_filter_text(), expected);
    EXPECT_EQ(expected.size(), 289u);
    // Five readers are counted after the built-in readers are registered again around the scripted
    // one.
    EXPECT_EQ(get_load_reader_count(), 5);

    // An item that is already in the text is not added twice.
    LoadReader twin;
    twin.name = fake_name;
    twin.filter = [](std::string& item) { item = "Intel Hexadecimal | *.hex"; };
    twin.test = fake_test;
    // The twin brings an item that is already in the text, so "*.dbg" disappears and the Intel
    // item appears once.
    install_load_reader(READER_IMAGECRAFT, twin);
    const std::string text = get_load_filter_text();
    EXPECT_EQ(text.find("*.dbg"), std::string::npos);
    EXPECT_EQ(text.find("Intel Hexadecimal | *.hex"), text.rfind("Intel Hexadecimal | *.hex"));
}

TEST_F(LoadDispatcherTest, ContextNumbersOutsideOneToThreeActAsContextOne) {
    fake.blocks = {{0x100, 4, 0}};
    // Each number outside 1 to 3 gives an empty filter text, yet the load still fills context 1,
    // as the walk shows after switching back to 1.
    for (std::uint8_t n : {0, 4, 200}) {
        SCOPED_TRACE(int(n));
        set_debug_context_number(n);
        EXPECT_EQ(get_load_filter_text(), "");
        EXPECT_TRUE(load(fake_file));
        set_debug_context_number(1);
        EXPECT_EQ(objfiles_test::walk_records(), (std::vector<Record>{{0x100, filled(0x100, 4)}}));
        EXPECT_FALSE(get_load_filter_text().empty());
        // The records are freed so the next number starts with an empty context 1.
        free_current_object_records();
    }

    // Selection: only with more than one context in use, and only to another valid one.
    select_context(2);
    // With a single context in use, selecting 2 does nothing.
    EXPECT_EQ(current_context(), 1);
    set_context_count(3);
    select_context(2);
    EXPECT_EQ(current_context(), 2);
    EXPECT_EQ(selected_context(), 2);
    // Context 4 is out of range, so context 2 stays current.
    select_context(4);
    EXPECT_EQ(current_context(), 2);
    EXPECT_TRUE(load(fake_file));
    EXPECT_EQ(get_object_byte_total(), 4);
    select_context(1);
    // Context 1 was freed in the loop above, so only context 2 holds the 4 bytes.
    EXPECT_EQ(get_object_byte_total(), 0);
}

// Each file here is refused by every probe. The load fails with one "File not found -or- Unknown
// file type." line, and the records from the first load stay in place.
TEST_F(LoadDispatcherTest, FileNoReaderAcceptsKeepsThePreviousRecords) {
    fake.blocks = {{0x100, 4, 0}};
    ASSERT_TRUE(load(fake_file));
    const std::string longname = dir + "/" + std::string(300, 'n') + ".xyz";
    struct Case {
        const char* name;
        std::string file;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"missing", path("missing.s19"), ""},
        {"empty", path("empty.s19"), "-"},
        {"text", path("notes.txt"), "Just some text.\nNothing to load here.\n"},
        {"binary", path("blob.bin"), std::string("\x7F\x00\x01\x02garbage", 11)},
        {"only S0 and S9", path("headers.s19"), "S00600004844521B\nS9030000FC\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        status.lines.clear();
        // An empty content means no file is created (the missing case); "-" stands for a file
        // created empty.
        if (!c.content.empty()) write_file(c.file.substr(dir.size() + 1), c.content == "-" ? "" : c.content);
        EXPECT_FALSE(load(c.file));
        ASSERT_EQ(status.lines.size(), 1u);
        EXPECT_EQ(status.lines[0], "Error (" + c.file + ") : File not found -or- Unknown file type.");
        EXPECT_EQ(objfiles_test::walk_records(), (std::vector<Record>{{0x100, filled(0x100, 4)}}));
    }
    status.lines.clear();
    EXPECT_FALSE(load(longname));
    ASSERT_EQ(status.lines.size(), 1u);
    // With a 300-character name, the message holds only the first 247 characters of the path and
    // is then cut to 255 characters.
    EXPECT_EQ(
        status.lines[0],
        ("Error (" + longname.substr(0, 247) + ") : File not found -or- Unknown file type.").substr(0, 255));
}

TEST_F(LoadDispatcherTest, ReaderFailuresEachWriteOneStatusLine) {
    struct Case {
        const char* name;
        std::vector<FakeReader::Block> blocks;
        std::uint8_t open_error;
        std::string message;
        std::vector<std::uint32_t> kept;
    };
    // The second and third cases show that a failing load still replaces the earlier records. It
    // keeps its own blocks up to and including the one that carried the error, and the 0x300 block
    // is never loaded.
    const std::vector<Case> cases = {
        {"open fails", {{0x100, 4, 0}}, 7, "Fake error 7", {}},
        {"error in the middle, block with it kept",
         {{0x100, 4, 0}, {0x200, 4, 9}, {0x300, 4, 0}},
         0,
         "Fake error 9",
         {0x100, 0x200}},
        {"error without a block", {{0x100, 4, 0}, {0x200, 0, 5}}, 0, "Fake error 5", {0x100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        status.lines.clear();
        fake.blocks = c.blocks;
        fake.open_error = c.open_error;
        // Only closes is reset, because the expected count covers this case alone.
        fake.closes = 0;
        EXPECT_FALSE(load(fake_file));
        EXPECT_EQ(status.lines, std::vector<std::string>{c.message});
        std::vector<std::uint32_t> got;
        for (const auto& r : objfiles_test::walk_records())
            got.push_back(r.address);
        EXPECT_EQ(got, c.kept);
        EXPECT_GE(fake.closes, 2); // after the probe and after the load
    }
}

// Records that overlap with the same bytes load; different bytes fail the load with one line naming the
// first address that differs (the fake fills a block with the low byte of its address).
TEST_F(LoadDispatcherTest, ConflictingOverlapsFailTheLoad) {
    // Both blocks at 0x100 fill with 0x00, so the overlap agrees. In the second pair, 0x204 fills
    // with 0x04 but 0x200..0x207 fills with 0x00, so 0x204 is the first address that differs.
    fake.blocks = {{0x100, 4, 0}, {0x100, 2, 0}};
    EXPECT_TRUE(load(fake_file));
    EXPECT_TRUE(status.lines.empty());
    fake.blocks = {{0x204, 4, 0}, {0x200, 8, 0}};
    EXPECT_FALSE(load(fake_file));
    EXPECT_EQ(status.lines, std::vector<std::string>{
                                "Error - Overlapping records hold different data at address $00000204."});
}

// A reader's error line never lands on a command's open progress line.
TEST_F(LoadDispatcherTest, ErrorLineEndsAnOpenProgressLine) {
    // A status text with no line end leaves the progress line open.
    shell::write_status("Programming Address $      ");
    fake.blocks = {{0x100, 4, 9}};
    EXPECT_FALSE(load(fake_file));
    ASSERT_GE(shell::status_line_count(), 2u);
    EXPECT_EQ(shell::status_line(shell::status_line_count() - 2), "Programming Address $      ");
    EXPECT_EQ(shell::status_line(shell::status_line_count() - 1), "Fake error 9");
}

// An allocator that always fails, standing in for one that has run out of memory.
void* refuse(std::size_t) {
    return nullptr;
}

// The allocator returning null and the reader throwing std::bad_alloc both end with the same
// single line.
TEST_F(LoadDispatcherTest, OutOfMemoryEndsTheLoad) {
    fake.blocks = {{0x100, 4, 0}, {0x200, 4, 0}};
    set_object_record_allocator(refuse);
    EXPECT_FALSE(load(fake_file));
    // The normal allocator is restored before the checks, so a failed expectation cannot leave it
    // refusing.
    set_object_record_allocator(nullptr);
    EXPECT_EQ(status.lines, std::vector<std::string>{"Error - out of memory."});

    status.lines.clear();
    fake.throw_bad_alloc = true;
    EXPECT_FALSE(load(fake_file));
    EXPECT_EQ(status.lines, std::vector<std::string>{"Error - out of memory."});
}

TEST_F(LoadDispatcherTest, CommandExceptionLeavesTheLoadAndClosesTheReader) {
    fake.throw_command_exception = true;
    fake.closes = 0;
    // The exception passes through the dispatcher, but only after close ran for both the probe and
    // the load.
    EXPECT_THROW(load(fake_file), shell::CommandException);
    EXPECT_EQ(fake.closes, 2);
}

TEST_F(LoadDispatcherTest, ModesChooseObjectAndDebugParts) {
    set_debug_database_hooks({[] { ++hook_calls.frees; }, [] { ++hook_calls.trees; }});
    fake.blocks = {{0x300, 2, 0}, {0x100, 2, 0}, {0x200, 2, 0}}; // out of order: sorted at the end
    // Object-only loading sorts the records and never calls debug or the tree hook.
    ASSERT_TRUE(load_current_object_debug_file(fake_file, LOAD_OBJECT_ONLY));
    EXPECT_FALSE(object_records_unsorted());
    EXPECT_EQ(objfiles_test::walk_records().size(), 3u);
    EXPECT_EQ(fake.debugs, 0);
    EXPECT_EQ(hook_calls.trees, 0);

    // A second load replaces the records instead of adding to them.
    ASSERT_TRUE(load_current_object_debug_file(fake_file, LOAD_OBJECT_ONLY));
    EXPECT_EQ(objfiles_test::walk_records().size(), 3u);
    EXPECT_EQ(get_object_record_count(), 3u);
    // Three blocks of 2 bytes each give 6 bytes in total.
    EXPECT_EQ(get_object_byte_count(), 6u);

    // Debug-only loading leaves no object records, calls debug once and calls the tree hook once.
    ASSERT_TRUE(load_current_object_debug_file(fake_file, LOAD_DEBUG_ONLY));
    EXPECT_TRUE(objfiles_test::walk_records().empty());
    EXPECT_EQ(fake.debugs, 1);
    EXPECT_EQ(hook_calls.trees, 1);

    ASSERT_TRUE(load_current_object_debug_file(fake_file, LOAD_OBJECT_AND_DEBUG));
    EXPECT_EQ(objfiles_test::walk_records().size(), 3u);
    EXPECT_EQ(fake.debugs, 2);

    // A debug failure in mode 2 frees both sides.
    fake.debug_error = 6;
    const int frees_before = hook_calls.frees;
    EXPECT_FALSE(load_current_object_debug_file(fake_file, LOAD_OBJECT_AND_DEBUG));
    EXPECT_TRUE(objfiles_test::walk_records().empty());
    EXPECT_EQ(hook_calls.frees, frees_before + 2); // before the load and after the failure
    EXPECT_EQ(status.lines, std::vector<std::string>{"Fake error 6"});
}

// However the debug part fails, by its error code or by an exception out of the reader, the load leaves
// the same: no debug records and no object records (never the lists half filled).
TEST_F(LoadDispatcherTest, EveryDebugFailureLeavesTheSameState) {
    using Throw = FakeReader::DebugThrow;
    struct Case {
        const char* name;
        std::uint8_t error;
        Throw how;
    };
    const Case cases[] = {{"error code", 6, Throw::none},
                          {"command exception", 0, Throw::command_exception},
                          {"out of memory", 0, Throw::bad_alloc}};
    // Each case first loads successfully, so every debug store is filled before the failing load
    // has to empty them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake = FakeReader{};
        fake.blocks = {{0x300, 2, 0}, {0x100, 2, 0}};
        ASSERT_TRUE(load_current_object_debug_file(fake_file, LOAD_OBJECT_AND_DEBUG));
        ASSERT_NE(get_symbol_tree_root(), nullptr);
        fake.debug_error = c.error;
        fake.debug_throw = c.how;
        // The command exception still reaches the caller; the other two failures end as a false
        // return.
        if (c.how == Throw::command_exception) {
            EXPECT_THROW(load_current_object_debug_file(fake_file, LOAD_OBJECT_AND_DEBUG),
                         shell::CommandException);
        } else {
            EXPECT_FALSE(load_current_object_debug_file(fake_file, LOAD_OBJECT_AND_DEBUG));
        }
        EXPECT_TRUE(objfiles_test::walk_records().empty());
        EXPECT_EQ(get_debug_file_count(), 0u);
        EXPECT_EQ(get_type_list_head(), nullptr);
        for (const void* p :
             {static_cast<const void*>(get_line_list_head()), static_cast<const void*>(get_line_tree_root()),
              static_cast<const void*>(get_symbol_list_head()),
              static_cast<const void*>(get_symbol_tree_root()),
              static_cast<const void*>(get_address_list_head()),
              static_cast<const void*>(get_address_tree_root())})
            EXPECT_EQ(p, nullptr);
        EXPECT_EQ(fake.closes, fake.opens * 2); // the probe's close and the load's
        status.lines.clear();
    }
}

// After shutdown, no reader is available, so even the file the fake would accept fails to load.
TEST_F(LoadDispatcherTest, NothingLoadsBeforeStartUp) {
    shutdown_load_dispatcher();
    EXPECT_FALSE(load(fake_file));
}

TEST_F(LoadDispatcherTest, DumpModeTracesProbeAndBlocks) {
    // The program folder and the working directory both point at dir, and the test reads test.dat
    // and load.dat from dir afterwards.
    platform::set_program_folder(dir);
    char old_cwd[4096];
    ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
    // The old working directory saved above is restored once the load is done.
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    set_load_dump_mode(true);
    fake.blocks = {{0xC000, 2, 0}};
    EXPECT_TRUE(load(fake_file));
    set_load_dump_mode(false);
    shutdown_load_dispatcher(); // closes "test.dat"
    ASSERT_EQ(::chdir(old_cwd), 0);
    platform::set_program_folder("");

    std::string test_dat, load_dat;
    ASSERT_TRUE(platform::read_file(path("test.dat"), test_dat));
    ASSERT_TRUE(platform::read_file(path("load.dat"), load_dat));
    EXPECT_NE(test_dat.find("TESTING FOR VALID LOAD FILES FOR EACH EXISTING DLL"), std::string::npos);
    // The line for reader 01 names its cause, which is why the text continues past "NOT found.".
    EXPECT_NE(test_dat.find("01 - S-RECORD/Velkor-MAP - Valid file NOT found.\r\n Cause = "),
              std::string::npos);
    EXPECT_NE(test_dat.find("04 - Fake             - Valid file found."), std::string::npos);
    // The block at 0xC000 holds two bytes, each the low byte 0x00 of its address.
    EXPECT_EQ(load_dat, "\r\ndebug_dll_load_address = 0000C000\r\n 00 00\r\n");
}

TEST_F(LoadDispatcherTest, LoaderTraceFollowsRecordsWhenOn) {
    const std::uint8_t b[2] = {0xAB, 0xCD};
    // With tracing off, putting a record writes no trace lines.
    ASSERT_TRUE(PUT_OBJECT_RECORD(0x10, 2, b));
    EXPECT_TRUE(load_trace_lines().empty()); // off: nothing

    set_load_trace_enabled(true);
    ASSERT_TRUE(PUT_OBJECT_RECORD(0x20, 2, b));
    textout_leave(); // one leave too many
    // The address and the length come first, then one line per data byte, a ".", and "Success.".
    // The extra leave adds the routine-depth error line.
    const std::vector<std::string> expected = {
        "PUT_OBJECT_RECORD: Loading binary records into PC memory...\r\n",
        "     Object Record: Address = $00000020\r\n",
        "     Object Record: Length = $00000002\r\n",
        "     Object Record: Data Bytes = $\r\n",
        "     AB\r\n",
        "     CD\r\n",
        "     .\r\n",
        "     Success.\r\n",
        "DEBUGTEXT : error in keeping routine depth\r\n",
    };
    EXPECT_EQ(load_trace_lines(), expected);
}

// A file its user may not read (the tests run it as nobody when they run as root), given by its name or
// found as the twin of a name without extension: no reader takes it for an empty file of its kind, and
// no line blames the memory or an unknown error. Given by its name, one line says why.
class UnreadableObjectFile : public ObjfilesTest {};

TEST_F(UnreadableObjectFile, IsNamedAndNeverTaken) {
    testsupport::ElfLayout elf;
    // One segment of 16 bytes at 0x4000, so the ELF twin would load if its bytes could be read.
    elf.segments = {{1, 0x4000, 0x4000, objfiles_test::bytes(16)}};
    const testsupport::Bytes elf_bytes = testsupport::build_elf(elf);
    struct Case {
        const char* name;
        std::string given, file, content;
        bool named; // the line of an unreadable file names it
    };
    const std::vector<Case> cases = {
        {"S-record given", "image.s19", "image.s19", "S1134000000102030405060708090A0B0C0D0E0F4C\n", true},
        {"ELF twin", "prog", "prog.elf", std::string(elf_bytes.begin(), elf_bytes.end()), false},
        {"ImageCraft twin", "debug", "debug.dbg", "IMAGECRAFT DEBUG FORMAT\nVERSION 1.1\nSTART 4000\n",
         false},
        {"Intel HEX twin", "hexed", "hexed.hex", ":0400100001020304E2\n:00000001FF\n", false},
    };
    // The directory is opened to every user so the unprivileged run can reach the files in it.
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(c.file, c.content);
        // Mode 0 takes away all permissions, so the file can be found but not read.
        ASSERT_EQ(::chmod(path(c.file).c_str(), 0), 0);
        const std::string given = path(c.given);
        // The check passes only if the load fails and no line mentions memory allocation or an
        // unknown error. For a file given by its name, the only line must also be the permission
        // line.
        EXPECT_TRUE(testsupport::run_unprivileged([&] {
            status.lines.clear();
            if (load(given)) return false;
            for (const std::string& l : status.lines)
                if (l.find("Memory allocation") != std::string::npos ||
                    l.find("unknown error") != std::string::npos)
                    return false;
            return !c.named ||
                   status.lines == std::vector<std::string>{"Error (" + given +
                                                            ") : File cannot be read: Permission denied."};
        }));
    }
}

} // namespace
