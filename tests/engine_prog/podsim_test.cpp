// Whole programming runs on the simulated FTDI pod and target.
#include "tests/engine_prog/podsim_fixture.h"

#include "engine/algfile.h"
#include "engine/prog_verify.h"
#include "engine/runtime/exit_codes.h"
#include "link/connection_manager.h"
#include "platform/atomic_file.h"

#include "shell/strings.h"
#include "tests/support/unreadable.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace progtest {
namespace {

using engine::eng;

constexpr std::uint32_t kImage = 0xC4000;
constexpr std::uint32_t kImageSize = 0x2345;

TEST_F(PodTest, MailboxAlgorithmErasesProgramsVerifiesAndUploads) {
    open();
    choose_module(data_file("DEMO_MB.12P"));
    ASSERT_TRUE(eng.algorithm_loaded) << status_text();
    EXPECT_EQ(eng.base_address, 0xC0000u);
    EXPECT_EQ(eng.algorithm_descriptor[3], 0xC0000u);
    EXPECT_TRUE(engine::mailbox.running_header.code9);
    EXPECT_NE(engine::mailbox_slot2(), 0u);

    // Something in the flash that the erase must clear.
    podsim::set_flash(pod, 0xC0100, {0x00, 0x11});
    std::string image = make_image("image.s19", kImage, kImageSize);
    select_object(image);

    engine::erase_module(eng.algorithm_descriptor[9], eng.algorithm_descriptor[3],
                         eng.algorithm_descriptor[4]);
    EXPECT_TRUE(status_has("Module has been erased.")) << status_text();
    EXPECT_TRUE(podsim::flash_blank(pod));
    engine::blank_check_command();
    EXPECT_TRUE(eng.blank_check_passed) << status_text();

    engine::command_pm();
    ASSERT_TRUE(status_has("Programmed.")) << status_text();
    std::string want = srec_data(image, kImage, kImageSize);
    std::vector<std::uint8_t> flash = podsim::flash_block(pod, kImage, kImageSize);
    ASSERT_EQ(std::string(flash.begin(), flash.end()), want);

    engine::command_vm();
    EXPECT_TRUE(engine::verifystate.verify_passed) << status_text();
    EXPECT_TRUE(status_has("Verified."));

    // Upload over the image's range: same data, our own record layout.
    std::string up = (dir / "up.s19").string();
    dialogs.input_answers.push_back(up);
    engine::upload_module(kImage, kImage + kImageSize - 1);
    ASSERT_TRUE(status_has("Uploaded.")) << status_text();
    EXPECT_EQ(srec_data(up, kImage, kImageSize), want);
    EXPECT_NE(read_all(up), read_all(image));

    // One flash byte changed behind the programmer: the next verify fails, and says so.
    podsim::set_flash(pod, kImage + 0x1234, {0x00});
    dialogs.message_answers.push_back(shell::mrNo);
    engine::command_vm();
    EXPECT_FALSE(engine::verifystate.verify_passed);
    EXPECT_TRUE(status_has("Verify error at address $0C5234.")) << status_text();
    EXPECT_TRUE(status_has(" - Verify Terminated."));
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
}

} // namespace
} // namespace progtest

namespace progtest {
namespace {

using engine::eng;

TEST_F(PodTest, TableFunctionAlgorithmProgramsAndVerifies) {
    open();
    choose_module(data_file("DEMO_TF.12P"));
    ASSERT_TRUE(eng.algorithm_loaded) << status_text();
    EXPECT_FALSE(engine::algfile.algorithm_directives.running_algorithm);
    EXPECT_NE(eng.algorithm_descriptor[10] | eng.algorithm_descriptor[11], 0u);
    EXPECT_EQ(eng.algorithm_descriptor[14], 0u);               // the timing function ran once
    std::string image = make_image("tf.s19", 0xD7F00, 0x1400); // crosses a page edge
    select_object(image);
    engine::erase_module(eng.algorithm_descriptor[9], eng.algorithm_descriptor[3],
                         eng.algorithm_descriptor[4]);
    EXPECT_TRUE(status_has("Module has been erased.")) << status_text();
    engine::blank_check_command();
    EXPECT_TRUE(eng.blank_check_passed) << status_text();
    engine::command_pm();
    ASSERT_TRUE(status_has("Programmed.")) << status_text();
    std::vector<std::uint8_t> flash = podsim::flash_block(pod, 0xD7F00, 0x1400);
    EXPECT_EQ(std::string(flash.begin(), flash.end()), srec_data(image, 0xD7F00, 0x1400));
    engine::command_vm();
    EXPECT_TRUE(engine::verifystate.verify_passed) << status_text();
    // The blank check now finds the first programmed byte.
    engine::blank_check_command();
    EXPECT_FALSE(eng.blank_check_passed);
    EXPECT_TRUE(status_has("not erased at address $0D7F0")) << status_text();
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
}

// The demo mailbox algorithm with MOVE_ADDRESSES= rows for banked addresses: page 0x38 and 0x39
// through the 0x8000 window land at their linear addresses.
TEST_F(PodTest, PagedImageLandsAtItsLinearAddresses) {
    std::string alg = algorithm_with("PAGED.12P", "DEMO_MB.12P",
                                     "MOVE_ADDRESSES=00388000/0038BFFF/000E0000/\r\n"
                                     "MOVE_ADDRESSES=00398000/0039BFFF/000E4000/\r\n");
    open();
    choose_module(alg);
    ASSERT_TRUE(eng.algorithm_loaded) << status_text();
    EXPECT_EQ(engine::algfile.move_addresses.count, 2);
    // Last 0x80 bytes of page 0x38 and first 0x80 of page 0x39 in banked form.
    std::string path = (dir / "paged.s19").string();
    std::string cmd = "srec_cat -generate 0x38BF80 0x38C000 -constant 0x38 -generate 0x398000 0x398080 "
                      "-constant 0x39 -o '" +
                      path + "' -address-length=3 -disable=header -disable=exec-start-address";
    ASSERT_EQ(run(cmd), 0);
    select_object(path);
    engine::erase_module(eng.algorithm_descriptor[9], eng.algorithm_descriptor[3],
                         eng.algorithm_descriptor[4]);
    engine::command_pm();
    ASSERT_TRUE(status_has("Programmed.")) << status_text();
    EXPECT_EQ(podsim::flash_block(pod, 0xE3F80, 0x80), std::vector<std::uint8_t>(0x80, 0x38));
    EXPECT_EQ(podsim::flash_block(pod, 0xE4000, 0x80), std::vector<std::uint8_t>(0x80, 0x39));
    EXPECT_EQ(podsim::flash_byte(pod, 0xE4080), 0xFF);
    engine::command_vm();
    EXPECT_TRUE(engine::verifystate.verify_passed) << status_text();
    podsim::set_flash(pod, 0xE4010, {0x00});
    dialogs.message_answers.push_back(shell::mrNo);
    engine::command_vm();
    EXPECT_TRUE(status_has("Verify error at address $0E4010.")) << status_text();
}

// An abort during the number's write is answered there: the algorithm gets its grace and the number,
// written within it, is in flash. The read-back that follows must not take the same abort as a second
// one, or the page select before it ends as a failed command and the algorithm is unloaded though the
// number was programmed and counted up.
TEST_F(PodTest, AnAbortDuringTheSerialNumbersWriteIsNotTakenAgainByItsReadBack) {
    open_mailbox_algorithm(20'000);
    ASSERT_TRUE(eng.algorithm_loaded);
    // The abort at the first, a middle and a late poll of the write's wait (after the look for a stop just
    // before the write).
    for (const int poll : {2, 4, 11}) {
        SCOPED_TRACE(poll);
        const std::string ser = erase_and_choose_serial("04000C9000FF4100FF4200FF4300FF4400");
        ASSERT_TRUE(eng.serial_file_loaded);
        const std::size_t before = status_lines().size();
        keys.keys.push_back({keys.polls + poll, 27});
        engine::program_serial_number();
        const std::vector<std::string> lines = status_lines();
        const std::vector<std::string> run(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
        const auto has = [&](const std::string& text) {
            return std::any_of(run.begin(), run.end(),
                               [&](const std::string& l) { return l.find(text) != std::string::npos; });
        };
        EXPECT_TRUE(has(" Canceling ...  Success.")) << status_text();
        EXPECT_FALSE(has("Error! Last command failed.")) << status_text();
        EXPECT_TRUE(eng.algorithm_loaded) << status_text();
        EXPECT_EQ(podsim::flash_block(pod, 0xC9000, 4), (std::vector<std::uint8_t>{'A', 'B', 'C', 'D'}));
        EXPECT_EQ(read_all(ser), "04000C9000FF4100FF4200FF4300FF4500");
        keys.keys.clear();
        shell::program_state.key_available = false;
    }
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
}

// An ending's note written while the number's write is under way (the link's recovery writes it before it
// asks the user) counts the number up; when the command then goes on and reads the number back, it does
// not count it up a second time: the next board gets the next number, and none is skipped.
struct NoteWhenCanceling : shell::StatusSink {
    void line_changed(std::size_t, const std::string& text) override {
        if (text.find(" Canceling ... ") != std::string::npos) shell::write_halt_note();
    }
};

TEST_F(PodTest, ANumberCountedUpByTheNoteOfAnEndingIsNotCountedUpAgain) {
    open_mailbox_algorithm(20'000);
    ASSERT_TRUE(eng.algorithm_loaded);
    const std::string ser = erase_and_choose_serial("04000C9000FF4100FF4200FF4300FF4400");
    ASSERT_TRUE(eng.serial_file_loaded);
    NoteWhenCanceling note;
    shell::add_status_sink(&note);
    // At the first poll of the write's wait, after the look for a stop just before the write.
    keys.keys.push_back({keys.polls + 2, 27});
    engine::program_serial_number();
    shell::remove_status_sink(&note);
    keys.keys.clear();
    shell::program_state.key_available = false;
    EXPECT_TRUE(status_has("Serial number ABCD may have been programmed: its write was not confirmed."))
        << status_text();
    EXPECT_TRUE(status_has(" Success.")) << status_text();
    EXPECT_EQ(podsim::flash_block(pod, 0xC9000, 4), (std::vector<std::uint8_t>{'A', 'B', 'C', 'D'}));
    EXPECT_EQ(read_all(ser), "04000C9000FF4100FF4200FF4300FF4500");
    // The next board.
    engine::erase_module(eng.algorithm_descriptor[9], eng.algorithm_descriptor[3],
                         eng.algorithm_descriptor[4]);
    engine::program_serial_number();
    EXPECT_EQ(podsim::flash_block(pod, 0xC9000, 4), (std::vector<std::uint8_t>{'A', 'B', 'C', 'E'}));
    EXPECT_EQ(read_all(ser), "04000C9000FF4100FF4200FF4300FF4600");
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
}

TEST_F(PodTest, SerialNumberIsProgrammedAndTheFileCountedUp) {
    open();
    choose_module(data_file("DEMO_MB.12P"));
    ASSERT_TRUE(eng.algorithm_loaded) << status_text();
    engine::erase_module(eng.algorithm_descriptor[9], eng.algorithm_descriptor[3],
                         eng.algorithm_descriptor[4]);
    std::string ser = write_file("unit.ser", "02000FFF00FF0000FF4100L");
    dialogs.file_answers.push_back(ser);
    engine::choose_serial_file();
    ASSERT_TRUE(eng.serial_file_loaded) << status_text();
    engine::program_serial_number();
    EXPECT_TRUE(status_has(" Success.")) << status_text();
    // Reversed order: the last byte at the address.
    EXPECT_EQ(podsim::flash_byte(pod, 0xFFF00), 0x41);
    EXPECT_EQ(podsim::flash_byte(pod, 0xFFF01), 0x00);
    EXPECT_EQ(read_all(ser), "02000FFF00FF0000FF4200L");
    // No temporary file is left beside it.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir))
        files += e.path().string().find("unit.ser") != std::string::npos;
    EXPECT_EQ(files, 1);
    // The next one goes to erased flash only after an erase; programming over it is refused before
    // anything is written, and says so.
    podsim::clear_records(pod);
    engine::program_serial_number();
    EXPECT_TRUE(status_has("Error - $000FFF00-$000FFF01 was programmed after the last erase and cannot be "
                           "programmed again before an erase."))
        << status_text();
    const std::vector<std::string> lines = status_lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find(" Success.") != std::string::npos; }),
              1)
        << status_text();
    EXPECT_EQ(read_all(ser), "02000FFF00FF0000FF4200L");
    EXPECT_EQ(podsim::flash_byte(pod, 0xFFF00), 0x41);
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
}

} // namespace
} // namespace progtest

namespace progtest {
namespace {

using engine::eng;

// What goes wrong on the target, and how the run must end.
struct PodFault {
    const char* name;
    bool cli;
    podsim::AlgorithmBehaviour behaviour;
    bool unplug_mid_programming;
    bool erase;      // the fault hits the erase (else the programming)
    int key_at_poll; // 0: no key
    int exit_code;   // -1: none
    const char* message;
    const char* never; // the success text that must not appear
};

class PodFaults : public PodTest, public ::testing::WithParamInterface<PodFault> {
protected:
    void SetUp() override {
        begin(GetParam().cli ? shell::ProgramKind::chalbrook : shell::ProgramKind::halbrook);
    }
};

TEST_P(PodFaults, EndWithTheirMessageNeverWithSuccess) {
    const PodFault& c = GetParam();
    open();
    if (c.cli) {
        set_script("CM " + data_file("DEMO_MB.12P"));
        engine::PICK_SETUP_FILE();
    } else {
        choose_module(data_file("DEMO_MB.12P"));
    }
    ASSERT_TRUE(eng.algorithm_loaded) << status_text();
    std::string image = make_image("f.s19", 0xC8000, 0x3000);
    eng.object_file_name = image;
    eng.object_file_selected = true;
    podsim::set_algorithm_behaviour(pod, c.behaviour);
    if (c.unplug_mid_programming)
        podsim::add_fault(pod, podsim::Fault{podsim::FaultKind::Unplug, {0x07, 0x04}, 4, 0, 0});
    if (c.key_at_poll) keys.keys.push_back({keys.polls + c.key_at_poll, 27});
    int code = halt_of([&] {
        if (c.erase)
            engine::erase_module(eng.algorithm_descriptor[9], eng.algorithm_descriptor[3],
                                 eng.algorithm_descriptor[4]);
        else
            engine::command_pm();
    });
    EXPECT_EQ(code, c.exit_code) << status_text();
    EXPECT_TRUE(status_has(c.message)) << status_text();
    EXPECT_FALSE(status_has(c.never)) << status_text();
}

podsim::AlgorithmBehaviour failing(std::uint32_t code) {
    podsim::AlgorithmBehaviour b;
    b.fail_codes = {code};
    return b;
}
podsim::AlgorithmBehaviour hanging(std::uint32_t code) {
    podsim::AlgorithmBehaviour b;
    b.hang_codes = {code};
    return b;
}
podsim::AlgorithmBehaviour slow(std::uint64_t us) {
    podsim::AlgorithmBehaviour b;
    b.latency_us = us;
    return b;
}

INSTANTIATE_TEST_SUITE_P(Cases, PodFaults,
                         ::testing::Values(PodFault{"program_fails", false, failing(10), false, false, 0, -1,
                                                    "Error during programming.", "Programmed."},
                                           PodFault{"program_fails_cli", true, failing(10), false, false, 0,
                                                    18, "Error during programming.", "Programmed."},
                                           PodFault{"program_hangs", false, hanging(10), false, false, 0, -1,
                                                    "Error! Last command failed.", "Programmed."},
                                           PodFault{"program_hangs_cli", true, hanging(10), false, false, 0,
                                                    72, "Error! Last command failed.", "Programmed."},
                                           PodFault{"erase_fails", false, failing(9), false, true, 0, -1,
                                                    "Module could not be erased.", "has been erased"},
                                           PodFault{"erase_hangs_cli", true, hanging(9), false, true, 0, 72,
                                                    "Error! Erase Module timed out!", "has been erased"},
                                           PodFault{"escape_during_long_erase", false, slow(60'000'000),
                                                    false, true, 40, -1, "Canceled by user.",
                                                    "has been erased"},
                                           PodFault{"link_lost_mid_programming_cli",
                                                    true,
                                                    {},
                                                    true,
                                                    false,
                                                    0,
                                                    45,
                                                    "Programming Address $0C",
                                                    "Programmed."}),
                         [](const auto& info) { return std::string(info.param.name); });

// ESC during EM with a preserved range on an algorithm whose routines take 3 s.
class EscapeDuringPreservingErase : public PodTestInEachProgram {
protected:
    const std::vector<std::uint8_t> kept = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // EM of the module with $0C8000-$0C800F preserved and a byte at $0C9000 that only an erase clears; ESC
    // comes at the key poll `after` polls past the page select of the save. The halt code (-1: none).
    void erase_with_escape(int after, int& code) {
        const bool cli = GetParam();
        open();
        if (cli) {
            set_script("CM " + data_file("DEMO_MB.12P"));
            engine::PICK_SETUP_FILE();
        } else {
            choose_module(data_file("DEMO_MB.12P"));
        }
        ASSERT_TRUE(eng.algorithm_loaded) << status_text();
        podsim::set_flash(pod, 0xC8000, kept);
        podsim::set_flash(pod, 0xC9000, {0x00});
        engine::PreserveRow row;
        row.start = 0xC8000 - eng.base_address;
        row.end = row.start + 15;
        ASSERT_TRUE(engine::algfile.preserve_ranges.add(row));
        podsim::set_algorithm_behaviour(pod, slow(3'000'000));
        // The save reads the range through the page select, which takes as long. The select measured is
        // of another page, so the save still selects its own.
        const int before = keys.polls;
        engine::prepare_target_read(engine::descriptor(engine::desc_module_start) + row.start + 0x4000);
        keys.keys.push_back({keys.polls + (keys.polls - before) + after, 27});
        code = halt_of([] {
            engine::erase_module(engine::descriptor(engine::desc_erase_module),
                                 engine::descriptor(engine::desc_module_start),
                                 engine::descriptor(engine::desc_module_size));
        });
    }
};

// While the module erases: the erase cannot be taken back, so it is waited for, the range is programmed
// again, and only then is the cancel reported.
TEST_P(EscapeDuringPreservingErase, RestoresTheRangeThenReportsTheCancel) {
    int code = 0;
    erase_with_escape(40, code);
    EXPECT_EQ(code, GetParam() ? 1 : -1) << status_text();
    EXPECT_TRUE(status_has("Canceled by user.")) << status_text();
    EXPECT_TRUE(status_has("Re-programming preserved data range")) << status_text();
    EXPECT_FALSE(status_has("was not restored")) << status_text();
    EXPECT_EQ(podsim::flash_block(pod, 0xC8000, kept.size()), kept);
    EXPECT_EQ(podsim::flash_byte(pod, 0xC9000), 0xFF); // the erase did run
}

// Before the erase starts (the range has been read): EM is cancelled there, nothing is erased and nothing
// written back.
TEST_P(EscapeDuringPreservingErase, BeforeTheEraseCancelsWithoutErasing) {
    int code = 0;
    erase_with_escape(1, code);
    EXPECT_EQ(code, GetParam() ? 1 : -1) << status_text();
    EXPECT_TRUE(status_has("Canceled by user.")) << status_text();
    EXPECT_FALSE(status_has("Erasing.")) << status_text();
    EXPECT_FALSE(status_has("Re-programming")) << status_text();
    EXPECT_EQ(podsim::flash_block(pod, 0xC8000, kept.size()), kept);
    EXPECT_EQ(podsim::flash_byte(pod, 0xC9000), 0x00);
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
}

INSTANTIATE_TEST_SUITE_P(Programs, EscapeDuringPreservingErase, ::testing::Bool(), program_of);

// Each sync of a file or folder during EM: what its descriptor names, and how many routines the target
// had run by then.
struct SyncsDuringRun {
    static inline int pod = 0;
    static inline std::vector<std::pair<std::string, std::size_t>> seen;
    static int sync(int fd) {
        std::error_code ec;
        const auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
        seen.emplace_back(path.string(), podsim::algorithm_calls(pod).size());
        return ::fsync(fd);
    }
};

// EM's preserved data is on disk before the erase is sent, on both algorithm kinds: the file it is saved
// in is synced, then the state folder that holds the file's name, and only then does the target run the
// erase routine. A power cut after the erase finds the file (the sync itself cannot be cut in a test: its
// order is what is seen).
TEST_F(PodTest, ThePreservedDataFileAndItsFolderAreSyncedBeforeTheErase) {
    open();
    const std::string folder = (dir / "state" / "halbrook").string();
    for (const char* demo : {"DEMO_MB.12P", "DEMO_TF.12P"}) {
        SCOPED_TRACE(demo);
        podsim::erase_flash(pod);
        podsim::set_flash(pod, 0xFFF00, {'S', 'N', '0', '1'});
        choose_module(
            algorithm_with(std::string("KEEP_") + demo, demo, "PRESERVE_RANGE=0003FF00/0003FF03/\r\n"));
        ASSERT_TRUE(eng.algorithm_loaded) << status_text();
        podsim::clear_records(pod);
        SyncsDuringRun::pod = pod;
        SyncsDuringRun::seen.clear();
        platform::set_sync_function(SyncsDuringRun::sync);
        engine::run_command(engine::CMD_EM);
        platform::set_sync_function(nullptr);
        ASSERT_TRUE(status_has("Module has been erased.")) << status_text();
        EXPECT_EQ(podsim::flash_block(pod, 0xFFF00, 4), (std::vector<std::uint8_t>{'S', 'N', '0', '1'}));
        const auto& calls = podsim::algorithm_calls(pod);
        const auto erase = std::find_if(calls.begin(), calls.end(), [](const podsim::AlgorithmCall& a) {
            return a.code == engine::desc_erase_module;
        });
        ASSERT_NE(erase, calls.end());
        const std::size_t before_erase = static_cast<std::size_t>(erase - calls.begin());
        ASSERT_EQ(SyncsDuringRun::seen.size(), 2u);
        EXPECT_EQ(SyncsDuringRun::seen[0].first.rfind(folder + "/preserved-", 0), 0u)
            << SyncsDuringRun::seen[0].first;
        EXPECT_EQ(SyncsDuringRun::seen[1].first, folder);
        for (const auto& [path, routines] : SyncsDuringRun::seen) {
            EXPECT_LE(routines, before_erase) << path;
        }
    }
}

// An algorithm file its user may not read (run as nobody when the tests run as root), whichever read of
// it finds that: the CRC check CM starts with, the keyword pass, the header pass that fills the source
// list, the download, the check of the download, a reload. chalbrook says "Error opening file: " and ends
// with 11; halbrook's CM says "Error reading .12P file : ". Never the "modified" warning of a CRC over
// no text, nor another pass's error and code.
class UnreadableAlgorithmFile : public PodTestInEachProgram {};

TEST_P(UnreadableAlgorithmFile, EveryReadEndsWithTheOpenError) {
    const bool cli = GetParam();
    auto choose = [&](const std::string& file) {
        if (cli) {
            set_script("CM " + file);
            engine::PICK_SETUP_FILE();
        } else {
            choose_module(file);
        }
        return eng.algorithm_loaded;
    };
    struct Case {
        const char* name;
        const char* demo;
        bool loaded_first; // the read comes after a CM that loaded the file
        bool by_cm;        // the read is one of a CM's (a reload's), which says what failed
        std::function<bool(const std::string&)> read; // false: the read failed
    };
    const std::vector<Case> cases = {
        {"CM, mailbox algorithm", "DEMO_MB.12P", false, true, choose},
        {"CM, table-function algorithm", "DEMO_TF.12P", false, true, choose},
        {"keyword pass", "DEMO_MB.12P", true, false, [](const std::string&) { return engine::init_prg(); }},
        {"header pass", "DEMO_MB.12P", true, false, [](const std::string& f) { return engine::LOAD_PRG(f); }},
        {"download", "DEMO_MB.12P", true, false,
         [](const std::string& f) {
             engine::download_algorithm_srecords(f);
             return !eng.command_error;
         }},
        {"check of the download", "DEMO_TF.12P", true, false,
         [](const std::string& f) { return engine::verify_prg(f); }},
        {"reload", "DEMO_TF.12P", true, true,
         [](const std::string&) {
             engine::reload_algorithm();
             return eng.algorithm_loaded;
         }},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = write_file(c.demo, read_all(data_file(c.demo)));
        if (testsupport::running_as_root()) {
            ASSERT_EQ(::chown(file.c_str(), testsupport::kNobody, testsupport::kNobody), 0);
        }
        if (c.loaded_first) {
            ASSERT_TRUE(choose(file)) << status_text();
        }
        auto read_unreadable = [&] {
            EXPECT_EQ(::chmod(file.c_str(), 0), 0);
            shell::init_status();
            bool read = true;
            const int code = halt_of([&] { read = c.read(file); });
            if (cli) {
                EXPECT_EQ(code, engine::exit_algorithm_open_error) << status_text();
                EXPECT_TRUE(status_has("Error opening file: " + file)) << status_text();
                for (const char* other : {"Error reading", "Invalid .12P", "Error loading", "Done."})
                    EXPECT_FALSE(status_has(other)) << other << "\n" << status_text();
            } else {
                EXPECT_EQ(code, -1) << status_text();
                EXPECT_FALSE(read) << status_text();
                if (c.by_cm) {
                    EXPECT_TRUE(status_has("Error reading .12P file : " + file)) << status_text();
                    // Another file can be chosen.
                    EXPECT_TRUE(engine::command_enabled(engine::CMD_CM));
                }
            }
            EXPECT_FALSE(status_has("modified")) << status_text();
            return !::testing::Test::HasFailure();
        };
        EXPECT_TRUE(testsupport::run_unprivileged(read_unreadable));
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, UnreadableAlgorithmFile, ::testing::Bool(), program_of);

} // namespace
} // namespace progtest

namespace progtest {
namespace {

using engine::eng;

class CliPodTest : public PodTest {
protected:
    void SetUp() override { begin(shell::ProgramKind::chalbrook); }
    // Runs one script line through the command's handler, as the script runner does; a halt before it
    // does not silence it.
    int line(const std::string& text, std::uint16_t slot) {
        shell::program_state.program_terminating = false;
        shell::program_state.application_terminate_requested = false;
        set_script(text);
        return halt_of([slot] { engine::command_handler(slot)(); });
    }
};

TEST_F(CliPodTest, ScriptProgramsVerifiesAndUploads) {
    open();
    std::string image = make_image("cli.s19", 0xE0000, 0x1800);
    std::string up = (dir / "back.s19").string();
    write_file("back.s19", "an older upload");
    ASSERT_EQ(line("CM " + data_file("DEMO_MB.12P"), engine::CMD_CM), -1) << status_text();
    ASSERT_TRUE(eng.algorithm_loaded);
    ASSERT_EQ(line("SS " + image + " ; the object file", engine::CMD_SS), -1) << status_text();
    EXPECT_EQ(eng.object_file_name, image);
    EXPECT_EQ(line("EM", engine::CMD_EM), -1) << status_text();
    EXPECT_EQ(line("BM", engine::CMD_BM), -1) << status_text();
    EXPECT_EQ(line("PM", engine::CMD_PM), -1) << status_text();
    EXPECT_EQ(line("VM", engine::CMD_VM), -1) << status_text();
    EXPECT_TRUE(engine::verifystate.verify_passed);
    // UR: the runner reads the two addresses, the upload the file name after them.
    set_script("UR E0000 E17FF " + up);
    std::uint32_t a = 0, b = 0;
    ASSERT_TRUE(engine::script_hex(a) && engine::script_hex(b));
    EXPECT_EQ(halt_of([&] { engine::upload_module(a, b); }), -1) << status_text();
    EXPECT_EQ(srec_data(up, 0xE0000, 0x1800), srec_data(image, 0xE0000, 0x1800));
    // A changed byte: the verify ends the run with exit code 3.
    podsim::set_flash(pod, 0xE0100, {0x00});
    EXPECT_EQ(line("VM", engine::CMD_VM), 3);
    EXPECT_TRUE(status_has("Verify error at address $0E0100."));
    // A missing object file: exit code 16.
    EXPECT_EQ(line("SS " + (dir / "missing.s19").string(), engine::CMD_SS), 16);
}

TEST_F(CliPodTest, FailedPageSelectEndsTheRunWithThePartsError) {
    open();
    ASSERT_EQ(line("CM " + data_file("DEMO_MB.12P"), engine::CMD_CM), -1) << status_text();
    podsim::AlgorithmBehaviour fail;
    fail.fail_codes = {16};
    podsim::set_algorithm_behaviour(pod, fail);
    std::string up = (dir / "wrong_page.s19").string();
    set_script("UR C8000 C80FF " + up);
    std::uint32_t a = 0, b = 0;
    ASSERT_TRUE(engine::script_hex(a) && engine::script_hex(b));
    EXPECT_EQ(halt_of([&] { engine::upload_module(a, b); }), engine::exit_part_error) << status_text();
    EXPECT_TRUE(status_has("Error reported from part.")) << status_text();
    EXPECT_FALSE(status_has("Uploaded.")) << status_text();
}

// An algorithm that takes its enable late: CM waits for its answer up to the algorithm's time-out and
// loads the module with its commands; an enable that never comes back is a failed CM, never "Done.".
TEST_F(CliPodTest, LateEnableIsWaitedForUpToTheTimeOut) {
    struct Case {
        const char* name;
        std::uint64_t pickup_us;
        int code;
    };
    open();
    for (const Case& c :
         {Case{"taken_after_25_ms", 25'000, -1}, Case{"taken_after_the_time_out", 12'000'000, 72}}) {
        SCOPED_TRACE(c.name);
        shell::init_status();
        podsim::AlgorithmBehaviour late;
        late.pickup_us = c.pickup_us;
        podsim::set_algorithm_behaviour(pod, late);
        const std::uint64_t t0 = clock.time();
        EXPECT_EQ(line("CM " + data_file("DEMO_MB.12P"), engine::CMD_CM), c.code) << status_text();
        if (c.code == -1) {
            EXPECT_TRUE(status_has("Loading programming algorithm ... Done.")) << status_text();
            EXPECT_TRUE(eng.algorithm_loaded);
            EXPECT_EQ(line("EM", engine::CMD_EM), -1) << status_text();
            EXPECT_TRUE(status_has("Module has been erased.")) << status_text();
        } else {
            EXPECT_GE(clock.time() - t0, 10'000'000u); // RUNNING_TIMEOUT_IN_SEC=10
            EXPECT_LT(clock.time() - t0, 11'000'000u);
            EXPECT_TRUE(status_has("Error! Enabling module timed out.")) << status_text();
            EXPECT_TRUE(status_has("Error enabling module just selected.")) << status_text();
            EXPECT_FALSE(status_has("Done.")) << status_text();
            EXPECT_FALSE(eng.algorithm_loaded);
        }
    }
}

// The demo table-function algorithm with its page select (entry 16) as a routine the simulated algorithm
// plays, so that it can hang like the others: the verify and the upload run it before their reads.
void trapped_page_select(std::string& text) {
    const std::uint8_t entries[16] = {0, 0, 0x10, 0xC0, 0, 0, 0x10, 0x90, 0, 0, 0x10, 0x8A, 0, 0, 0, 0};
    const std::uint8_t trap[8] = {0x00, 0x50, 0x53, 0x54, 16, 0x01, 0x00, 0x00};
    testsupport::replace_alg_text(text, "S11310400000109B000010900000108A00000000B7",
                                  engine::format_upload_record(0x1040, entries, 16) + "\r\n" +
                                      engine::format_upload_record(0x10C0, trap, 8));
}

// ESC at the first key poll while a table function of the simulated algorithm hangs.
struct EscapeWhileHanging : shell::ApplicationHooks {
    int pod = 0;
    bool fired = false;
    void process_messages() override {
        const std::vector<podsim::AlgorithmCall>& calls = podsim::algorithm_calls(pod);
        if (fired || calls.empty() || calls.back().mailbox || calls.back().status != 0x01) return;
        fired = true;
        shell::program_state.key_available = true;
        shell::program_state.last_key = 27;
    }
};

// Every wait on a table function that never returns ends at the algorithm's time-out (10 s), with the
// message and exit code of the running algorithm's time-out, the target halted; ESC ends it at once and
// never as a success.
TEST_F(CliPodTest, HangingTableFunctionsEndAtTheTimeOut) {
    struct Case {
        const char* name;
        const char* line;
        std::uint16_t slot;
        const char* message;
        int escape_code; // when ESC ends the wait: a cancel, or the failure of a page select that has not
                         // ended by the grace's end or of a user function, as with a running algorithm
    };
    const std::string alg = algorithm_variant("TRAPS.12P", "DEMO_TF.12P", trapped_page_select);
    // Over two pages: whichever page is selected, a verify runs the page select.
    const std::string image = make_image("h.s19", 0xCBF80, 0x100);
    const std::string up = (dir / "up.s19").string();
    const Case cases[] = {
        {"erase", "EM", engine::CMD_EM, "Error! Erase Module timed out!", engine::exit_canceled},
        {"erase_range", "EB C8000 C80FF", engine::CMD_EB, "Error! Erase Module timed out!",
         engine::exit_canceled},
        {"blank_check", "BM", engine::CMD_BM, "Error! Blank Check timed out!", engine::exit_canceled},
        {"blank_check_range", "BR C8000 C80FF", engine::CMD_BR, "Error! Blank Check timed out!",
         engine::exit_canceled},
        {"program", "PM", engine::CMD_PM, "Error! Last command failed.", engine::exit_canceled},
        {"verify", "VM", engine::CMD_VM, "Error! Last command failed.", engine::exit_algorithm_timeout},
        {"upload", "UR CBF80 CC07F ", engine::CMD_UR, "Error! Last command failed.",
         engine::exit_algorithm_timeout},
        {"user_command", "XU", 19, "Error! User Command Timed Out", engine::exit_part_error},
    };
    open();
    for (const Case& c : cases) {
        for (const bool escape : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (escape ? " escape" : " hangs"));
            // The case before ended the run: the next starts as a new one.
            shell::program_state.application_terminate_requested = false;
            shell::program_state.program_terminating = false;
            shell::program_state.key_available = false;
            engine::init_prog_erase(); // a run's record of programmed flash lasts that run only
            podsim::set_algorithm_behaviour(pod, podsim::AlgorithmBehaviour{});
            ASSERT_EQ(line("CM " + alg, engine::CMD_CM), -1) << status_text();
            ASSERT_EQ(line("SS " + image, engine::CMD_SS), -1) << status_text();
            shell::init_status();
            podsim::AlgorithmBehaviour hang;
            hang.hang_all = true;
            podsim::set_algorithm_behaviour(pod, hang);
            podsim::clear_records(pod);
            EscapeWhileHanging esc;
            esc.pod = pod;
            if (escape) shell::set_application_hooks(&esc);
            const std::uint64_t t0 = clock.time();
            const int code = c.slot != engine::CMD_UR ? line(c.line, c.slot) : halt_of([&] {
                // UR: the runner reads the two addresses, the upload the file name after them.
                set_script(c.line + up);
                std::uint32_t a = 0, b = 0;
                ASSERT_TRUE(engine::script_hex(a) && engine::script_hex(b));
                engine::upload_module(a, b);
            });
            const std::uint64_t waited = clock.time() - t0;
            shell::set_application_hooks(&keys);
            if (escape) {
                EXPECT_TRUE(esc.fired);
                EXPECT_EQ(code, c.escape_code) << status_text();
                if (c.slot == engine::CMD_PM || c.slot == engine::CMD_VM || c.slot == engine::CMD_UR) {
                    // The program function and the page select get the grace a cancel gives before they
                    // are stopped: a select that ends in it lets the command end as cancelled.
                    EXPECT_GE(waited, engine::kCancelGraceUs);
                    EXPECT_LT(waited, engine::kCancelGraceUs + 1'000'000u);
                } else {
                    EXPECT_LT(waited, 2'000'000u);
                }
            } else {
                EXPECT_EQ(code, engine::exit_algorithm_timeout) << status_text();
                EXPECT_TRUE(status_has(c.message)) << status_text();
                EXPECT_GE(waited, 10'000'000u);
                EXPECT_LT(waited, 11'000'000u);
            }
            EXPECT_EQ(podsim::run_state(pod), podsim::RunState::Halted);
            for (const char* success :
                 {"Module has been erased.", "Erased.", "Programmed.", "Verified.", "Uploaded.", "Done."})
                EXPECT_FALSE(status_has(success)) << status_text();
        }
    }
}

TEST_F(CliPodTest, CommandLineModuleChoiceFailures) {
    open();
    EXPECT_EQ(line("CM " + (dir / "none.12P").string(), engine::CMD_CM), 41);
    EXPECT_TRUE(status_has(".12P file does not exist."));
    // An algorithm file larger than one can be (the demo algorithm, then NUL bytes as a file whose data
    // never reached the disk holds) is refused before it is read; one exactly at the limit loads.
    for (const std::uint64_t size : {engine::kMaxAlgorithmFileBytes, engine::kMaxAlgorithmFileBytes + 1}) {
        SCOPED_TRACE(size);
        const std::string file = write_file("big.12P", read_all(data_file("DEMO_MB.12P")));
        ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(size)), 0);
        const bool larger = size > engine::kMaxAlgorithmFileBytes;
        EXPECT_EQ(line("CM " + file, engine::CMD_CM), larger ? 12 : -1) << status_text();
        EXPECT_EQ(status_has("Error reading .12P file : " + file + " (larger than 1 MiB)"), larger)
            << status_text();
        EXPECT_EQ(eng.algorithm_loaded, !larger) << status_text();
    }
}

// A script names the algorithm file in a case of its own; the file is found, and every pass of the
// load opens the file found.
TEST_F(CliPodTest, AlgorithmFileIsFoundWhateverTheCaseOfItsName) {
    std::string real = write_file("demo_mb.12p", read_all(data_file("DEMO_MB.12P")));
    open();
    ASSERT_EQ(line("CM " + (dir / "DEMO_MB.12P").string(), engine::CMD_CM), -1) << status_text();
    ASSERT_TRUE(eng.algorithm_loaded) << status_text();
    EXPECT_EQ(eng.PRG_FILE_NAME, real);
    EXPECT_FALSE(status_has("modified")) << status_text();
    EXPECT_EQ(line("BM", engine::CMD_BM), -1) << status_text();
}

} // namespace
} // namespace progtest

namespace progtest {
namespace {

using engine::eng;

// ENABLE_HCS12_PLL= switches the simulated target to its PLL clock while CM initialises it, and the
// link follows the new speed: the algorithm still loads and answers.
// The link re-test after an algorithm load: when the target does not answer, the connection manager says
// why while the port is reopened, and shows its own notice again afterwards.
TEST_F(PodTest, LinkRetestAfterALoadShowsTheSpeedNoticeWhileTheManagerIsUp) {
    open();
    struct Manager : targetlink::LinkRecovery {
        int pod = 0;
        std::vector<std::string> notices;
        targetlink::RecoveryChoice link_lost() override {
            notices.push_back(targetlink::connection_manager().error_label);
            if (notices.size() > 3) return {targetlink::RECOVERY_CANCEL, 0}; // never for ever
            podsim::set_target_power(pod, podsim::TargetPower::External);    // set right, then Connect
            return {targetlink::RECOVERY_RETRY, 0};
        }
    } manager;
    manager.pod = pod;
    targetlink::set_link_recovery(&manager);
    targetlink::connection_manager().error_label = targetlink::kLostNotice;
    // The pod answers, the target does not: the register test fails without a lost link.
    podsim::set_target_power(pod, podsim::TargetPower::None);
    engine::retest_link_after_load();
    targetlink::set_link_recovery(&recovery);
    EXPECT_EQ(manager.notices, std::vector<std::string>{targetlink::kSpeedNotice});
    EXPECT_EQ(targetlink::connection_manager().error_label, targetlink::kLostNotice);
    EXPECT_TRUE(status_has("Lost communication - BDM_SPEED (Debug Shift Speed) probably set too fast."));
}

TEST_F(PodTest, PllStepRetunesTheLinkAndTheModuleLoads) {
    std::string alg = algorithm_with("PLL.12P", "DEMO_MB.12P", "ENABLE_HCS12_PLL=02/FF/\r\n");
    open();
    std::uint32_t before = podsim::bus_hz(pod);
    choose_module(alg);
    ASSERT_TRUE(eng.algorithm_loaded) << status_text();
    EXPECT_FALSE(status_has("Error : Attempt to enable PLL failed.")) << status_text();
    EXPECT_GT(podsim::bus_hz(pod), before);
    EXPECT_TRUE(podsim::link_in_window(pod));
    engine::blank_check_command(); // the mailbox still answers at the new speed
    EXPECT_TRUE(status_has("Erased.") || status_has("not erased")) << status_text();
}

} // namespace
} // namespace progtest

namespace progtest {
namespace {

using engine::eng;

// Notes how many pod commands had crossed the wire when the "modified" warning was written.
struct WarningWatch : shell::StatusSink {
    int pod = 0;
    long commands_before = -1;
    void line_added(std::size_t, const std::string& text) override { note(text); }
    void line_changed(std::size_t, const std::string& text) override { note(text); }
    void note(const std::string& text) {
        if (commands_before < 0 &&
            text.find("WARNING - Selected .12P file has been modified.") != std::string::npos)
            commands_before = static_cast<long>(podsim::commands(pod).size());
    }
};

std::size_t line_index(const std::vector<std::string>& lines, const std::string& text) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos) return i;
    return lines.size();
}

// An algorithm file edited by hand is judged before CM touches the target, and the load carries on.
TEST_F(PodTest, ModifiedAlgorithmFileIsReportedBeforeTheTargetIsTouched) {
    std::string text = read_all(data_file("DEMO_MB.12P"));
    std::size_t eot = text.find('\x1A');
    ASSERT_NE(eot, std::string::npos);
    std::string edited = "Edited by hand\r\n" + text.substr(0, eot);
    std::string alg = write_file("EDITED.12P", edited + text.substr(eot));
    open();
    podsim::clear_records(pod);
    WarningWatch watch;
    watch.pod = pod;
    shell::add_status_sink(&watch);
    choose_module(alg);
    shell::remove_status_sink(&watch);
    ASSERT_TRUE(eng.algorithm_loaded) << status_text();
    EXPECT_TRUE(status_has("CRC16 = $" + shell::HexW(engine::crc16_of(edited)))) << status_text();
    EXPECT_EQ(watch.commands_before, 0) << status_text();
    EXPECT_FALSE(podsim::commands(pod).empty());
    std::vector<std::string> lines = status_lines();
    EXPECT_LT(line_index(lines, "WARNING - Selected"), line_index(lines, "Initializing.")) << status_text();
}

} // namespace
} // namespace progtest

namespace progtest {
namespace {

using engine::eng;

// The page select before a read does not come back: the state is reset and its message stays on a line
// of its own; VM, UM and PM (whose blocks are filled from the target up to their blocking unit) stop
// there, never use what they read afterwards, wait out one time-out only and never end as a success.
TEST_F(PodTest, CommandsStopWhenThePageSelectDoesNotComeBack) {
    std::string alg = algorithm_with("UNITS.12P", "DEMO_MB.12P", "BLOCKING_MASK=0000003F/\r\n");
    open();
    std::string image = make_image("p.s19", 0xC8003, 0x10);
    std::string up = (dir / "p_up.s19").string();
    for (const char* op : {"verify", "upload", "program"}) {
        SCOPED_TRACE(op);
        shell::init_status();
        podsim::set_algorithm_behaviour(pod, podsim::AlgorithmBehaviour{});
        choose_module(alg);
        ASSERT_TRUE(eng.algorithm_loaded) << status_text();
        ASSERT_TRUE(engine::mailbox.running_header.code16);
        select_object(image);
        podsim::AlgorithmBehaviour hang;
        hang.hang_codes = {16};
        podsim::set_algorithm_behaviour(pod, hang);
        std::uint64_t t0 = clock.time();
        if (op == std::string("upload")) {
            dialogs.input_answers.push_back(up);
            engine::upload_module(0xC8000, 0xC83FF);
            EXPECT_EQ(read_all(up).find("S2"), std::string::npos) << read_all(up);
        } else if (op == std::string("verify")) {
            engine::command_vm();
            EXPECT_FALSE(engine::verifystate.verify_passed);
        } else {
            engine::command_pm();
            // Whole lines: the message ends the progress line, which goes on below it to its result
            // (the pads are read once the walk is done and its note taken back).
            const std::vector<std::string> block = {"Programming Address $      ",
                                                    "Error! Last command failed.",
                                                    "Programming Address $      . Error during programming."};
            const std::vector<std::string> got = status_lines();
            EXPECT_NE(std::search(got.begin(), got.end(), block.begin(), block.end()), got.end())
                << status_text();
            EXPECT_EQ(podsim::flash_block(pod, 0xC8000, 0x40), std::vector<std::uint8_t>(0x40, 0xFF));
        }
        EXPECT_LT(clock.time() - t0, 15'000'000u);
        std::vector<std::string> lines = status_lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Error! Last command failed."), lines.end())
            << status_text();
        EXPECT_FALSE(status_has("Verify error")) << status_text();
        for (const char* success : {"Verified.", "Uploaded.", "Programmed."})
            EXPECT_FALSE(status_has(success)) << status_text();
        EXPECT_FALSE(eng.algorithm_loaded);
        EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
    }
}

// The page select ends with 0xFF: the reading command stops with the part's error, never reads the page
// that happens to be selected (an upload of zeros, a verify error over good flash).
TEST_F(PodTest, FailedPageSelectEndsTheReadingCommand) {
    open();
    std::string image = make_image("f.s19", 0xC8000, 0x100);
    std::string up = (dir / "f_up.s19").string();
    for (const char* op : {"verify", "upload"}) {
        SCOPED_TRACE(op);
        shell::init_status();
        podsim::set_algorithm_behaviour(pod, podsim::AlgorithmBehaviour{});
        choose_module(data_file("DEMO_MB.12P"));
        ASSERT_TRUE(eng.algorithm_loaded) << status_text();
        ASSERT_TRUE(engine::mailbox.running_header.code16);
        select_object(image);
        podsim::erase_flash(pod); // each pass programs the image again: flash takes one program per erase
        engine::command_pm();
        ASSERT_TRUE(status_has("Programmed.")) << status_text();
        podsim::AlgorithmBehaviour fail;
        fail.fail_codes = {16};
        podsim::set_algorithm_behaviour(pod, fail);
        if (op == std::string("upload")) {
            dialogs.input_answers.push_back(up);
            engine::upload_module(0xC8000, 0xC80FF);
            EXPECT_EQ(read_all(up).find("S2"), std::string::npos) << read_all(up);
        } else {
            engine::command_vm();
            EXPECT_FALSE(engine::verifystate.verify_passed);
        }
        EXPECT_TRUE(status_has("Error reported from part.")) << status_text();
        EXPECT_FALSE(status_has("Verify error")) << status_text();
        for (const char* success : {"Verified.", "Uploaded."})
            EXPECT_FALSE(status_has(success)) << status_text();
        EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
    }
}

// An algorithm that takes its commands late: the first byte of a plain post's code (0x00) sits in the
// status byte until then, and must not read as "done". BM must find the programmed byte, EN must erase.
TEST_F(PodTest, SlowPickUpIsNoFinishedCommand) {
    open();
    choose_module(data_file("DEMO_MB.12P"));
    ASSERT_TRUE(eng.algorithm_loaded) << status_text();
    podsim::AlgorithmBehaviour slow;
    slow.pickup_us = 5'000; // well inside the host's grace, far beyond one status read
    podsim::set_algorithm_behaviour(pod, slow);
    podsim::set_flash(pod, 0xC8010, {0x12});
    engine::blank_check_module(eng.algorithm_descriptor[3], eng.algorithm_descriptor[4]);
    EXPECT_FALSE(status_has("Erased.")) << status_text();
    EXPECT_FALSE(eng.blank_check_passed);
    shell::init_status();
    engine::erase_if_not_blank_command();
    EXPECT_TRUE(status_has("Module has been erased.")) << status_text();
    EXPECT_EQ(podsim::flash_block(pod, 0xC8010, 1), std::vector<std::uint8_t>{0xFF});
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
}

// Command after command while the algorithm takes each one late and then works on it. The pick-up
// moves across the poll's reads from round to round (the pod reads a running target word by word), on
// both sides of 20 ms and of the command's own length: no command is taken as done before the
// algorithm has finished it, and none is posted into a slot still busy with the one before.
TEST_F(PodTest, EveryCommandIsWaitedForUntilTheAlgorithmFinishedIt) {
    open();
    choose_module(data_file("DEMO_MB.12P"));
    ASSERT_TRUE(eng.algorithm_loaded) << status_text();
    struct Case {
        const char* name;
        std::uint64_t pickup_us, latency_us;
    };
    const Case cases[] = {
        {"taken after 0.1 ms, 2 ms of work", 100, 2'000},
        {"taken after 1 ms, 2 ms of work", 1'000, 2'000},
        {"taken after 3 ms, 2 ms of work", 3'000, 2'000},
        {"taken after 1 ms, no work", 1'000, 0},
        {"taken after 1 ms, 30 ms of work", 1'000, 30'000},
        {"taken after 25 ms, 2 ms of work", 25'000, 2'000},
    };
    constexpr int kRounds = 60;
    constexpr std::uint32_t kStart = 0xC0000, kLength = 0x100;
    // The algorithm has finished the command just posted: the host may take it as done.
    auto finished = [&](std::uint32_t code) {
        const std::vector<podsim::AlgorithmCall>& calls = podsim::algorithm_calls(pod);
        return !calls.empty() && calls.back().code == code && calls.back().status != 0x01;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int early = 0, failed = 0;
        for (int round = 0; round < kRounds; ++round) {
            podsim::AlgorithmBehaviour b;
            b.pickup_us = c.pickup_us + 7u * round;
            b.latency_us = c.latency_us;
            podsim::set_algorithm_behaviour(pod, b);
            podsim::set_flash(pod, kStart + 0x10, {0x00});
            const std::uint32_t codes[] = {engine::MB_ERASE_MODULE, engine::MB_BLANK_BYTES};
            for (std::uint32_t code : codes) {
                const engine::MailboxReply r = engine::run_mailbox_command(code, kStart, kLength);
                failed += !r.ok();
                early += r.wait == engine::WaitResult::done && !finished(code);
            }
            failed += !engine::sync_running_algorithm();
            early += !finished(engine::MB_SYNC);
        }
        EXPECT_EQ(early, 0);
        EXPECT_EQ(failed, 0);
        EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
        podsim::clear_records(pod);
    }
}

} // namespace
} // namespace progtest
