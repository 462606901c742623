// Lost links and pod faults: every one ends in a reconnected link, the recovery hook's decision, or
// the end of a wait; none spins.
#include "link_fixture.h"

#include <functional>

using namespace linktest;

namespace {
std::size_t count_of(const std::vector<std::string>& w, const std::string& cmd) {
    return static_cast<std::size_t>(std::count(w.begin(), w.end(), cmd));
}
int g_halt_code = -1;
void record_halt(std::int32_t code) {
    g_halt_code = code;
    throw shell::CommandException("halt");
}
// Puts BRA * at 0x3000 and starts the target there.
void run_loop(int p) {
    podsim::write_cpu(p, 0x3000, 0x20);
    podsim::write_cpu(p, 0x3001, 0xFE);
    podsim::CpuRegisters r = podsim::registers(p);
    r.pc = 0x3000;
    podsim::set_registers(p, r);
    targetlink::bdm_go();
}
} // namespace

TEST_F(LinkTest, UnplugMidCommandEndsInTheRecoveryHookAndTheCommandIsRepeated) {
    const int p = add_pod();
    connect();
    podsim::write_cpu(p, 0x1234, 0x56);
    podsim::write_cpu(p, 0x1235, 0x78);
    podsim::add_fault(p, podsim::Fault{podsim::FaultKind::Unplug, {0xE8}, 0, 1, 0});
    // The pod stays away for two dialogs; the third finds it back.
    recovery.answer = [&] {
        if (recovery.calls == 3) podsim::replug(p);
        return targetlink::RECOVERY_RETRY;
    };
    shell::write_status("Programming Address $0FE7A0"); // a command's progress, still open
    EXPECT_EQ(targetlink::bdm_read_word(0x1234), 0x5678);
    EXPECT_EQ(recovery.calls, 3);
    // The failed reopens are lines of their own, not glued to the progress.
    EXPECT_EQ(count_of(status.lines, "Unable to open specified port."), 2u);
    EXPECT_NE(targetlink::bdm_state().HS_ERROR, 0);
    // The link is usable afterwards.
    targetlink::bdm_write_byte(0x1300, 0x42);
    EXPECT_EQ(podsim::read_cpu(p, 0x1300), 0x42);
    EXPECT_EQ(recovery.calls, 3);
}

TEST_F(LinkTest, LostLinkCancelledEndsTheProgram) {
    const int p = add_pod();
    connect();
    podsim::unplug(p);
    recovery.answer = [] { return targetlink::RECOVERY_CANCEL; };
    EXPECT_THROW(targetlink::bdm_write_word(0x1000, 1), shell::ExitingApplication);
    EXPECT_EQ(recovery.calls, 1);
    EXPECT_TRUE(shell::program_state.program_terminating);
}

TEST_F(LinkTest, CommandLineProgramEndsWithExitCode45) {
    targetlink::set_link_recovery(nullptr);
    shell::program_state.program_kind = shell::ProgramKind::chalbrook;
    shell::install_halt_routine(&record_halt);
    const int p = add_pod();
    connect();
    podsim::unplug(p);
    g_halt_code = -1;
    EXPECT_THROW(targetlink::bdm_read_byte(0x1000), shell::CommandException);
    EXPECT_EQ(g_halt_code, 45);
    EXPECT_FALSE(targetlink::link_recovery().reopen_loop_enabled());
    shell::install_halt_routine(nullptr);
}

// Before the run ends with 45, one line names the port and what the link lost.
TEST_F(LinkTest, ALostLinkSaysWhatWasLostBeforeTheRunEnds) {
    struct Case {
        const char* name;
        std::function<void(int)> fault;
        const char* what;
    };
    const Case cases[] = {
        {"no acknowledge",
         [](int p) {
             podsim::add_fault(p, podsim::Fault{podsim::FaultKind::NoAck, {0xE8}, 0, 1, 0});
         },
         "no answer from the device"},
        {"short reply",
         [](int p) {
             podsim::add_fault(p, podsim::Fault{podsim::FaultKind::ShortReply, {0xE8}, 0, 1, 1});
         },
         "the reply was cut short"},
        {"unplugged", [](int p) { podsim::unplug(p); }, "the device is gone"},
    };
    targetlink::set_link_recovery(nullptr);
    shell::program_state.program_kind = shell::ProgramKind::chalbrook;
    shell::install_halt_routine(&record_halt);
    const int p = add_pod();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        podsim::clear_faults(p);
        podsim::replug(p);
        connect();
        c.fault(p);
        status.lines.clear();
        g_halt_code = -1;
        EXPECT_THROW(targetlink::bdm_read_word(0x1000), shell::CommandException);
        EXPECT_EQ(g_halt_code, 45);
        EXPECT_EQ(status.lines, std::vector<std::string>{"Link lost on " + targetlink::port_description(21) +
                                                         ": " + c.what + "."});
    }
    shell::install_halt_routine(nullptr);
}

TEST_F(LinkTest, EachFaultModeHasAClearOutcome) {
    struct Case {
        const char* name;
        podsim::FaultKind kind;
        std::uint64_t value;
        int recoveries;
    };
    const Case cases[] = {
        {"no acknowledge", podsim::FaultKind::NoAck, 0, 1},
        {"wrong acknowledge", podsim::FaultKind::WrongAck, 0xEF, 1},
        {"short reply", podsim::FaultKind::ShortReply, 1, 1},
        {"late but in time", podsim::FaultKind::LateReply, 20'000, 0},
        {"too late", podsim::FaultKind::LateReply, 5'000'000, 1},
    };
    const int p = add_pod();
    connect();
    podsim::write_cpu(p, 0x1400, 0xAB);
    podsim::write_cpu(p, 0x1401, 0xCD);
    recovery.answer = [] { return targetlink::RECOVERY_RETRY; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recovery.calls = 0;
        podsim::clear_faults(p);
        podsim::add_fault(p, podsim::Fault{c.kind, {0xE8}, 0, 1, c.value});
        EXPECT_EQ(targetlink::bdm_read_word(0x1400), 0xABCD);
        EXPECT_EQ(recovery.calls, c.recoveries);
        EXPECT_NE(targetlink::bdm_state().HS_ERROR, 0);
    }
}

TEST_F(LinkTest, StaleBufferIsNeverTakenForTheAcknowledge) {
    const int p = add_pod();
    connect();
    // A good exchange without data leaves its 0xEE at the start of the reply buffer; the next one gets
    // nothing back.
    targetlink::bdm_write_word(0x1000, 0x1234);
    podsim::add_fault(p, podsim::Fault{podsim::FaultKind::NoAck, {0x08}, 0, 1, 0});
    recovery.answer = [] { return targetlink::RECOVERY_RETRY; };
    targetlink::bdm_go();
    EXPECT_EQ(recovery.calls, 1);
}

TEST_F(LinkTest, WaitsForBackgroundModeEnd) {
    const int p = add_pod();
    connect();
    // bdm_wait_active gives up after exactly 200 status reads.
    run_loop(p);
    podsim::clear_records(p);
    EXPECT_FALSE(targetlink::bdm_wait_active());
    EXPECT_EQ(count_of(wire(p), "E4 FF 01"), 200u);

    // The key wait ends at its limit when no key comes and the target never halts.
    targetlink::set_wait_active_limit_us(2'000'000);
    const std::uint64_t t0 = clock.time();
    targetlink::bdm_wait_active_or_key();
    EXPECT_GE(clock.time() - t0, 2'000'000u);

    // With a key pending, the cancelable wait reads the status at most count/2 more times.
    podsim::clear_records(p);
    shell::program_state.key_available = true;
    targetlink::bdm_wait_active_cancelable(7);
    EXPECT_EQ(count_of(wire(p), "E4 FF 01"), 1u + 3u);
    EXPECT_NE(shell::status_line(shell::status_line_count() - 1).find(" Canceling ... "), std::string::npos);
    EXPECT_TRUE(shell::program_state.key_available); // the key stays pending
    shell::program_state.key_available = false;

    // A dead link ends the wait at once instead of spinning on stale status.
    podsim::unplug(p);
    podsim::clear_records(p);
    const std::uint64_t t1 = clock.time();
    targetlink::bdm_wait_active_or_key();
    EXPECT_LT(clock.time() - t1, 2'000'000u);
    EXPECT_EQ(targetlink::bdm_state().HS_ERROR, 0);
    EXPECT_EQ(recovery.calls, 0);
}

TEST_F(LinkTest, NothingIsSentWhileTheLinkIsDown) {
    const int p = add_pod();
    connect();
    targetlink::bdm_state().HS_ERROR = 0;
    podsim::clear_records(p);
    targetlink::bdm_put_byte(0xE8);
    targetlink::bdm_put_byte(0x10);
    targetlink::bdm_send_and_execute(0x00);
    targetlink::bdm_read_reply_word();
    EXPECT_TRUE(wire(p).empty());
    const auto& t = targetlink::recent_trace_lines();
    targetlink::bdm_read_reply_byte();
    EXPECT_EQ(t.back(), "- : ALREADY ERROR HS_ERROR=0!!!!!!!!!!!!!!!!!!");
    // The bytes put while the link was down are gone: the next command goes out alone.
    targetlink::bdm_state().HS_ERROR = 0xFFFF;
    targetlink::bdm_go();
    EXPECT_EQ(wire(p), std::vector<std::string>{"08"});
}

TEST_F(LinkTest, TricklingBlockReadHasASecondForEachWord) {
    // A slow target behind the pod: a block read's reply comes a word at a time. Each word within a
    // second keeps the read going however long the whole chunk takes; a longer pause ends it.
    struct Case {
        const char* name;
        std::uint32_t length;
        std::uint64_t gap_us;
        int recoveries;
        std::uint64_t at_least_us;
    };
    const Case cases[] = {
        {"a whole chunk, a word every 20 ms", 528, 20'000, 0, 264 * 20'000},
        {"a word every 0.9 s", 20, 900'000, 0, 10 * 900'000},
        {"a pause of 1.5 s", 20, 1'500'000, 1, 1'000'000},
    };
    const int p = add_pod();
    connect();
    std::vector<std::uint8_t> data(528);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    podsim::write_cpu_block(p, 0x1000, data);
    recovery.answer = [] { return targetlink::RECOVERY_RETRY; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recovery.calls = 0;
        podsim::clear_faults(p);
        podsim::add_fault(p, podsim::Fault{podsim::FaultKind::Trickle, {0x07, 0x05}, 0, 1, c.gap_us});
        std::vector<std::uint8_t> back(c.length);
        const std::uint64_t t0 = clock.time();
        targetlink::bdm_read_block(0x1000, c.length, back.data());
        EXPECT_GE(clock.time() - t0, c.at_least_us);
        EXPECT_EQ(back, std::vector<std::uint8_t>(data.begin(), data.begin() + c.length));
        EXPECT_EQ(recovery.calls, c.recoveries);
        EXPECT_NE(targetlink::bdm_state().HS_ERROR, 0);
    }
}

TEST_F(LinkTest, StrayBytesBeforeASendAreDroppedAndFailTheLink) {
    // One stray acknowledge behind a reply would be taken as the next command's acknowledge and its
    // first data byte (0xEE12 for 0x1234).
    const int p = add_pod();
    connect();
    podsim::write_cpu_block(p, 0x1400, {0xAB, 0xCD, 0x12, 0x34});
    recovery.answer = [] { return targetlink::RECOVERY_RETRY; };
    podsim::add_fault(p, podsim::Fault{podsim::FaultKind::ExtraBytes, {0xE8, 0x14, 0x00}, 0, 1, 1});
    EXPECT_EQ(targetlink::bdm_read_word(0x1400), 0xABCD);
    EXPECT_EQ(recovery.calls, 0);
    podsim::clear_records(p);
    EXPECT_EQ(targetlink::bdm_read_word(0x1402), 0x1234);
    EXPECT_EQ(recovery.calls, 1);
    // The read reached the pod once, after the reconnection.
    EXPECT_EQ(count_of(wire(p), "E8 14 02"), 1u);
    EXPECT_NE(targetlink::bdm_state().HS_ERROR, 0);
    EXPECT_EQ(targetlink::bdm_read_word(0x1400), 0xABCD);
    EXPECT_EQ(recovery.calls, 1);
}

TEST_F(LinkTest, ReopenLoopStaysOnItsPortAfterAFailedOpen) {
    // Two pods; the one on port 22 is away for the first reopen. The loop must not wander to 21.
    const int p1 = add_pod();
    podsim::PodConfig second;
    second.serial = "VK3000002";
    const int p2 = add_pod(second);
    open_port(22);
    podsim::unplug(p2);
    recovery.answer = [&] {
        if (recovery.calls == 2) podsim::replug(p2);
        return recovery.calls > 4 ? targetlink::RECOVERY_ABORT : targetlink::RECOVERY_RETRY;
    };
    podsim::clear_records(p1);
    targetlink::reopen_port_loop();
    EXPECT_EQ(recovery.calls, 2);
    EXPECT_EQ(targetlink::hub_state().open_port_number, 22);
    EXPECT_EQ(count_of(status.lines, "Unable to open specified port."), 1u);
    EXPECT_TRUE(podsim::commands(p1).empty());
    EXPECT_FALSE(podsim::commands(p2).empty());
}

TEST_F(LinkTest, LinkRecoveryOpensThePortChosenInTheDialog) {
    struct Case {
        const char* name;
        std::uint16_t chosen;
        std::uint16_t ends_on;
        std::uint16_t word;
    };
    const Case cases[] = {
        {"another pod chosen", 22, 22, 0x1234},
        {"none chosen: the port in use again", 0, 21, 0xABCD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart_link();
        const int p1 = add_pod();
        podsim::PodConfig second;
        second.serial = "VK3000002";
        const int p2 = add_pod(second);
        connect();
        podsim::write_cpu_block(p1, 0x1400, {0xAB, 0xCD});
        podsim::write_cpu_block(p2, 0x1400, {0x12, 0x34});
        recovery.calls = 0;
        recovery.chosen_port = c.chosen;
        recovery.answer = [] { return targetlink::RECOVERY_RETRY; };
        podsim::add_fault(p1, podsim::Fault{podsim::FaultKind::NoAck, {0xE8}, 0, 1, 0});
        EXPECT_EQ(targetlink::bdm_read_word(0x1400), c.word);
        EXPECT_EQ(recovery.calls, 1);
        EXPECT_EQ(targetlink::hub_state().open_port_number, c.ends_on);
        EXPECT_NE(targetlink::bdm_state().HS_ERROR, 0);
    }
    recovery.chosen_port = 0;
}
