// Every wait on the target and every question of a command meets every kind of stop: ESC (chalbrook's
// abort is the same key) and a request to end (halbrook's close box answered Yes, SIGTERM, SIGHUP). Each
// ends the command soon after it came, on the fake clock, with "Canceled by user."; nothing is erased or
// programmed after it, the algorithm stays loaded, the target is never accessed as it would refuse, and a
// working link is not reported lost. (chalbrook's signals as a process: tests/e2e/ending_table_test.cpp.)
#include "tests/engine_prog/podsim_fixture.h"

#include <functional>
#include <optional>

#include "engine/dispatcher.h"
#include "link/transports/udp.h"
#include "platform/registry.h"
#include "shell/status_window_model.h"
#include "tests/link/lpt_adapter.h"
#include "tests/support/kit_link.h"
#include "tests/support/podsim_link.h"
#include "tests/support/sap_server.h"
#include "tests/support/stop_when.h"

namespace progtest {
namespace {

using engine::eng;

enum class Stop { escape, end };

constexpr std::uint64_t kAfterStopUs = engine::kCancelGraceUs + 500'000;

// The forced close of an open question: the stop comes while it is open, and the box closes with Cancel
// as it does when its event loop is told to end.
struct ClosedQuestions : shell::ScriptedDialogs {
    std::function<void()> stop;
    int asked = 0;
    std::int32_t message_dlg(const std::string& text, shell::MsgDlgType type, shell::MsgDlgButtons buttons,
                             std::int32_t help, const shell::DialogContext& context) override {
        if (context.purpose != shell::DialogPurpose::test_value || !stop)
            return ScriptedDialogs::message_dlg(text, type, buttons, help, context);
        ++asked;
        stop();
        return shell::mrCancel;
    }
};

class EveryStop : public PodTest {
protected:
    void SetUp() override {
        PodTest::SetUp();
        shell::set_application_hooks(&hooks);
    }
    void TearDown() override {
        shell::set_dialog_impl(&dialogs);
        PodTest::TearDown();
    }
    // A routine of one of the codes has started and not ended.
    bool routine_running(const std::vector<std::uint32_t>& codes) const {
        for (const podsim::AlgorithmCall& c : podsim::algorithm_calls(pod))
            if (c.status == 0x01 && std::find(codes.begin(), codes.end(), c.code) != codes.end()) return true;
        return false;
    }
    // Routines of these codes started after the first `calls` of the case.
    int started_since(std::size_t calls, const std::vector<std::uint32_t>& codes) const {
        const std::vector<podsim::AlgorithmCall>& all = podsim::algorithm_calls(pod);
        int n = 0;
        for (std::size_t i = calls; i < all.size(); ++i)
            n += std::find(codes.begin(), codes.end(), all[i].code) != codes.end();
        return n;
    }
    // The command as the program runs it (chalbrook: with its link check after it); its halt code.
    int run_as_program(std::uint16_t command, bool chalbrook) {
        return halt_of([&] {
            if (chalbrook) {
                engine::run_command(command);
                if (!engine::link_answers_after_command())
                    shell::writeln_status("Error communicating to target processor - try a RESET.");
            } else {
                engine::pickwindow_execute_command(engine::find_command_row(command));
            }
        });
    }
    testsupport::StopWhen hooks;
    ClosedQuestions questions;
};

TEST_F(EveryStop, EndsTheCommandAndNothingIsWrittenAfterIt) {
    open();
    const std::string minute = "RUNNING_TIMEOUT_IN_SEC=00000060/\r\n";
    const std::string keep = "BLOCKING_MASK=00000007/\r\nPRESERVE_RANGE=0003FF00/0003FF0F/\r\n" + minute;
    // EM's: the preserved byte at $0FFF0F, 7E, has bit 7 clear; PS's: the serial's first byte, "A".
    auto question = [](const char* at, const char* stop_answer) {
        const std::string match = std::string(at) == "000FFF0F" ? "00000080/00000000" : "000000FF/00000041";
        return std::string("TEST_VALUE=00/") + at + "/" + match + "/03/003/" + stop_answer +
               "/Go on anyway?/\r\n";
    };
    const std::string image = make_image("f.s19", 0xC8000, 0x100);
    const std::string serial = write_file("sn.ser", "04000C9000FF4100FF4200FF4300FF4400");
    const std::vector<std::uint8_t> sn01 = {'S', 'N', '0', '1'};
    const std::vector<std::uint32_t> erase_codes = {engine::MB_ERASE_MODULE, engine::desc_erase_module};
    const std::vector<std::uint32_t> write_codes = {engine::MB_PROGRAM_BYTES, engine::MB_PROGRAM_WORDS,
                                                    engine::desc_program_bytes, engine::desc_program_words};
    struct Case {
        const char* name;
        const char* algorithm;
        std::string keywords;
        std::uint16_t command;
        podsim::AlgorithmBehaviour behaviour;
        std::vector<std::uint32_t> running; // the stop comes while one of these runs (empty: a question)
        bool before_erase = false;          // EM stopped before its erase: nothing erased
        bool chalbrook = false;             // the link check as chalbrook's run makes it
    };
    podsim::AlgorithmBehaviour sync_hangs, erase_hangs, program_hangs, slow;
    sync_hangs.hang_codes = {engine::MB_SYNC};
    erase_hangs.hang_codes = erase_codes;
    program_hangs.hang_codes = write_codes;
    slow.latency_us = 1'500'000;
    std::vector<Case> cases;
    auto add = [&](const char* name, const char* algorithm, std::string keywords, std::uint16_t command,
                   podsim::AlgorithmBehaviour behaviour, std::vector<std::uint32_t> running,
                   bool before_erase = false, bool chalbrook = false) {
        cases.push_back({name, algorithm, std::move(keywords), command, behaviour, std::move(running),
                         before_erase, chalbrook});
    };
    const char* mb = "DEMO_MB.12P";
    const char* tf = "DEMO_TF.12P";
    // The link check after EM: the sync is never answered.
    add("link check", mb, minute, engine::CMD_EM, sync_hangs, {engine::MB_SYNC});
    add("link check in chalbrook", mb, minute, engine::CMD_EM, sync_hangs, {engine::MB_SYNC}, false, true);
    // EM reads the preserved data before the erase: its page select takes 1.5 s.
    add("page select before the erase", mb, keep, engine::CMD_EM, slow, {engine::MB_PREPARE_READ}, true);
    add("erase", mb, minute, engine::CMD_EM, erase_hangs, erase_codes);
    add("erase, table functions", tf, minute, engine::CMD_EM, erase_hangs, erase_codes);
    add("programming", mb, minute, engine::CMD_PM, program_hangs, write_codes);
    add("programming, table functions", tf, minute, engine::CMD_PM, program_hangs, write_codes);
    add("upload's page select", mb, minute, engine::CMD_UM, slow, {engine::MB_PREPARE_READ});
    // The questions: EM's before the erase (stop answers No, None, Cancel), PS's on a serial byte.
    add("EM's question", mb, keep + question("000FFF0F", "007"), engine::CMD_EM, {}, {}, true);
    add("EM's question, stop answer None", mb, keep + question("000FFF0F", "000"), engine::CMD_EM, {}, {},
        true);
    add("EM's question, stop answer Cancel", mb, keep + question("000FFF0F", "002"), engine::CMD_EM, {}, {},
        true);
    add("EM's question, table functions", tf, keep + question("000FFF0F", "007"), engine::CMD_EM, {}, {},
        true);
    add("PS's question", mb, minute + question("000C9000", "007"), engine::CMD_PS, {}, {});
    add("PS's question, table functions", tf, minute + question("000C9000", "007"), engine::CMD_PS, {}, {});
    int n = 0;
    for (const Case& c : cases) {
        for (const Stop stop : {Stop::escape, Stop::end}) {
            const bool question = c.running.empty();
            if (question && stop == Stop::escape) continue; // a key goes to the box, not to the command
            SCOPED_TRACE(std::string(c.name) + (stop == Stop::escape ? ", ESC" : ", request to end"));
            shell::init_status();
            shell::program_state.application_terminate_requested = false;
            shell::program_state.program_terminating = false;
            shell::program_state.key_available = false;
            shell::program_state.last_key = 0;
            shell::set_dialog_impl(&dialogs);
            shell::program_state.program_kind = shell::ProgramKind::halbrook;
            podsim::set_algorithm_behaviour(pod, podsim::AlgorithmBehaviour{});
            choose_module(algorithm_with("KEEP" + std::to_string(n++) + ".12P", c.algorithm, c.keywords));
            ASSERT_TRUE(eng.algorithm_loaded) << status_text();
            podsim::set_flash(pod, 0xFFF00, sn01);
            podsim::set_flash(pod, 0xFFF0F, {0x7E});
            podsim::set_flash(pod, 0xD0000, {0x00});
            podsim::set_flash(pod, 0xC9000, {0xFF, 0xFF, 0xFF, 0xFF});
            if (c.command == engine::CMD_PM) select_object(image);
            if (c.command == engine::CMD_PS) {
                write_file("sn.ser", "04000C9000FF4100FF4200FF4300FF4400");
                dialogs.file_answers.push_back(serial);
                engine::choose_serial_file();
                ASSERT_TRUE(eng.serial_file_loaded) << status_text();
            }
            if (c.command == engine::CMD_UM) questions.input_answers = {"up.s19"};
            // Chosen as halbrook chooses them; the command as the program runs it.
            if (c.chalbrook) shell::program_state.program_kind = shell::ProgramKind::chalbrook;
            podsim::set_algorithm_behaviour(pod, c.behaviour);
            podsim::clear_records(pod);
            std::uint64_t stopped_at = 0;
            std::size_t calls_before_stop = 0;
            auto do_stop = [&] {
                stopped_at = clock.time();
                calls_before_stop = podsim::algorithm_calls(pod).size();
                if (stop == Stop::escape) {
                    shell::request_command_abort(); // halbrook's ESC, chalbrook's Ctrl-C
                } else {
                    shell::request_program_end(); // the close box answered Yes, SIGTERM, SIGHUP
                }
            };
            questions.asked = 0;
            if (question) {
                questions.stop = do_stop;
            } else {
                hooks.when = [&] { return routine_running(c.running); };
                hooks.stop = do_stop;
            }
            shell::set_dialog_impl(&questions);
            const int halt = run_as_program(c.command, c.chalbrook);
            const std::uint64_t ended_at = clock.time();
            questions.stop = nullptr;
            hooks.when = nullptr;
            if (stopped_at == 0) {
                ADD_FAILURE() << "the wait polled nothing: no stop came\n" << status_text();
                continue;
            }
            if (question) {
                EXPECT_EQ(questions.asked, 1);
            }
            // The grace, and a slow algorithm's answer to the link check after the command.
            EXPECT_LT(ended_at - stopped_at, kAfterStopUs + c.behaviour.latency_us) << status_text();
            // "Canceled by user.", or the upload's own "Upload canceled by user." after ESC.
            EXPECT_TRUE(status_has("Canceled by user.") ||
                        (c.command == engine::CMD_UM && status_has("Upload canceled by user.")))
                << status_text();
            // A request to end ends the run, and so does chalbrook's abort; ESC ends only the command.
            EXPECT_EQ(halt, stop == Stop::end || c.chalbrook ? 1 : -1) << status_text();
            EXPECT_FALSE(status_has("Error! Last command failed.")) << status_text();
            EXPECT_FALSE(status_has("Error communicating to target processor")) << status_text();
            EXPECT_EQ(started_since(calls_before_stop, erase_codes), 0) << "erased after the stop";
            EXPECT_EQ(started_since(calls_before_stop, write_codes), 0) << "written after the stop";
            if (c.before_erase) {
                EXPECT_EQ(podsim::flash_block(pod, 0xD0000, 1), std::vector<std::uint8_t>{0x00});
                EXPECT_EQ(podsim::flash_block(pod, 0xFFF00, 4), sn01);
            }
            if (c.command == engine::CMD_PS) {
                EXPECT_EQ(podsim::flash_block(pod, 0xC9000, 4), std::vector<std::uint8_t>(4, 0xFF));
                EXPECT_EQ(read_all(serial), "04000C9000FF4100FF4200FF4300FF4400");
            }
            // The algorithm stays: a stop is no failed command.
            EXPECT_TRUE(eng.algorithm_loaded) << status_text();
            EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
        }
    }
}

// The waits below the engine: the target's reset wait and the pod's replies. A pause ends at every stop,
// a reply on its way once the cancel's grace has passed without it. Each ends within the grace after the
// stop with "Canceled by user.", never a lost link or a verify error, and nothing is written to the
// target after the stop. halbrook's ESC ends only the command: a reply it gave up leaves the link failed,
// not given up, so that the program's next use of it recovers it (it waited 3.5 to 11.5 s for the
// exchange's own time-out and its retries, then reported the link lost). (chalbrook's signals as a
// process: tests/e2e/ending_table_test.cpp; halbrook's windows: tests/qt/ending_table_test.cpp; the power
// waits and the other channels: tests/link.)
TEST_F(EveryStop, EndsTheWaitsBelowTheEngine) {
    const std::string image = make_image("f.s19", 0xFC000, 0x400);
    const std::string algorithm = data_file("DEMO_MB.12P");
    constexpr std::uint64_t kLate = 100'000'000; // a reply 100 s late
    using Match = std::vector<std::uint8_t>;
    struct Case {
        const char* name;
        std::uint16_t command;     // CM or VM
        std::uint32_t reset_delay; // RESET_DELAY, ms
        std::optional<podsim::Fault> fault;
        Match stop_after;            // the stop comes once the pod got a command beginning so ...
        std::uint64_t stop_delay_us; // ... and this long after it
        bool pause;                  // a pause or a poll, or a reply
        bool speed_test = false;     // an old pod before a slow target, whose link needs the speed
                                     // test: the stop comes once it began
    };
    auto late = [&](Match m) { return podsim::Fault{podsim::FaultKind::LateReply, m, 0, 1, kLate}; };
    const std::vector<Case> cases = {
        {"the reset wait", engine::CMD_CM, 60'000, std::nullopt, {0x07, 0x07, 0x00}, 1'000'000, true},
        {"the first query after the pod opens",
         engine::CMD_CM,
         0,
         late({0x07, 0xA2}),
         {0x07, 0xA2},
         500'000,
         false},
        {"the pod's check", engine::CMD_CM, 0, late({0x07, 0x15}), {0x07, 0x15}, 500'000, false},
        {"a reset", engine::CMD_CM, 0, late({0x00}), {0x00}, 500'000, false},
        {"the algorithm's download", engine::CMD_CM, 0, late({0x07, 0x04}), {0x07, 0x04}, 500'000, false},
        {"a slow target during VM",
         engine::CMD_VM,
         0,
         podsim::Fault{podsim::FaultKind::Trickle, {0x07, 0x05}, 0, 0, 20'000},
         {0x07, 0x05},
         500'000,
         false},
        // ESC ends the search ("Could not find appropriate io_delay_cnt."), which was then reported as a
        // target that does not answer: "Cannot enter background mode." (34 in chalbrook) and "Error
        // communicating to target processor".
        {"the speed test", engine::CMD_CM, 0, std::nullopt, {}, 0, true, true},
    };
    enum class Run { halbrook_escape, halbrook_end, chalbrook_abort, chalbrook_end };
    auto starts = [](const podsim::CommandRecord& r, const Match& m) {
        return r.payload.size() >= m.size() && std::equal(m.begin(), m.end(), r.payload.begin());
    };
    for (const Case& c : cases) {
        for (const Run run :
             {Run::halbrook_escape, Run::halbrook_end, Run::chalbrook_abort, Run::chalbrook_end}) {
            const bool chalbrook = run == Run::chalbrook_abort || run == Run::chalbrook_end;
            const bool escape = run == Run::halbrook_escape || run == Run::chalbrook_abort;
            SCOPED_TRACE(std::string(c.name) + (chalbrook ? ", chalbrook" : ", halbrook") +
                         (escape ? ", ESC" : ", request to end"));
            // A link of its own: one that a stop gave up sends nothing more.
            shell::program_state.program_kind = shell::ProgramKind::halbrook;
            testsupport::podsim_link_down();
            ASSERT_TRUE(testsupport::podsim_link_up());
            podsim::PodConfig pod_config;
            if (c.speed_test) {
                pod_config.major = 2;
                pod_config.minor = 8;
                pod_config.target.bus_hz = 500'000;
            }
            shell::program_state.application_terminate_requested = false;
            shell::program_state.program_terminating = false;
            shell::program_state.key_available = false;
            open(pod_config);
            targetlink::bdm_state().IO_DELAY_SET = !c.speed_test;
            shell::init_status();
            shell::set_dialog_impl(&dialogs);
            dialogs.file_answers.clear();
            engine::set_command_enabled(engine::CMD_CM, true); // as after the start-up
            engine::build_command_menu();
            if (c.command == engine::CMD_VM) {
                choose_module(algorithm);
                ASSERT_TRUE(eng.algorithm_loaded) << status_text();
                select_object(image);
            }
            targetlink::bdm_state().RESET_DELAY = c.reset_delay;
            if (c.fault) podsim::add_fault(pod, *c.fault);
            podsim::clear_records(pod);
            std::uint64_t stopped_at = 0;
            std::size_t commands_at_stop = 0;
            hooks.when = [&] {
                if (c.speed_test) return status_has("Speed test");
                for (const podsim::CommandRecord& r : podsim::commands(pod))
                    if (starts(r, c.stop_after) && clock.time() >= r.time_us + c.stop_delay_us) return true;
                return false;
            };
            hooks.stop = [&] {
                stopped_at = clock.time();
                commands_at_stop = podsim::commands(pod).size();
                if (escape) {
                    shell::request_command_abort(); // halbrook's ESC, chalbrook's Ctrl-C
                } else {
                    shell::request_program_end(); // the close box answered Yes, SIGTERM, SIGHUP
                }
            };
            if (chalbrook) {
                shell::program_state.program_kind = shell::ProgramKind::chalbrook;
                targetlink::set_link_recovery(nullptr); // a lost link would end the run with 45
                set_script(c.command == engine::CMD_CM ? "CM " + algorithm : "VM");
            } else if (c.command == engine::CMD_CM) {
                dialogs.file_answers.push_back(algorithm);
            }
            const int halt = run_as_program(c.command, chalbrook);
            const std::uint64_t ended_at = clock.time();
            hooks.when = nullptr;
            targetlink::set_link_recovery(&recovery);
            if (stopped_at == 0) {
                ADD_FAILURE() << "the wait polled nothing: no stop came\n" << status_text();
                continue;
            }
            EXPECT_LT(ended_at - stopped_at, kAfterStopUs) << status_text();
            EXPECT_TRUE(status_has("Canceled by user.")) << status_text();
            // A request to end ends the run, and so does chalbrook's abort; ESC ends only the command.
            EXPECT_EQ(halt, run == Run::halbrook_escape ? -1 : 1) << status_text();
            for (const char* said : {"Link lost", "Could not contact", "Verify error", "Error"})
                EXPECT_FALSE(status_has(said)) << status_text();
            // Nothing reached the target's memory after the stop, and a reset was let go.
            const std::vector<podsim::CommandRecord>& after = podsim::commands(pod);
            for (std::size_t i = commands_at_stop; i < after.size(); ++i) {
                const Match& p = after[i].payload;
                const bool writes =
                    !p.empty() && (p[0] == targetlink::BDM_WRITE_BYTE || p[0] == targetlink::BDM_WRITE_WORD ||
                                   p[0] == targetlink::BDM_GO || starts(after[i], {0x07, 0x04}));
                EXPECT_FALSE(writes) << "after the stop: " << podsim::hex(p);
            }
            if (run == Run::halbrook_escape && !c.pause) {
                EXPECT_FALSE(targetlink::bdm_state().given_up_at_stop);
                EXPECT_FALSE(engine::runtime.link_left_at_stop);
                EXPECT_FALSE(targetlink::bdm_link_is_good());
            }
            if (c.reset_delay != 0) {
                EXPECT_EQ(podsim::run_state(pod) == podsim::RunState::Reset, false)
                    << "the reset was not let go";
            }
            EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
        }
    }
}

// A read command that stopped the running algorithm for its reads starts it again as the command ends
// (its GO, where the command's key polls are over): a stop in that GO's wait, its reply late, ends the
// command as cancelled ("Canceled by user."; halbrook's ESC only the command, the link left failed for
// its next use to recover; every other stop the run, with 1), never as an error. halbrook's ESC there
// left the command with an exception that the window's guard showed as an error box ("The command was
// canceled.").
TEST_F(EveryStop, AStopAsTheAlgorithmIsStartedAgainAfterTheReadsEndsTheCommand) {
    const std::string image = make_image("f.s19", 0xE8000, 0x400);
    enum class Run { halbrook_escape, halbrook_end, chalbrook_abort, chalbrook_end };
    for (const Run run :
         {Run::halbrook_escape, Run::halbrook_end, Run::chalbrook_abort, Run::chalbrook_end}) {
        const bool chalbrook = run == Run::chalbrook_abort || run == Run::chalbrook_end;
        const bool escape = run == Run::halbrook_escape || run == Run::chalbrook_abort;
        SCOPED_TRACE(std::string(chalbrook ? "chalbrook" : "halbrook") +
                     (escape ? ", ESC" : ", request to end"));
        shell::program_state.program_kind = shell::ProgramKind::halbrook;
        testsupport::podsim_link_down();
        ASSERT_TRUE(testsupport::podsim_link_up());
        shell::program_state.application_terminate_requested = false;
        shell::program_state.program_terminating = false;
        shell::program_state.key_available = false;
        open();
        shell::init_status();
        shell::set_dialog_impl(&dialogs);
        dialogs.file_answers.clear();
        choose_module(data_file("DEMO_MB.12P"));
        ASSERT_TRUE(eng.algorithm_loaded) << status_text();
        select_object(image);
        // The image's bytes in flash: VM verifies them.
        const std::string text = "Halbrook programs flash. ";
        std::vector<std::uint8_t> bytes(0x400);
        for (std::size_t k = 0; k < bytes.size(); ++k)
            bytes[k] = static_cast<std::uint8_t>(text[k % text.size()]);
        podsim::set_flash(pod, 0xE8000, bytes);
        if (chalbrook) {
            shell::program_state.program_kind = shell::ProgramKind::chalbrook;
            targetlink::set_link_recovery(nullptr);
            set_script("VM");
        }
        auto gos = [this] {
            std::size_t n = 0;
            for (const podsim::CommandRecord& r : podsim::commands(pod))
                n += !r.payload.empty() && r.payload[0] == targetlink::BDM_GO;
            return n;
        };
        // VM once: its GOs, the last of them the one after its reads.
        podsim::clear_records(pod);
        ASSERT_EQ(halt_of([&] { engine::run_command(engine::CMD_VM); }), -1) << status_text();
        ASSERT_TRUE(status_has("Verified.")) << status_text();
        const std::size_t go_count = gos();
        ASSERT_GT(go_count, 0u);
        ASSERT_EQ(podsim::commands(pod).back().payload.front(), targetlink::BDM_GO);
        shell::init_status();
        podsim::clear_records(pod);
        podsim::add_fault(pod, podsim::Fault{podsim::FaultKind::LateReply,
                                             {targetlink::BDM_GO},
                                             static_cast<std::uint32_t>(go_count - 1),
                                             1,
                                             100'000'000});
        std::uint64_t stopped_at = 0;
        hooks.when = [&] { return gos() == go_count; };
        hooks.stop = [&] {
            stopped_at = clock.time();
            if (escape) {
                shell::request_command_abort(); // halbrook's ESC, chalbrook's Ctrl-C
            } else {
                shell::request_program_end(); // the close box answered Yes, SIGTERM, SIGHUP
            }
        };
        bool left = false; // an exception of the command left it
        const int halt = halt_of([&] {
            try {
                if (chalbrook) {
                    engine::run_command(engine::CMD_VM);
                } else {
                    engine::pickwindow_execute_command(engine::find_command_row(engine::CMD_VM));
                }
            } catch (const engine::CommandStopped&) {
                left = true;
            } catch (const engine::CommandEnded&) {
                left = true;
            }
        });
        EXPECT_FALSE(left) << status_text();
        const std::uint64_t ended_at = clock.time();
        hooks.when = nullptr;
        targetlink::set_link_recovery(&recovery);
        ASSERT_NE(stopped_at, 0u) << status_text();
        EXPECT_LT(ended_at - stopped_at, kAfterStopUs) << status_text();
        EXPECT_TRUE(status_has("Canceled by user.")) << status_text();
        EXPECT_EQ(halt, run == Run::halbrook_escape ? -1 : 1) << status_text();
        EXPECT_FALSE(status_has("Link lost")) << status_text();
        if (run == Run::halbrook_escape) {
            EXPECT_FALSE(targetlink::bdm_state().given_up_at_stop);
            EXPECT_FALSE(targetlink::bdm_link_is_good());
        }
    }
}

} // namespace
} // namespace progtest

namespace progtest {
namespace {

enum class PodFamily { ftdi, kit, parallel, programmer_udp, programmer_serial };

class EveryStopOnEveryPod : public EveryStop, public ::testing::WithParamInterface<PodFamily> {};

std::string pod_family_name(const ::testing::TestParamInfo<PodFamily>& info) {
    switch (info.param) {
    case PodFamily::ftdi:
        return "FtdiPod";
    case PodFamily::kit:
        return "KitPod";
    case PodFamily::parallel:
        return "ParallelPod";
    case PodFamily::programmer_udp:
        return "StandAloneProgrammerOverUdp";
    case PodFamily::programmer_serial:
        return "StandAloneProgrammerOverASerialLine";
    }
    return "";
}

// A stop that comes as a command ends, on a slow link (every reply 120 ms late, which keeps the command's
// clean-up on the wire: the CRC's last results, the user command's status, PB's and PS's write and
// read-back, the link check's sync), or near its write: a stop in chalbrook ends the run at once after
// the clean-up, as a stop in the command itself does ("Canceled by user." and 1), within the grace, and so
// does halbrook's close box (it ended the program without a word of the command's cancel, as if the
// command had not been under way); no write begins after the stop (one whose transfer had
// begun goes on, its cancel with the grace); and a serial number in flash is counted up in its file. The
// kit pod's waits look at no events (each reply comes in one transfer): its stop is seen only where the
// command or the run looks, so a command that does not look ended with the stop unseen, and the next
// script line ran (PB wrote, the end of the script ended 0); every other family's waits took it as an
// abort and the command ended with it pending (the run went on), and a stop as the table functions'
// buffer went to the target let the program function write. Every pod family: the FTDI and kit pods, the
// parallel pod, and the stand-alone programmer over UDP and over a serial line. The parallel pod and UDP
// are slow only for the exchange the stop comes in and the one after it (each late one costs the link's
// handshake loop or a poll slice in real time), and the families after the first two run the rows that
// tell the most (a pty's and a socket's real waits cost time too): a SIGTERM and halbrook's close box,
// near the write or at the last exchange. (chalbrook's signals as a process:
// tests/e2e/ending_table_test.cpp.)
TEST_P(EveryStopOnEveryPod, AStopAsACommandEndsIsPassedOnAfterItsCleanUp) {
    const PodFamily family = GetParam();
    const bool every_row = family == PodFamily::ftdi || family == PodFamily::kit;
    testsupport::KitBound kit;
    ASSERT_TRUE(kit.bound);
    linktest::SimPortIo ports;
    platform::set_port_io(&ports);
    testsupport::SapServer udp;
    testsupport::SapPtyServer pty;
    struct Restore {
        ~Restore() {
            targetlink::close_port_driver();
            platform::set_port_io(nullptr);
        }
    } restore;
    const std::vector<std::uint32_t> write_codes = {engine::MB_PROGRAM_BYTES, engine::MB_PROGRAM_WORDS,
                                                    engine::desc_program_bytes, engine::desc_program_words};
    const std::string minute = "RUNNING_TIMEOUT_IN_SEC=00000060/\r\n";
    const std::string serial_text = "04000C9000FF4100FF4200FF4300FF4400";
    const std::string serial = write_file("sn.ser", serial_text);
    struct Step {
        const char* name;
        const char* algorithm;
        std::uint16_t command;
        const char* line; // chalbrook's script line
        bool writes = false;
    };
    const std::vector<Step> steps = {
        {"SC", "DEMO_MB.12P", engine::CMD_SC, "SC"},
        {"user command", "DEMO_MB.12P", static_cast<std::uint16_t>(engine::kFirstUserSlot), "XU"},
        {"PB", "DEMO_MB.12P", engine::CMD_PB, "PB C9000 55", true},
        {"PB, table functions", "DEMO_TF.12P", engine::CMD_PB, "PB C9000 55", true},
        {"PS", "DEMO_MB.12P", engine::CMD_PS, "PS", true},
        {"PS, table functions", "DEMO_TF.12P", engine::CMD_PS, "PS", true},
    };
    enum class Run { chalbrook_abort, chalbrook_end, halbrook_end };
    // Where the stop comes: in the wait of the exchange before the one that starts the step's write (the
    // last of the post's transfer, or the program function's GO), of the step's last exchange, or of one
    // five before it.
    enum class At { near_write, last, five_before_end };
    // The family's pod opened with its target connected (`pod`).
    auto open_port = [this](std::uint16_t port) {
        targetlink::hub_state().port_table_valid = false;
        targetlink::refresh_port_table();
        EXPECT_TRUE(targetlink::LOAD_PORT_DRIVER(port)) << status_text();
        EXPECT_TRUE(targetlink::connect_target()) << status_text();
    };
    auto open_family = [&] {
        podsim::SapDeviceConfig programmer;
        programmer.address = "127.0.0.41";
        switch (family) {
        case PodFamily::ftdi:
            open(podsim::PodConfig{});
            break;
        case PodFamily::kit:
            open(testsupport::kit_pod("Velkor,USB-CX-12,KT0001"));
            break;
        case PodFamily::parallel:
            ports.ports = {0x378};
            pod = podsim::add_pod(linktest::lpt_pod());
            open_port(1);
            break;
        case PodFamily::programmer_udp:
            pod = podsim::sap_device_pod(podsim::sap_add_device(programmer));
            EXPECT_TRUE(udp.start());
            targetlink::udp_state().broadcast_port = udp.port;
            open_port(61);
            break;
        case PodFamily::programmer_serial:
            pod = podsim::sap_device_pod(podsim::sap_add_device(programmer));
            EXPECT_TRUE(pty.start());
            platform::registry_write_string(platform::REG_SERIAL_PORTS, "COM1", pty.paths.at(0));
            open_port(41);
            break;
        }
    };
    // The link made slow (after CM): for the parallel pod and UDP only while `slow` holds.
    std::function<bool()> slow;
    constexpr std::size_t kSlowExchanges = 2;
    const bool slow_around_the_stop = family == PodFamily::parallel || family == PodFamily::programmer_udp;
    auto slow_link = [&] {
        switch (family) {
        case PodFamily::ftdi:
        case PodFamily::kit:
            podsim::add_fault(pod, podsim::Fault{podsim::FaultKind::LateReply, {}, 0, 0, 120'000});
            break;
        case PodFamily::parallel:
            break;
        case PodFamily::programmer_udp:
            udp.late_us = 100'000;
            udp.slow = [&] { return slow && slow(); };
            break;
        case PodFamily::programmer_serial:
            pty.late_us = 120'000;
            break;
        }
    };
    // The link slow for the pod's `from`-th command of the step and the one after it (the families slow
    // throughout stay so; SIZE_MAX: none).
    auto slow_from = [&](std::size_t from) {
        slow = [this, from] {
            const std::size_t got = podsim::commands(pod).size();
            return got >= from && got < from + kSlowExchanges;
        };
        if (family != PodFamily::parallel) return;
        podsim::clear_faults(pod);
        if (from != SIZE_MAX)
            podsim::add_fault(pod, podsim::Fault{podsim::FaultKind::LateReply,
                                                 {},
                                                 static_cast<std::uint32_t>(from),
                                                 kSlowExchanges,
                                                 120'000});
    };
    int n = 0;
    for (const Step& step : steps) {
        for (const Run run : {Run::chalbrook_abort, Run::chalbrook_end, Run::halbrook_end}) {
            const bool chalbrook = run != Run::halbrook_end;
            if (!chalbrook && step.command == engine::CMD_PB) continue; // halbrook asks for PB's values
            if (!every_row && run == Run::chalbrook_abort) continue;
            for (const At at : {At::near_write, At::last, At::five_before_end}) {
                if (at == At::near_write && !step.writes) continue;
                if (!every_row && at == At::five_before_end) continue;
                SCOPED_TRACE(std::string(step.name) + ", " +
                             (run == Run::chalbrook_abort ? "chalbrook, Ctrl-C"
                              : run == Run::chalbrook_end ? "chalbrook, SIGTERM"
                                                          : "halbrook, the close box") +
                             (at == At::near_write ? ", near the write"
                              : at == At::last     ? ", at the last exchange"
                                                   : ", 5 exchanges before the end"));
                shell::program_state.program_kind = shell::ProgramKind::halbrook;
                targetlink::close_port_driver();
                udp.stop();
                pty.stop();
                udp.late_us = pty.late_us = 0;
                slow = nullptr;
                testsupport::podsim_link_down();
                ASSERT_TRUE(testsupport::podsim_link_up());
                shell::program_state.application_terminate_requested = false;
                shell::program_state.program_terminating = false;
                shell::program_state.key_available = false;
                shell::program_state.abort_requested = false;
                shell::init_status();
                ports.accesses.clear();
                open_family();
                shell::set_dialog_impl(&dialogs);
                dialogs.file_answers.clear();
                choose_module(algorithm_with("STOP" + std::to_string(n++) + ".12P", step.algorithm, minute));
                ASSERT_TRUE(eng.algorithm_loaded) << status_text();
                if (step.command == engine::CMD_PS) {
                    write_file("sn.ser", serial_text);
                    dialogs.file_answers.push_back(serial);
                    engine::choose_serial_file();
                    ASSERT_TRUE(eng.serial_file_loaded) << status_text();
                }
                if (chalbrook) {
                    shell::program_state.program_kind = shell::ProgramKind::chalbrook;
                    targetlink::set_link_recovery(nullptr);
                }
                slow_link();
                auto run_step = [&] {
                    set_script(step.line);
                    return run_as_program(step.command, chalbrook);
                };
                // The target, the serial file and the counters as before the step.
                auto fresh = [&] {
                    podsim::erase_flash(pod);
                    engine::forget_programmed(0, 0xFFFFFFFF);
                    write_file("sn.ser", serial_text);
                    shell::init_status();
                    podsim::clear_records(pod);
                    engine::progbuf.blocks_started = 0;
                };
                // The exchange whose wait the stop comes in, in the step's exchanges.
                auto stop_exchange = [&]() -> std::size_t {
                    const std::vector<podsim::CommandRecord>& done = podsim::commands(pod);
                    if (at == At::last) return done.size() - 1;
                    if (at == At::five_before_end) return done.size() - 5;
                    std::uint64_t write_at = 0;
                    for (const podsim::AlgorithmCall& c : podsim::algorithm_calls(pod))
                        if (write_at == 0 &&
                            std::find(write_codes.begin(), write_codes.end(), c.code) != write_codes.end())
                            write_at = c.time_us;
                    std::size_t k = 0;
                    while (k + 1 < done.size() && done[k + 1].time_us <= write_at)
                        ++k;
                    return k;
                };
                // The step without a stop, three times: the first run after CM may set the target up; the
                // second finds where the stop comes; the third, slow there as the stopped run is, makes
                // the exchanges the stopped run makes until the stop.
                for (int k = 0; k < 2; ++k) {
                    fresh();
                    slow_from(SIZE_MAX);
                    ASSERT_EQ(run_step(), -1) << status_text();
                }
                const std::size_t slow_at = stop_exchange();
                fresh();
                slow_from(slow_at);
                ASSERT_EQ(run_step(), -1) << status_text();
                const std::size_t stop_at = stop_exchange();
                if (slow_around_the_stop) {
                    ASSERT_TRUE(stop_at >= slow_at && stop_at < slow_at + kSlowExchanges) << stop_at;
                }
                fresh();
                slow_from(slow_at);
                std::uint64_t stopped_at = 0;
                std::size_t calls_before_stop = 0, written_before_stop = 0, begun_at_stop = 0;
                // The pod got the exchange before stop_at: the stop comes in the wait for stop_at's.
                hooks.when = [&] { return podsim::commands(pod).size() >= stop_at; };
                hooks.stop = [&] {
                    stopped_at = clock.time();
                    calls_before_stop = podsim::algorithm_calls(pod).size();
                    written_before_stop = started_since(0, write_codes);
                    begun_at_stop = engine::progbuf.blocks_started;
                    if (run == Run::chalbrook_abort) {
                        shell::request_command_abort(); // Ctrl-C
                    } else if (run == Run::chalbrook_end && !shell::run_end_held()) {
                        // SIGTERM, as chalbrook's events take it: the run ends as cancelled.
                        shell::program_state.abort_requested = true;
                        engine::end_run_on_request();
                    } else if (run == Run::chalbrook_end) {
                        shell::request_command_abort(); // a held step takes it as Ctrl-C
                    } else {
                        shell::request_program_end(); // the close box answered Yes
                    }
                };
                const int halt = run_step();
                // halbrook's event loop takes a close box that no poll of the command took.
                if (!chalbrook && stopped_at == 0) shell::application_hooks().process_messages();
                const std::uint64_t ended_at = clock.time();
                hooks.when = nullptr;
                slow = nullptr;
                targetlink::set_link_recovery(&recovery);
                if (stopped_at == 0) {
                    ADD_FAILURE() << "the step ended without a look at the stop\n" << status_text();
                    continue;
                }
                EXPECT_LT(ended_at - stopped_at, engine::kCancelGraceUs + 500'000) << status_text();
                EXPECT_EQ(halt, 1) << status_text();
                EXPECT_TRUE(status_has("Canceled by user.")) << status_text();
                EXPECT_TRUE(shell::program_state.program_terminating) << status_text();
                EXPECT_FALSE(status_has("Error")) << status_text();
                // A write whose transfer had begun goes on (its cancel gets the grace); none begins after.
                EXPECT_EQ(engine::progbuf.blocks_started, begun_at_stop) << "a write begun after the stop";
                EXPECT_LE(started_since(calls_before_stop, write_codes) + written_before_stop, begun_at_stop)
                    << "written after the stop";
                if (step.command == engine::CMD_PS &&
                    podsim::flash_block(pod, 0xC9000, 4) == std::vector<std::uint8_t>{'A', 'B', 'C', 'D'}) {
                    EXPECT_EQ(read_all(serial), "04000C9000FF4100FF4200FF4300FF4500") << status_text();
                }
                EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, EveryStopOnEveryPod,
                         ::testing::Values(PodFamily::ftdi, PodFamily::kit, PodFamily::parallel,
                                           PodFamily::programmer_udp, PodFamily::programmer_serial),
                         pod_family_name);

} // namespace
} // namespace progtest
