#include <gtest/gtest.h>
#include <cstdint>

// Placeholder until the platform tests land: proves the harness builds and runs.
TEST(Build, SixtyFourBitArithmetic) {
    std::uint64_t us = 0xFFFFFFFFull;
    EXPECT_EQ(us + 1, 0x100000000ull);
}
