// The serial medium's arithmetic: the CRC-8, the short and long frames, the real rate of a baud and the
// read time-out in ticks.
#include "link/transports/serial_channel.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

using targetlink::crc8;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Turns text into its bytes with no terminator, so each CRC input is exactly the characters
// written.
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Gives n bytes counting up from 1 and wrapping past 255 because the type is uint8_t, so
// neighbouring positions of a long stream always differ.
Bytes counting(std::size_t n) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), std::uint8_t{1});
    return b;
}

} // namespace

TEST(SerialCrc8, CheckValues) {
    struct Case {
        Bytes data;
        std::uint8_t crc;
    };
    // Expected check values; the empty input gives 0x00, the same zero start value that
    // crc8_update is given below.
    const Case cases[] = {
        {text("abc"), 0x5F},
        {text("123456789"), 0xF4},
        {Bytes{0x01, 0x0B}, 0x24}, // prefix 1, identification request
        {Bytes{}, 0x00},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crc8(c.data), c.crc) << std::string(c.data.begin(), c.data.end());
}

TEST(SerialCrc8, UpdateContinuesOverPieces) {
    const Bytes all = text("123456789");
    std::uint8_t crc = 0;
    // Feeding 4 bytes and then the other 5 into one register must give the one-shot value, so the
    // running byte carries the whole state between pieces.
    targetlink::crc8_update(all.data(), 4, crc);
    targetlink::crc8_update(all.data() + 4, all.size() - 4, crc);
    EXPECT_EQ(crc, 0xF4);
}

TEST(SerialFrame, ShortAndLongForms) {
    struct Case {
        std::size_t stream_length;
        std::uint8_t prefix;
        Bytes head; // the length bytes
    };
    // From these cases, a stream of up to 240 bytes takes one length byte of its size plus 2 (1 →
    // 3, 240 → 242). From 241 on, the head is a zero byte and then a big-endian value of size plus
    // 4 (300 → 0x0130 = 304, 4104 → 0x100C).
    const Case cases[] = {
        {1, 0x01, {0x03}},
        {240, 0x02, {242}},
        {241, 0x16, {0x00, 0x00, 0xF5}},
        {300, 0x1A, {0x00, 0x01, 0x30}},
        {4097 + 7, 0x02, {0x00, 0x10, 0x0C}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stream_length);
        const Bytes stream = counting(c.stream_length);
        const Bytes frame = targetlink::sap_serial_frame(stream, c.prefix);
        // The frame is the head, the prefix, the stream and one check byte.
        ASSERT_EQ(frame.size(), c.head.size() + 1 + stream.size() + 1);
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + c.head.size()), c.head);
        const auto body = frame.begin() + c.head.size();
        EXPECT_EQ(*body, c.prefix);
        EXPECT_EQ(Bytes(body + 1, frame.end() - 1), stream);
        Bytes checked{c.prefix};
        checked.insert(checked.end(), stream.begin(), stream.end());
        // The check byte covers the prefix and the stream but not the length bytes.
        EXPECT_EQ(frame.back(), crc8(checked));
    }
}

TEST(SerialFrame, IdentificationRequest) {
    const Bytes stream{0x0B};
    EXPECT_EQ(targetlink::sap_serial_frame(stream, 1), (Bytes{0x03, 0x01, 0x0B, 0x24}));
}

TEST(SerialTicks, HeldInThirtyTwoBits) {
    struct Case {
        std::uint32_t ms, ticks;
    };
    // Each result is ms / 55 + 1 in integer division: 54 → 0 + 1, 55 → 2, 5225 → 96, and 5,000,000
    // → 90910 must fit without overflow.
    const Case cases[] = {
        {0, 1}, {54, 1}, {55, 2}, {5000, 91}, {5225, 96}, {5'000'000, 90910},
    };
    for (const auto& c : cases)
        EXPECT_EQ(targetlink::sap_serial_ticks(c.ms), c.ticks) << c.ms;
}

TEST(SerialRate, RealRateOfAWantedBaud) {
    struct Case {
        int wanted, real;
    };
    // The real rate is 115200 over a divisor of 115200 / wanted, rounded, with a divisor of at
    // least 1. For example 100000 → 1.152 → 1 → 115200, 230400 → 0.5 → 115200 and 50000 → 2.304 →
    // 2 → 57600. A zero or negative wanted rate gives 0.
    const Case cases[] = {
        {115200, 115200},
        {230400, 115200},
        {100000, 115200},
        {57600, 57600},
        {50000, 57600},
        {38400, 38400},
        {28800, 28800},
        {19200, 19200},
        {9600, 9600},
        {1, 1},
        {0, 0},
        {-9600, 0},
        // Divisors of one half round to the even neighbour: 1.5 -> 2, 2.5 -> 2, 4.5 -> 4.
        {76800, 57600},
        {46080, 57600},
        {25600, 28800},
    };
    for (const auto& c : cases)
        EXPECT_EQ(targetlink::serial_real_rate(c.wanted), c.real) << c.wanted;
}
