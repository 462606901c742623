// Faults of the pod channel, as the host sees them through the D2XX calls.
#include "host.h"

using namespace podsim_test;

namespace {

class Faults : public SimFixture {};

TEST_F(Faults, EachKindChangesTheReplyAsDeclared) {
    struct Case {
        const char* name;
        podsim::FaultKind kind;
        std::uint64_t value;
        std::string reply; // of 07 15 while the fault applies
        bool executed;
    } cases[] = {
        {"no acknowledge", podsim::FaultKind::NoAck, 0, "", false},
        {"wrong acknowledge", podsim::FaultKind::WrongAck, 0, "EF 5A A5", true},
        {"wrong acknowledge, chosen byte", podsim::FaultKind::WrongAck, 0x11, "11 5A A5", true},
        {"short reply", podsim::FaultKind::ShortReply, 0, "EE 5A", true},
        {"reply cut to nothing", podsim::FaultKind::ShortReply, 9, "", true},
    };
    for (const auto& c : cases) {
        start(podsim::PodConfig{});
        podsim::add_fault(pod, podsim::Fault{c.kind, {0x07, 0x15}, 0, 1, c.value});
        EXPECT_EQ(hex_of(cmd({0x07, 0x15})), c.reply) << c.name;
        EXPECT_EQ(podsim::commands(pod).back().executed, c.executed) << c.name;
        EXPECT_EQ(hex_of(cmd({0x07, 0x15})), "EE 5A A5") << c.name << ": applies once";
    }
}

TEST_F(Faults, MatchSkipAndCountSelectTheCommands) {
    // Every READ_WORD from the third on, twice.
    podsim::add_fault(pod, podsim::Fault{podsim::FaultKind::NoAck, {0xE8}, 2, 2, 0});
    std::string got;
    for (int i = 0; i < 5; ++i)
        got += cmd({0xE8, 0x10, 0x00}).empty() ? "-" : "+";
    EXPECT_EQ(got, "++--+");
    EXPECT_EQ(hex_of(cmd({0x07, 0x15})), "EE 5A A5") << "other commands pass";
    // count 0: for ever.
    podsim::clear_faults(pod);
    podsim::add_fault(pod, podsim::Fault{podsim::FaultKind::WrongAck, {}, 0, 0, 0x55});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(cmd({0x07, 0x15}).at(0), 0x55);
}

TEST_F(Faults, LateReplyArrivesOnlyWhenItsTimeHasCome) {
    podsim::add_fault(pod, podsim::Fault{podsim::FaultKind::LateReply, {0x07, 0x15}, 0, 1, 1'500'000});
    EXPECT_EQ(hex_of(cmd({0x07, 0x15})), "");
    clock.advance(1'000'000);
    EXPECT_EQ(hex_of(drain()), "") << "still on its way after a second";
    // A command sent meanwhile queues behind the late one.
    Bytes f = frame({0x07, 0xA3});
    std::uint32_t n = 0;
    d.write(h, f.data(), std::uint32_t(f.size()), &n);
    EXPECT_EQ(hex_of(drain()), "");
    clock.advance(600'000);
    EXPECT_EQ(hex_of(drain()), "EE 5A A5 EE 00");
}

// With the read time-out the host sets, FT_Read blocks for a reply on its way, as the driver does.
TEST_F(Faults, ReadWaitsUpToItsTimeOutForALateReply) {
    auto set_timeouts = reinterpret_cast<FT_SetTimeouts_fn>(podsim::d2xx_symbol("FT_SetTimeouts"));
    struct Case {
        const char* name;
        std::uint32_t timeout_ms;
        std::uint64_t late_us;
        std::string got;
        std::uint64_t waited_min, waited_max;
    } cases[] = {
        {"arrives within the time-out", 3000, 1'500'000, "EE 5A A5", 1'500'000, 1'600'000},
        {"arrives after the time-out", 3000, 5'000'000, "", 3'000'000, 3'100'000},
        {"no time-out set: returns at once", 0, 1'500'000, "", 0, 1000},
        {"nothing on its way: returns at once", 3000, 0, "", 0, 1000},
    };
    for (const auto& c : cases) {
        start(podsim::PodConfig{});
        ASSERT_EQ(set_timeouts(h, c.timeout_ms, c.timeout_ms), FT_OK);
        podsim::add_fault(pod,
                          podsim::Fault{c.late_us ? podsim::FaultKind::LateReply : podsim::FaultKind::NoAck,
                                        {0x07, 0x15},
                                        0,
                                        1,
                                        c.late_us});
        Bytes f = frame({0x07, 0x15});
        std::uint32_t n = 0;
        d.write(h, f.data(), std::uint32_t(f.size()), &n);
        std::uint64_t before = clock.time();
        Bytes r(3);
        std::uint32_t got = 0;
        EXPECT_EQ(d.read(h, r.data(), 3, &got), FT_OK) << c.name;
        r.resize(got);
        std::uint64_t waited = clock.time() - before;
        EXPECT_EQ(hex_of(r), c.got) << c.name;
        EXPECT_GE(waited, c.waited_min) << c.name;
        EXPECT_LE(waited, c.waited_max) << c.name;
    }
}

TEST_F(Faults, UnplugMidCommandKillsTheHandleUntilReplugAndReopen) {
    podsim::add_fault(pod, podsim::Fault{podsim::FaultKind::Unplug, {0xC8}, 0, 1, 0});
    Bytes f = frame({0xC8, 0x10, 0x00, 0x12, 0x34});
    std::uint32_t n = 0;
    EXPECT_EQ(d.write(h, f.data(), std::uint32_t(f.size()), &n), FT_IO_ERROR);
    EXPECT_FALSE(podsim::plugged(pod));
    EXPECT_EQ(podsim::read_cpu(pod, 0x1000), 0x00) << "the write never reached the target";
    std::uint32_t q = 0;
    EXPECT_EQ(d.queue(h, &q), FT_IO_ERROR);
    std::uint32_t count = 9;
    d.list(&count, nullptr, FT_LIST_NUMBER_ONLY);
    EXPECT_EQ(count, 0u);
    FT_HANDLE again = nullptr;
    EXPECT_EQ(d.open_ex(const_cast<char*>("VK3000001"), FT_OPEN_BY_SERIAL_NUMBER, &again),
              FT_DEVICE_NOT_FOUND);
    podsim::replug(pod);
    EXPECT_EQ(d.queue(h, &q), FT_INVALID_HANDLE) << "the old handle stays dead";
    ASSERT_EQ(d.open_ex(const_cast<char*>("VK3000001"), FT_OPEN_BY_SERIAL_NUMBER, &again), FT_OK);
    h = again;
    EXPECT_EQ(hex_of(cmd({0x07, 0x15})), "EE 5A A5");
}

TEST_F(Faults, PurgeDropsPendingReplies) {
    Bytes f = frame({0x07, 0x15});
    std::uint32_t n = 0;
    d.write(h, f.data(), std::uint32_t(f.size()), &n);
    EXPECT_EQ(d.purge(h, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
    EXPECT_EQ(hex_of(drain()), "");
}

} // namespace
