// Failures in the middle of a command, on the fake target: an erase whose restore step breaks, table
// routines that hang or are cancelled, results that come back in the second slot, a mailbox larger than
// the host's buffer, and an upload that cannot be written.
#include "tests/engine_prog/prog_fixture.h"

#include <filesystem>

#include "engine/dispatcher.h"
#include "engine/prog_io.h"
#include "engine/prog_module.h"
#include "objfiles/objfiles.h"

namespace progtest {
namespace {

using engine::algfile;
using engine::eng;

class FaultTest : public ProgTest {
protected:
    // The same module, in the command-line programmer.
    void command_line() { restart_as(shell::ProgramKind::chalbrook); }
    void preserve(std::uint32_t start, std::uint32_t end) {
        engine::PreserveRow r;
        r.start = start;
        r.end = end;
        ASSERT_TRUE(algfile.preserve_ranges.add(r));
    }
    int calls_of(std::uint32_t code) const {
        return static_cast<int>(std::count_if(target.calls.begin(), target.calls.end(),
                                              [code](const Call& c) { return c.code == code; }));
    }
};

// ---------------------------------------------------------------------------------------------------
// The restore step of EM breaks after the module was erased.

struct RestoreCase {
    const char* name;
    bool cli;
    std::set<std::uint32_t> fail, hang;
    int exit_code;
    const char* message;
    const char* first_row; // how the first row's line ends (its block was sent)
    int posts;             // program posts made: none after a time-out
};

class RestoreFaults : public FaultTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(RestoreFaults, EveryRowLeftIsNamedAndNothingRunsOnAResetState) {
    const RestoreCase& c = GetParam();
    if (c.cli) command_line();
    running(0x100, false);
    algfile.algorithm_directives.running_timeout_us = 1'000'000;
    target.mem[0x8100] = 0x11;
    target.mem[0x8300] = 0x33;
    preserve(0x100, 0x10F);
    preserve(0x300, 0x30F);
    target.fail_codes = c.fail;
    target.hang_codes = c.hang;
    EXPECT_EQ(halt_of([] { engine::erase_module(0, 0x8000, 0x8000); }), c.exit_code) << status_text();
    EXPECT_TRUE(status_has("Module has been erased.")) << status_text();
    EXPECT_TRUE(status_has(c.message)) << status_text();
    EXPECT_TRUE(status_has(std::string("Preserved data range $00008100-$0000810F") + c.first_row))
        << status_text();
    EXPECT_TRUE(status_has("Preserved data range $00008300-$0000830F was not restored.")) << status_text();
    // A reset state has no running algorithm: nothing may be posted or run through it.
    EXPECT_FALSE(status_has("ERROR 7C3B91E2")) << status_text();
    EXPECT_FALSE(status_has("Turn off programming/erase voltage")) << status_text();
    EXPECT_FALSE(status_has("Turn on programming/erase voltage")) << status_text();
    EXPECT_EQ(calls_of(10), c.posts);
    EXPECT_TRUE(target.violations.empty());
}

// A row whose block went out but never came back may well be in the flash: only that is said of it. One
// the algorithm refused was not restored.
constexpr const char* kUnconfirmed = " may not have been restored: its write was not confirmed.";
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreFaults,
    ::testing::Values(
        RestoreCase{"hang", false, {}, {10}, -1, "Error! Last command failed.", kUnconfirmed, 1},
        RestoreCase{"hang_cli_exit_72", true, {}, {10}, 72, "Error! Last command failed.", kUnconfirmed, 1},
        RestoreCase{"failure_tries_every_row",
                    false,
                    {10},
                    {},
                    -1,
                    "Module has been erased.",
                    " was not restored.",
                    2},
        // A preserved range lost is no successful erase for a script.
        RestoreCase{
            "failure_cli_exit_18", true, {10}, {}, 18, "Module has been erased.", " was not restored.", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------------
// Once the erase is posted, ESC (chalbrook's Ctrl-C) and a request to end the program (halbrook's
// SIGTERM) let EM end its own way: the erase runs to its end and the saved rows go back, every one.

struct AbortCase {
    const char* name;
    std::uint32_t at_post; // the abort comes as the algorithm takes this post
    void (*abort)();
    const char* erase_line; // how the erase's line ends
};

class AbortDuringErase : public FaultTest, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(AbortDuringErase, TheRowsGoBackFirst) {
    const AbortCase& c = GetParam();
    running(0x100, false);
    algfile.algorithm_directives.running_timeout_us = 1'000'000;
    target.mem[0x8100] = 0x11;
    target.mem[0x8300] = 0x33;
    target.mem[0x9000] = 0x00;
    preserve(0x100, 0x10F);
    preserve(0x300, 0x30F);
    target.slow = true; // the waits poll the keys
    bool aborted = false;
    target.on_post = [&](const Call& call) {
        if (call.code != c.at_post || aborted) return;
        aborted = true;
        c.abort();
    };
    halt_of([] { engine::erase_module(0, 0x8000, 0x8000); });
    EXPECT_TRUE(aborted);
    EXPECT_EQ(target.mem[0x9000], 0xFF) << "the module was not erased";
    EXPECT_EQ(target.mem[0x8100], 0x11) << status_text();
    EXPECT_EQ(target.mem[0x8300], 0x33) << status_text();
    EXPECT_FALSE(status_has("restored")) << status_text();
    // The lines say how it went, up to the last row back: the program that is ending shows them too.
    EXPECT_TRUE(status_has(c.erase_line)) << status_text();
    if (!std::string(c.erase_line).starts_with("Erasing. Canceling")) {
        EXPECT_FALSE(status_has(" Canceling ... ")) << status_text();
    }
    for (const char* row : {"$00008100-$0000810F", "$00008300-$0000830F"})
        EXPECT_TRUE(status_has(std::string("Re-programming preserved data range ") + row + " ...Done."))
            << status_text();
    EXPECT_EQ(calls_of(10), 2);
    EXPECT_TRUE(target.violations.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AbortDuringErase,
    ::testing::Values(AbortCase{"escape_while_restoring", 10, press_escape,
                                "Erasing.  Module has been erased."},
                      AbortCase{"end_requested_while_erasing", 9, shell::request_program_end,
                                "Erasing. Canceling ... Module has been erased. Canceled by user."},
                      AbortCase{"end_requested_while_restoring", 10, shell::request_program_end,
                                "Erasing.  Module has been erased."}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------------
// Table routines wait running_timeout_us, and ESC ends the wait; neither ends in success.

enum class Op { program, erase, blank, erase_if_not_blank };

struct TableCase {
    const char* name;
    Op op;
    bool cli;
    char key; // 0: the routine hangs until the time-out
    int exit_code;
    const char* message;
    const char* never;
};

class TableFaults : public FaultTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(TableFaults, EndWithTheirMessage) {
    const TableCase& c = GetParam();
    if (c.cli) command_line();
    table(0x80);
    target.hang_table = true;
    algfile.algorithm_directives.running_timeout_us = 5'000'000;
    if (c.key) keys.keys.push_back({keys.polls + 2, c.key});
    std::uint8_t d[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    eng.object_file_name = write_file("t.s19", engine::format_upload_record(0x9000, d, 16) + "\r\n");
    eng.object_file_selected = true;
    eng.sort_enabled = false;
    eng.range_check_skip = true;
    std::uint64_t t0 = clock.time();
    int code = halt_of([op = c.op] {
        if (op == Op::program) engine::program_module(0x8000, 0xFFFF);
        if (op == Op::erase) engine::erase_module(eng.algorithm_descriptor[9], 0x8000, 0x8000);
        if (op == Op::blank) engine::blank_check_module(0x8000, 0x8000);
        if (op == Op::erase_if_not_blank) engine::erase_if_not_blank_command();
    });
    std::uint64_t waited = clock.time() - t0;
    EXPECT_EQ(code, c.exit_code) << status_text();
    EXPECT_TRUE(status_has(c.message)) << status_text();
    EXPECT_FALSE(status_has(c.never)) << status_text();
    if (c.key && c.op == Op::program) {
        // The program function gets the grace a cancel gives before it is stopped.
        EXPECT_GE(waited, engine::kCancelGraceUs);
        EXPECT_LT(waited, engine::kCancelGraceUs + 1'000'000u);
    } else if (c.key) {
        EXPECT_LT(waited, 1'000'000u);
    } else {
        // The algorithm's time-out, as for a running algorithm's commands.
        EXPECT_GE(waited, 5'000'000u);
        EXPECT_LT(waited, 6'000'000u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TableFaults,
    ::testing::Values(
        TableCase{"program_hangs", Op::program, false, 0, -1, "Error! Last command failed.", "Programmed."},
        TableCase{"program_hangs_cli", Op::program, true, 0, 72, "Error! Last command failed.",
                  "Programmed."},
        TableCase{"program_escape", Op::program, false, 27, -1, "Canceled by user.", "Programmed."},
        TableCase{"erase_hangs", Op::erase, false, 0, -1, "Error! Erase Module timed out!",
                  "has been erased"},
        TableCase{"erase_hangs_cli", Op::erase, true, 0, 72, "Error! Erase Module timed out!",
                  "has been erased"},
        TableCase{"erase_escape", Op::erase, false, 27, -1, "Canceled by user.", "has been erased"},
        TableCase{"blank_hangs_cli", Op::blank, true, 0, 72, "Error! Blank Check timed out!", "Erased."},
        // EN: a blank check that was cancelled or timed out is no "not blank" verdict, so no erase.
        TableCase{"en_blank_escape", Op::erase_if_not_blank, false, 27, -1, "Canceled by user.", "Erasing"},
        TableCase{"en_blank_hangs", Op::erase_if_not_blank, false, 0, -1, "Error! Blank Check timed out!",
                  "Erasing"}),
    [](const auto& info) { return std::string(info.param.name); });

// A table routine waits as long as the algorithm's RUNNING_TIMEOUT_IN_SEC says, short or long.
TEST_F(FaultTest, TableRoutineWaitIsTheAlgorithmsTimeOut) {
    for (const std::uint32_t timeout_us : {1'000'000u, 900'000'000u}) {
        SCOPED_TRACE(timeout_us);
        shell::init_status();
        table(0x80);
        target.hang_table = true;
        algfile.algorithm_directives.running_timeout_us = timeout_us;
        std::uint64_t t0 = clock.time();
        engine::erase_module(eng.algorithm_descriptor[9], 0x8000, 0x8000);
        std::uint64_t waited = clock.time() - t0;
        EXPECT_TRUE(status_has("Error! Erase Module timed out!")) << status_text();
        EXPECT_GE(waited, timeout_us);
        EXPECT_LT(waited, timeout_us + 1'000'000u);
        eng.algorithm_loaded = true;
    }
}

// A voltage step (table function A) that does not come back: the routine after it never runs.
TEST_F(FaultTest, NothingRunsAfterAVoltageStepThatHangs) {
    for (bool erase : {false, true}) {
        SCOPED_TRACE(erase ? "erase" : "program");
        shell::init_status();
        table(0x80);
        target.calls.clear();
        target.hang_entries = {12};
        eng.algorithm_loaded = true;
        std::uint8_t d[4] = {1, 2, 3, 4};
        eng.object_file_name = write_file("a.s19", engine::format_upload_record(0x9000, d, 4) + "\r\n");
        eng.object_file_selected = true;
        eng.sort_enabled = false;
        eng.range_check_skip = true;
        algfile.algorithm_directives.running_timeout_us = 1'000'000;
        if (erase)
            engine::erase_module(eng.algorithm_descriptor[9], 0x8000, 0x8000);
        else
            engine::program_module(0x8000, 0xFFFF);
        EXPECT_TRUE(status_has("Error! Last command failed.")) << status_text();
        EXPECT_EQ(calls_of(erase ? 9 : 10), 0) << status_text();
        EXPECT_FALSE(status_has("Programmed.")) << status_text();
        EXPECT_FALSE(status_has("has been erased")) << status_text();
        EXPECT_EQ(target.mem[0x9000], 0xFF);
    }
}

// An algorithm without voltage routines (entries 12 and 13 are 0) asks the user to switch the voltage.
// Halbrook waits for a key at each question; chalbrook writes the questions too but goes on at once,
// since no key can come from a script.
TEST_F(FaultTest, VoltageQuestionsWaitForAKeyOnlyInTheInteractiveProgrammer) {
    for (bool cli : {false, true}) {
        SCOPED_TRACE(cli ? "chalbrook" : "halbrook");
        if (cli) command_line();
        table(0x80);
        eng.algorithm_descriptor[12] = eng.algorithm_descriptor[13] = 0;
        std::uint8_t d[4] = {1, 2, 3, 4};
        eng.object_file_name = write_file("v.s19", engine::format_upload_record(0x9000, d, 4) + "\r\n");
        eng.object_file_selected = true;
        eng.sort_enabled = false;
        eng.range_check_skip = true;
        if (!cli) {
            keys.keys.push_back({keys.polls + 50, ' '});
            keys.keys.push_back({keys.polls + 100, ' '});
        }
        std::uint64_t t0 = clock.time();
        EXPECT_EQ(halt_of([] { engine::program_module(0x8000, 0xFFFF); }), -1) << status_text();
        std::uint64_t waited = clock.time() - t0;
        // (the walk's last progress address overwrites the end of the first question, which the block
        // write left open on its line)
        EXPECT_TRUE(status_has("Turn on programming/erase voltage, press any key when")) << status_text();
        EXPECT_TRUE(status_has("Turn off programming/erase voltage, press any key when done."));
        EXPECT_TRUE(status_has("Programmed.")) << status_text();
        EXPECT_EQ(target.mem[0x9003], 4);
        if (cli) {
            EXPECT_LT(waited, 100'000u);
        } else {
            EXPECT_TRUE(keys.keys.empty()); // both keys were waited for and read
            EXPECT_FALSE(shell::program_state.key_available);
            EXPECT_GE(waited, 500'000u);
        }
    }
}

// A running algorithm that stops answering in the middle of PM resets the programmer state; what is left
// of the command must not take it for an algorithm without voltage routines and ask for the voltage, nor
// wait on the block still in the other slot through an algorithm that is no longer loaded.
TEST_F(FaultTest, PmAfterARunningAlgorithmStoppedAnsweringAsksNothingAndWaitsOnNothing) {
    struct Case {
        const char* name;
        std::set<std::uint32_t> fail, hang;
        bool two_slots; // the second block is still in the other slot when the state is reset
    };
    for (const Case& c : {Case{"program_hangs", {}, {10}, false}, Case{"last_result_hangs", {10}, {3}, false},
                          Case{"last_result_hangs_two_slots", {10}, {3}, true}}) {
        SCOPED_TRACE(c.name);
        shell::init_status();
        target = FakeTarget();                    // the hung command of the case before still holds its slot
        engine::forget_programmed(0, 0xFFFFFFFF); // with flash erased
        eng.algorithm_loaded = true;
        running(0x100, c.two_slots);
        algfile.algorithm_directives.running_timeout_us = 1'000'000;
        target.fail_codes = c.fail;
        target.hang_codes = c.hang;
        std::uint8_t d[4] = {1, 2, 3, 4};
        eng.object_file_name = write_file("h.s19", engine::format_upload_record(0x9000, d, 4) + "\r\n" +
                                                       engine::format_upload_record(0x9800, d, 4) + "\r\n");
        eng.object_file_selected = true;
        eng.sort_enabled = false;
        eng.range_check_skip = true;
        std::uint64_t t0 = clock.time();
        engine::program_module(0x8000, 0xFFFF);
        EXPECT_LT(clock.time() - t0, 5'000'000u);
        EXPECT_TRUE(status_has("Error! Last command failed.")) << status_text();
        EXPECT_TRUE(status_has("Error during programming.")) << status_text();
        EXPECT_FALSE(status_has("Turn off programming/erase voltage")) << status_text();
        EXPECT_FALSE(status_has("ERROR 7C3B91E2")) << status_text();
    }
}

// ---------------------------------------------------------------------------------------------------
// Results are read from the slot that ran the command.

TEST_F(FaultTest, ResultsComeFromTheSlotUsed) {
    running(0x100, true);
    target.mem[0x1000 + 0x100 + 0x10] = 0x09; // slot 1 is still working on an erase
    target.busy.insert(0x1000);
    // Slot 1's result fields hold something else: only slot 2's may be read.
    target.put_le32(0x1000 + 0x100 + 0x14, 0x12345678);
    target.mem[0x8010] = 0x5A;
    engine::blank_check_module(0x8000, 0x7FFF);
    EXPECT_TRUE(status_has("Module byte not erased at address $008010 byte is $5A.")) << status_text();
    ASSERT_FALSE(target.calls.empty());
    EXPECT_EQ(target.calls.front().slot, 0x2000u);
    // The sync proof too.
    EXPECT_TRUE(engine::sync_running_algorithm());
}

// ---------------------------------------------------------------------------------------------------
// The mailbox size comes from the target: one the host cannot stage is refused, nothing is posted.

TEST_F(FaultTest, MailboxLargerThanTheHostBufferIsRefused) {
    running(0x100, false);
    std::vector<std::uint8_t> data(0x100, 0x5A);
    int writes = target.block_writes;
    engine::eng.algorithm_descriptor[2] = engine::kMaxMailboxSize + 1;
    target.size = engine::kMaxMailboxSize + 1;
    EXPECT_FALSE(engine::allocate_mailbox_work_buffer());
    EXPECT_TRUE(engine::mailbox.mailbox_work_buffer.empty());
    EXPECT_EQ(engine::execute_running_algorithm_command_with_data(data.data(), 0x8000, 0x100, 10, true), 0u);
    EXPECT_TRUE(eng.command_error);
    EXPECT_EQ(target.block_writes, writes);
    // The largest accepted size is staged whole.
    engine::eng.algorithm_descriptor[2] = engine::kMaxMailboxSize;
    EXPECT_TRUE(engine::allocate_mailbox_work_buffer());
    EXPECT_EQ(engine::mailbox.mailbox_work_buffer.size(),
              engine::kMaxMailboxSize + engine::kCommandBlockSize);
}

// ---------------------------------------------------------------------------------------------------
// Verify of an object file it cannot read never says "Verified.".

struct UnreadCase {
    const char* name;
    bool sorted;
    const char* file; // nullptr: the file is gone
    const char* message;
};

class UnreadableObjectFiles : public FaultTest, public ::testing::WithParamInterface<UnreadCase> {};

TEST_P(UnreadableObjectFiles, EndTheVerifyWithExitTwo) {
    const UnreadCase& c = GetParam();
    command_line();
    table(0x80);
    objfiles::init_object_files();
    eng.object_file_name = c.file ? write_file("o.s19", c.file) : (dir / "gone.s19").string();
    eng.object_file_selected = true;
    eng.sort_enabled = c.sorted;
    EXPECT_EQ(halt_of([] { engine::verify_module(0x8000, 0xFFFF, false); }), 2) << status_text();
    EXPECT_TRUE(status_has(c.message)) << status_text();
    EXPECT_FALSE(status_has("Verified.")) << status_text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableObjectFiles,
    ::testing::Values(UnreadCase{"gone_text_walk", false, nullptr, "Error while loading S-record file."},
                      UnreadCase{"gone_object_image", true, nullptr, "Error while loading S-record file."},
                      // The range check is not run for VR: the walk itself finds the bad record.
                      UnreadCase{"bad_record_text_walk", false, "S1078000FFZZFFFF7A\r\n",
                                 "Error reading S record file."}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------------
// CM's enable step: a header that cannot be read, or a mailbox the host cannot stage, is never a
// loaded module, and says so.

TEST_F(FaultTest, ModuleThatCannotBeReadOrStagedIsNotEnabled) {
    struct {
        const char* name;
        bool running;
        bool link;
        std::uint32_t size; // S in the running header
        const char* message;
    } cases[] = {{"running_link_lost", true, false, 0x400, "Error enabling module just selected."},
                 {"table_link_lost", false, false, 0x400, "Error enabling module just selected."},
                 {"mailbox_too_large", true, true, engine::kMaxMailboxSize + 1, "is larger than $00008000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell::init_status();
        target.calls.clear();
        target.link = c.link;
        algfile.algorithm_directives.running_algorithm = c.running;
        eng.algorithm_base = 0x1000;
        eng.algorithm_loaded = true;
        // Running header: module 0x8000/0x8000, entry 0x1020, slot 1 at 0x1100 of S bytes, no slot 2.
        const std::uint8_t header[0x20] = {0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0x80,
                                           0,
                                           0,
                                           0,
                                           0x80,
                                           0,
                                           0,
                                           0,
                                           0x10,
                                           0x20,
                                           0,
                                           0,
                                           0x11,
                                           0,
                                           std::uint8_t(c.size >> 24),
                                           std::uint8_t(c.size >> 16),
                                           std::uint8_t(c.size >> 8),
                                           std::uint8_t(c.size),
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0};
        std::copy(std::begin(header), std::end(header), target.mem.begin() + 0x1000);
        int writes = target.block_writes;
        bool ok = c.running ? engine::enable_running_algorithm() : engine::enable_table_algorithm();
        EXPECT_FALSE(ok);
        EXPECT_TRUE(status_has(c.message)) << status_text();
        EXPECT_FALSE(eng.algorithm_loaded);
        EXPECT_EQ(target.block_writes, writes); // nothing posted
        EXPECT_TRUE(target.calls.empty());
    }
}

// ---------------------------------------------------------------------------------------------------
// Upload: a name that is a folder (in the file's place, or as typed, with or without a separator at its
// end) is refused before anything is read or written (exit code 8 in chalbrook, the file cannot be
// created; the line in halbrook) and no file is left, neither in the folder nor beside it.
struct UploadFolderCase {
    const char* name;
    const char* typed; // relative to the test folder; "sub" and "taken.s19" are folders
    bool cli;
};

class UploadIntoAFolder : public FaultTest, public ::testing::WithParamInterface<UploadFolderCase> {};

TEST_P(UploadIntoAFolder, IsRefusedBeforeTheTargetIsRead) {
    const UploadFolderCase& c = GetParam();
    if (c.cli) command_line();
    std::filesystem::create_directories(dir / "taken.s19"); // a folder where the file should go
    std::filesystem::create_directories(dir / "sub");
    static std::string word;
    word = (dir / c.typed).string();
    const engine::ProgScriptHooks kept = engine::prog_script_hooks;
    engine::prog_script_hooks = {};
    engine::prog_script_hooks.current_script_line = [] { return "UM " + word; };
    if (!c.cli) dialogs.input_answers.push_back(word);
    const int reads = target.block_reads + target.cached_reads;
    EXPECT_EQ(halt_of([] { engine::upload_module(0x8000, 0x800F); }), c.cli ? 8 : -1) << status_text();
    EXPECT_TRUE(status_has("Unable to open file " + (dir / c.typed).string() + " for uploading."))
        << status_text();
    EXPECT_FALSE(status_has("Uploaded.")) << status_text();
    EXPECT_EQ(target.block_reads + target.cached_reads, reads);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.s19"));
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        EXPECT_TRUE(e.is_directory()) << e.path();
    engine::prog_script_hooks = kept;
}

INSTANTIATE_TEST_SUITE_P(Cases, UploadIntoAFolder,
                         ::testing::Values(UploadFolderCase{"folder_in_the_files_place", "taken.s19", true},
                                           UploadFolderCase{"folder_with_separator", "sub/", true},
                                           UploadFolderCase{"folder_without_separator", "sub", true},
                                           UploadFolderCase{"folder_with_backslash", "sub\\", true},
                                           UploadFolderCase{"halbrook_folder_with_separator", "sub/", false},
                                           UploadFolderCase{"halbrook_folder_without_separator", "sub",
                                                            false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaultTest, UploadTouchesNoOtherFileInItsFolder) {
    std::string path = (dir / "up.s19").string();
    std::string neighbour = write_file("up.s19.probe~", "the user's own file");
    dialogs.input_answers.push_back(path);
    engine::upload_module(0x8000, 0x800F);
    EXPECT_TRUE(status_has("Uploaded.")) << status_text();
    std::ifstream f(neighbour, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "the user's own file");
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2); // the upload and the neighbour: no probe or temporary file left
}

// With sorting off the walks read the object file's lines through the same checking decoder as the
// object-file reader: a record whose checksum is wrong is refused, never programmed or verified.
struct BadChecksumCase {
    const char* name;
    bool program;
    int exit_code;
    const char* message;
    const char* never;
};

class UnsortedBadChecksum : public FaultTest, public ::testing::WithParamInterface<BadChecksumCase> {};

TEST_P(UnsortedBadChecksum, IsRefusedAsTheSortedPathRefusesIt) {
    const BadChecksumCase& c = GetParam();
    command_line();
    running(0x100, false);
    std::uint8_t d[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::string line = engine::format_upload_record(0x9000, d, 16);
    line.back() = line.back() == '0' ? '1' : '0'; // the checksum's last digit
    eng.object_file_name = write_file("bad.s19", line + "\r\n");
    eng.object_file_selected = true;
    eng.sort_enabled = false;
    eng.range_check_skip = true;
    int code = halt_of([program = c.program] {
        if (program)
            engine::program_module(0x8000, 0xFFFF);
        else
            engine::verify_module(0x8000, 0xFFFF, false);
    });
    EXPECT_EQ(code, c.exit_code) << status_text();
    EXPECT_TRUE(status_has(c.message)) << status_text();
    EXPECT_FALSE(status_has(c.never)) << status_text();
    EXPECT_EQ(calls_of(10), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsortedBadChecksum,
    ::testing::Values(BadChecksumCase{"program", true, 18, "Error during programming.", "Programmed."},
                      BadChecksumCase{"verify", false, 2, "Error reading S record file.", "Verified."}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace progtest
