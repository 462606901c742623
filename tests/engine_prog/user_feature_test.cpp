// Algorithm-defined user commands, feature data, special locations, PT and RT on the simulated pod,
// with both algorithm kinds.
#include "tests/engine_prog/podsim_fixture.h"

#include "engine/algfile.h"
#include "engine/command_table.h"
#include "engine/dispatcher.h"
#include "engine/prog_feature.h"
#include "engine/prog_user.h"
#include "shell/pick_list.h"
#include "shell/text_vars.h"

namespace progtest {
namespace {

using engine::algfile;
using engine::eng;

struct Param {
    int type = 0;
    std::string label;
    std::uint32_t low = 0, high = 0;
};

std::string hex8(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

// A USER= line: name in columns 6-27, then per parameter type, label, low and high between the "/"
// separators, then the description.
std::string user_line(const std::string& name, const std::vector<Param>& params, const std::string& what) {
    std::string line = "USER=" + name;
    line.resize(27, ' ');
    for (const Param& p : params) {
        std::string label = p.label;
        label.resize(10, ' ');
        line += std::to_string(p.type) + label + "/" + hex8(p.low) + "/" + hex8(p.high) + "/";
    }
    return line + what;
}

class UserCommandTest : public PodTest, public ::testing::WithParamInterface<bool> {
protected:
    bool mailbox() const { return GetParam(); }
    std::string demo() { return data_file(mailbox() ? "DEMO_MB.12P" : "DEMO_TF.12P"); }
    // The demo algorithm with our own USER= lines in place of its one.
    std::string algorithm(const std::vector<std::string>& extra) {
        std::string lines;
        for (const auto& l : extra)
            lines += l + "\r\n";
        return write_file("USERS.12P", testsupport::patch_alg_file(read_all(demo()), [&](std::string& text) {
                              testsupport::replace_keyword_line(text, "USER=", lines);
                          }));
    }
    void load_user_algorithm() {
        open();
        cm(algorithm({
            user_line("U1 Three parameters",
                      {{1, "Count", 0x10, 0xFF}, {2, "Addr", 0, 0xFFFF}, {1, "Mode", 1, 3}},
                      "Three typed parameters"),
            user_line("U2 No parameters", {{0, "", 5, 6}}, "Bounds without a type"),
            user_line("U3 Restarts", {{0, "", 0, 0}}, "Reloads the algorithm"),
            user_line("U4 No value", {{0, "", 0, 0xFF}}, "Bounds without a type that take 0"),
            "RESET_ON_USER=3/",
        }));
        ASSERT_TRUE(eng.algorithm_loaded) << status_text();
        // The demo table has one user function (slot 19); the other slots run the same routine.
        if (!mailbox())
            eng.user_command_entries[1] = eng.user_command_entries[2] = eng.user_command_entries[3] =
                eng.user_command_entries[0];
    }
    void cm(const std::string& file) {
        if (engine::cli_mode()) {
            set_script("CM " + file);
            halt_of([] { engine::PICK_SETUP_FILE(); });
        } else {
            choose_module(file);
        }
    }
    const podsim::AlgorithmCall& last_call() { return podsim::algorithm_calls(pod).back(); }
    std::size_t user_calls() {
        std::size_t n = 0;
        for (const auto& c : podsim::algorithm_calls(pod))
            n += c.code >= 19 && c.code <= 24;
        return n;
    }
};

TEST_P(UserCommandTest, TypedParametersReachTheAlgorithm) {
    load_user_algorithm();
    ASSERT_TRUE(engine::command_enabled(19));
    EXPECT_EQ(engine::command_slot(19).mnemonic, "U1");
    // An answer that is no hexadecimal number is asked again; the high bound itself is accepted.
    dialogs.input_answers = {"zz", "FF", "1234", "3"};
    engine::command_handler(19)();
    ASSERT_TRUE(status_has("Done.")) << status_text();
    EXPECT_TRUE(status_has("Started."));
    const podsim::AlgorithmCall c = last_call();
    EXPECT_EQ(c.code, 19u);
    if (mailbox()) {
        EXPECT_EQ(c.params[0], 0xFFu);
        EXPECT_EQ(c.params[1], 0x1234u);
        EXPECT_EQ(c.params[2], 3u);
        EXPECT_EQ(c.params[3], 0u);
        EXPECT_EQ(c.params[4], 0xC0000u);
        EXPECT_EQ(c.params[5], 0x40000u);
        EXPECT_EQ(c.params[6], eng.algorithm_descriptor[1]);
    } else {
        // Y and the word at SP-2: the module start; D: parameter 1; X: the buffer; with paging,
        // parameters 2 and 3 below the stack.
        EXPECT_EQ(c.params[0], 0xC0000u);
        EXPECT_EQ(c.params[1], 0xFFu);
        EXPECT_EQ(c.params[2], 0x2000u);
        const std::uint16_t sp = static_cast<std::uint16_t>(c.params[3]);
        EXPECT_EQ(sp, 0x3F00);
        auto word = [&](std::uint16_t a) {
            return (podsim::read_cpu(pod, a) << 8) | podsim::read_cpu(pod, a + 1);
        };
        EXPECT_EQ(word(sp - 2), 0x000C);
        EXPECT_EQ(word(sp - 4), 0x1234);
        EXPECT_EQ(word(sp - 6), 0x0003);
    }
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
}

TEST_P(UserCommandTest, RangesAndUntypedParameters) {
    load_user_algorithm();
    const std::size_t before = user_calls();
    // high + 1: the message with both bounds, nothing is sent.
    dialogs.input_answers = {"100"};
    engine::command_handler(19)();
    EXPECT_TRUE(status_has("User parameter 1 is not in the range 00000010 to 000000FF.")) << status_text();
    dialogs.input_answers = {"20", "1", "4"};
    engine::command_handler(19)();
    EXPECT_TRUE(status_has("User parameter 3 is not in the range 00000001 to 00000003.")) << status_text();
    EXPECT_EQ(user_calls(), before);
    EXPECT_FALSE(status_has("Started."));
    // Cancel of a parameter dialog: nothing at all.
    dialogs.input_answers.clear();
    engine::command_handler(19)();
    EXPECT_EQ(user_calls(), before);
    // A parameter without a type asks nothing and is 0, held to the bounds of its line as any other: 0
    // outside them refuses the command, inside them it runs.
    const std::size_t asked = dialogs.shown.size();
    engine::command_handler(20)();
    EXPECT_EQ(dialogs.shown.size(), asked);
    EXPECT_TRUE(status_has("User parameter 1 is not in the range 00000005 to 00000006.")) << status_text();
    EXPECT_FALSE(status_has("Started.")) << status_text();
    EXPECT_EQ(user_calls(), before);
    engine::command_handler(22)();
    EXPECT_EQ(dialogs.shown.size(), asked);
    EXPECT_TRUE(status_has("Done.")) << status_text();
    ASSERT_EQ(user_calls(), before + 1);
    EXPECT_EQ(last_call().code, mailbox() ? 22u : 19u); // slot 22 runs slot 19's function here
    EXPECT_EQ(last_call().params[mailbox() ? 0 : 1], 0u);
}

TEST_P(UserCommandTest, ResetOnUserReloadsTheRunningAlgorithm) {
    load_user_algorithm();
    EXPECT_TRUE(engine::user_command_def(21).reset_on_user);
    shell::init_status();
    engine::command_handler(21)();
    EXPECT_TRUE(eng.algorithm_loaded) << status_text();
    if (mailbox()) {
        // The command's own result is not waited for: the reload reports instead of "Done.".
        EXPECT_TRUE(status_has("Reloading programming algorithm ... done.")) << status_text();
        EXPECT_FALSE(status_has("Done.")) << status_text();
    } else {
        // Table functions have no restart: the function runs and reports.
        EXPECT_TRUE(status_has("Done.")) << status_text();
        EXPECT_FALSE(status_has("Reloading")) << status_text();
    }
}

TEST_P(UserCommandTest, FailingAndHungCommands) {
    load_user_algorithm();
    podsim::AlgorithmBehaviour fail;
    fail.fail_codes = {19};
    podsim::set_algorithm_behaviour(pod, fail);
    shell::init_status();
    dialogs.input_answers = {"20", "0", "1"};
    engine::command_handler(19)();
    EXPECT_TRUE(status_has(mailbox() ? "Error reported from part." : "Error during .12P specified function."))
        << status_text();
    EXPECT_FALSE(status_has("Done.")) << status_text();
    EXPECT_TRUE(eng.algorithm_loaded);

    podsim::AlgorithmBehaviour hang;
    hang.hang_codes = {19};
    podsim::set_algorithm_behaviour(pod, hang);
    algfile.algorithm_directives.running_timeout_us = 2'000'000;
    const std::uint64_t t0 = clock.time();
    shell::init_status();
    dialogs.input_answers = {"20", "0", "1"};
    engine::command_handler(19)();
    EXPECT_TRUE(status_has("Error! User Command Timed Out")) << status_text();
    EXPECT_FALSE(status_has("Done.")) << status_text();
    EXPECT_FALSE(eng.algorithm_loaded);
    // A table function's wait is that of every table routine: at least ten minutes.
    EXPECT_LT(clock.time() - t0, mailbox() ? 10'000'000u : 601'000'000u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, UserCommandTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "mailbox" : "table"); });

// ---- chalbrook: the parameters from the script line, each failure with its exit code -------------------

class CliUserTest : public UserCommandTest {
protected:
    void SetUp() override { begin(shell::ProgramKind::chalbrook); }
    // One script line; a halt before it ended the run, each line here starts as a new run would.
    int line(const std::string& text, std::uint16_t slot) {
        shell::program_state.program_terminating = false;
        shell::program_state.application_terminate_requested = false;
        shell::program_state.key_available = false;
        set_script(text);
        return halt_of([slot] { engine::command_handler(slot)(); });
    }
};

TEST_P(CliUserTest, ExitCodes) {
    load_user_algorithm();
    EXPECT_EQ(line("U1 20 1234 3", 19), -1) << status_text();
    EXPECT_TRUE(status_has("Done."));
    EXPECT_EQ(line("U1 100 0 1", 19), 30);
    EXPECT_EQ(line("U1 20 0", 19), 39);
    // A parameter without a type is 0, and its bounds hold for it.
    EXPECT_EQ(line("U2", 20), 30);
    EXPECT_TRUE(status_has("User parameter 1 is not in the range 00000005 to 00000006.")) << status_text();
    EXPECT_EQ(line("U4", 22), -1) << status_text();
    podsim::AlgorithmBehaviour fail;
    fail.fail_codes = {19};
    podsim::set_algorithm_behaviour(pod, fail);
    EXPECT_EQ(line("U1 20 0 1", 19), 31) << status_text();
    podsim::AlgorithmBehaviour hang;
    hang.hang_codes = {19};
    podsim::set_algorithm_behaviour(pod, hang);
    algfile.algorithm_directives.running_timeout_us = 1'000'000;
    EXPECT_EQ(line("U1 20 0 1", 19), 72) << status_text();
}

INSTANTIATE_TEST_SUITE_P(Kinds, CliUserTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "mailbox" : "table"); });

} // namespace
} // namespace progtest
