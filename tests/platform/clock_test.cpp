#include "platform/clock.h"
#include <gtest/gtest.h>

using namespace platform;

TEST(Clock, FakeClockReplacesEveryWait) {
    FakeClock fake(5'000'000, 0);
    ScopedClock use(fake);
    EXPECT_EQ(now_us(), 5'000'000u);
    delay_us(250);
    sleep_us(3'000'000'000ull); // an hour-long wait takes no real time
    EXPECT_EQ(now_us(), 5'000'000u + 250u + 3'000'000'000ull);
    EXPECT_EQ(fake.waited(), 250u + 3'000'000'000ull);
}

TEST(Clock, FakeClockStepMakesPollingLoopsEnd) {
    FakeClock fake(0, 10);
    ScopedClock use(fake);
    const std::uint64_t deadline = now_us() + 1000;
    int polls = 0;
    while (now_us() < deadline)
        ++polls;
    EXPECT_GT(polls, 0);
    EXPECT_LE(polls, 101);
}

TEST(Clock, SystemClockIsMonotonicAndSixtyFourBit) {
    set_clock(nullptr);
    std::uint64_t a = now_us();
    std::uint64_t b = now_us();
    EXPECT_LE(a, b);
    // Microseconds since boot already pass 32 bits after an hour and a quarter; the type must hold them.
    static_assert(sizeof(now_us()) == 8);
    EXPECT_GT(a, 0u);
}

TEST(Clock, ScopedClockPutsSystemClockBack) {
    {
        FakeClock fake(42, 0);
        ScopedClock use(fake);
        EXPECT_EQ(&current_clock(), &fake);
    }
    EXPECT_NE(now_us(), 42u);
}
