/*
 * Checks the engine runtime's key polling, halt routines, delays and defaults against a fake clock
 * and a scripted window system. SetUp sets the program folder and clock, initialises timer,
 * program state, status and runtime in that order, and last installs the ScriptedPump as the
 * application hooks; TearDown removes the hooks first and undoes the rest in reverse. The
 * runtime's pumping reaches ScriptedPump::process_messages, and each test reads or presets the
 * shared program_state to see what the runtime did with it.
 */
#include "engine/runtime/runtime.h"

#include "platform/clock.h"
#include "platform/program_folder.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/timer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using engine::delay_ms;
using engine::internal_prog_halt;
using engine::key_pressed;
using engine::read_key;
using engine::read_key_extended;
using shell::CommandException;
using shell::program_state;

namespace {

// Stands in for the window system: each pump may deliver a key or a close request.
class ScriptedPump : public shell::ApplicationHooks {
public:
    int pumps = 0;
    // Compared with the count after it is incremented, so 3 delivers on the third pump; -1 never
    // matches because the count starts at 0 and only grows.
    int deliver_key_at = -1;
    char key = 0;
    bool close_at_pump = false;
    int terminate_requests = 0;
    void process_messages() override {
        ++pumps;
        if (pumps == deliver_key_at) {
            program_state.last_key = key;
            program_state.key_available = true;
        }
        // Set on every pump while the switch is on, not only once.
        if (close_at_pump) program_state.application_terminate_requested = true;
    }
    void request_terminate() override { ++terminate_requests; }
};

class Runtime : public ::testing::Test {
protected:
    platform::FakeClock clock{1'000'000, 0};
    ScriptedPump pump;

    void SetUp() override {
        platform::set_program_folder(std::filesystem::temp_directory_path().string());
        platform::set_clock(&clock);
        shell::init_timer();
        shell::init_program_state(shell::ProgramKind::halbrook);
        shell::init_status();
        engine::init_runtime();
        shell::set_application_hooks(&pump);
    }
    void TearDown() override {
        shell::set_application_hooks(nullptr);
        engine::shutdown_runtime();
        shell::shutdown_status();
        shell::shutdown_program_state();
        platform::set_clock(nullptr);
        platform::set_program_folder("");
    }
};

// Starts at -1 so a run of the installed halt is told apart from no run at all.
std::int32_t chalbrook_code = -1;
void chalbrook_like_halt(std::int32_t code) {
    chalbrook_code = code;
    // Throws HaltingScript rather than CommandException, so the test can see which halt ran.
    throw shell::HaltingScript();
}

} // namespace

TEST_F(Runtime, KeyPollPumpsAndReadsTheKey) {
    pump.deliver_key_at = 3;
    pump.key = 27;
    int polls = 0;
    // The key comes on the third pump: the first two calls return false, so polls ends at 2 and
    // the loop stops on the third call.
    while (!key_pressed())
        ++polls;
    EXPECT_EQ(polls, 2);
    EXPECT_EQ(read_key_extended(), engine::kExtendedEsc);
    EXPECT_FALSE(program_state.key_available);
    EXPECT_EQ(program_state.last_key, 27); // only the flag is cleared
    // The earlier read cleared key_available, so this read finds no key; read_key then answers a
    // space.
    EXPECT_EQ(read_key_extended(), engine::kNoKeyExtended);
    EXPECT_EQ(read_key(), ' ');
    // Scheduled for the next pump, which is the one read_key makes itself.
    pump.deliver_key_at = pump.pumps + 1;
    pump.key = 'y';
    EXPECT_EQ(read_key(), 'y'); // the pump inside read_key delivers it
    EXPECT_FALSE(program_state.key_available);
}

TEST_F(Runtime, PollAfterCloseEndsTheCommand) {
    pump.close_at_pump = true;
    EXPECT_THROW(key_pressed(), shell::ExitingApplication);
    EXPECT_TRUE(program_state.program_terminating);
    EXPECT_EQ(pump.terminate_requests, 0); // the loop was already told
}

TEST_F(Runtime, StandardHaltKeepsTheCodeUnlessACancelCameFirst) {
    shell::TwiddleStart();
    EXPECT_THROW(internal_prog_halt(43), CommandException);
    EXPECT_EQ(program_state.pending_exit_code, 43);
    EXPECT_TRUE(program_state.key_available);
    EXPECT_TRUE(program_state.program_terminating);
    EXPECT_FALSE(shell::twiddle_active());
    EXPECT_EQ(pump.terminate_requests, 1);

    // Reinitialising clears the first half's exit code and flags before the cancel case.
    shell::init_program_state(shell::ProgramKind::halbrook);
    program_state.pending_exit_code = 1; // first click of the cancel button
    EXPECT_THROW(internal_prog_halt(43), CommandException);
    EXPECT_EQ(program_state.pending_exit_code, 1);
    EXPECT_FALSE(program_state.exit_code_set); // halbrook itself always ends with 0
}

TEST_F(Runtime, ProgramsInstallTheirOwnHalt) {
    engine::set_internal_prog_halt(&chalbrook_like_halt);
    EXPECT_THROW(internal_prog_halt(98), shell::HaltingScript);
    EXPECT_EQ(chalbrook_code, 98);
    engine::set_internal_prog_halt(nullptr);
    EXPECT_THROW(internal_prog_halt(0), CommandException);
    // With the hook reset to nullptr the standard halt runs, so the value 98 from the first call
    // is left as it was.
    EXPECT_EQ(chalbrook_code, 98);
    EXPECT_EQ(program_state.pending_exit_code, 0);
}

TEST_F(Runtime, DelaysUseTheClock) {
    const std::uint64_t t0 = clock.time();
    delay_ms(0);
    EXPECT_EQ(clock.time(), t0);
    delay_ms(250);
    // The clock counts in units of which 250 ms is just over 250000, so the wait lands in 250000
    // to 250010.
    EXPECT_GT(clock.time() - t0, 250000u);
    EXPECT_LT(clock.time() - t0, 250010u);
    // Long waits are not cut at 32 bits.
    const std::uint64_t t1 = clock.time();
    // 5,000,000 ms is 5,000,000,000 ticks, above 2^32 (about 4,294,967,296), so a 32-bit count
    // would fall short.
    delay_ms(5'000'000);
    EXPECT_GE(clock.time() - t1, 5'000'000'000ull);
}

TEST_F(Runtime, DefaultsAndFileExists) {
    program_state.address_mask = 0xFFFF;
    program_state.working_directory = "/elsewhere";
    engine::init_programmer_defaults();
    // The defaults replace both preset values: the mask becomes 0xFFFFFF and the directory becomes
    // the folder SetUp chose.
    EXPECT_EQ(program_state.address_mask, 0xFFFFFFu);
    EXPECT_EQ(program_state.working_directory, platform::program_folder());
    EXPECT_EQ(engine::runtime.prg_file_path, platform::program_folder());
    const std::string f = std::filesystem::temp_directory_path().string() + "/halbrook-runtime-test.12P";
    std::ofstream(f) << "x";
    EXPECT_TRUE(engine::file_exists(f));
    // Same name with its last character replaced, which no file in the folder has.
    EXPECT_FALSE(engine::file_exists(f.substr(0, f.size() - 1) + "?"));
    std::filesystem::remove(f);
    EXPECT_FALSE(engine::file_exists(f));
}
