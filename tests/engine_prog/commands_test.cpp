// Upload records, serial-number files, erase with preserved ranges, blank check, verify, the range
// commands and the engine's dialogs, on the fake target.
#include "tests/engine_prog/prog_fixture.h"

#include "engine/runtime/exit_codes.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/prog_io.h"
#include "engine/prog_module.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "objfiles/objfiles.h"
#include "tests/support/elf_image.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/other_station.h"
#include "tests/support/script_blanks.h"
#include "tests/support/unreadable.h"

namespace progtest {
namespace {

using engine::algfile;
using engine::eng;

std::string read_file(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------------------------------
// Upload

TEST_F(ProgTest, UploadOfErasedFlashGivesTwoSixteenByteRecords) {
    std::string path = (dir / "erased.s19").string();
    dialogs.input_answers.push_back(path);
    engine::upload_module(0x8000, 0x801F);
    EXPECT_EQ(read_file(path), "S1138000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF7C\r\n"
                               "S1138010FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF6C\r\n");
    // The progress ends on the address after the range, as the loop leaves it.
    EXPECT_TRUE(status_has(" Address $008020. Uploaded.")) << status_text();
}

// The event pump with the clock of each look; ESC comes with the first look from `escape_due` on.
struct TimedEvents : shell::ApplicationHooks {
    std::vector<std::uint64_t> looks;
    std::uint64_t escape_due = 0; // 0: no ESC
    std::uint64_t escape_taken = 0;
    void process_messages() override {
        const std::uint64_t now = platform::now_us();
        looks.push_back(now);
        if (escape_due != 0 && escape_taken == 0 && now >= escape_due) {
            press_escape();
            escape_taken = now;
        }
    }
};

// PM's walk of an image and UR ask for the key at every byte, but look for events (the event pump: a Qt
// event pass, chalbrook's signals and activation socket, each costing far more than a byte) by the clock,
// a few times a second: a few looks for 32 KiB, no more than a look's interval between two, and ESC is
// taken within that interval of its coming.
TEST_F(ProgTest, ByteLoopsLookForEventsByTheClock) {
    table(0x400);
    std::string image;
    std::uint8_t d[32];
    for (std::uint32_t a = 0x8000; a < 0x10000; a += 32) {
        for (std::uint32_t i = 0; i < 32; ++i)
            d[i] = std::uint8_t(a + i);
        image += engine::format_upload_record(a, d, 32) + "\r\n";
    }
    eng.object_file_name = write_file("image.s19", image);
    eng.object_file_selected = true;
    eng.range_check_skip = true;
    const std::string upload = (dir / "up.s19").string();
    const struct {
        const char* name;
        std::function<void()> run;
        const char* ended;  // by ESC
        std::uint64_t step; // us a reading of the clock takes: each walk lasts about a third of a second
    } cases[] = {
        {"UR",
         [&] {
             dialogs.input_answers.push_back(upload);
             engine::upload_module(0x8000, 0xFFFF);
         },
         "Upload canceled by user.", 10},
        {"PM, sorted",
         [] {
             eng.sort_enabled = true;
             engine::program_module(0x8000, 0xFFFF);
         },
         "Error during programming.", 10},
        {"PM, sorting off",
         [] {
             eng.sort_enabled = false;
             engine::program_module(0x8000, 0xFFFF);
         },
         "Canceled by user.", 320}, // one look a line
    };
    constexpr std::uint64_t interval = engine::kEventLookIntervalUs;
    for (const auto& c : cases) {
        clock.set_step(c.step);
        for (bool escape : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (escape ? ", ESC" : ""));
            shell::init_status();
            engine::forget_programmed(0, 0xFFFFFFFF);
            std::fill(target.mem.begin() + 0x8000, target.mem.begin() + 0x10000, 0xFF);
            shell::program_state.key_available = false;
            TimedEvents events;
            const std::uint64_t start = platform::now_us();
            if (escape) events.escape_due = start + interval * 3 / 2;
            shell::set_application_hooks(&events);
            c.run();
            shell::set_application_hooks(&keys);
            const std::uint64_t took = platform::now_us() - start;
            ASSERT_FALSE(events.looks.empty());
            std::uint64_t widest = 0;
            for (std::size_t k = 1; k < events.looks.size(); ++k)
                widest = std::max(widest, events.looks[k] - events.looks[k - 1]);
            EXPECT_LE(widest, interval + 1000);
            if (!escape) {
                EXPECT_LE(events.looks.size(), 64u) << "in " << took << " us";
                EXPECT_FALSE(status_has(c.ended)) << status_text();
                continue;
            }
            ASSERT_NE(events.escape_taken, 0u) << status_text();
            EXPECT_LE(events.escape_taken - events.escape_due, interval + 1000);
            EXPECT_TRUE(status_has(c.ended)) << status_text();
        }
    }
}

TEST_F(ProgTest, RecordTypeFollowsFirstAndLastAddress) {
    std::uint8_t d[16] = {};
    EXPECT_EQ(engine::format_upload_record(0xFFF0, d, 16).substr(0, 8), "S113FFF0");
    EXPECT_EQ(engine::format_upload_record(0xFFF8, d, 16).substr(0, 10), "S21400FFF8");
    EXPECT_EQ(engine::format_upload_record(0xFFFFF8, d, 16).substr(0, 12), "S31500FFFFF8");
    // A record with one byte: length, address, data and checksum.
    std::uint8_t one = 0x5A;
    EXPECT_EQ(engine::format_upload_record(0x1234, &one, 1), "S10412345A5B");
}

// The name typed at halbrook's prompt is trimmed of every blank a script takes, at either end: one pasted
// with it put the upload in a file whose name held it, and the file meant kept its old content.
TEST_F(ProgTest, UploadNameTypedWithABlankIsTheFileNamed) {
    const std::string path = (dir / "typed.s19").string();
    for (const testsupport::ScriptBlank& blank : testsupport::script_blanks()) {
        for (const bool before : {false, true}) {
            SCOPED_TRACE(std::string(blank.name) + (before ? " before" : " after"));
            write_file("typed.s19", "old contents");
            dialogs.input_answers.push_back(before ? blank.bytes + path : path + blank.bytes);
            dialogs.message_answers.push_back(shell::mrYes); // overwrite the file
            engine::upload_module(0x8000, 0x800F);
            EXPECT_EQ(read_file(path), "S1138000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF7C\r\n") << status_text();
            std::size_t files = 0;
            for (const auto& e : std::filesystem::directory_iterator(dir))
                files += e.path().filename().string().find("typed") != std::string::npos;
            EXPECT_EQ(files, 1u);
        }
    }
}

TEST_F(ProgTest, UploadStartsANewRecordAfterAHoleInTheRanges) {
    algfile.address_ranges.add({0x0000, 0x0007});
    algfile.address_ranges.add({0x0010, 0x0017});
    std::string path = (dir / "holes").string();
    dialogs.input_answers.push_back(path);
    engine::upload_module(0x8000, 0x8017);
    // The default extension, and no byte of the hole in the file.
    EXPECT_EQ(read_file(path + ".S19"), "S10B8000FFFFFFFFFFFFFFFF7C\r\n"
                                        "S10B8010FFFFFFFFFFFFFFFF6C\r\n");
}

TEST_F(ProgTest, UploadCancelledKeepsTheRecordsWrittenSoFar) {
    std::string path = (dir / "cut.s19").string();
    dialogs.input_answers.push_back(path);
    // ESC at the third look for events: the upload looks a few times a second, and each clock reading
    // here takes 2 ms, so that is after some addresses.
    clock.set_step(2000);
    keys.keys.push_back({3, 27});
    engine::upload_module(0x8000, 0x80FF);
    EXPECT_TRUE(status_has("Upload canceled by user."));
    std::string text = read_file(path);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.size() % 44, 0u); // only whole 16-byte records
    EXPECT_FALSE(status_has("Uploaded."));
}

TEST_F(ProgTest, CommandLineUploadTakesTheNameFromTheScriptAndOverwrites) {
    TearDown();
    start(shell::ProgramKind::chalbrook);
    engine::init_programming();
    engine::set_prog_target(&target);
    eng.algorithm_descriptor[3] = 0x8000;
    eng.algorithm_descriptor[4] = 0x8000;
    eng.base_address = 0x8000;
    std::string path = write_file("old.s19", "old contents");
    engine::hooks.next_script_word = [] { return std::string(); };
    static std::string word;
    word = path;
    engine::hooks.next_script_word = [] {
        std::string w = word;
        word.clear();
        return w;
    };
    EXPECT_EQ(halt_of([] { engine::upload_module(0x8000, 0x800F); }), -1) << status_text();
    EXPECT_EQ(read_file(path), "S1138000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF7C\r\n");
    // A folder that cannot hold the file: exit code 8.
    word = (dir / "no" / "such" / "dir.s19").string();
    EXPECT_EQ(halt_of([] { engine::upload_module(0x8000, 0x800F); }), 8);
}

// ---------------------------------------------------------------------------------------------------
// Serial-number files

struct SerialCase {
    const char* file;
    bool good;
    const char* after_increment;  // nullptr: the count cannot go up
    const char* layout = nullptr; // the file as written back, when it differs from what was read
};

class SerialFiles : public ProgTest, public ::testing::WithParamInterface<SerialCase> {};

TEST_P(SerialFiles, ReadCountAndWriteBack) {
    const SerialCase& c = GetParam();
    ASSERT_EQ(engine::parse_serial_text(c.file), c.good);
    if (!c.good) return;
    EXPECT_EQ(engine::format_serial_text(), c.layout ? c.layout : c.file); // same layout as read
    bool counted = engine::increment_serial_number();
    EXPECT_EQ(counted, c.after_increment != nullptr);
    if (counted) {
        EXPECT_EQ(engine::format_serial_text(), c.after_increment);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialFiles,
    ::testing::Values(SerialCase{"020000C000FF0000FFFF00", true, "020000C000FF0100FF0000"},
                      SerialCase{"020000C000FF0000FF0100L", true, "020000C000FF0000FF0200L"},
                      SerialCase{"010000C000FFFF00", true, nullptr},
                      SerialCase{"020000c000ff0000ff01001", true, "020000C000FF0000FF0200",
                                 "020000C000FF0000FF0100"},
                      SerialCase{"020000C000FF0000FF01", false, nullptr},
                      SerialCase{"020000C0G0FF0000FF0100", false, nullptr},
                      SerialCase{"110000C000", false, nullptr}, SerialCase{"000000C000", false, nullptr}));

// The serial file's fields stand at fixed places from its first byte and skip no blank: a number after
// any blank a script takes is refused as one after a space is (never read from another place), and a
// blank after it changes nothing.
TEST_F(ProgTest, EveryBlankAroundASerialNumberIsTakenAsASpaceIs) {
    for (const testsupport::ScriptBlank& blank : testsupport::script_blanks()) {
        SCOPED_TRACE(blank.name);
        EXPECT_FALSE(engine::parse_serial_text(blank.bytes + "010000C000FF4100"));
        ASSERT_TRUE(engine::parse_serial_text("010000C000FF4100" + blank.bytes));
        EXPECT_EQ(engine::format_serial_text(), "010000C000FF4100");
    }
}

// Every character class in every place of the serial file's line. Before the number nothing is skipped;
// after it, and after the order mark, a blank or an invisible format character changes nothing; between
// the number and its "L" the mark would not be read where it stands (the bytes were programmed in the
// other order, without a word), and a control character is taken nowhere: such a file is refused.
TEST_F(ProgTest, EveryCharacterClassInEveryPlaceOfASerialFile) {
    using testsupport::CharClass;
    struct Place {
        const char* name;
        std::string line; // "#" stands for the character
        bool blanks_read; // a blank or format character there changes nothing; a control one is never read
        bool ascending = true;
    };
    const std::vector<Place> places = {
        {"before the number", "#020000C000FF0000FF0100L", false},
        {"after the number", "020000C000FF0000FF0100#", true},
        {"before the order mark", "020000C000FF0000FF0100#L", false},
        {"after the order mark", "020000C000FF0000FF0100L#", true, false},
        {"inside the number", "020000C000FF00#00FF0100L", false},
    };
    testsupport::for_each_class_character([&](CharClass cls, const testsupport::ScriptBlank& c, std::size_t) {
        for (const Place& p : places) {
            SCOPED_TRACE(std::string(c.name) + ", " + p.name);
            const bool reads = p.blanks_read && cls != CharClass::control;
            ASSERT_EQ(engine::parse_serial_text(testsupport::put_character(p.line, c)), reads);
            if (!reads) continue;
            EXPECT_EQ(engine::serial.serial_ascending_order, p.ascending);
            EXPECT_EQ(engine::serial.serial_current[1], 0x01);
        }
    });
}

// A serial file saved by a DOS tool ends with the ^Z end-of-file mark, often right after the number or its
// order mark: the file is read as its number, and PS counts it up (such a file was refused). A ^Z with more
// of the line after it is a control character of the number's line, refused as before.
TEST_F(ProgTest, ASerialFileEndsAtItsDosEndOfFileMark) {
    struct Case {
        const char* name;
        std::string text;
        bool read;
        bool ascending = true;
    };
    const std::vector<Case> cases = {
        {"right after the order mark", "020000C000FF0000FF0100L\x1A", true, false},
        {"right after the number, a line end after it", "020000C000FF0000FF0100\x1A\r\n", true},
        {"after a blank, with more ^Z", "020000C000FF0000FF0100L \x1A\x1A", true, false},
        {"on a line of its own", "020000C000FF0000FF0100L\r\n\x1A", true, false},
        {"before the order mark", "020000C000FF0000FF0100\x1AL", false},
        {"before the number",
         "\x1A"
         "020000C000FF0000FF0100L",
         false},
        {"alone", "\x1A", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(engine::read_serial_file_quietly(write_file("z.ser", c.text)), c.read);
        if (!c.read) continue;
        EXPECT_EQ(engine::serial.serial_ascending_order, c.ascending);
        EXPECT_EQ(engine::serial.serial_current[1], 0x01);
    }
    table(0x80);
    const std::string ser = write_file("n.ser", "020000C000FF1200FF3400L\x1A");
    eng.serial_file_name = ser;
    eng.serial_file_loaded = true;
    eng.base_address = 0xC000 - 0x4000;
    engine::program_serial_number();
    EXPECT_EQ(target.mem[0xC000 - eng.base_address + 0x8000], 0x34);
    EXPECT_TRUE(status_has(" Success.")) << status_text();
    EXPECT_EQ(read_file(ser), "020000C000FF1200FF3500L");
}

TEST_F(ProgTest, SerialTextShowsUnprintableBytesAsOneMark) {
    ASSERT_TRUE(engine::parse_serial_text("020000C000FF0D00FF4100"));
    EXPECT_EQ(engine::serial.serial_text, std::string("\x82") + "A");
    // A byte at its highest value restarts even when the number cannot be counted up.
    ASSERT_TRUE(engine::parse_serial_text("010000C000FFFF10"));
    EXPECT_FALSE(engine::increment_serial_number());
    EXPECT_EQ(engine::serial.serial_current[0], 0x10);
    EXPECT_TRUE(status_has("Error - Can NOT update Serial Number."));
}

TEST_F(ProgTest, ProgramSerialNumberPlacesReversedBytesAndRewritesTheFile) {
    table(0x80);
    std::string ser = write_file("n.ser", "020000C000FF1200FF3400L");
    eng.serial_file_name = ser;
    eng.serial_file_loaded = true;
    eng.base_address = 0xC000 - 0x4000; // object 0xC000 is target 0xC000 - base + 0x8000
    engine::program_serial_number();
    std::uint32_t t = 0xC000 - eng.base_address + 0x8000;
    EXPECT_EQ(target.mem[t], 0x34);
    EXPECT_EQ(target.mem[t + 1], 0x12);
    EXPECT_TRUE(status_has(" Success.")) << status_text();
    EXPECT_EQ(read_file(ser), "020000C000FF1200FF3500L");
}

TEST_F(ProgTest, BadSerialFileIsReportedAndUnloaded) {
    std::string ser = write_file("bad.ser", "02ZZ");
    eng.serial_file_name = ser;
    eng.serial_file_loaded = true;
    engine::read_serial_file();
    EXPECT_FALSE(eng.serial_file_loaded);
    EXPECT_TRUE(status_has("Error reading Serial File " + ser));
    engine::program_serial_number(); // programs nothing now, and says so
    EXPECT_TRUE(target.calls.empty());
    EXPECT_TRUE(status_has("Error - Serial file is not selected.")) << status_text();
}

// ---------------------------------------------------------------------------------------------------
// Erase, preserved ranges, blank check

class EraseTest : public ProgTest {
protected:
    void preserve(std::uint32_t start, std::uint32_t end) {
        engine::PreserveRow r;
        r.start = start;
        r.end = end;
        ASSERT_TRUE(algfile.preserve_ranges.add(r));
    }
    // The file's text for the one preserved byte of erase_fails_keeping_one_byte.
    static constexpr const char* kOneByteKept = "S10481004238\r\n";
    // EM of a module whose one preserved byte ($8100, 0x42) is not back after the erase failed: the file
    // that keeps it as the lines name it, on the line that says the range is not back or on a line of its
    // own after it (`apart`); empty when none does.
    std::string erase_fails_keeping_one_byte(bool* apart = nullptr) {
        shell::init_status();
        target = FakeTarget{};
        running(0x100, false);
        target.mem[0x8100] = 0x42;
        target.fail_codes = {9};
        algfile.preserve_ranges.count = 0;
        preserve(0x100, 0x100);
        engine::erase_module(0, 0x8000, 0x8000);
        const std::string line =
            "Preserved data range $00008100-$00008100 was not restored; the erase did not end as expected.";
        const std::string kept = "Its bytes are saved in ";
        const std::vector<std::string> lines = status_lines();
        const auto at = std::find_if(lines.begin(), lines.end(),
                                     [&](const std::string& l) { return l.rfind(line, 0) == 0; });
        if (at == lines.end()) return "";
        if (apart) *apart = *at == line;
        const std::string& named = *at == line && at + 1 != lines.end() ? *(at + 1) : *at;
        const auto from = named.find(kept);
        if (from == std::string::npos || named.back() != '.') return "";
        return named.substr(from + kept.size(), named.size() - from - kept.size() - 1);
    }
};

TEST_F(EraseTest, PreservedRangeIsSavedAndProgrammedAgain) {
    running(0x100, false);
    for (std::uint32_t i = 0; i < 16; ++i)
        target.mem[0x8100 + i] = std::uint8_t(i);
    target.mem[0x9000] = 0x00;
    preserve(0x100, 0x10F);
    preserve(0x200, 0x20F); // all 0xFF: no lines for it
    engine::erase_module(0, 0x8000, 0x8000);
    EXPECT_TRUE(status_has("Preserving data range $00008100-$0000810F before erase ... Done."))
        << status_text();
    EXPECT_TRUE(status_has("Module has been erased."));
    EXPECT_TRUE(status_has("Re-programming preserved data range $00008100-$0000810F"));
    EXPECT_FALSE(status_has("$00008200"));
    for (std::uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(target.mem[0x8100 + i], i);
    EXPECT_EQ(target.mem[0x9000], 0xFF);
    EXPECT_FALSE(engine::progbuf.preserve_override);
}

// The preserved bytes cannot be saved where they would outlive the run (the state folder's place and the
// temporary folder's each hold a file): EM erases nothing, in both programs, and chalbrook ends with 18.
// With the temporary folder free the file goes there, and EM erases.
TEST_F(EraseTest, PreservedDataThatCannotBeSavedRefusesTheErase) {
    const std::string old_tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    for (const bool temp_free : {false, true}) {
        for (const shell::ProgramKind kind : {shell::ProgramKind::halbrook, shell::ProgramKind::chalbrook}) {
            SCOPED_TRACE(std::string(kind == shell::ProgramKind::chalbrook ? "chalbrook" : "halbrook") +
                         (temp_free ? ", temporary folder free" : ", temporary folder blocked"));
            shell::program_state.program_kind = kind;
            shell::init_status();
            running(0x100, false);
            target.mem[0x8100] = 0x42;
            target.mem[0x9000] = 0x00;
            algfile.preserve_ranges.count = 0;
            preserve(0x100, 0x10F);
            const std::string blocked = write_file("state", "not a folder");
            ::setenv("XDG_STATE_HOME", blocked.c_str(), 1);
            const std::string temp =
                temp_free ? platform::dir_name(blocked) : write_file("tmp", "not a folder");
            ::setenv("TMPDIR", temp.c_str(), 1);
            const int code = halt_of([] { engine::erase_module(0, 0x8000, 0x8000); });
            if (temp_free) {
                EXPECT_EQ(code, -1);
                EXPECT_FALSE(status_has("could not be saved")) << status_text();
                EXPECT_TRUE(status_has("Module has been erased.")) << status_text();
                EXPECT_EQ(target.mem[0x9000], 0xFF);
                EXPECT_EQ(target.mem[0x8100], 0x42) << "the preserved byte is back";
                continue;
            }
            EXPECT_EQ(code, kind == shell::ProgramKind::chalbrook ? engine::exit_programming_error : -1);
            EXPECT_TRUE(status_has("Error - the preserved data could not be saved in " + blocked +
                                   "/halbrook (the folder cannot be made). Nothing was erased."))
                << status_text();
            EXPECT_FALSE(status_has("Erasing.")) << status_text();
            EXPECT_EQ(target.mem[0x9000], 0x00) << "the module was erased";
            EXPECT_EQ(target.mem[0x8100], 0x42);
        }
    }
    if (old_tmp.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", old_tmp.c_str(), 1);
}

TEST_F(EraseTest, FailedEraseKeepsTheSavedDataAndSaysWhatWasNotRestored) {
    running(0x100, false);
    target.mem[0x8100] = 0x42;
    preserve(0x100, 0x10F);
    target.fail_codes = {9};
    engine::erase_module(0, 0x8000, 0x8000);
    EXPECT_TRUE(status_has("Module could not be erased.")) << status_text();
    // The part may not have erased it: nobody is told to write it again over what may be there.
    // The erase was sent: the flash may no longer hold the range, which the file keeps.
    EXPECT_TRUE(status_has("Preserved data range $00008100-$0000810F was not restored; the erase did not end "
                           "as expected. Its bytes are saved in "));
    EXPECT_FALSE(status_has("may still hold"));
    EXPECT_FALSE(status_has("has been erased"));
    ASSERT_EQ(algfile.preserve_ranges.rows[0].saved.size(), 16u);
    EXPECT_EQ(algfile.preserve_ranges.rows[0].saved[0], 0x42);
}

// The line that says a range is not back names the file that keeps it whole, however long its name: a
// status line holds 255 characters, so a name that would pass them with the line goes on a line of its
// own after it.
TEST_F(EraseTest, TheFileThatKeepsTheRangeIsNamedWhole) {
    for (const std::size_t depth : {1, 5}) {
        SCOPED_TRACE(std::to_string(depth) + " folders deep");
        std::filesystem::path state = dir;
        for (std::size_t i = 0; i < depth; ++i)
            state /= "state-folder-" + std::to_string(i);
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
        bool apart = false;
        const std::string file = erase_fails_keeping_one_byte(&apart);
        ASSERT_FALSE(file.empty()) << status_text();
        EXPECT_EQ(apart, depth > 1) << status_text();
        EXPECT_EQ(read_file(file), kOneByteKept) << file;
    }
}

// A station whose state folder cannot take the preserved data keeps it in a folder of its own in the
// shared temporary folder. What another user made there first (their folder, one anyone may write in, a
// link to a folder of theirs) is never used, or they could read the bytes and remove the file the line
// names: a new private folder takes the file, which the line names, and nothing goes into theirs. The
// erase fails here, so the file stays. Another user's things need root to be made.
TEST_F(EraseTest, TheTemporaryFolderAnotherUserMadeFirstIsNeverUsed) {
    constexpr uid_t kOther = 1234;
    struct Case {
        const char* name;
        std::function<void(const std::string& own, const std::string& theirs)> make;
        bool used; // the folder in the place takes the file
        bool root;
    };
    const auto theirs_folder = [](const std::string& f, mode_t mode) {
        ASSERT_EQ(::mkdir(f.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(f.c_str(), mode), 0);
        ASSERT_EQ(::chown(f.c_str(), kOther, kOther), 0);
    };
    const std::vector<Case> cases = {
        {"the user's own private folder",
         [](const std::string& own, const std::string&) { ASSERT_EQ(::mkdir(own.c_str(), 0700), 0); }, true,
         false},
        {"a folder of the user's that anyone may write in",
         [](const std::string& own, const std::string&) {
             ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(own.c_str(), 0777), 0);
         },
         false, false},
        {"another user's folder",
         [&](const std::string& own, const std::string&) { theirs_folder(own, 0755); }, false, true},
        {"another user's folder anyone may write in",
         [&](const std::string& own, const std::string&) { theirs_folder(own, 0777); }, false, true},
        {"a link to another user's folder",
         [&](const std::string& own, const std::string& theirs) {
             theirs_folder(theirs, 0777);
             ASSERT_EQ(::symlink(theirs.c_str(), own.c_str()), 0);
         },
         false, true},
    };
    const std::string old_tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("XDG_STATE_HOME", write_file("state", "not a folder").c_str(), 1);
    for (const Case& c : cases) {
        if (c.root && !testsupport::running_as_root()) continue;
        SCOPED_TRACE(c.name);
        const std::filesystem::path temp = dir / "tmp";
        std::filesystem::remove_all(temp);
        std::filesystem::create_directories(temp);
        ASSERT_EQ(::chmod(temp.c_str(), 01777), 0);
        ::setenv("TMPDIR", temp.c_str(), 1);
        const std::string own = (temp / ("halbrook-preserved-" + std::to_string(::geteuid()))).string();
        const std::string theirs = (temp / "theirs").string();
        c.make(own, theirs);
        const std::string file = erase_fails_keeping_one_byte();
        ASSERT_FALSE(file.empty()) << status_text();
        const std::string folder = platform::dir_name(file);
        if (c.used) {
            EXPECT_EQ(folder, own);
        } else {
            EXPECT_EQ(folder.rfind(own + "-", 0), 0u) << file;
        }
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 077, 0u);
        EXPECT_EQ(read_file(file), kOneByteKept);
        for (const std::string& f : {own, theirs}) {
            if (c.used || !std::filesystem::is_directory(f)) continue;
            EXPECT_TRUE(std::filesystem::is_empty(f)) << f;
        }
    }
    if (old_tmp.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", old_tmp.c_str(), 1);
}

// The state folder ($XDG_STATE_HOME/halbrook) takes the preserved data only when it is the user's own: in
// a shared folder (mode 1777) another user made it first (a folder anyone may write in, or a link to one of
// theirs), their link leads the way to it, or it is a folder of the user's that others may write in. They
// could remove the file the lines name while those lines say the bytes are there. A private folder of the
// user's in the temporary folder takes the file instead, and nothing goes into theirs, nor through their
// link into the user's own folder; whoever runs the program. The erase fails here, so the file stays.
// Another user's things need root to be made.
TEST_F(EraseTest, AStateFolderThatIsNotTheUsersOwnIsNeverUsed) {
    if (!testsupport::running_as_root()) GTEST_SKIP() << "needs another user's folders and links";
    constexpr uid_t kTheirs = 1234, kOrdinary = 4321;
    struct Case {
        const char* name;
        // Makes the folders in `shared` (mode 1777) for the user `me`; the state folder's parent, in it.
        std::function<std::string(const std::string& shared, uid_t me)> make;
        bool used; // the state folder takes the file
    };
    const auto folder = [](const std::string& path, uid_t owner, mode_t mode) {
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    };
    const std::vector<Case> cases = {
        {"another user's state folder anyone may write in",
         [&](const std::string& shared, uid_t) {
             folder(shared + "/halbrook", kTheirs, 0777);
             return shared;
         },
         false},
        {"another user's link to a folder of theirs",
         [&](const std::string& shared, uid_t) {
             folder(shared + "/theirs", kTheirs, 0777);
             EXPECT_EQ(::symlink((shared + "/theirs").c_str(), (shared + "/halbrook").c_str()), 0);
             EXPECT_EQ(::lchown((shared + "/halbrook").c_str(), kTheirs, kTheirs), 0);
             return shared;
         },
         false},
        {"another user's link on the way, to a folder of the user's own",
         [&](const std::string& shared, uid_t me) {
             folder(shared + "/mine", me, 0700);
             EXPECT_EQ(::symlink((shared + "/mine").c_str(), (shared + "/sub").c_str()), 0);
             EXPECT_EQ(::lchown((shared + "/sub").c_str(), kTheirs, kTheirs), 0);
             return shared + "/sub";
         },
         false},
        {"a state folder of the user's own that others may write in",
         [&](const std::string& shared, uid_t me) {
             folder(shared + "/halbrook", me, 0777);
             return shared;
         },
         false},
        {"the user's own state folder",
         [&](const std::string& shared, uid_t me) {
             folder(shared + "/halbrook", me, 0700);
             return shared;
         },
         true},
    };
    const std::string old_tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    for (const uid_t me : {uid_t{0}, kOrdinary}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(me == 0 ? "root: " : "an ordinary user: ") + c.name);
            const std::filesystem::path shared = dir / "shared", temp = dir / "tmp";
            std::filesystem::remove_all(shared);
            std::filesystem::remove_all(temp);
            for (const auto& f : {shared, temp})
                folder(f.string(), 0, 01777);
            const std::string state = c.make(shared.string(), me);
            ::setenv("XDG_STATE_HOME", state.c_str(), 1);
            ::setenv("TMPDIR", temp.c_str(), 1);
            const std::string own = state + "/halbrook";
            const std::string temp_own = (temp / ("halbrook-preserved-" + std::to_string(me))).string();
            // Run as the user: which folders are the user's own depends on who runs.
            EXPECT_TRUE(testsupport::run_as_user(me, [&] {
                const std::string file = erase_fails_keeping_one_byte();
                struct stat st {};
                return !file.empty() && read_file(file) == kOneByteKept &&
                       platform::dir_name(file) == (c.used ? own : temp_own) &&
                       ::stat(platform::dir_name(file).c_str(), &st) == 0 && st.st_uid == me &&
                       (st.st_mode & 077) == 0;
            }));
            // Nothing went into another user's folder, nor through their link into the user's own.
            for (const char* f : {"theirs", "mine"}) {
                if (std::filesystem::is_directory(shared / f)) {
                    EXPECT_TRUE(std::filesystem::is_empty(shared / f)) << f;
                }
            }
            if (!c.used && std::filesystem::is_directory(own)) {
                EXPECT_TRUE(std::filesystem::is_empty(own));
            }
        }
    }
    if (old_tmp.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", old_tmp.c_str(), 1);
}

// The folder of the user's own in the temporary folder takes the preserved data when the state folder
// cannot; when its shared name is taken (by another user, or a folder anyone may write in) each EM makes a
// private folder of its own beside it. Once the rows are back, or nothing was erased, the file goes, and so
// does the folder made for it: runs no longer leave one empty folder each. A file kept after a failed erase
// keeps its folder.
TEST_F(EraseTest, APrivateFolderMadeForOneRunGoesWithItsFile) {
    const std::string old_tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("XDG_STATE_HOME", write_file("state", "not a folder").c_str(), 1);
    const std::filesystem::path temp = dir / "tmp";
    std::filesystem::create_directories(temp);
    ASSERT_EQ(::chmod(temp.c_str(), 01777), 0);
    ::setenv("TMPDIR", temp.c_str(), 1);
    const std::filesystem::path taken = temp / ("halbrook-preserved-" + std::to_string(::geteuid()));
    ASSERT_EQ(::mkdir(taken.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(taken.c_str(), 0777), 0);
    const auto folders = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(temp))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = folders();
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        shell::init_status();
        target = FakeTarget{};
        running(0x100, false);
        target.mem[0x8100] = 0x42;
        algfile.preserve_ranges.count = 0;
        preserve(0x100, 0x100);
        engine::erase_module(0, 0x8000, 0x8000);
        ASSERT_TRUE(status_has("Re-programming preserved data range $00008100-$00008100")) << status_text();
        EXPECT_EQ(target.mem[0x8100], 0x42);
        EXPECT_EQ(folders(), before);
    }
    // A file that keeps bytes not back keeps its folder.
    const std::string file = erase_fails_keeping_one_byte();
    ASSERT_FALSE(file.empty()) << status_text();
    EXPECT_EQ(platform::dir_name(platform::dir_name(file)), temp.string());
    EXPECT_EQ(read_file(file), kOneByteKept);
    EXPECT_EQ(folders().size(), before.size() + 1);
    EXPECT_TRUE(std::filesystem::is_empty(taken));
    if (old_tmp.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", old_tmp.c_str(), 1);
}

TEST_F(EraseTest, TimedOutEraseResetsAndNeverClaimsSuccess) {
    running(0x100, false);
    target.hang_codes = {9};
    algfile.algorithm_directives.running_timeout_us = 1'000'000;
    preserve(0x100, 0x10F);
    target.mem[0x8100] = 0;
    engine::erase_module(0, 0x8000, 0x8000);
    EXPECT_TRUE(status_has("Error! Erase Module timed out!"));
    EXPECT_TRUE(status_has("was not restored; the erase did not end as expected"));
    EXPECT_FALSE(status_has("has been erased"));
    EXPECT_FALSE(eng.algorithm_loaded); // the programmer state was reset
}

TEST_F(EraseTest, TableEraseRunsFunctionsAandB) {
    table(0x80);
    target.mem[0x8800] = 0;
    engine::erase_module(eng.algorithm_descriptor[9], 0x8000, 0x8000);
    EXPECT_TRUE(status_has("Module has been erased."));
    EXPECT_EQ(target.mem[0x8800], 0xFF);
    ASSERT_EQ(target.calls.size(), 3u);
    EXPECT_EQ(target.calls[0].code, 12u);
    EXPECT_EQ(target.calls[1].code, 9u);
    EXPECT_EQ(target.calls[1].p1, 0x8000u); // Y: start
    EXPECT_EQ(target.calls[2].code, 13u);
}

struct BlankCase {
    const char* name;
    bool mailbox;
    std::uint32_t start, length;
    std::uint32_t dirty; // 0: none
    const char* message;
    std::uint32_t code; // the check that ran
};

class BlankChecks : public EraseTest, public ::testing::WithParamInterface<BlankCase> {};

TEST_P(BlankChecks, ReportTheFirstByteNotErased) {
    const BlankCase& c = GetParam();
    if (c.mailbox)
        running(0x100, false);
    else
        table(0x80);
    if (c.dirty) target.mem[c.dirty] = 0x5A;
    engine::blank_check_module(c.start, c.length);
    EXPECT_EQ(eng.blank_check_passed, c.dirty == 0);
    EXPECT_TRUE(status_has(c.message)) << status_text();
    bool ran = false;
    for (const Call& call : target.calls)
        ran = ran || call.code == c.code;
    EXPECT_TRUE(ran);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlankChecks,
    ::testing::Values(BlankCase{"mailbox_words_clean", true, 0x8000, 0x8000, 0, "Erased.", 6},
                      BlankCase{"mailbox_odd_size_uses_bytes", true, 0x8000, 0x7FFF, 0, "Erased.", 5},
                      BlankCase{"mailbox_byte_not_erased", true, 0x8000, 0x7FFF, 0x8010,
                                "Module byte not erased at address $008010 byte is $5A.", 5},
                      BlankCase{"mailbox_word_not_erased", true, 0x8000, 0x8000, 0x8011,
                                "Module word not erased at address $008010 word is $FF5A.", 6},
                      BlankCase{"table_bytes_not_erased", false, 0x8000, 0x8000, 0x8011,
                                "Module word not erased at address $008010 word is $FF5A.", 6},
                      BlankCase{"table_clean", false, 0x8000, 0x8000, 0, "Erased.", 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EraseTest, EscapeDuringBlankCheckIsNoPass) {
    table(0x80);
    target.hang_table = true;
    keys.keys.push_back({3, 27});
    engine::blank_check_module(0x8000, 0x8000);
    EXPECT_FALSE(eng.blank_check_passed);
    EXPECT_TRUE(status_has("Canceled by user."));
    EXPECT_FALSE(status_has("Erased."));
}

// Range prompts of EB, EW and BR.
struct RangeCase {
    const char* name;
    bool words;
    const char* start;
    const char* end;
    const char* message; // nullptr: the erase runs
};

class EraseRanges : public EraseTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(EraseRanges, CheckTheirAddresses) {
    const RangeCase& c = GetParam();
    table(0x80);
    eng.algorithm_descriptor[8] = 0x3E80;
    target.entries[0x3E80] = 8;
    dialogs.input_answers.push_back(c.start);
    if (c.end) dialogs.input_answers.push_back(c.end);
    if (c.words)
        engine::erase_word_range();
    else
        engine::erase_byte_range();
    bool erased = false;
    for (const Call& call : target.calls)
        erased = erased || call.code == 7 || call.code == 8;
    if (c.message) {
        EXPECT_TRUE(status_has(c.message)) << status_text();
        EXPECT_FALSE(erased);
    } else {
        EXPECT_TRUE(erased) << status_text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EraseRanges,
    ::testing::Values(
        RangeCase{"bytes_ok", false, "8100", "81FF", nullptr},
        RangeCase{"start_outside", false, "7FFF", nullptr, "Starting address is not in module."},
        RangeCase{"end_below_start", false, "8100", "80FF",
                  "Ending address is not in module or is less than starting address."},
        RangeCase{"word_odd_start", true, "8101", nullptr, "Word erase starting address must be even."},
        RangeCase{"word_odd_end", true, "8100", "8103", "Word erase ending address must be even."},
        RangeCase{"words_ok", true, "8100", "8102", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------------
// Verify

class VerifyTest : public ProgTest {
protected:
    void image(const std::string& text) {
        eng.object_file_name = write_file("v.s19", text);
        eng.object_file_selected = true;
        eng.sort_enabled = false;
    }
};

TEST_F(VerifyTest, DifferencesInKeepOutAndPreservedRangesAreNotReported) {
    table(0x80);
    std::uint8_t d[4] = {1, 2, 3, 4};
    image(engine::format_upload_record(0x8000, d, 4) + "\r\n");
    for (int i = 0; i < 4; ++i)
        target.mem[0x8000 + i] = d[i];
    target.mem[0x8001] = 0x77;
    algfile.verify_keepout_ranges.add({1, 1});
    engine::verify_module(0x8000, 0xFFFF, false);
    EXPECT_TRUE(engine::verifystate.verify_passed) << status_text();
    target.mem[0x8002] = 0x77;
    engine::PreserveRow p;
    p.start = p.end = 2;
    algfile.preserve_ranges.add(p);
    engine::verify_module(0x8000, 0xFFFF, false);
    EXPECT_TRUE(engine::verifystate.verify_passed);
    target.mem[0x8003] = 0x77;
    shell::init_status();
    dialogs.message_answers.push_back(shell::mrYes); // go on after the error
    engine::verify_module(0x8000, 0xFFFF, false);
    EXPECT_FALSE(engine::verifystate.verify_passed);
    EXPECT_TRUE(status_has("Byte in module is $77 and should be $04."));
    // Stepping over the error does not turn it into success.
    EXPECT_TRUE(status_has("Verify failed."));
    EXPECT_FALSE(status_has("Verified."));
}

TEST_F(VerifyTest, MoveAddressesApplyPerByteAndEmptyRecordsDoNotEndTheWalk) {
    table(0x80);
    algfile.move_addresses.add({0x18000, 0x18001, 0x9000});
    std::uint8_t d[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    // The record runs past the row's end: its first two bytes move, the other two stay at 0x18002
    // (outside the module). Moved as a whole it would compare 0xA3 and 0xA4 at 0x9002.
    const std::string text = engine::format_upload_record(0x18000, d, 4) + "\r\n" + "S1030000FC\r\n" +
                             engine::format_upload_record(0x8010, d, 1) + "\r\n";
    objfiles::init_object_files(); // the object image reads the file through the loaders
    for (bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "object image" : "text walk");
        shell::init_status();
        image(text);
        eng.sort_enabled = sorted;
        target.mem[0x9000] = 0xA1;
        target.mem[0x9001] = 0x00; // differs
        target.mem[0x9002] = target.mem[0x9003] = 0x00;
        target.mem[0x8010] = 0xA0; // differs: the record after the empty one is still compared
        dialogs.message_answers.push_back(shell::mrYes);
        dialogs.message_answers.push_back(shell::mrYes);
        engine::verify_module(0x8000, 0xFFFF, false);
        EXPECT_TRUE(status_has("Verify error at address $009001.")) << status_text();
        EXPECT_TRUE(status_has("Verify error at address $008010.")) << status_text();
        EXPECT_FALSE(status_has("Verify error at address $009000."));
        EXPECT_FALSE(status_has("Verify error at address $009002."));
        EXPECT_FALSE(status_has("Verify error at address $009003."));
        EXPECT_FALSE(engine::verifystate.verify_passed);
    }
}

// With sorting off, verify reads Intel HEX lines as the programming walk does: it compares them.
TEST_F(VerifyTest, IntelHexIsComparedWithSortingOff) {
    table(0x80);
    image(":020000040000FA\r\n:04900000A1A2A3A4E2\r\n:00000001FF\r\n");
    struct {
        std::uint8_t at_9002;
        bool passes;
    } cases[] = {{0xA3, true}, {0x00, false}};
    for (const auto& c : cases) {
        shell::init_status();
        target.mem[0x9000] = 0xA1;
        target.mem[0x9001] = 0xA2;
        target.mem[0x9002] = c.at_9002;
        target.mem[0x9003] = 0xA4;
        dialogs.message_answers.push_back(shell::mrNo);
        engine::verify_module(0x8000, 0xFFFF, false);
        EXPECT_EQ(engine::verifystate.verify_passed, c.passes) << status_text();
        EXPECT_EQ(status_has("Verify error at address $009002."), !c.passes) << status_text();
    }
    // The programming walk reads the same file to the same place.
    std::fill(target.mem.begin() + 0x9000, target.mem.begin() + 0x9004, 0xFF);
    engine::program_module(0x8000, 0xFFFF);
    EXPECT_EQ(target.mem[0x9002], 0xA3) << status_text();
}

// A file whose bytes all lie outside the range (or the module) compared nothing: that is not a pass.
TEST_F(VerifyTest, FileWithNoByteInTheRangeIsNotVerified) {
    table(0x80);
    std::uint8_t d[4] = {1, 2, 3, 4};
    const std::string outside = engine::format_upload_record(0x0100, d, 4) + "\r\n";
    const std::string inside = engine::format_upload_record(0x9000, d, 4) + "\r\n";
    for (int i = 0; i < 4; ++i)
        target.mem[0x9000 + i] = d[i];
    objfiles::init_object_files();
    struct {
        const char* name;
        std::string text;
        std::uint32_t start, end;
        bool passes;
    } cases[] = {{"outside the module", outside, 0x8000, 0xFFFF, false},
                 {"outside the range", inside, 0xA000, 0xAFFF, false},
                 {"inside", outside + inside, 0x8000, 0xFFFF, true}};
    for (const auto& c : cases) {
        for (bool sorted : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (sorted ? ", object image" : ", text walk"));
            shell::init_status();
            image(c.text);
            eng.sort_enabled = sorted;
            eng.command_error = false;
            engine::verify_module(c.start, c.end, false);
            EXPECT_EQ(engine::verifystate.verify_passed, c.passes) << status_text();
            EXPECT_EQ(status_has("Verified."), c.passes) << status_text();
            EXPECT_EQ(status_has("No data to verify."), !c.passes) << status_text();
            EXPECT_EQ(eng.command_error, !c.passes);
        }
    }
}

TEST_F(VerifyTest, VerifyRangeWithEndBelowStartIsAnError) {
    table(0x80);
    image("S9030000FC\r\n");
    dialogs.input_answers.push_back("8100");
    dialogs.input_answers.push_back("80FF");
    engine::verify_range();
    EXPECT_TRUE(status_has("Ending address is not in module or is less than starting address."));
    EXPECT_FALSE(status_has("Verified."));
}

TEST_F(VerifyTest, NoObjectFileMakesSpecifyTheNextCommand) {
    engine::verify_module(0x8000, 0xFFFF, true);
    EXPECT_TRUE(status_has("Error - S record file is not selected."));
    EXPECT_EQ(engine::current_command(), engine::CMD_SS);
}

TEST_F(VerifyTest, RangeCheckAsksAndStopsOnNo) {
    table(0x80);
    std::uint8_t d[2] = {1, 2};
    image(engine::format_upload_record(0x7FFF, d, 2) + "\r\n");
    dialogs.message_answers.push_back(shell::mrNo);
    EXPECT_FALSE(engine::check_srecord_ranges(0, 0));
    EXPECT_TRUE(status_has("Invalid addresses in srecord block from $00007FFF to $00008000."));
    EXPECT_TRUE(status_has("Canceled by user."));
}

// Intel HEX lines are range-checked like S-records: extended addresses count, a bad line is a read error,
// and so is a file that cannot be read any more.
TEST_F(VerifyTest, RangeCheckReadsIntelHexLines) {
    table(0x80);
    struct {
        const char* name;
        const char* text;
        bool passes;
        const char* line;
    } cases[] = {
        {"inside", ":04900000A1A2A3A4E2\r\n:00000001FF\r\n", true, "Checked."},
        {"below the module", ":04100000A1A2A3A462\r\n:00000001FF\r\n", false,
         "Invalid addresses in srecord block from $00001000 to $00001003."},
        {"extended address past the module",
         ":04900000A1A2A3A4E2\r\n:020000040001F9\r\n:04000000A1A2A3A472\r\n", false,
         "Invalid addresses in srecord block from $00010000 to $00010003."},
        {"bad digits", ":0490000QA1A2A3A400\r\n", false, "Error reading S record file."},
        {"file gone since it was chosen", nullptr, false, "Error reading S record file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell::init_status();
        image(c.text ? c.text : "");
        if (!c.text) std::filesystem::remove(eng.object_file_name);
        dialogs.message_answers.push_back(shell::mrNo);
        EXPECT_EQ(engine::check_srecord_ranges(0, 0), c.passes) << status_text();
        EXPECT_FALSE(status_has("Checked.") && !c.passes) << status_text();
        EXPECT_TRUE(status_has(c.line)) << status_text();
        dialogs.message_answers.clear();
    }
}

// With sorting on the range check walks the object image, so every format is checked (an ELF or
// IEEE-695 segment outside the module stops the command) and binary bytes are never read as text lines.
TEST_F(VerifyTest, RangeCheckWalksTheObjectImageWithSortingOn) {
    table(0x80);
    objfiles::init_object_files();
    using testsupport::Bytes;
    auto elf = [](std::vector<testsupport::ElfSegment> segments) {
        testsupport::ElfLayout layout;
        layout.segments = std::move(segments);
        const Bytes b = testsupport::build_elf(layout);
        return std::string(b.begin(), b.end());
    };
    // Bytes that hold a line end followed by what a text reader takes for a bad record.
    const Bytes text_like = {0x0D, 0x0A, ':', 'Z', 'Z', 0x0D, 0x0A, 'S', '1', 'Q', 0x0A};
    struct {
        const char* name;
        const char* file;
        std::string bytes;
        bool passes;
        const char* line;
    } cases[] = {
        {"ELF inside", "in.elf", elf({{1, 0x8000, 0x8000, text_like}}), true, "Checked."},
        {"ELF segment past the module", "out.elf",
         elf({{1, 0x8000, 0x8000, {1, 2}}, {1, 0x100000, 0x100000, {3, 4, 5}}}), false,
         "Invalid addresses in srecord block from $00100000 to $00100002."},
        {"ELF segment below the module", "low.elf", elf({{1, 0x7F00, 0x7F00, {1}}}), false,
         "Invalid addresses in srecord block from $00007F00 to $00007F00."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell::init_status();
        eng.object_file_name = write_file(c.file, c.bytes);
        eng.object_file_selected = true;
        eng.sort_enabled = true;
        dialogs.message_answers.push_back(shell::mrNo);
        EXPECT_EQ(engine::check_srecord_ranges(0, 0), c.passes) << status_text();
        EXPECT_EQ(status_has("Checked."), c.passes) << status_text();
        EXPECT_TRUE(status_has(c.line)) << status_text();
        dialogs.message_answers.clear();
    }
    // IEEE-695: a section past the module.
    shell::init_status();
    eng.object_file_name = write_file("out.695", "");
    const std::string cmd =
        std::string(HALBROOK_BIN_DIR) + "/ieee695gen -o '" + eng.object_file_name + "' 8000:0102 10000:0304";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    dialogs.message_answers.push_back(shell::mrNo);
    EXPECT_FALSE(engine::check_srecord_ranges(0, 0));
    EXPECT_TRUE(status_has("Invalid addresses in srecord block from $00010000 to $00010001."))
        << status_text();
    EXPECT_FALSE(status_has("Checked."));
    // MOVE_ADDRESSES=: records are checked where they land. A record the row moves into the module
    // passes; the bytes past the row's end stay outside and are refused, with sorting on or off.
    algfile.move_addresses.add({0x18000, 0x18001, 0x9000});
    std::uint8_t d[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    for (bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "object image" : "text walk");
        eng.sort_enabled = sorted;
        shell::init_status();
        eng.object_file_name = write_file("moved.s19", engine::format_upload_record(0x18000, d, 2) + "\r\n");
        EXPECT_TRUE(engine::check_srecord_ranges(0, 0)) << status_text();
        EXPECT_TRUE(status_has("Checked.")) << status_text();
        shell::init_status();
        eng.object_file_name = write_file("past.s19", engine::format_upload_record(0x18000, d, 4) + "\r\n");
        dialogs.message_answers.push_back(shell::mrNo);
        EXPECT_FALSE(engine::check_srecord_ranges(0, 0)) << status_text();
        EXPECT_FALSE(status_has("Checked.")) << status_text();
        EXPECT_TRUE(status_has("Invalid addresses in srecord block from $00018002 to $00018003."))
            << status_text();
        dialogs.message_answers.clear();
    }
}

// ---------------------------------------------------------------------------------------------------
// Program bytes

TEST_F(ProgTest, ProgramBytesEntryLoop) {
    table(0x80);
    // 5A forward, 6B- back, "-" alone back, "" forward, "." ends.
    for (const char* a : {"5A", "6B-", "-", "", "."})
        dialogs.input_answers.push_back(a);
    dialogs.input_answers.push_front("8100");
    engine::program_bytes();
    EXPECT_EQ(target.mem[0x8100], 0x5A);
    EXPECT_EQ(target.mem[0x8101], 0x6B);
    EXPECT_EQ(target.mem[0x80FF], 0xFF); // "-" alone moved without programming
}

// The entry loop leaves the module at either end.
TEST_F(ProgTest, ProgramEntriesStopAtTheModuleEdges) {
    struct {
        bool words;
        const char* start;
        const char* answer;
        const char* message;
    } cases[] = {{false, "FFFF", "77", "Past end of module."},
                 {false, "8000", "-", "Programming address no longer in module."},
                 {true, "FFFE", "1234", "Past end of module."},
                 {true, "8000", "-", "Warning - Programming address no longer in module."}};
    table(0x80);
    eng.algorithm_descriptor[11] = 0x3EB0;
    target.entries[0x3EB0] = 11;
    for (const auto& c : cases) {
        shell::init_status();
        // Each case that programs on erased flash: a unit takes one program per erase.
        if (std::string(c.answer) != "-") {
            std::fill(target.mem.begin() + 0xFFF0, target.mem.begin() + 0x10000, 0xFF);
            engine::forget_programmed(0, 0xFFFFFFFF);
        }
        dialogs.input_answers = {c.start, c.answer, "."};
        if (c.words)
            engine::program_words();
        else
            engine::program_bytes();
        EXPECT_TRUE(status_has(c.message)) << c.start << " " << c.answer << "\n" << status_text();
        EXPECT_EQ(dialogs.input_answers.size(), 1u) << "the loop asks nothing more"; // "." is left
    }
    EXPECT_EQ(target.mem[0xFFFE], 0x12);
    EXPECT_EQ(target.mem[0xFFFF], 0x34);
}

TEST_F(ProgTest, ProgramWordsPlacesTheHighByteFirst) {
    table(0x80);
    eng.algorithm_descriptor[11] = 0x3EB0;
    target.entries[0x3EB0] = 11;
    for (const char* a : {"8200", "1234", "."})
        dialogs.input_answers.push_back(a);
    engine::program_words();
    EXPECT_EQ(target.mem[0x8200], 0x12);
    EXPECT_EQ(target.mem[0x8201], 0x34);
    dialogs.input_answers.push_back("8201");
    engine::program_words();
    EXPECT_TRUE(status_has("Start address is not on an aligned word boundary."));
}

// ---------------------------------------------------------------------------------------------------
// Dialogs

TEST_F(ProgTest, DialogButtonCountsAndTheYesNoQuestion) {
    EXPECT_EQ(engine::show_dialog("c", "t", "a", "b", "c", 0), -1);
    EXPECT_EQ(engine::show_dialog("c", "t", "a", "b", "c", 4), -1);
    EXPECT_TRUE(dialogs.shown.empty());
    dialogs.message_answers.push_back(shell::mrYes);
    EXPECT_TRUE(engine::ask_yes_no("Range Warning", std::string("Continue ") + engine::BEL));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_NE(dialogs.shown[0].text.find("Continue ?"), std::string::npos);
    EXPECT_EQ(dialogs.shown[0].text.find('\x07'), std::string::npos);
    dialogs.message_answers.push_back(shell::mrCancel); // ESC counts as No
    EXPECT_FALSE(engine::ask_yes_no("x", "y"));
}

TEST_F(ProgTest, ChipSelectDiagnosticsShowTheRangeAndTouchTheStart) {
    eng.algorithm_descriptor[3] = 0x00C000;
    eng.algorithm_descriptor[4] = 0x4000;
    engine::ChipSelectLabels l = engine::chip_select_labels();
    EXPECT_EQ(l.start, "$0000C000");
    EXPECT_EQ(l.end, "$0000FFFF");
    target.flash_lo = target.flash_hi = 0; // RAM here, so the test write lands
    target.mem[0xC000] = 0x11;
    EXPECT_TRUE(engine::chip_select_test_write());
    EXPECT_EQ(target.mem[0xC000], 0);
    int reads = target.block_reads;
    EXPECT_TRUE(engine::chip_select_test_read());
    EXPECT_EQ(target.block_reads, reads + 1);
}

} // namespace
} // namespace progtest

namespace progtest {
namespace {

using engine::algfile;
using engine::eng;

// ---------------------------------------------------------------------------------------------------
// Algorithm download

std::string srec1(std::uint32_t address, std::vector<std::uint8_t> data) {
    return engine::format_upload_record(address, data.data(), std::uint8_t(data.size())) + "\r\n";
}

TEST_F(ProgTest, DownloadWritesContiguousRecordsAsOneBlock) {
    std::string text =
        "header\r\n" + srec1(0x1000, {1, 2, 3, 4}) + srec1(0x1004, {5, 6}) + srec1(0x1100, {7}) + "\x1A";
    std::string file = write_file("a.12P", text);
    int writes = target.block_writes;
    engine::download_algorithm_srecords(file);
    EXPECT_FALSE(eng.command_error);
    EXPECT_EQ(target.block_writes - writes, 2); // 0x1000-0x1005, then 0x1100
    EXPECT_EQ(target.mem[0x1005], 6);
    EXPECT_EQ(target.mem[0x1100], 7);
    EXPECT_TRUE(engine::verify_prg(file));
    target.mem[0x1003] = 0;
    EXPECT_FALSE(engine::verify_prg(file));
    EXPECT_EQ(engine::verify_prg_failed_address(), 0x1003u);
}

TEST_F(ProgTest, OverlaySectionsLoadOnDemand) {
    algfile.algorithm_directives.section_mask_given = true;
    algfile.algorithm_directives.section_mask = 0x0000FFFF;
    engine::download.first_section_pending = true;
    engine::download.loaded_section = 0;
    std::string text =
        engine::format_upload_record(0x101000, std::vector<std::uint8_t>{0x11}.data(), 1) + "\r\n" +
        engine::format_upload_record(0x201000, std::vector<std::uint8_t>{0x22}.data(), 1) + "\r\n\x1A";
    std::string file = write_file("o.12P", text);
    engine::download_algorithm_srecords(file);
    EXPECT_EQ(target.mem[0x1000], 0x11); // only the first section
    EXPECT_EQ(engine::load_algorithm_srecords(0x101000, true), 0x1000u);
    EXPECT_FALSE(status_has("Loading programming algorithm routine..."));
    EXPECT_EQ(engine::load_algorithm_srecords(0x201000, true), 0x1000u);
    EXPECT_TRUE(status_has("Loading programming algorithm routine..."));
    EXPECT_EQ(target.mem[0x1000], 0x22);
    EXPECT_EQ(engine::load_algorithm_srecords(0, true), 0u);

    // The file is gone when the first section is wanted again: said so, and no routine of it runs.
    std::filesystem::remove(file);
    table(0x80);
    target.entries[0x1000] = 9;
    engine::ProgCpuRegs regs;
    EXPECT_NE(engine::run_table_routine(0x101000, regs, false), engine::WaitResult::done);
    EXPECT_TRUE(status_has("Error reading .12P file.")) << status_text();
    EXPECT_TRUE(target.calls.empty());
    // Back again, the section loads at the next call: a failed load is not taken for a loaded one.
    write_file("o.12P", text);
    EXPECT_EQ(engine::run_table_routine(0x101000, regs, false), engine::WaitResult::done);
    EXPECT_EQ(target.mem[0x1000], 0x11);
    ASSERT_EQ(target.calls.size(), 1u);
    EXPECT_EQ(target.calls[0].code, 9u);
}

// A record of the algorithm's code after any blank a script takes, a space too, is downloaded and
// verified: it was a header line, left out of the algorithm in RAM without a word. A header line that
// only begins like one stays a header; one of hexadecimal digits alone that does not read is damaged.
TEST_F(ProgTest, AlgorithmRecordsAfterEveryBlankAreDownloadedAndVerified) {
    for (const testsupport::ScriptBlank& blank : testsupport::script_blanks()) {
        SCOPED_TRACE(blank.name);
        const std::string x = blank.bytes;
        const std::string before_text = blank.ends_line ? " " : x; // at a line's start it would be a record
        target.mem.clear();
        eng.command_error = false;
        const std::string file =
            write_file("b.12P", before_text + "S12X family" + x + "\r\n" + srec1(0x1000, {1, 2}) + x + x +
                                    srec1(0x1002, {3}).insert(0, x) + "\x1A");
        engine::download_algorithm_srecords(file);
        EXPECT_FALSE(eng.command_error);
        EXPECT_EQ(target.mem[0x1001], 2);
        EXPECT_EQ(target.mem[0x1002], 3);
        EXPECT_TRUE(engine::verify_prg(file));
        target.mem[0x1002] = 0;
        EXPECT_FALSE(engine::verify_prg(file));
        EXPECT_EQ(engine::verify_prg_failed_address(), 0x1002u);

        engine::download_algorithm_srecords(write_file("d.12P", x + "S1FF1000AABB\r\n\x1A"));
        EXPECT_TRUE(eng.command_error);
    }
}

TEST_F(ProgTest, MalformedAlgorithmRecordStopsTheDownload) {
    std::string file =
        write_file("m.12P", srec1(0x1000, {1}) + "S105100G0102FF\r\n" + srec1(0x1200, {9}) + "\x1A");
    engine::download_algorithm_srecords(file);
    EXPECT_TRUE(eng.command_error);
    EXPECT_EQ(target.mem[0x1200], 0);
}

TEST_F(ProgTest, CommandLineModuleLineAndPanelLabel) {
    struct {
        const char* rest;
        const char* file;
        bool base_given;
        std::uint32_t base;
    } cases[] = {{" DEMO.12P", "DEMO.12P", false, 0},
                 {"  my algo.12P  C0000 ", "my algo.12P", true, 0xC0000},
                 {" dir/x.12P zz", "dir/x.12P zz", false, 0}};
    for (const auto& c : cases) {
        std::string file;
        bool given = false;
        std::uint32_t base = 0;
        engine::split_cm_script_line(c.rest, file, given, base);
        EXPECT_EQ(file, c.file) << c.rest;
        EXPECT_EQ(given, c.base_given) << c.rest;
        if (given) {
            EXPECT_EQ(base, c.base) << c.rest;
        }
    }
    std::string forty(40, 'a');
    forty.replace(12, 1, "B");
    EXPECT_EQ(engine::module_label(forty), "Module = ..." + forty.substr(12) + " ");
    EXPECT_EQ(engine::module_label("X.12P"), "Module = X.12P" + std::string(27, ' '));
}

} // namespace
} // namespace progtest

namespace progtest {
namespace {

TEST_F(ProgTest, RunningHeaderReplacesTheWholeDescriptor) {
    table(0x80); // a table-function algorithm was chosen before
    engine::eng.algorithm_descriptor[16] = 0x3F10;
    engine::eng.algorithm_base = 0x1000;
    const std::uint8_t header[0x20] = {0, 1, 0,    2, 0, 0x0C, 0, 0, 0, 4, 0,    0,    0, 0, 0x10, 0x20,
                                       0, 0, 0x11, 0, 0, 0,    4, 0, 0, 0, 0x15, 0x80, 0, 0, 4,    0};
    std::copy(std::begin(header), std::end(header), target.mem.begin() + 0x1000);
    ASSERT_TRUE(engine::read_running_header());
    const auto& e = engine::eng.algorithm_descriptor;
    EXPECT_EQ(e[1], 0x1100u);
    EXPECT_EQ(e[2], 0x400u);
    EXPECT_EQ(e[3], 0xC0000u);
    EXPECT_EQ(e[4], 0x40000u);
    EXPECT_EQ(engine::mailbox.running_header.entry_address, 0x1020u);
    EXPECT_EQ(engine::mailbox_slot2(), 0x1580u);
    for (int i : {0, 5, 9, 10, 11, 12, 13, 16, 17})
        EXPECT_EQ(e[i], 0u) << "entry " << i;
}

} // namespace
} // namespace progtest

namespace progtest {
namespace {

// A TEST_VALUE= row asks when its byte is about to be programmed; its stop answer ends the placement.
TEST_F(ProgTest, TestValueStopAnswerEndsTheRun) {
    table(0x80);
    engine::TestValueRow row;
    row.address = 0x8005;
    row.mask = 0xF0;
    row.value = 0x50;
    row.dialog_type = 0;
    row.dialog_buttons = shell::mbYesNo;
    row.stop_answer = shell::mrNo;
    row.message = "Security byte";
    ASSERT_TRUE(engine::algfile.test_values.add(row));
    struct {
        std::int32_t answer;
        bool stops;
    } cases[] = {{shell::mrYes, false}, {shell::mrNo, true}};
    for (const auto& c : cases) {
        dialogs.message_answers.push_back(c.answer);
        engine::reset_program_buffer();
        engine::progbuf.program_range_low = 0x8000;
        engine::progbuf.program_range_high = 0xFFFF;
        engine::progbuf.program_address = 0x8000;
        for (int i = 0; i < 8; ++i)
            engine::place_program_byte(std::uint8_t(0x50 + i));
        EXPECT_EQ(engine::eng.command_error, c.stops);
        engine::free_program_blocks();
    }
    ASSERT_GE(dialogs.shown.size(), 2u);
    EXPECT_NE(dialogs.shown[0].text.find("(Address=0x00008005 Data=0x55) Security byte"), std::string::npos);
}

} // namespace
} // namespace progtest

namespace progtest {
namespace {

using engine::eng;

class CliProgTest : public ProgTest {
protected:
    void SetUp() override {
        ProgTest::SetUp();
        TearDown();
        start(shell::ProgramKind::chalbrook);
        engine::init_programming();
        engine::set_prog_target(&target);
        eng.algorithm_descriptor[3] = 0x8000;
        eng.algorithm_descriptor[4] = 0x8000;
        eng.base_address = 0x8000;
        words.clear();
        engine::hooks.next_script_word = [] {
            if (words.empty()) return std::string();
            std::string w = words.front();
            words.erase(words.begin());
            return w;
        };
    }
    inline static std::vector<std::string> words;
};

TEST_F(CliProgTest, ShowModuleWritesTextLines) {
    table(0x80);
    for (int i = 0; i < 0x14; ++i)
        target.mem[0x8010 + i] = std::uint8_t(i);
    words = {"8010", "8023"};
    EXPECT_EQ(halt_of([] { engine::show_module(); }), -1) << status_text();
    EXPECT_TRUE(status_has("00008010 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ")) << status_text();
    EXPECT_TRUE(status_has("00008020 10 11 12 13 ")) << status_text();
    words = {"7000", "8000"};
    EXPECT_EQ(halt_of([] { engine::show_module(); }), 6);
}

TEST_F(CliProgTest, NotBlankEndsTheRunExceptInsideEraseIfNotBlank) {
    table(0x80);
    target.mem[0x8100] = 0;
    EXPECT_EQ(halt_of([] { engine::blank_check_module(0x8000, 0x8000); }), 25); // words
    eng.erase_if_not_blank_mode = true;
    EXPECT_EQ(halt_of([] { engine::blank_check_module(0x8000, 0x8000); }), -1);
    EXPECT_FALSE(eng.blank_check_passed);
}

TEST_F(CliProgTest, ProgramBytesTakesValuesFromTheScript) {
    table(0x80);
    // A word that is no value ends the line before any of it is programmed.
    words = {"8200", "11", "22", "33", "stop"};
    EXPECT_EQ(halt_of([] { engine::program_bytes(); }), engine::exit_bad_parameter) << status_text();
    EXPECT_TRUE(status_has("Error - Value stop is not a hexadecimal byte (Bad command parameter)."))
        << status_text();
    EXPECT_EQ(target.mem[0x8200], 0xFF);
    // The next run: the halt above ended that one (its abort and its end are no stop of this one).
    shell::program_state.key_available = false;
    shell::program_state.application_terminate_requested = false;
    shell::program_state.program_terminating = false;
    words = {"8200", "11", "22", "33"};
    EXPECT_EQ(halt_of([] { engine::program_bytes(); }), -1) << status_text();
    EXPECT_EQ(target.mem[0x8200], 0x11);
    EXPECT_EQ(target.mem[0x8202], 0x33);
    EXPECT_EQ(target.mem[0x8203], 0xFF);
    words = {"7000"};
    EXPECT_EQ(halt_of([] { engine::program_bytes(); }), 19);
}

// PB and PW write without their block progress; a halt in the middle of the write must leave the output
// on and show the failure that ended it, or chalbrook ends without a word.
TEST_F(CliProgTest, ProgramBytesAndWordsLeaveTheOutputOnWhenTheyHalt) {
    struct Case {
        const char* name;
        bool words;
        bool hang; // false: the algorithm answers 0xFF
        int code;
        const char* message;
    } cases[] = {
        {"pb_hangs", false, true, engine::exit_algorithm_timeout, "Error! Last command failed."},
        {"pw_hangs", true, true, engine::exit_algorithm_timeout, "Error! Last command failed."},
        {"pb_fails", false, false, engine::exit_last_byte_error, "Error during last byte programming."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shell::init_status();
        shell::program_state.application_terminate_requested = false;
        shell::program_state.program_terminating = false;
        // Each case on a fresh target and erased flash; the halt before left a key.
        shell::program_state.key_available = false;
        target = FakeTarget{};
        engine::forget_programmed(0, 0xFFFFFFFF);
        running(0x80, false, c.words);
        eng.algorithm_loaded = true;
        (c.hang ? target.hang_codes : target.fail_codes) = {10, 11};
        words = {"8200", c.words ? "1234" : "12"};
        const int halt = halt_of([w = c.words] { w ? engine::program_words() : engine::program_bytes(); });
        EXPECT_EQ(halt, c.code) << status_text();
        EXPECT_TRUE(status_has(c.message)) << status_text();
        EXPECT_FALSE(shell::output_suppressed());
    }
}

// PS in chalbrook: no serial file, or a file that cannot be written back, ends the run with the table's
// code for it, and the file keeps its number.
TEST_F(CliProgTest, SerialNumberFailuresEndTheRunWithTheirCodes) {
    struct Case {
        const char* name;
        std::string file; // empty: no serial file loaded
        int code;
        const char* message;
    } cases[] = {
        {"no_file", "", engine::exit_invalid_addresses, "Error - Serial file is not selected."},
        // Run as a user who may read the file but not write it.
        {"rewrite_fails", "locked/n.ser", engine::exit_serial_write_error, "Error writing Serial File "},
    };
    table(0x80);
    eng.base_address = 0xC000 - 0x4000;
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "locked").c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shell::init_status();
        shell::program_state.application_terminate_requested = false;
        shell::program_state.program_terminating = false;
        eng.serial_file_loaded = !c.file.empty();
        if (!c.file.empty()) {
            eng.serial_file_name = write_file(c.file, "010000C010FF2000");
            ASSERT_EQ(::chmod(eng.serial_file_name.c_str(), 0644), 0);
        }
        const auto ends_as_it_should = [&] {
            return halt_of([] { engine::program_serial_number(); }) == c.code && status_has(c.message) &&
                   !status_has("SUCCESS");
        };
        if (c.file.empty())
            EXPECT_TRUE(ends_as_it_should()) << status_text();
        else
            EXPECT_TRUE(testsupport::run_unprivileged(ends_as_it_should));
        if (!c.file.empty()) {
            EXPECT_EQ(read_file(eng.serial_file_name), "010000C010FF2000");
        }
    }
}

// PS reads the serial file again before it programs, and CS's file may have been swapped since: a FIFO
// (with no writer its open would wait for ever), a link to a device that never ends, a folder. Each is
// refused at once with the file's read error, and nothing is programmed. Run in a child with a time
// limit, so that a read that waits fails the test instead of stopping it.
TEST_F(CliProgTest, SerialFileSwappedSinceCsIsRefusedAtOnce) {
    struct Case {
        const char* name;
        int (*swap)(const char* path);
    } cases[] = {
        {"fifo", [](const char* p) { return ::mkfifo(p, 0600); }},
        {"link_to_dev_zero", [](const char* p) { return ::symlink("/dev/zero", p); }},
        {"folder", [](const char* p) { return ::mkdir(p, 0700); }},
    };
    table(0x80);
    eng.base_address = 0xC000 - 0x4000;
    const std::size_t serial_byte = 0xC010 - eng.base_address + 0x8000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ser = write_file("n.ser", "010000C010FF2000");
        eng.serial_file_name = ser;
        eng.serial_file_loaded = true;
        ASSERT_EQ(::unlink(ser.c_str()), 0);
        ASSERT_EQ(c.swap(ser.c_str()), 0);
        const std::uint8_t before = target.mem[serial_byte];
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child never returns into the test program: an exception ends it as a failure.
            ::alarm(5);
            try {
                const int code = halt_of([] { engine::program_serial_number(); });
                const bool ok = code == engine::exit_invalid_addresses &&
                                status_has("Error reading Serial File " + ser) &&
                                target.mem[serial_byte] == before;
                if (!ok) std::fprintf(stderr, "halt %d\n%s", code, status_text().c_str());
                ::_exit(ok ? 0 : 1);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
            }
            ::_exit(2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status)) << "the read did not end";
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
        std::filesystem::remove(ser);
    }
}

// chalbrook's event pump once the serial bytes were posted: an interrupt (SIGINT, the window's button) is
// a cancel; a termination request (SIGTERM) halts with 1 at once, unless a step holds the run's end: then
// it is a cancel as the interrupt is.
struct AbortAfterSerialPost : shell::ApplicationHooks {
    const FakeTarget* target = nullptr;
    bool terminate = false;
    bool fired = false;
    void process_messages() override {
        if (fired || std::none_of(target->calls.begin(), target->calls.end(),
                                  [](const Call& c) { return c.code == 10 || c.code == 11; }))
            return;
        fired = true;
        if (terminate && !shell::run_end_held()) engine::internal_prog_halt(engine::exit_canceled);
        press_escape();
        shell::program_state.abort_requested = true;
    }
};

// An abort that comes once the serial bytes were posted reaches the write as a cancel; the algorithm
// ends the write within the grace the cancel gives it, so the number is in flash: it is read back,
// counted up and written back before the abort ends the run with 1.
TEST_F(CliProgTest, AbortDuringSerialProgrammingStillCountsTheNumberUp) {
    for (bool terminate : {false, true}) {
        SCOPED_TRACE(terminate ? "terminate" : "interrupt");
        shell::init_status();
        shell::program_state.application_terminate_requested = false;
        shell::program_state.program_terminating = false;
        shell::program_state.key_available = false;
        running(0x80, false);
        eng.algorithm_loaded = true;
        engine::forget_programmed(0, 0xFFFFFFFF); // each pass on erased flash
        target.slow = true; // the status is polled, and the keys with it, before the post completes
        target.calls.clear();
        eng.base_address = 0xC000 - 0x4000;
        eng.serial_file_name = write_file("n.ser", "010000C010FF2000");
        eng.serial_file_loaded = true;
        AbortAfterSerialPost abort;
        abort.target = &target;
        abort.terminate = terminate;
        shell::set_application_hooks(&abort);
        const int code = halt_of([] { engine::program_serial_number(); });
        shell::set_application_hooks(&keys);
        EXPECT_TRUE(abort.fired);
        EXPECT_EQ(code, engine::exit_canceled) << status_text();
        EXPECT_TRUE(status_has(" Canceling ...  Success.")) << status_text();
        EXPECT_TRUE(status_has("Canceled by user.")) << status_text();
        EXPECT_EQ(target.mem[0xC010 - eng.base_address + 0x8000], 0x20);
        EXPECT_EQ(read_file(eng.serial_file_name), "010000C010FF2100");
    }
}

// PS in each program on the fake target (the parameter says chalbrook): a one-byte number at $C010 in a
// module of 32 KiB at $8000.
class SerialInEachProgram : public ProgTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        ProgTest::SetUp();
        if (GetParam()) restart_as(shell::ProgramKind::chalbrook);
    }
    // A fresh run of PS: status, flags, the record of programmed flash and the serial file.
    void fresh(const std::string& serial_text) {
        shell::init_status();
        shell::program_state.application_terminate_requested = false;
        shell::program_state.program_terminating = false;
        shell::program_state.key_available = false;
        engine::forget_programmed(0, 0xFFFFFFFF);
        eng.algorithm_loaded = true;
        eng.serial_file_name = write_file("n.ser", serial_text);
        eng.serial_file_loaded = true;
    }
    // The program's temporary files in the folder, with their text.
    std::map<std::string, std::string> temporary_files() const {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().filename().string().rfind(".halbrook-", 0) == 0)
                files[e.path().filename().string()] = read_file(e.path().string());
        return files;
    }
    int program_serial() {
        return halt_of([] { engine::program_serial_number(); });
    }
    static bool cli() { return GetParam(); }
};

// The serial file is counted up (in place, on disk) before the number goes out, so that a PS killed at
// any moment after it never leaves the number in flash and in the file; the old text goes back only when
// the number is known not to be in flash (refused, read back as other bytes). A file system that takes no
// more data stops PS before anything is programmed (54). No copy of the file is ever made beside it.
TEST_P(SerialInEachProgram, TheFileIsCountedUpBeforeTheNumberIsSent) {
    const std::string before = "010000C010FF2000", after = "010000C010FF2100";
    struct Case {
        const char* name;
        std::function<void(FakeTarget&)> arrange;
        bool disk_full;
        int code; // chalbrook's
        const char* line;
        bool posted;  // the number's write went out
        bool counted; // the file holds the next number after PS
    };
    const std::vector<Case> cases = {
        {"counted up", [](FakeTarget&) {}, false, -1, " Success.", true, true},
        {"a file system that takes no more data", [](FakeTarget&) {}, true, engine::exit_serial_write_error,
         "Error writing Serial File ", false, false},
        {"read back wrong", [](FakeTarget& t) { t.mem[0xC010] = 0x00; }, false,
         engine::exit_serial_program_error, " Failed.", true, false},
        {"refused: programmed since the erase",
         [](FakeTarget&) { engine::note_programmed(0xC010, 0xC010, false); }, false,
         engine::exit_programming_error, "was programmed after the last erase", false, false},
        {"its write failed by the algorithm",
         [](FakeTarget& t) {
             t.fail_codes = {10, 11};
         },
         false, engine::exit_serial_program_error, "may have been programmed: its write", true, true},
        {"its write not confirmed",
         [](FakeTarget& t) {
             t.hang_codes = {10, 11};
         },
         false, engine::exit_algorithm_timeout, "may have been programmed: its write was not confirmed", true,
         true},
    };
    // A file with a line end: its tail stays until the number stays counted up, and goes back with the
    // old text.
    for (const Case& c : cases) {
        for (const std::string tail : {"", "\r\n"}) {
            SCOPED_TRACE(std::string(c.name) + (tail.empty() ? "" : ", with a line end"));
            target = FakeTarget{};
            running(0x80, false);
            fresh(before + tail);
            c.arrange(target);
            const std::uint8_t flash_before = target.mem[0xC010];
            std::vector<std::string> file_at_post;
            target.on_post = [&](const Call& call) {
                if (call.code != 10 && call.code != 11) return;
                file_at_post.push_back(read_file(eng.serial_file_name));
                EXPECT_TRUE(temporary_files().empty());
            };
            int code = -1;
            {
                std::optional<testsupport::FileSizeLimit> full;
                if (c.disk_full) full.emplace(8);
                code = program_serial();
            }
            if (cli()) {
                EXPECT_EQ(code, c.code) << status_text();
            }
            EXPECT_TRUE(status_has(c.line)) << status_text();
            if (c.posted) {
                ASSERT_EQ(file_at_post.size(), 1u) << status_text();
                EXPECT_EQ(file_at_post[0], after + tail)
                    << "the file not counted up when the number went out";
            } else {
                EXPECT_TRUE(file_at_post.empty()) << status_text();
                EXPECT_EQ(target.mem[0xC010], flash_before);
            }
            // Found out before the number's line: nothing of PS's write has begun.
            if (c.disk_full) {
                EXPECT_FALSE(status_has("Programming serial number")) << status_text();
            }
            EXPECT_EQ(read_file(eng.serial_file_name), c.counted ? after : before + tail);
            EXPECT_TRUE(temporary_files().empty());
        }
    }
}

// A number that the placement would write only in part (bytes past the module's end, in a hole between
// its ADDR_RANGE= rows, on a preserved byte, past the top of the address space) is refused before any
// byte is written: the board and the file are as they were, and chalbrook ends with the serial file's
// code for addresses that do not fit (53).
TEST_P(SerialInEachProgram, ANumberThatDoesNotFitIsRefusedBeforeAnyByteIsWritten) {
    struct Case {
        const char* name;
        std::string file;
        std::function<void()> arrange;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"past the module's end", "040000FFFEFF4100FF4200FF4300FF4400", [] {},
         "Error - Serial number at $0000FFFE-$00010001 cannot be programmed whole: $00010000-$00010001 is "
         "not in module."},
        {"across a hole between the module's ranges", "040000BFFEFF4100FF4200FF4300FF4400",
         [] {
             algfile.address_ranges.add({0x0000, 0x3FFF});
             algfile.address_ranges.add({0x4008, 0x7FFF});
         },
         "Error - Serial number at $0000BFFE-$0000C001 cannot be programmed whole: $0000C000-$0000C001 is "
         "not in module."},
        {"on preserved bytes", "040000C010FF4100FF4200FF4300FF4400",
         [] {
             engine::PreserveRow row;
             row.start = 0x4012;
             row.end = 0x4013;
             algfile.preserve_ranges.add(row);
         },
         "Error - Serial number at $0000C010-$0000C013 cannot be programmed whole: $0000C012-$0000C013 lies "
         "in a preserved range."},
        {"past the top of the address space", "04FFFFFFFEFF4100FF4200FF4300FF4400", [] {},
         "Error - Serial number at $FFFFFFFE-$FFFFFFFF and past it cannot be programmed whole: "
         "$FFFFFFFE-$FFFFFFFF and past it is not in module."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        target = FakeTarget{};
        table(0x80);
        algfile.address_ranges.clear();
        algfile.preserve_ranges.clear();
        c.arrange();
        fresh(c.file);
        const std::vector<std::uint8_t> mem = target.mem;
        const int code = program_serial();
        if (cli()) {
            EXPECT_EQ(code, engine::exit_invalid_addresses) << status_text();
        }
        EXPECT_TRUE(status_has(c.line)) << status_text();
        EXPECT_FALSE(status_has("Programming serial number")) << status_text();
        EXPECT_TRUE(target.calls.empty());
        EXPECT_TRUE(target.mem == mem);
        EXPECT_EQ(read_file(eng.serial_file_name), c.file);
        EXPECT_TRUE(temporary_files().empty());
    }
}

// A number at the end of its range cannot be counted up once programmed: the file would keep it for the
// next board. PS says so before anything is written.
TEST_P(SerialInEachProgram, ANumberThatCannotBeCountedUpIsRefusedBeforeItIsWritten) {
    for (const std::string file : {"010000C000FFFF00", "020000C000121200343400L"}) {
        SCOPED_TRACE(file);
        target = FakeTarget{};
        table(0x80);
        fresh(file);
        const std::vector<std::uint8_t> mem = target.mem;
        const int code = program_serial();
        if (cli()) {
            EXPECT_EQ(code, engine::exit_serial_update_error) << status_text();
        }
        EXPECT_TRUE(status_has("Error - Can NOT update Serial Number.")) << status_text();
        EXPECT_FALSE(status_has("Programming serial number")) << status_text();
        EXPECT_TRUE(target.calls.empty());
        EXPECT_TRUE(target.mem == mem);
        EXPECT_EQ(read_file(eng.serial_file_name), file);
        EXPECT_TRUE(temporary_files().empty());
    }
}

// A number that ends at the top of the address space (a module whose base puts its last byte at
// $FFFFFFFF) is programmed whole and the file counted up: the program range's end is reckoned in 64 bits,
// where it wrapped to the bottom of the address space and PS placed none of the number after its checks
// had passed ("No data to program.", " Failed.").
TEST_P(SerialInEachProgram, ANumberEndingAtTheTopOfTheAddressSpaceIsProgrammed) {
    struct Case {
        const char* file;
        const char* counted;
        std::vector<std::uint8_t> flash; // from $FFFF of the target backwards: the number's last bytes
    };
    const std::vector<Case> cases = {
        {"01FFFFFFFFFF2000", "01FFFFFFFFFF2100", {0x20}},
        {"02FFFFFFFEFF1200FF3400", "02FFFFFFFEFF1200FF3500", {0x34, 0x12}},
        {"02FFFFFFFEFF1200FF3400L", "02FFFFFFFEFF1200FF3500L", {0x12, 0x34}},
        {"10FFFFFFF0FF0000FF0100FF0200FF0300FF0400FF0500FF0600FF0700FF0800FF0900FF0A00FF0B00FF0C00FF0D00FF0E0"
         "0"
         "FF0F00",
         "10FFFFFFF0FF0000FF0100FF0200FF0300FF0400FF0500FF0600FF0700FF0800FF0900FF0A00FF0B00FF0C00FF0D00FF0E0"
         "0"
         "FF1000",
         {0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        target = FakeTarget{};
        running(0x80, false);
        // The module's 32 KiB at target $8000 are the object addresses $FFFF8000-$FFFFFFFF.
        eng.base_address = 0xFFFF8000u;
        fresh(c.file);
        const int code = program_serial();
        if (cli()) {
            EXPECT_EQ(code, -1) << status_text();
        }
        EXPECT_TRUE(status_has(" Success.")) << status_text();
        EXPECT_FALSE(status_has("No data to program.")) << status_text();
        for (std::size_t k = 0; k < c.flash.size(); ++k)
            EXPECT_EQ(target.mem[0xFFFF - k], c.flash[k]) << k;
        EXPECT_EQ(read_file(eng.serial_file_name), c.counted);
    }
}

using testsupport::OtherStation;

// The rename the replacing writes use, refused as on a mount point (a single-file bind mount).
int rename_refused(const char*, const char*) {
    errno = EBUSY;
    return -1;
}

bool can_mount() {
    static const int ok = [] {
        if (!testsupport::running_as_root()) return 0;
        // A folder of this process's own: tests run side by side.
        char tmpl[] = "/tmp/halbrook-mount-probe-XXXXXX";
        if (!::mkdtemp(tmpl)) return 0;
        const std::filesystem::path d = tmpl;
        { std::ofstream(d / "a") << "a"; }
        { std::ofstream(d / "b") << "b"; }
        const std::string a = (d / "a").string(), b = (d / "b").string();
        const bool bound = std::system(("mount --bind '" + a + "' '" + b + "' 2>/dev/null").c_str()) == 0;
        if (bound) (void)std::system(("umount '" + b + "'").c_str());
        std::filesystem::remove_all(d);
        return bound ? 1 : 0;
    }();
    return ok == 1;
}

// The serial file is one counter whatever reaches it: a plain file, a symbolic link, a hard link, a
// single-file bind mount (a mount point: a rename over it is refused with EBUSY; with the real mount when
// this machine can mount, through the rename always), another user's file, a read-only one, a full file
// system. PS counts it up in place, so that every name reads the next number and the file keeps its
// owner, or refuses it with 54 before the board is touched. Each kind is met by PS alone, and while
// another station holds the file: PS says it waits, programs nothing until it holds the file, and then
// programs the number the other station left.
TEST_P(SerialInEachProgram, EveryNameOfTheSerialFileCountsOneNumber) {
    struct Kind {
        const char* name;
        // Makes the kind from the file n.ser; the name PS uses. Empty: not on this machine.
        std::function<std::string(const std::filesystem::path& dir)> make;
        bool counts; // false: refused with 54, the file kept
        bool full = false;
        bool renames_refused = false;
        bool waits = true; // for another station holding the file
    };
    auto mount_bind = [](const std::filesystem::path& d, const char* opts) -> std::string {
        if (!can_mount()) return "";
        std::filesystem::create_directories(d / "m");
        { std::ofstream(d / "m" / "x.ser") << ""; }
        const std::string from = (d / "n.ser").string(), to = (d / "m" / "x.ser").string();
        if (std::system(("mount --bind '" + from + "' '" + to + "'").c_str()) != 0) return "";
        if (*opts &&
            std::system(("mount -o remount,bind," + std::string(opts) + " '" + to + "'").c_str()) != 0)
            return "";
        return to;
    };
    const std::vector<Kind> kinds = {
        {"plain file", [](const auto& d) { return (d / "n.ser").string(); }, true},
        {"symbolic link",
         [](const auto& d) {
             EXPECT_EQ(::symlink("n.ser", (d / "link.ser").c_str()), 0);
             return (d / "link.ser").string();
         },
         true},
        {"hard link",
         [](const auto& d) {
             EXPECT_EQ(::link((d / "n.ser").c_str(), (d / "b.ser").c_str()), 0);
             return (d / "b.ser").string();
         },
         true},
        {"a mount point: renames refused", [](const auto& d) { return (d / "n.ser").string(); }, true, false,
         true},
        {"single-file bind mount", [&](const auto& d) { return mount_bind(d, ""); }, true},
        {"another user's file",
         [](const auto& d) -> std::string {
             if (!testsupport::running_as_root()) return "";
             const std::string f = (d / "n.ser").string();
             EXPECT_EQ(::chown(f.c_str(), testsupport::kNobody, testsupport::kNobody), 0);
             EXPECT_EQ(::chmod(f.c_str(), 0664), 0);
             return f;
         },
         true},
        {"read-only bind mount", [&](const auto& d) { return mount_bind(d, "ro"); }, false, false, false,
         false},
        {"full file system", [](const auto& d) { return (d / "n.ser").string(); }, false, true},
    };
    const std::string before = "010000C010FF2000", left = "010000C010FF2100", after = "010000C010FF2200";
    // halbrook's configuration panel: its next serial number.
    static std::string next_serial;
    engine::hooks.set_panel_label = [](const std::string& label, const std::string& text) {
        if (label == "Windows_Next_Serial") next_serial = text;
    };
    for (const Kind& k : kinds) {
        for (const bool other_station : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (other_station ? ", another station holding it" : ""));
            target = FakeTarget{};
            running(0x80, false);
            fresh(before);
            const std::string file = eng.serial_file_name;
            // A mount made for the row is undone however the row ends.
            struct Unmount {
                std::filesystem::path m;
                ~Unmount() {
                    if (!std::filesystem::exists(m)) return;
                    (void)std::system(("umount '" + (m / "x.ser").string() + "' 2>/dev/null").c_str());
                    std::filesystem::remove_all(m);
                }
            } unmount{dir / "m"};
            const std::string name = k.make(dir);
            // This machine cannot make the kind: the rename refused stands for the mount.
            if (name.empty()) continue;
            struct stat st_before {};
            ASSERT_EQ(::stat(file.c_str(), &st_before), 0);
            eng.serial_file_name = name;
            // On a full file system the other station's count-up is not written: it programmed nothing.
            std::optional<OtherStation> station;
            // What the waiting program had done when the other station let the file go.
            std::string status_at_release;
            std::size_t calls_at_release = 0;
            if (other_station) {
                station.emplace(file, k.full ? "" : left);
                ASSERT_TRUE(station->locked());
                station->at_release = [&] {
                    status_at_release = status_text();
                    calls_at_release = target.calls.size();
                };
                platform::set_clock(&*station);
            }
            if (k.renames_refused) platform::set_rename_function(rename_refused);
            next_serial.clear();
            int code = -1;
            {
                std::optional<testsupport::FileSizeLimit> full;
                if (k.full) full.emplace(8);
                code = program_serial();
            }
            platform::set_rename_function(nullptr);
            platform::set_clock(&clock);
            const bool left_one = station && station->released() && !k.full;
            const std::string programmed = left_one ? left : before;
            const std::uint8_t number = left_one ? 0x21 : 0x20;
            if (k.counts) {
                if (cli()) {
                    EXPECT_EQ(code, -1) << status_text();
                }
                EXPECT_TRUE(status_has(" Success.")) << status_text();
                EXPECT_EQ(target.mem[0xC010], number);
                if (!cli()) {
                    EXPECT_EQ(next_serial, "Next Serial = " + std::string(1, static_cast<char>(number + 1)));
                }
                // Every name reads the next number.
                for (const std::string& n : {file, name})
                    EXPECT_EQ(read_file(n), left_one ? after : left) << n;
            } else {
                if (cli()) {
                    EXPECT_EQ(code, engine::exit_serial_write_error) << status_text();
                }
                EXPECT_TRUE(status_has("Error writing Serial File " + name)) << status_text();
                EXPECT_FALSE(status_has("Programming serial number")) << status_text();
                EXPECT_TRUE(target.calls.empty());
                EXPECT_EQ(read_file(file), programmed);
            }
            struct stat st_after {};
            ASSERT_EQ(::stat(file.c_str(), &st_after), 0);
            EXPECT_EQ(st_after.st_ino, st_before.st_ino);
            EXPECT_EQ(st_after.st_uid, st_before.st_uid);
            EXPECT_EQ(st_after.st_gid, st_before.st_gid);
            EXPECT_EQ(st_after.st_mode, st_before.st_mode);
            // A file this program cannot write is refused without waiting for it.
            if (other_station && k.waits) {
                ASSERT_TRUE(station->released()) << status_text();
                const std::string waiting =
                    "Waiting for Serial File " + name + ": another station is using it.";
                EXPECT_NE(status_at_release.find(waiting), std::string::npos) << status_text();
                EXPECT_EQ(status_at_release.find("Programming serial number"), std::string::npos);
                EXPECT_EQ(calls_at_release, 0u) << "programmed before the file was held";
            } else {
                EXPECT_FALSE(status_has("Waiting for Serial File")) << status_text();
            }
            for (const char* n : {"link.ser", "b.ser"})
                std::filesystem::remove(dir / n);
            EXPECT_TRUE(temporary_files().empty());
        }
    }
}

// A copy of the serial file that a killed PS left beside it (the counted-up text that PS wrote there
// before its number's write) goes with the next PS, once PS holds the file: while another station holds
// it, a copy may be that station's own and stays. Hidden files that are not copies of this counter stay:
// another counter's (another address), another file's rewrite under way, a link, a copy with another
// name too.
TEST_P(SerialInEachProgram, TheNextPsRemovesTheCopyAKilledPsLeft) {
    const std::string before = "010000C010FF2000", left = "010000C010FF2100";
    for (const bool other_station : {false, true}) {
        SCOPED_TRACE(other_station ? "another station holding the file" : "the file free");
        target = FakeTarget{};
        running(0x80, false);
        fresh(before);
        std::filesystem::remove_all(dir / "kept");
        std::filesystem::create_directories(dir / "kept");
        const std::map<std::string, std::string> others = {
            {".halbrook-Ef34Gh", "010000C020FF2100"},
            {".halbrook-Ij56Kl", "S00600004844521B\n"},
            {".halbrook-Mn78Op", left + "\r\n"},
        };
        write_file(".halbrook-Ab12Cd", left);
        write_file(".halbrook-Qr90St", left);
        for (const auto& [name, text] : others)
            write_file(name, text);
        write_file("kept/linked", left);
        ASSERT_EQ(::link((dir / "kept/linked").c_str(), (dir / ".halbrook-Uv12Wx").c_str()), 0);
        ASSERT_EQ(::symlink("kept/linked", (dir / ".halbrook-Yz34Ab").c_str()), 0);
        std::optional<OtherStation> station;
        std::size_t copies_at_release = 0;
        if (other_station) {
            station.emplace(eng.serial_file_name, left);
            ASSERT_TRUE(station->locked());
            station->at_release = [&] { copies_at_release = temporary_files().size(); };
            platform::set_clock(&*station);
        }
        const int code = program_serial();
        platform::set_clock(&clock);
        if (cli()) {
            EXPECT_EQ(code, -1) << status_text();
        }
        EXPECT_TRUE(status_has(" Success.")) << status_text();
        if (other_station) {
            EXPECT_EQ(copies_at_release, others.size() + 4);
        }
        std::map<std::string, std::string> kept = others;
        kept[".halbrook-Uv12Wx"] = left;
        kept[".halbrook-Yz34Ab"] = left;
        EXPECT_EQ(temporary_files(), kept);
        for (const auto& [name, text] : kept)
            std::filesystem::remove(dir / name);
    }
}

// The fake target of a PS (EM) run in a child process that is killed (SIGKILL: a power cut, the OOM
// killer, a crash) at its k-th step, as the step is taken or right after it ran; what the flash holds at
// the serial number's address (the preserved range's) then is kept where the test reads it.
struct KilledRun {
    int steps = 0;
    bool ended = false;
    std::uint8_t flash = 0;
    std::array<std::uint8_t, 16> preserved{};
};

class KilledTarget : public engine::ProgTarget {
public:
    KilledTarget(FakeTarget& t, int kill_at, bool after, KilledRun& run)
        : t_(t), kill_at_(kill_at), after_(after), run_(run) {}
    bool link_ok() override { return t_.link_ok(); }
    bool write_block(std::uint32_t a, const std::uint8_t* d, std::uint32_t n) override {
        return step([&] { return t_.write_block(a, d, n); });
    }
    bool read_block(std::uint32_t a, std::uint8_t* d, std::uint32_t n) override {
        return step([&] { return t_.read_block(a, d, n); });
    }
    bool read_cpu_registers(engine::ProgCpuRegs& r) override {
        return step([&] { return t_.read_cpu_registers(r); });
    }
    bool write_cpu_registers(const engine::ProgCpuRegs& r) override {
        return step([&] { return t_.write_cpu_registers(r); });
    }
    bool write_pc_sp(std::uint32_t pc, std::uint32_t sp) override {
        return step([&] { return t_.write_pc_sp(pc, sp); });
    }
    bool go() override {
        return step([&] { return t_.go(); });
    }
    bool enter_background() override {
        return step([&] { return t_.enter_background(); });
    }
    engine::WaitResult wait_background(std::uint32_t ms) override {
        return step([&] { return t_.wait_background(ms); });
    }
    std::uint16_t read_byte_cached(std::uint32_t a) override {
        return step([&] { return t_.read_byte_cached(a); });
    }
    void cache_invalidate() override { t_.cache_invalidate(); }
    bool cache_enabled() override { return t_.cache_enabled(); }
    void set_cache_enabled(bool on) override { t_.set_cache_enabled(on); }
    bool target_halted() override { return t_.target_halted(); }
    void set_target_halted(bool on) override { t_.set_target_halted(on); }
    // Where PS ended by itself.
    [[noreturn]] void end() {
        run_.ended = true;
        keep_flash();
        ::_exit(0);
    }

private:
    template <class F> std::invoke_result_t<F> step(F&& f) {
        if (!after_ && run_.steps == kill_at_) die();
        auto result = f();
        if (after_ && run_.steps == kill_at_) die();
        ++run_.steps;
        return result;
    }
    void keep_flash() {
        run_.flash = t_.mem[0xC010];
        std::copy_n(t_.mem.begin() + 0x8100, run_.preserved.size(), run_.preserved.begin());
    }
    [[noreturn]] void die() {
        keep_flash();
        ::raise(SIGKILL);
        ::_exit(99);
    }
    FakeTarget& t_;
    int kill_at_;
    bool after_;
    KilledRun& run_;
};

// The shared page a killed child writes its run into, and the child's run itself: `body` on the fake target
// through a KilledTarget that its k-th step kills. True when the child ran past its last step; false when
// the kill ended it (an ending of any other kind fails the test).
struct KilledRunPage {
    void* page =
        ::mmap(nullptr, sizeof(KilledRun), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    KilledRun* run = page == MAP_FAILED ? nullptr : new (page) KilledRun;
    ~KilledRunPage() {
        if (run) ::munmap(page, sizeof(KilledRun));
    }
};

template <class Body>
bool ran_past_the_kill(FakeTarget& target, KilledRun& run, int k, bool after_step, Body body) {
    run = KilledRun{};
    const pid_t pid = ::fork();
    if (pid == 0) {
        KilledTarget killer(target, k, after_step, run);
        engine::set_prog_target(&killer);
        body();
        killer.end();
    }
    int status = 0;
    EXPECT_GE(pid, 0);
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.ended) return true;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "step " << k;
    return false;
}

// PS killed at every step of its run on the target, as the step is taken and right after it ran, on both
// algorithm kinds: a board that may hold the number never leaves it offered by the file for the next
// board, and no file is left beside it. The sweep ends at the first k past PS's last step, and covers the
// kills that leave the number whole in flash.
TEST_P(SerialInEachProgram, APsKilledAtAnyStepNeverLeavesItsNumberInFlashAndInTheFile) {
    const std::string before = "010000C010FF2000", after = "010000C010FF2100";
    const KilledRunPage shared;
    ASSERT_NE(shared.run, nullptr);
    KilledRun& run = *shared.run;
    for (const bool mailbox : {true, false}) {
        for (const bool after_step : {false, true}) {
            SCOPED_TRACE(std::string(mailbox ? "mailbox" : "table functions") +
                         (after_step ? ", killed after the step" : ", killed as the step is taken"));
            int killed = 0, killed_with_number = 0;
            bool ended = false;
            for (int k = 0; k < 200 && !ended; ++k) {
                restart_as(cli() ? shell::ProgramKind::chalbrook : shell::ProgramKind::halbrook);
                target = FakeTarget{};
                if (mailbox)
                    running(0x80, false);
                else
                    table(0x80);
                fresh(before);
                if (ran_past_the_kill(target, run, k, after_step, [this] { program_serial(); })) {
                    // Past the last step: PS ran to its end and counted the number up.
                    ended = true;
                    EXPECT_EQ(run.flash, 0x20);
                    EXPECT_EQ(read_file(eng.serial_file_name), after);
                    continue;
                }
                ++killed;
                const std::string file = read_file(eng.serial_file_name);
                EXPECT_TRUE(file == before || file == after) << "step " << k << ": " << file;
                if (run.flash != 0xFF) {
                    EXPECT_EQ(file, after) << "step " << k << ": the number in flash, and the file offers it";
                }
                if (run.flash == 0x20) ++killed_with_number;
                EXPECT_TRUE(temporary_files().empty()) << "step " << k;
            }
            EXPECT_TRUE(ended);
            EXPECT_GT(killed, 2);
            EXPECT_GT(killed_with_number, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, SerialInEachProgram, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "chalbrook" : "halbrook"; });

// EM of a module whose preserved range ($8100-$810F) holds data, killed at every step of its run on the
// target, as the step is taken and right after it ran, on both algorithm kinds and in each program (the
// parameter says chalbrook): from the read of the range to the end of its write-back, the range's bytes
// are in the flash or in the file that keeps them, and the file stays until they are back. The sweep ends
// at the first k past EM's last step, and covers kills with the module erased and the bytes only in the
// file.
class KilledEraseInEachProgram : public ProgTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KilledEraseInEachProgram, PreservedDataIsInTheFlashOrInItsFileAtEveryStep) {
    const std::string records = "S1138100404142434445464748494A4B4C4D4E4FF3\r\n";
    std::array<std::uint8_t, 16> data{};
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(0x40 + i);
    const KilledRunPage shared;
    ASSERT_NE(shared.run, nullptr);
    KilledRun& run = *shared.run;
    const shell::ProgramKind program =
        GetParam() ? shell::ProgramKind::chalbrook : shell::ProgramKind::halbrook;
    for (const bool mailbox : {true, false}) {
        for (const bool after_step : {false, true}) {
            SCOPED_TRACE(std::string(mailbox ? "mailbox" : "table functions") +
                         (after_step ? ", killed after the step" : ", killed as the step is taken"));
            int killed = 0, only_in_file = 0;
            bool ended = false;
            for (int k = 0; k < 400 && !ended; ++k) {
                restart_as(program);
                target = FakeTarget{};
                if (mailbox)
                    running(0x100, false);
                else
                    table(0x100);
                std::copy(data.begin(), data.end(), target.mem.begin() + 0x8100);
                target.mem[0x9000] = 0x00; // erased by EM
                engine::PreserveRow row;
                row.start = 0x100;
                row.end = 0x10F;
                ASSERT_TRUE(algfile.preserve_ranges.add(row));
                const std::filesystem::path state = dir / ("state-" + std::to_string(k));
                ::setenv("XDG_STATE_HOME", state.c_str(), 1);
                const std::uint32_t entry = mailbox ? 0 : eng.algorithm_descriptor[9];
                const bool past = ran_past_the_kill(target, run, k, after_step, [this, entry] {
                    halt_of([entry] { engine::erase_module(entry, 0x8000, 0x8000); });
                });
                std::vector<std::string> files;
                if (std::filesystem::exists(state))
                    for (const auto& e : std::filesystem::recursive_directory_iterator(state))
                        if (e.is_regular_file()) files.push_back(read_file(e.path().string()));
                const bool in_flash = run.preserved == data;
                if (past) {
                    // Past the last step: the bytes are back, and the file that kept them is gone.
                    ended = true;
                    EXPECT_TRUE(in_flash);
                    EXPECT_TRUE(files.empty()) << files.front();
                    continue;
                }
                ++killed;
                ASSERT_LE(files.size(), 1u) << "step " << k;
                if (!in_flash) {
                    ASSERT_EQ(files.size(), 1u)
                        << "step " << k << ": the bytes are neither in flash nor kept";
                    EXPECT_EQ(files.front(), records) << "step " << k;
                    ++only_in_file;
                }
                if (!files.empty()) {
                    EXPECT_EQ(files.front(), records) << "step " << k;
                }
            }
            EXPECT_TRUE(ended);
            EXPECT_GT(killed, 2);
            EXPECT_GT(only_in_file, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, KilledEraseInEachProgram, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "chalbrook" : "halbrook"; });

// SS and CS find their files whatever the case of the name on the script line; the serial file is read
// and later written back under the name it has.
TEST_F(CliProgTest, ObjectAndSerialFilesAreFoundWhateverTheCase) {
    std::string image = write_file("image.s19", "S1058000AA");
    std::string ser = write_file("n.ser", "020000C000FF1200FF3400L");
    static std::string script;
    engine::prog_script_hooks.current_script_line = [] { return script; };
    script = "SS " + (dir / "IMAGE.S19").string() + " ; the object file";
    EXPECT_EQ(halt_of([] { engine::specify_object_file(); }), -1) << status_text();
    EXPECT_TRUE(eng.object_file_selected);
    EXPECT_EQ(eng.object_file_name, image);
    script = "CS " + (dir / "N.SER").string();
    EXPECT_EQ(halt_of([] { engine::choose_serial_file(); }), -1) << status_text();
    EXPECT_EQ(eng.serial_file_name, ser);
    EXPECT_TRUE(eng.serial_file_loaded) << status_text();
    EXPECT_EQ(engine::serial.serial_current[0], 0x12);
    script = "CS " + (dir / "other.ser").string();
    EXPECT_EQ(halt_of([] { engine::choose_serial_file(); }), 16);
    EXPECT_TRUE(status_has(".SER file " + (dir / "other.ser").string() + " not found."));
}
} // namespace
} // namespace progtest
