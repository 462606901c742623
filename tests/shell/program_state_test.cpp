/*
 * Tests program-wide state: start values for each program kind, address digit counts, the
 * terminate and halt paths that always end by throwing, path checks that report to the status
 * window, and the search order `locate_file` uses. `CountingHooks` counts how often the
 * application loop is asked to terminate.
 */
#include "shell_fixture.h"

using namespace shell;
using shelltest::write_file;

namespace {

class ProgramStateTest : public shelltest::ShellTest {};

// Counts `request_terminate` calls so a test can check that repeated terminations ask the loop
// only once.
class CountingHooks : public ApplicationHooks {
public:
    int terminate_requests = 0;
    void request_terminate() override { ++terminate_requests; }
};

} // namespace

TEST_F(ProgramStateTest, StartValuesPerProgram) {
    EXPECT_EQ(program_state.desktop_file_name, "Halbrook.dsk");
    EXPECT_EQ(program_state.working_directory, dir);
    // The halbrook start values are a 24-bit address mask shown as 6 hex digits.
    EXPECT_EQ(program_state.address_mask, 0xFFFFFFu);
    EXPECT_EQ(program_state.address_digits, 6);
    EXPECT_EQ(program_state.range_high, 0xFFFFFFu);
    EXPECT_FALSE(program_state.gui_status.logfile_open);
    init_program_state(ProgramKind::chalbrook);
    EXPECT_EQ(program_state.desktop_file_name, "CHalbrook.dsk");
    EXPECT_EQ(program_state.program_kind, ProgramKind::chalbrook);
}

// The digit count is the number of hex digits needed to cover the mask, at least 4. For example, 0
// gives 4, 0x10000 gives 5 and 0x1000000 gives 7.
TEST_F(ProgramStateTest, AddressDigits) {
    const std::pair<std::uint32_t, int> cases[] = {{0xFFFF, 4},    {0xFFFFF, 5},    {0xFFFFFF, 6},
                                                   {0xFFFFFFF, 7}, {0xFFFFFFFF, 8}, {0, 4},
                                                   {0x10000, 5},   {0x1000000, 7}};
    for (const auto& [mask, digits] : cases)
        EXPECT_EQ(address_digits_for(mask), digits) << std::hex << mask;
}

TEST_F(ProgramStateTest, TerminateAsksTheLoopOnceAndAlwaysRaises) {
    CountingHooks hooks;
    set_application_hooks(&hooks);
    try {
        // The first call stores exit code 5, sets the terminating flags, and raises
        // `ExitingApplication`.
        terminate_program(5);
        FAIL() << "returned";
    } catch (const ExitingApplication& e) {
        EXPECT_STREQ(e.what(), "Exiting Application...");
    }
    EXPECT_EQ(program_state.exit_code, 5); // the inner call without code keeps it
    EXPECT_TRUE(program_state.exit_code_set);
    EXPECT_TRUE(program_state.program_terminating);
    EXPECT_TRUE(program_state.key_available);
    // A second call without a code raises `CommandException` instead, does not ask the hooks
    // again, and keeps code 5.
    EXPECT_THROW(terminate_program(), CommandException);
    EXPECT_EQ(hooks.terminate_requests, 1);
    EXPECT_EQ(program_state.exit_code, 5);
    set_application_hooks(nullptr);
}

// With no routine installed, a nonzero pending code such as 1 is kept, while a zero code becomes
// 43. Both cases throw `CommandException`.
TEST_F(ProgramStateTest, HaltRoutineFallbackAndReturningRoutine) {
    program_state.pending_exit_code = 1; // a cancel click
    EXPECT_THROW(run_halt_routine(43), CommandException);
    EXPECT_EQ(program_state.pending_exit_code, 1);
    program_state.pending_exit_code = 0;
    EXPECT_THROW(run_halt_routine(43), CommandException);
    EXPECT_EQ(program_state.pending_exit_code, 43);
    // A routine that forgets to raise still ends the command.
    install_halt_routine([](std::int32_t) {});
    EXPECT_THROW(run_halt_routine(2), CommandException);
    install_halt_routine(nullptr);
}

// A missing directory makes a path invalid. With reporting on, one status line names the path;
// with it off, nothing is added.
TEST_F(ProgramStateTest, PathChecks) {
    EXPECT_TRUE(path_is_valid("bare.txt", true));
    EXPECT_TRUE(path_is_valid(dir + "/x.txt", true));
    EXPECT_FALSE(path_is_valid(dir + "/nodir/x.txt", true));
    EXPECT_EQ(lines(), std::vector<std::string>{"Error : Invalid Path.(" + dir + "/nodir/x.txt)"});
    EXPECT_FALSE(path_is_valid(dir + "/nodir/x.txt", false));
    EXPECT_EQ(status_line_count(), 1u);
    // With path checks off, every path is accepted, including an unwritable one passed to
    // `path_is_writable`.
    program_state.path_checks_enabled = false;
    EXPECT_TRUE(path_is_valid(dir + "/nodir/x.txt", true));
    EXPECT_TRUE(path_is_writable("/nowhere/x", true));
}

// `both.s19` exists in the working directory and in the program folder, so the result shows the
// search order. Blanks around a name are trimmed, and the found path is written back into `n`.
TEST_F(ProgramStateTest, LocateFile) {
    char tmpl[] = "/tmp/halbrook-work-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string work = tmpl;
    program_state.working_directory = work;
    write_file(work + "/both.s19", "w");
    write_file(path("both.s19"), "p");
    write_file(path("prog.s19"), "p");
    std::filesystem::create_directory(path("sub"));
    write_file(path("sub/rel.s19"), "r");

    std::string n = " both.s19 ";
    EXPECT_TRUE(locate_file(n));
    EXPECT_EQ(n, work + "/both.s19"); // the working directory first
    n = "prog.s19";
    EXPECT_TRUE(locate_file(n));
    EXPECT_EQ(n, dir + "/prog.s19");
    n = "nothing.s19";
    EXPECT_FALSE(locate_file(n));
    // A name with a directory part is taken as it stands and is not searched for in either folder.
    n = "sub/rel.s19"; // a directory part: no search
    EXPECT_FALSE(locate_file(n));
    n = dir + "/sub/rel.s19";
    EXPECT_TRUE(locate_file(n));
    n = dir + "\\sub\\rel.s19"; // as a script may write it
    EXPECT_TRUE(locate_file(n));
    EXPECT_EQ(n, dir + "/sub/rel.s19");
    EXPECT_TRUE(path_is_valid(dir + "\\sub\\x", true));
    n = "prog.s1?";
    // A wildcard in a name matches nothing.
    EXPECT_FALSE(locate_file(n));
    EXPECT_FALSE(is_existing_file(dir + "/prog.s1?"));
    EXPECT_FALSE(is_existing_file(dir)); // a folder is no file
    // A working directory that went away falls back to the program folder.
    std::filesystem::remove_all(work);
    n = "prog.s19";
    EXPECT_TRUE(locate_file(n));
    // When the working directory no longer exists, it is reset to the program folder.
    EXPECT_EQ(program_state.working_directory, dir);
}
