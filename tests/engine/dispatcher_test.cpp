// Command table, menu and dispatcher: which commands are listed, the three ways in, the busy flag, key
// draining, the link re-check and the commands that need no algorithm.
#include "engine_fixture.h"

#include "engine/engine_link.h"
#include "engine/prog_init.h"
#include "engine/runtime/exit_codes.h"
#include "shell/config_panel.h"
#include "shell/pick_list.h"
#include "shell/status_window_model.h"

namespace enginetest {
namespace {

using engine::cmdtab;
using engine::eng;

// Collects the text of every listed menu row, rows 1 to menu_row_count; row 0 is never read, so
// element i of the result is row i + 1.
std::vector<std::string> menu_texts() {
    std::vector<std::string> out;
    for (std::uint16_t r = 1; r <= cmdtab.menu_row_count; ++r)
        out.push_back(cmdtab.command_menu_rows[r].text);
    return out;
}
// Same walk as menu_texts but collects each row's command number; header rows carry command 69
// (CMD_HEADER_ROW), so the result shows where groups start.
std::vector<std::uint32_t> menu_commands() {
    std::vector<std::uint32_t> out;
    for (std::uint16_t r = 1; r <= cmdtab.menu_row_count; ++r)
        out.push_back(cmdtab.command_menu_rows[r].command);
    return out;
}

// What the hooks saw.
struct Seen {
    // Every fake hook appends one entry here in call order, and several tests compare the whole
    // sequence, so the order of engine calls is part of what is checked.
    std::vector<std::string> events;
    bool busy_in_handler = false;
    // Consumed front first by next_script_word; once it is empty the hook answers an empty string,
    // which the delay test uses as its empty-word case.
    std::deque<std::string> script_words;
    std::deque<std::uint16_t> script_commands;
    // Answer of the fake register test; false makes the dispatcher's link re-check fail after a
    // command.
    bool link_ok = true;
    // Copied into eng.blank_check_passed when a blank check runs; together with blank_verdict it
    // covers passed, failed and no-verdict outcomes.
    bool blank = false;
    bool blank_verdict = true; // false: the check was cancelled or timed out
};
// The hooks are set to lambdas that capture nothing, so they reach the current test's record only
// through this pointer, which install() re-points at s.
Seen* seen = nullptr;

class DispatcherTest : public EngineTest {
protected:
    // The base fixture rebuilds engine state and clears engine::hooks, so the fakes must be
    // installed after it.
    void SetUp() override {
        EngineTest::SetUp();
        install();
    }
    // Must be called again after every start(), because start() assigns a fresh EngineHooks and
    // would otherwise leave the engine without these fakes; it also clears the record and rebuilds
    // the menu.
    void install() {
        s = Seen{};
        seen = &s;
        auto& h = engine::hooks;
        h.set_pick_list_enabled = [](bool on) { seen->events.push_back(on ? "list on" : "list off"); };
        h.set_status_bar_text = [](const std::string& t) { seen->events.push_back("bar " + t); };
        h.bring_status_window_to_front = [] { seen->events.push_back("status window front"); };
        h.bring_pick_list_to_front = [] { seen->events.push_back("pick list front"); };
        // Logs only the row the list reopens on; the second argument is ignored, so tests check
        // just the reopened row.
        h.show_pick_list = [](std::uint16_t row, std::uint16_t) {
            seen->events.push_back("show " + std::to_string(row));
        };
        h.bdm_register_test = [] {
            seen->events.push_back("register test");
            return seen->link_ok;
        };
        h.invalidate_target_cache = [] { seen->events.push_back("cache stale"); };
        h.next_script_word = [] {
            std::string w;
            if (!seen->script_words.empty()) {
                w = seen->script_words.front();
                seen->script_words.pop_front();
            }
            return w;
        };
        // Logs the three values in the order the engine passes them; with the descriptor set up in
        // the erase test this reads "erase 2304 16384 256", that is 0x900, 0x4000 and 0x100.
        h.erase_module = [](std::uint32_t e, std::uint32_t a, std::uint32_t n) {
            seen->events.push_back("erase " + std::to_string(e) + " " + std::to_string(a) + " " +
                                   std::to_string(n));
        };
        // Writes the outcome where the engine reads it: blank_check_passed is the answer, and
        // blank_check_finished false stands for a check cut short.
        h.blank_check_module = [](std::uint32_t, std::uint32_t) {
            seen->events.push_back("blank check");
            eng.blank_check_passed = seen->blank;
            eng.blank_check_finished = seen->blank_verdict;
        };
        // Rebuilt last so the menu reflects the state left by the base set-up before any test body
        // runs.
        engine::build_command_menu();
    }
    Seen s;
};

// After a reset only the commands needing no algorithm are listed: 69 marks a header row, so the
// run of six 69s means those headers have no command rows between them, and commands 16 and 17 sit
// under "Other Commands".
TEST_F(DispatcherTest, StartMenuListsTheNoAlgorithmCommands) {
    engine::reset_programmer_state();
    const std::vector<std::uint32_t> want = {69, 9, 14, 18, 69, 69, 69, 69, 69, 69, 16, 17};
    EXPECT_EQ(menu_commands(), want);
    const auto texts = menu_texts();
    EXPECT_EQ(texts[0], "Configuration and Display Commands");
    EXPECT_EQ(texts[1], "  CM Choose module .12P  ");
    EXPECT_EQ(texts[9], "Other Commands");
    EXPECT_EQ(texts[10], "  HE Help                ");
    // Index 1 here is row 1, the first header, while texts[0] above is the same row.
    EXPECT_FALSE(cmdtab.command_menu_rows[1].enabled); // header rows are disabled
    EXPECT_TRUE(cmdtab.command_menu_rows[2].enabled);
}

// A command is listed only when both enabled and offered and its group is one the menu shows: VC
// (26) is only enabled, DE (25) is in group 7, and 45 is also left out.
TEST_F(DispatcherTest, EnabledAndOfferedCommandsJoinTheirGroup) {
    engine::set_command_enabled(engine::CMD_PM, true);
    engine::set_command_enabled(engine::CMD_VC, true); // enabled but not offered: not listed
    engine::set_command_enabled(engine::CMD_DE, true);
    engine::set_command_offered(engine::CMD_DE, true); // group 7: never listed
    engine::set_command_enabled(45, true);
    engine::set_command_offered(45, true);
    engine::build_command_menu();
    const auto cmds = menu_commands();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), 8u), cmds.end());
    EXPECT_EQ(std::find(cmds.begin(), cmds.end(), 26u), cmds.end());
    EXPECT_EQ(std::find(cmds.begin(), cmds.end(), 25u), cmds.end());
    EXPECT_EQ(std::find(cmds.begin(), cmds.end(), 45u), cmds.end());
    // PM sits under "Program Commands".
    const std::uint16_t row = engine::find_command_row(8);
    // PM's row directly follows its header, so PM is the first listed command of that group.
    EXPECT_EQ(cmdtab.command_menu_rows[row - 1].text, "Program Commands");
    EXPECT_EQ(cmdtab.command_menu_rows[row].text, "  PM Program module      ");
}

TEST_F(DispatcherTest, ActivateCommandSurvivesResetsButDeIsNeverListed) {
    // Marking a command offered by default answers true for 26 and 25 but false for 71; the mark
    // outlives reset_programmer_state, so enabling 26 alone is then enough to list it.
    EXPECT_TRUE(engine::activate_command_default(26));
    EXPECT_TRUE(engine::activate_command_default(25));
    EXPECT_FALSE(engine::activate_command_default(71));
    engine::reset_programmer_state();
    EXPECT_TRUE(engine::command_slot(26).offered);
    engine::set_command_enabled(26, true);
    engine::build_command_menu();
    const auto cmds = menu_commands();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), 26u), cmds.end());
    EXPECT_EQ(std::find(cmds.begin(), cmds.end(), 25u), cmds.end());
}

// In chalbrook every command of groups 0 to 6 is listed whether enabled or not, 7 header rows plus
// 38 command rows, with a disabled command shown as a disabled row.
TEST_F(DispatcherTest, ChalbrookListsEveryCommandOfGroupsZeroToSix) {
    start(shell::ProgramKind::chalbrook);
    install();
    engine::reset_programmer_state();
    EXPECT_EQ(cmdtab.menu_row_count, 7 + 38);
    EXPECT_FALSE(cmdtab.command_menu_rows[engine::find_command_row(8)].enabled);
    // An unlisted command's lookup answers row 1, the first header, as below.
    EXPECT_EQ(engine::find_command_row(25), 1); // DE: group 7
}

TEST_F(DispatcherTest, PickListRowsAndLookups) {
    std::string text;
    bool enabled = true;
    // Rows 0 and one past the last are out of range; enabled is set true before each call so the
    // false seen comes from the lookup.
    for (std::uint16_t row : {std::uint16_t{0}, static_cast<std::uint16_t>(cmdtab.menu_row_count + 1)}) {
        enabled = true;
        engine::pickwindow_get_item(row, text, enabled);
        // Out-of-range rows give 22 spaces, while listed rows such as CM's are 25 characters wide.
        EXPECT_EQ(text, std::string(22, ' '));
        EXPECT_FALSE(enabled);
    }
    engine::pickwindow_get_item(2, text, enabled);
    EXPECT_EQ(text, "  CM Choose module .12P  ");
    EXPECT_TRUE(enabled);
    EXPECT_EQ(engine::find_command_row(8), 1); // not listed: the first header row
    EXPECT_EQ(engine::find_command_row(17), cmdtab.menu_row_count);
}

TEST_F(DispatcherTest, HelpTextsAndTheirControls) {
    // Static so the capture-free hook lambda can append to it.
    static std::vector<std::pair<int, bool>> controls;
    controls.clear();
    engine::hooks.set_command_controls_enabled = [](std::uint16_t n, bool on) {
        controls.push_back({n, on});
    };
    // A user-defined name's first two characters serve as the command code; the text is indented
    // by two and padded to 25 characters, whereas the built-in VM text runs past 25 unpadded.
    engine::user_command_def(19).name = "MSMass erase";
    EXPECT_EQ(engine::command_help_text(19), "  MSMass erase           ");
    // An unnamed user slot gives 25 spaces.
    EXPECT_EQ(engine::command_help_text(40), std::string(25, ' '));
    EXPECT_EQ(engine::command_help_text(10), "  VM Verify module (All Bytes)");
    engine::set_command_offered(27, true);
    engine::command_help_text(27);
    // Only commands with a control report one: VM (10) reports disabled because it is not offered,
    // 27 reports enabled once offered, and GO, 19 and 40 add nothing, hence exactly two entries.
    engine::command_help_text(31); // GO has no control
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(controls[0], (std::pair<int, bool>{10, false}));
    EXPECT_EQ(controls[1], (std::pair<int, bool>{27, true}));
}

TEST_F(DispatcherTest, HeaderRowRunsCommand69WhichIsRefused) {
    // Choosing a header row runs command 69, which is refused, yet the full wrapper still runs:
    // list off, status window raised, busy text, cache marked stale and link re-checked before the
    // list is given back and reopened on row 1.
    engine::pickwindow_execute_command(1);
    EXPECT_EQ(cmdtab.current_command, engine::CMD_HEADER_ROW);
    EXPECT_TRUE(status_has("Selected command is not active for this module."));
    const std::vector<std::string> want = {
        "list off",        "status window front", "bar Executing command (ESC to Abort)...",
        "cache stale",     "register test",       "list on",
        "pick list front", "bar Ready",           "show 1"};
    EXPECT_EQ(s.events, want);
}

TEST_F(DispatcherTest, BusyFlagKeysAndLinkCheck) {
    // The handler records the busy flag while running and simulates a key typed meanwhile; after
    // it, both that key and the two queued feeder keys must be gone.
    engine::set_command_handler(engine::CMD_SS, [] {
        seen->busy_in_handler = shell::program_state.command_busy;
        // Keys typed while the command runs.
        shell::program_state.key_available = true;
        shell::program_state.last_key = 'x';
    });
    keys.keys = {{1, 'y'}, {2, 'z'}};
    // A failed register test after the command yields the "try a RESET" message.
    s.link_ok = false;
    engine::pickwindow_execute_command(engine::find_command_row(engine::CMD_SS));
    EXPECT_TRUE(s.busy_in_handler);
    EXPECT_FALSE(shell::program_state.command_busy);
    EXPECT_FALSE(shell::program_state.key_available);
    EXPECT_TRUE(keys.keys.empty()); // drained, not left for the next command
    EXPECT_TRUE(status_has("Error communicating to target processor - try a RESET."));
}

TEST_F(DispatcherTest, CommandsThatChangeTheTargetClearTheShownChecksum) {
    // Static so the capture-free hook can count into it.
    static int clears = 0;
    engine::hooks.clear_device_checksum_text = [] { ++clears; };
    // The commands that only read the target, or do not touch it, keep the checksum on the panel.
    const std::vector<int> keep = {1, 2, 10, 11, 12, 13, 14, 15, 16, 17, 25, 26, 28, 29, 34, 35};
    // Each slot 1 to 45 gets an empty handler and is run through usr_pickwindow_response; a
    // command that writes the target clears the shown checksum exactly once, the listed read-only
    // ones leave it.
    for (int n = 1; n <= 45; ++n) {
        SCOPED_TRACE(n);
        engine::set_command_enabled(n, true);
        engine::set_command_handler(static_cast<std::uint16_t>(n), [] {});
        cmdtab.current_command = static_cast<std::uint16_t>(n);
        clears = 0;
        engine::usr_pickwindow_response();
        const bool kept = std::find(keep.begin(), keep.end(), n) != keep.end();
        EXPECT_EQ(clears, kept ? 0 : 1);
    }
    // A refused command changes nothing.
    engine::set_command_enabled(engine::CMD_PM, false);
    cmdtab.current_command = engine::CMD_PM;
    clears = 0;
    engine::usr_pickwindow_response();
    EXPECT_EQ(clears, 0);
}

// A cancel seen by one command (ESC during PM or EM) is not carried into the next one, nor past its end
// (a pod update that a later connect offers would take it for its own cancel). In chalbrook an abort the
// command did not take ends the run after it, as one it took does.
TEST_F(DispatcherTest, EveryCommandStartsWithoutTheLastCancel) {
    // Start true so a handler that never ran would fail the checks; static because the handler
    // lambda captures nothing.
    static bool cancelled_in_handler = true;
    static bool abort_in_handler = true;
    engine::set_command_enabled(engine::CMD_PS, true);
    engine::set_command_handler(engine::CMD_PS, [] {
        cancelled_in_handler = eng.command_cancelled;
        abort_in_handler = shell::program_state.abort_requested;
        // The handler requests an abort itself: chalbrook then ends the run with code 1 and
        // "Canceled by user.", while halbrook returns normally (-1) with the abort flag cleared.
        shell::request_command_abort(); // ESC while it runs
    });
    for (bool cli : {false, true}) {
        SCOPED_TRACE(cli ? "chalbrook" : "halbrook");
        shell::program_state.program_kind =
            cli ? shell::ProgramKind::chalbrook : shell::ProgramKind::halbrook;
        // Stale flags set before each pass; the handler must see both cleared, so run_command
        // resets them before calling it.
        eng.command_cancelled = true; // left by a cancelled PM
        shell::program_state.abort_requested = true;
        cancelled_in_handler = true;
        abort_in_handler = true;
        shell::init_status();
        EXPECT_EQ(halt_of([] { engine::run_command(engine::CMD_PS); }), cli ? 1 : -1);
        EXPECT_EQ(status_has("Canceled by user."), cli);
        EXPECT_FALSE(cancelled_in_handler);
        EXPECT_FALSE(abort_in_handler);
        if (!cli) {
            EXPECT_FALSE(shell::program_state.abort_requested);
        }
    }
}

// Every slot that an algorithm may enable: one without a handler in this program says so, and in
// chalbrook ends the run instead of passing as done.
TEST_F(DispatcherTest, EnabledCommandWithoutHandlerNeverPassesSilently) {
    // Slots that already have a handler are skipped; every remaining slot is enabled and offered
    // so run_command reaches the missing-handler path.
    engine::init_programming();
    for (bool cli : {false, true}) {
        shell::program_state.program_kind =
            cli ? shell::ProgramKind::chalbrook : shell::ProgramKind::halbrook;
        for (int n = 1; n <= engine::kCommandSlots; ++n) {
            if (engine::command_handler(static_cast<std::uint16_t>(n))) continue;
            SCOPED_TRACE((cli ? "chalbrook slot " : "halbrook slot ") + std::to_string(n));
            shell::init_status();
            // Cleared before each slot so a halt in an earlier pass does not carry into this one.
            shell::program_state.application_terminate_requested = false;
            shell::program_state.program_terminating = false;
            engine::set_command_enabled(n, true);
            engine::set_command_offered(n, true);
            const int code = halt_of([n] { engine::run_command(static_cast<std::uint16_t>(n)); });
            // chalbrook ends with exit_unexpected_exception; halbrook returns (-1), both after the
            // same status text.
            EXPECT_EQ(code, cli ? engine::exit_unexpected_exception : -1);
            EXPECT_TRUE(status_has("is not available in this version.")) << status_text();
        }
    }
    engine::shutdown_programming();
}

TEST_F(DispatcherTest, HelpLeavesThePickListUsable) {
    // Opening succeeds, so HE leaves no error and only reopens the list on its row, skipping the
    // list-off, raise and busy-text steps.
    engine::hooks.open_document = [](const std::string&) { return true; };
    engine::pickwindow_execute_command(engine::find_command_row(engine::CMD_HE));
    EXPECT_EQ(std::find(s.events.begin(), s.events.end(), "list off"), s.events.end());
    EXPECT_EQ(std::find(s.events.begin(), s.events.end(), "status window front"), s.events.end());
    EXPECT_EQ(std::find(s.events.begin(), s.events.end(), "bar Executing command (ESC to Abort)..."),
              s.events.end());
    EXPECT_EQ(s.events.back(), "show " + std::to_string(engine::find_command_row(engine::CMD_HE)));
}

TEST_F(DispatcherTest, ExceptionEndsTheCommandAndClearsBusy) {
    // The exception leaves pickwindow_execute_command, yet the busy flag is cleared and the list
    // re-enabled; the last event is "bar Ready" with no reopen.
    engine::set_command_handler(engine::CMD_SS, [] { throw shell::CommandException("Elf Load Error..."); });
    EXPECT_THROW(engine::pickwindow_execute_command(engine::find_command_row(engine::CMD_SS)),
                 shell::CommandException);
    EXPECT_FALSE(shell::program_state.command_busy);
    // The list is usable again but not reopened.
    EXPECT_EQ(s.events.back(), "bar Ready");
}

// QU halts with code 0 and flags termination; the last logged event is the busy text, so nothing
// of the list's restore runs.
TEST_F(DispatcherTest, QuitHaltsWithZeroAndLeavesTheListAlone) {
    const int code =
        halt_of([] { engine::pickwindow_execute_command(engine::find_command_row(engine::CMD_QU)); });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(shell::program_state.application_terminate_requested);
    EXPECT_EQ(s.events.back(), "bar Executing command (ESC to Abort)...");
    // The next pass sees the program ending and runs nothing.
    s.events.clear();
    // With termination flagged, the next dispatcher pass runs no hook at all.
    engine::usr_pickwindow_response();
    EXPECT_TRUE(s.events.empty());
}

TEST_F(DispatcherTest, DelayCommand) {
    // Every bad word, zero, text, a negative or empty, ends the chalbrook run with 44 and the same
    // message.
    struct Case {
        const char* word;
        int code;
        const char* message;
    } bad[] = {{"0", 44, "Error specifying decimal delay in milliseconds."},
               {"abc", 44, "Error specifying decimal delay in milliseconds."},
               {"-5", 44, "Error specifying decimal delay in milliseconds."},
               {"", 44, "Error specifying decimal delay in milliseconds."}};
    for (const auto& c : bad) {
        // start() clears the hooks, so install() must follow to refit the fakes and the script
        // word.
        start(shell::ProgramKind::chalbrook);
        install();
        s.script_words = {c.word};
        EXPECT_EQ(halt_of([] { engine::delay_command(); }), c.code) << c.word;
        EXPECT_TRUE(status_has(c.message)) << c.word;
    }

    start(shell::ProgramKind::chalbrook);
    install();
    // Surrounding spaces are accepted; 250 ms must advance the fake clock by at least 250'000 and
    // under 260'000, so the clock counts microseconds and the wait stops within 10 ms.
    s.script_words = {" 250 "};
    const std::uint64_t t0 = clock.time();
    // A finished delay returns normally, hence -1.
    EXPECT_EQ(halt_of([] { engine::delay_command(); }), -1);
    EXPECT_GE(clock.time() - t0, 250'000u);
    EXPECT_LT(clock.time() - t0, 260'000u);
    EXPECT_TRUE(status_has("Delaying"));
    EXPECT_TRUE(status_has("Done."));

    // ESC on the 10th poll ends the run with code 1; another key does not.
    start(shell::ProgramKind::chalbrook);
    install();
    s.script_words = {"1000"};
    // The key 'a' on poll 5 is read without cancelling; ESC on poll 10 ends the run with 1.
    keys.keys = {{5, 'a'}, {10, engine::kEsc}};
    EXPECT_EQ(halt_of([] { engine::delay_command(); }), 1);
    EXPECT_TRUE(status_has("Canceled by user."));
}

TEST_F(DispatcherTest, HelpCommand) {
    // With no manual file in the program folder, help only reports it.
    engine::help_command();
    EXPECT_TRUE(status_has("Help file not found."));

    static std::string opened;
    opened.clear();
    engine::hooks.open_document = [](const std::string& p) {
        opened = p;
        return true;
    };
    // Once the manual file exists in the program folder, help passes its full path to the opener.
    write_file("quillon_user_manual.pdf", "%PDF");
    engine::help_command();
    EXPECT_EQ(opened, (dir / "quillon_user_manual.pdf").string());

    // With help_file set and the opener refusing, help reports a load error instead.
    engine::startup.help_file = (dir / "contents.html").string();
    engine::hooks.open_document = [](const std::string&) { return false; };
    engine::help_command();
    EXPECT_TRUE(status_has("Error loading help file."));
}

TEST_F(DispatcherTest, GoRestoresTheDefaultCommands) {
    // The connect answers true so GO reaches bdm_go, logged as "go".
    engine::hooks.connect_target = [] { return true; };
    engine::hooks.bdm_go = [] { seen->events.push_back("go"); };
    engine::set_command_enabled(engine::CMD_PM, true);
    engine::set_command_offered(engine::CMD_PM, true);
    s.events.clear();
    cmdtab.current_command = engine::CMD_GO;
    engine::usr_pickwindow_response();
    // After GO, PM is disabled and no longer listed (its lookup answers header row 1) while CM is
    // enabled, so the command set is back to its defaults.
    EXPECT_FALSE(engine::command_enabled(engine::CMD_PM));
    EXPECT_TRUE(engine::command_enabled(engine::CMD_CM));
    EXPECT_EQ(engine::find_command_row(engine::CMD_PM), 1);
    // GO runs the target's code: no link check afterwards.
    EXPECT_EQ(std::find(s.events.begin(), s.events.end(), "register test"), s.events.end());
    EXPECT_NE(std::find(s.events.begin(), s.events.end(), "go"), s.events.end());
}

TEST_F(DispatcherTest, ResetChip) {
    // The hook logs eng.srecord_address as seen during RE and answers false, a failed init.
    engine::hooks.init_prg = [] {
        seen->events.push_back("init_prg " + std::to_string(eng.srecord_address));
        return false;
    };
    cmdtab.current_command = engine::CMD_RE;
    engine::pickwindow_execute_command(engine::find_command_row(engine::CMD_RE));
    // 4294967295 is the largest 32-bit value: RE sets srecord_address to it before init_prg runs.
    EXPECT_NE(std::find(s.events.begin(), s.events.end(), "init_prg 4294967295"), s.events.end());
    // A failed init leaves CM and SS disabled, keeps RE as the current command and reopens the
    // list on RE's row.
    EXPECT_FALSE(engine::command_enabled(engine::CMD_CM));
    EXPECT_FALSE(engine::command_enabled(engine::CMD_SS));
    EXPECT_EQ(cmdtab.current_command, engine::CMD_RE);
    EXPECT_EQ(s.events.back(), "show " + std::to_string(engine::find_command_row(engine::CMD_RE)));

    // With init succeeding, reset_command makes CM current and enabled.
    engine::hooks.init_prg = [] { return true; };
    engine::reset_command();
    EXPECT_EQ(cmdtab.current_command, engine::CMD_CM);
    EXPECT_TRUE(engine::command_enabled(engine::CMD_CM));
}

TEST_F(DispatcherTest, EraseModuleAndEraseIfNotBlank) {
    // Descriptor words 9, 3 and 4 reach the erase hook in that order, giving "erase 2304 16384
    // 256".
    eng.algorithm_descriptor[3] = 0x4000;
    eng.algorithm_descriptor[4] = 0x100;
    eng.algorithm_descriptor[9] = 0x900;
    auto& d = engine::algfile.algorithm_directives;
    d.erase_confirmation = true;
    d.erase_confirmation_text = "Sure?";
    // Static so the capture-free yes/no hook can record the question and read the answer.
    static std::string asked;
    static bool answer = false;
    engine::hooks.ask_yes_no = [](const std::string& title, const std::string& text) {
        asked = title + "|" + text;
        return answer;
    };
    // With confirmation on, the title and the directive's text are asked; a "no" aborts before any
    // erase.
    engine::erase_module_command();
    EXPECT_EQ(asked, "CONFIRM ERASE REQUEST|Sure?");
    EXPECT_TRUE(status_has("Erase Aborted."));
    answer = true;
    s.events.clear();
    engine::erase_module_command();
    EXPECT_EQ(s.events, (std::vector<std::string>{"erase 2304 16384 256"}));

    s.events.clear();
    // A blank module is only checked; a non-blank one is checked then erased, and
    // erase_if_not_blank_mode is off again afterwards.
    s.blank = true;
    engine::erase_if_not_blank_command();
    EXPECT_EQ(s.events, (std::vector<std::string>{"blank check"}));
    s.events.clear();
    s.blank = false;
    engine::erase_if_not_blank_command();
    EXPECT_EQ(s.events, (std::vector<std::string>{"blank check", "erase 2304 16384 256"}));
    EXPECT_FALSE(eng.erase_if_not_blank_mode);
    // A blank check that came to no verdict (ESC, time-out) is never followed by an erase.
    s.events.clear();
    // blank_verdict false means the check gave no verdict, so no erase follows even though blank
    // is false.
    s.blank_verdict = false;
    engine::erase_if_not_blank_command();
    EXPECT_EQ(s.events, (std::vector<std::string>{"blank check"}));
}

TEST_F(DispatcherTest, ChalbrookCommandStepOfTheScriptLoop) {
    // chalbrook's script loop runs each command through run_command: the slot's handler or the loop's
    // own step, with the busy flag set, the cache marked stale, a disabled command refused; no key is
    // drained, and an abort the step left pending ends the run after it ("Canceled by user." and 1);
    // no checksum text is touched.
    start(shell::ProgramKind::chalbrook);
    install();
    static int clears = 0;
    clears = 0;
    engine::hooks.clear_device_checksum_text = [] { ++clears; };
    engine::install_core_handlers();
    // The DE slot's handler reads "2" from the script and reports Done.
    s.script_words = {"2"};
    engine::run_command(engine::CMD_DE);
    EXPECT_TRUE(status_has("Done."));

    engine::set_command_enabled(engine::CMD_UR, true);
    s.events.clear();
    // The step runs with the busy flag set, and the cache is marked stale after it; busy is clear
    // again on return.
    engine::run_command(engine::CMD_UR, [] {
        seen->events.push_back(shell::program_state.command_busy ? "step busy" : "step idle");
    });
    EXPECT_EQ(s.events, (std::vector<std::string>{"step busy", "cache stale"}));
    EXPECT_FALSE(shell::program_state.command_busy);

    // The queued key must still be there after the refused PM, since run_command drains no keys.
    keys.keys = {{1, 'k'}};
    engine::set_command_enabled(engine::CMD_PM, false);
    s.events.clear();
    // The disabled PM is refused without running its step, but the cache is still marked stale and
    // no checksum is cleared.
    engine::run_command(engine::CMD_PM, [] { seen->events.push_back("step"); });
    EXPECT_TRUE(status_has("Selected command is not active for this module."));
    EXPECT_EQ(s.events, (std::vector<std::string>{"cache stale"}));
    EXPECT_EQ(keys.keys.size(), 1u);
    EXPECT_EQ(clears, 0);

    s.events.clear();
    // The step leaves a key available, which counts as a pending abort: the run ends with 1 and
    // "Canceled by user." only after the cache is marked stale and busy cleared.
    EXPECT_EQ(halt_of([] {
                  engine::run_command(engine::CMD_UR, [] {
                      seen->events.push_back("step");
                      shell::program_state.key_available = true;
                  });
              }),
              1);
    // The cache is marked stale before the run ends.
    EXPECT_EQ(s.events, (std::vector<std::string>{"step", "cache stale"}));
    EXPECT_TRUE(status_has("Canceled by user."));
    EXPECT_FALSE(shell::program_state.command_busy);
}

} // namespace
} // namespace enginetest

namespace enginetest {
namespace {

// The engine on the shell's window models.
TEST_F(EngineTest, PickListStatusBarAndPanelThroughTheShell) {
    // The real shell models replace the fakes: install_shell_hooks routes the engine's list,
    // status bar and panel calls into them.
    shell::init_pick_lists();
    shell::init_config_panel();
    shell::init_status_window_model();
    shell::config_panel_create("*.12P");
    engine::install_shell_hooks();
    engine::reset_programmer_state();
    EXPECT_EQ(shell::config_panel.prg_file_name, "Module = none");

    // A shown checksum is cleared by RE, while the "Uncalculated" text below survives a second RE.
    shell::set_device_checksum_text("$1234");
    engine::hooks.init_prg = [] { return true; };
    engine::pickwindow_execute_command(engine::find_command_row(engine::CMD_RE));
    const auto& m = shell::pick_lists.pick_list;
    EXPECT_TRUE(m.visible);
    EXPECT_TRUE(m.list_enabled);
    EXPECT_EQ(m.caption, "Choose Programming Function");
    // The list holds one item per menu row; selected counts from zero, rows from one.
    EXPECT_EQ(m.items.size(), engine::cmdtab.menu_row_count);
    // RE chose CM as the next command: the list reopens on it.
    EXPECT_EQ(m.selected + 1, engine::find_command_row(engine::CMD_CM));
    EXPECT_EQ(shell::status_window.status_bar_text, "Ready");
    EXPECT_EQ(shell::get_device_checksum_text(), ""); // RE changes the target: the shown CRC is gone

    shell::set_device_checksum_text("Uncalculated (Use SC Command)");
    engine::pickwindow_execute_command(engine::find_command_row(engine::CMD_RE));
    EXPECT_EQ(shell::get_device_checksum_text(), "Uncalculated (Use SC Command)");
    // A header row is never chosen by typing.
    ASSERT_TRUE(m.is_header);
    EXPECT_TRUE(m.is_header(1));
    EXPECT_FALSE(m.is_header(engine::find_command_row(engine::CMD_CM)));
    // Undone in reverse of the set-up above.
    shell::config_panel_destroy();
    shell::shutdown_pick_lists();
}

} // namespace
} // namespace enginetest
