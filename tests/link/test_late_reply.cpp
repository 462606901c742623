// Replies that come late. The exchange polls one second for the acknowledge; a command whose time-out
// is longer then leaves the rest to the channel's read time-out (3000 ms), a shorter one fails once that
// second is over. A reply that comes after the link gave up is never taken for the next command's.
#include "link_fixture.h"

using namespace linktest;

namespace {

constexpr std::uint64_t kSecond = 1'000'000;
// Polling steps and the clock's own ticks, on top of the waits that count.
constexpr std::uint64_t kSlack = 10'000;

std::size_t count_of(const std::vector<std::string>& w, const std::string& cmd) {
    return static_cast<std::size_t>(std::count(w.begin(), w.end(), cmd));
}

} // namespace

TEST_F(LinkTest, LateReplyIsTakenOrRefusedByTheCommandsTimeOut) {
    struct Case {
        const char* name;
        int timeout_ms;
        std::uint64_t late_us;
        bool answered;
        std::uint64_t ends_after_us; // when the exchange is over, measured from the send
    };
    const Case cases[] = {
        {"within the time-out, seen by the poll", 1250, 800'000, true, 800'000},
        {"after the time-out, read by the channel", 1250, 1'500'000, true, 1'500'000},
        {"at the end of the channel's read time-out", 1250, 3'900'000, true, 3'900'000},
        {"past the channel's read time-out", 1250, 4'500'000, false, 4 * kSecond},
        {"slow command, read by the channel", 5000, 3'500'000, true, 3'500'000},
        {"slow command, the channel's read time-out decides", 5000, 4'500'000, false, 4 * kSecond},
        {"short time-out, within the second", 500, 800'000, true, 800'000},
        {"short time-out, after the second", 500, 1'500'000, false, kSecond},
    };
    const int p = add_pod();
    connect();
    podsim::write_cpu(p, 0x1400, 0xAB);
    podsim::write_cpu(p, 0x1401, 0xCD);
    podsim::write_cpu(p, 0x1500, 0x12);
    podsim::write_cpu(p, 0x1501, 0x34);
    recovery.answer = [] { return targetlink::RECOVERY_RETRY; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recovery.calls = 0;
        podsim::clear_faults(p);
        podsim::add_fault(p, podsim::Fault{podsim::FaultKind::LateReply, {0xE8, 0x14}, 0, 1, c.late_us});
        targetlink::bdm_state().bdm_result = 0;
        const std::uint64_t t0 = clock.time();
        targetlink::bdm_put_byte(0xE8);
        targetlink::bdm_put_byte(0x14);
        targetlink::bdm_transport_exchange(0x00, c.timeout_ms);
        const std::uint64_t elapsed = clock.time() - t0;
        EXPECT_GE(elapsed, c.ends_after_us);
        EXPECT_LT(elapsed, c.ends_after_us + kSlack);
        if (c.answered) {
            EXPECT_NE(targetlink::bdm_state().HS_ERROR, 0);
            targetlink::bdm_read_reply_word();
            EXPECT_EQ(targetlink::bdm_state().bdm_result, 0xABCDu);
            EXPECT_TRUE(targetlink::bdm_check_link());
            EXPECT_EQ(recovery.calls, 0);
        } else {
            EXPECT_EQ(targetlink::bdm_state().HS_ERROR, 0);
            EXPECT_FALSE(targetlink::bdm_check_link());
            EXPECT_EQ(recovery.calls, 1);
            // The reply of the abandoned command arrives now; the next command gets its own.
            clock.advance(c.late_us);
            EXPECT_EQ(targetlink::bdm_read_word(0x1500), 0x1234);
        }
        EXPECT_NE(targetlink::bdm_state().HS_ERROR, 0);
        EXPECT_EQ(targetlink::bdm_read_word(0x1400), 0xABCD);
    }
}

TEST_F(LinkTest, ReadTakesAReplyThatComesAfterItsTimeOutWithoutRepeatingTheCommand) {
    const int p = add_pod();
    connect();
    podsim::write_cpu(p, 0x1400, 0xAB);
    podsim::write_cpu(p, 0x1401, 0xCD);
    recovery.answer = [] { return targetlink::RECOVERY_RETRY; };
    podsim::add_fault(p, podsim::Fault{podsim::FaultKind::LateReply, {0xE8}, 0, 1, 1'500'000});
    podsim::clear_records(p);
    const std::uint64_t t0 = clock.time();
    EXPECT_EQ(targetlink::bdm_read_word(0x1400), 0xABCD);
    const std::uint64_t elapsed = clock.time() - t0;
    EXPECT_GE(elapsed, 1'500'000u);
    EXPECT_LT(elapsed, 1'500'000u + kSlack);
    EXPECT_EQ(recovery.calls, 0);
    EXPECT_EQ(count_of(wire(p), "E8 14 00"), 1u);
    EXPECT_NE(targetlink::bdm_state().HS_ERROR, 0);
}
