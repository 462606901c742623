// The mailbox protocol: where a post lands, slot choice, waits that end done, timed out or cancelled,
// and block programming through one or two slots, with the failures that must never read as success.
#include "tests/engine_prog/prog_fixture.h"

namespace progtest {
namespace {

using engine::WaitResult;

TEST_F(ProgTest, PostWithoutRunningAlgorithmTouchesNothing) {
    running(0x100, false);
    engine::algfile.algorithm_directives.running_algorithm = false;
    std::vector<std::uint8_t> before = target.mem;
    EXPECT_EQ(engine::EXECUTE_RUNNING_ALGORITHM_COMMAND(1, 2, 3, 4, 5, 6, 7, 9), 0u);
    std::uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(engine::execute_running_algorithm_command_with_data(data, 0x8000, 4, 10, true), 0u);
    EXPECT_EQ(target.mem, before);
    EXPECT_EQ(target.block_writes, 0);
    EXPECT_TRUE(status_has("ERROR 7C3B91E2"));
}

TEST_F(ProgTest, BusySlotOneWithoutSlotTwoSendsNothing) {
    running(0x100, false);
    target.mem[0x1000 + 0x100 + 0x10] = 0x09; // working on an erase
    int writes = target.block_writes;
    EXPECT_EQ(engine::EXECUTE_RUNNING_ALGORITHM_COMMAND(0, 0, 0, 0, 0, 0, 0, 5), 0u);
    EXPECT_EQ(target.block_writes, writes);
    // With a second slot the post goes there.
    running(0x100, true);
    target.mem[0x1000 + 0x100 + 0x10] = 0x09;
    EXPECT_EQ(engine::EXECUTE_RUNNING_ALGORITHM_COMMAND(0, 0, 0, 0, 0, 0, 0, 3), 0x2000u);
}

TEST_F(ProgTest, PlainPostPlacesParametersAndCodeLast) {
    running(0x100, false);
    target.hang_codes = {9};
    ASSERT_EQ(engine::EXECUTE_RUNNING_ALGORITHM_COMMAND(0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 9),
              0x1000u);
    ASSERT_EQ(target.calls.size(), 1u);
    EXPECT_EQ(target.calls[0].code, 9u);
    std::uint32_t blk = 0x1100;
    EXPECT_EQ(target.le32(blk), 0x11u);
    EXPECT_EQ(target.le32(blk + 0x0C), 0x44u);
    EXPECT_EQ(target.le32(blk + 0x14), 0x55u);
    EXPECT_EQ(target.le32(blk + 0x1C), 0x77u);
}

TEST_F(ProgTest, DataTransferEndsAtTheSlotEnd) {
    running(0x40, false);
    std::vector<std::uint8_t> full(0x40, 0x5A), ten(10, 0x3C);
    ASSERT_NE(engine::execute_running_algorithm_command_with_data(full.data(), 0x8000, 0x40, 10, true), 0u);
    ASSERT_NE(engine::execute_running_algorithm_command_with_data(ten.data(), 0x8100, 10, 10, true), 0u);
    ASSERT_EQ(target.calls.size(), 2u);
    EXPECT_EQ(target.calls[0].p3, 0x1000u);        // S bytes start at the slot base
    EXPECT_EQ(target.calls[1].p3, 0x1000u + 0x36); // 10 bytes at slot + S - 10
    EXPECT_EQ(target.calls[1].p1, 0x8100u);        // target address of the data
    EXPECT_EQ(target.calls[1].p2, 10u);
    EXPECT_EQ(target.mem[0x8100], 0x3C);
    // More than S is refused rather than written past the slot.
    std::vector<std::uint8_t> big(0x41, 0);
    EXPECT_EQ(engine::execute_running_algorithm_command_with_data(big.data(), 0x8000, 0x41, 10, true), 0u);
    EXPECT_TRUE(target.violations.empty());
}

TEST_F(ProgTest, WaitEndsDoneTimedOutOrCancelled) {
    running(0x100, false);
    std::uint32_t slot = engine::EXECUTE_RUNNING_ALGORITHM_COMMAND(0, 0, 0, 0, 0, 0, 0, 3);
    EXPECT_EQ(engine::WAIT_FOR_COMMAND_COMPLETE_OR_KEY_DELAY_WITH_TIMEOUT(slot, 1'000'000), WaitResult::done);

    target.hang_codes = {9};
    slot = engine::EXECUTE_RUNNING_ALGORITHM_COMMAND(0, 0, 0, 0, 0, 0, 0, 9);
    std::uint64_t t0 = clock.time();
    EXPECT_EQ(engine::WAIT_FOR_COMMAND_COMPLETE_OR_KEY_DELAY_WITH_TIMEOUT(slot, 3'000'000),
              WaitResult::timed_out);
    EXPECT_GE(clock.time() - t0, 3'000'000u);

    keys.keys.push_back({keys.polls + 3, 27});
    t0 = clock.time();
    EXPECT_EQ(engine::WAIT_FOR_COMMAND_COMPLETE_OR_KEY_DELAY_WITH_TIMEOUT(slot, 60'000'000),
              WaitResult::cancelled);
    // At most 2 s of further polling after the key.
    EXPECT_LT(clock.time() - t0, 2'200'000u);
    EXPECT_TRUE(status_has(" Canceling ... "));
}

TEST_F(ProgTest, SyncProvesTheAlgorithmIsAlive) {
    running(0x100, false);
    EXPECT_TRUE(engine::sync_running_algorithm());
    target.hang_codes = {2};
    target.busy.clear();
    EXPECT_FALSE(engine::sync_running_algorithm());
}

// The link drops while the host waits on a command and the reset behind the reconnect takes the
// algorithm (the link check after a command, or any command's wait): the wait ends there, at once and
// without a "no running algorithm" error for each poll left.
TEST_F(ProgTest, AWaitEndsWhenAReconnectTookTheAlgorithm) {
    struct Case {
        const char* name;
        std::uint32_t code;
        bool at_post; // the reset comes with the post's own write, else at the wait's first key poll
        bool (*wait)(std::uint32_t slot);
    };
    const Case cases[] = {
        {"link check", 2, true, [](std::uint32_t) { return engine::sync_running_algorithm(); }},
        {"command wait", 9, false,
         [](std::uint32_t slot) {
             return engine::WAIT_FOR_COMMAND_COMPLETE_OR_KEY_DELAY_WITH_TIMEOUT(slot, 60'000'000) ==
                    WaitResult::done;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shell::init_status();
        target = FakeTarget();
        running(0x100, false);
        target.hang_codes = {c.code};
        EventAfterPost reconnect;
        if (c.at_post) {
            target.on_post = [](const Call&) { engine::reset_programmer_state(); };
        } else {
            reconnect.target = &target;
            reconnect.codes = {c.code};
            reconnect.event = [] { engine::reset_programmer_state(); };
            shell::set_application_hooks(&reconnect);
        }
        std::uint32_t slot = 0x1000;
        if (c.code != 2) {
            slot = engine::EXECUTE_RUNNING_ALGORITHM_COMMAND(0x8000, 0x8000, 0, 0, 0, 0, 0, c.code);
            ASSERT_EQ(slot, 0x1000u);
        }
        const std::uint64_t t0 = clock.time();
        EXPECT_FALSE(c.wait(slot));
        shell::set_application_hooks(&keys);
        EXPECT_TRUE(c.at_post || reconnect.fired);
        EXPECT_LT(clock.time() - t0, 100'000u);
        EXPECT_FALSE(status_has("ERROR 7C3B91E2")) << status_text();
    }
}

TEST_F(ProgTest, LookupMaskDefaultsOnTheByteFunction) {
    table(0x100);
    EXPECT_EQ(engine::lookup_memory_range(0x9000), 0u);
    engine::eng.algorithm_descriptor[10] = 0;
    EXPECT_EQ(engine::lookup_memory_range(0x9000), 1u);
    ASSERT_TRUE(engine::add_memory_range(0x3F, 0x8000, 0x8FFF));
    EXPECT_EQ(engine::lookup_memory_range(0x8800), 0x3Fu);
    EXPECT_EQ(engine::lookup_memory_range(0x9000), 1u);
}

// Programs 0x8000.. with n bytes through whatever algorithm the test set up; answers the status text.
std::string program_bytes_at(std::uint32_t n, std::uint8_t seed = 0) {
    engine::reset_program_buffer();
    engine::progbuf.program_range_low = 0x8000;
    engine::progbuf.program_range_high = 0xFFFF;
    engine::progbuf.program_address = 0x8000;
    for (std::uint32_t i = 0; i < n; ++i)
        engine::place_program_byte(std::uint8_t(i * 7 + seed));
    engine::do_programming_of_buffered_data(true);
    return "";
}

TEST_F(ProgTest, OneSlotWritesEveryBlockInTurn) {
    running(0x100, false);
    int reads = target.block_reads;
    program_bytes_at(0x300);
    EXPECT_FALSE(engine::eng.command_error);
    ASSERT_EQ(target.calls.size(), 3u);
    // A slot seen free is posted to without reading its status again: one status read per block.
    EXPECT_LE(target.block_reads - reads, 4);
    for (std::uint32_t i = 0; i < 0x300; ++i)
        ASSERT_EQ(target.mem[0x8000 + i], std::uint8_t(i * 7)) << i;
    EXPECT_TRUE(target.violations.empty());
    EXPECT_TRUE(engine::progbuf.program_block_list.empty());
}

TEST_F(ProgTest, TwoSlotsAlternateAndEveryBlockIsChecked) {
    running(0x100, true);
    target.slow = true;
    program_bytes_at(0x500);
    EXPECT_FALSE(engine::eng.command_error);
    ASSERT_EQ(target.calls.size(), 5u);
    EXPECT_EQ(target.calls[0].slot, 0x1000u);
    EXPECT_EQ(target.calls[1].slot, 0x2000u);
    EXPECT_EQ(engine::progbuf.blocks_written, 5u);
    for (std::uint32_t i = 0; i < 0x500; ++i)
        ASSERT_EQ(target.mem[0x8000 + i], std::uint8_t(i * 7)) << i;
    EXPECT_TRUE(target.violations.empty());
}

// How a block write fails, and what the run must say about it.
struct FaultCase {
    const char* name;
    bool two_slots;
    std::set<std::uint32_t> fail, hang;
    int link_after_writes; // -1: link stays
    char key;              // 0: none
    bool cli;
    int exit_code;       // -1: no halt
    const char* message; // must appear
};

class BlockFaults : public ProgTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(BlockFaults, NeverReportSuccess) {
    const FaultCase& c = GetParam();
    if (c.cli) {
        TearDown();
        start(shell::ProgramKind::chalbrook);
        engine::init_programming();
        engine::set_prog_target(&target);
        auto& e = engine::eng.algorithm_descriptor;
        e[3] = 0x8000;
        e[4] = 0x8000;
        engine::eng.base_address = 0x8000;
    }
    running(0x100, c.two_slots);
    target.fail_codes = c.fail;
    target.hang_codes = c.hang;
    target.writes_until_link_lost = c.link_after_writes;
    // The key comes once the walk over the file's 65 lines (one key poll each) has passed: in the wait.
    if (c.key) keys.keys.push_back({keys.polls + 70, c.key});
    // An S-record image of 0x400 bytes at 0x8000.
    std::string s;
    for (std::uint32_t a = 0x8000; a < 0x8400; a += 16) {
        std::uint8_t d[16];
        for (int i = 0; i < 16; ++i)
            d[i] = std::uint8_t(a + i);
        s += engine::format_upload_record(a, d, 16) + "\r\n";
    }
    engine::eng.object_file_name = write_file("image.s19", s + "S9030000FC\r\n");
    engine::eng.object_file_selected = true;
    engine::eng.sort_enabled = false;
    engine::eng.range_check_skip = true;
    int code = halt_of([] { engine::program_module(0x8000, 0xFFFF); });
    EXPECT_EQ(code, c.exit_code);
    EXPECT_TRUE(status_has(c.message)) << status_text();
    EXPECT_FALSE(status_has("Programmed.")) << status_text();
    EXPECT_TRUE(target.violations.empty());
    if (c.key) {
        EXPECT_TRUE(status_has("Canceled by user.")) << status_text();
    }
    // One cancel is one " Canceling ... " and one grace period, however many blocks were in flight.
    std::string all = status_text();
    std::size_t cancels = 0;
    for (std::size_t at = all.find("Canceling"); at != std::string::npos; at = all.find("Canceling", at + 1))
        ++cancels;
    EXPECT_LE(cancels, 1u) << all;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockFaults,
    ::testing::Values(
        FaultCase{
            "algorithm_reports_failure", false, {10}, {}, -1, 0, false, -1, "Error during programming."},
        FaultCase{"algorithm_hangs", true, {}, {10}, -1, 0, false, -1, "Error! Last command failed."},
        FaultCase{"link_lost", true, {}, {}, 3, 0, false, -1, "Error during programming."},
        FaultCase{"escape_while_waiting", false, {}, {10}, -1, 27, false, -1, " Canceling ... "},
        FaultCase{"escape_with_two_slots", true, {}, {10}, -1, 27, false, -1, " Canceling ... "},
        FaultCase{"cli_failure_exit_18", false, {10}, {}, -1, 0, true, 18, "Error during programming."},
        FaultCase{"cli_hang_exit_72", false, {}, {10}, -1, 0, true, 72, "Error! Last command failed."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgTest, ProgramModuleWritesTheImageThroughTableFunctions) {
    table(0x80);
    std::string s;
    for (std::uint32_t a = 0x9000; a < 0x9100; a += 16) {
        std::uint8_t d[16];
        for (int i = 0; i < 16; ++i)
            d[i] = std::uint8_t(0x40 + i);
        s += engine::format_upload_record(a, d, 16) + "\r\n";
    }
    engine::eng.object_file_name = write_file("t.s19", "S0030000FC\r\n" + s + "S9030000FC\r\n");
    engine::eng.object_file_selected = true;
    engine::eng.sort_enabled = false;
    engine::program_module(0x8000, 0xFFFF);
    EXPECT_TRUE(status_has("Checked.")) << status_text();
    EXPECT_TRUE(status_has("Programmed.")) << status_text();
    for (std::uint32_t a = 0x9000; a < 0x9100; ++a)
        ASSERT_EQ(target.mem[a], 0x40 + (a & 15));
    // Table function A before the first block, B after the last.
    ASSERT_GE(target.calls.size(), 3u);
    EXPECT_EQ(target.calls.front().code, 12u);
    EXPECT_EQ(target.calls.back().code, 13u);
}

TEST_F(ProgTest, HangingTableFunctionTimesOut) {
    table(0x80);
    target.hang_table = true;
    engine::algfile.algorithm_directives.running_timeout_us = 2'000'000;
    program_bytes_at(0x10);
    EXPECT_TRUE(engine::eng.command_error);
    EXPECT_TRUE(status_has("Error! Last command failed."));
}

} // namespace
} // namespace progtest
