// The simulator's pseudo-terminal front end against the real serial channel: requests reach the handler
// whole, replies come back in both length forms with the check byte, the two faults, and requests the
// device must drop.
#include "podsim/sap_pty.h"
#include "serial_fixture.h"

#include <algorithm>

using namespace serialtest;
using namespace targetlink;

namespace {

// The COM number under which SetUp registers the simulator's slave terminal.
constexpr int kSimCom = 6;
// The read time-out handed to every exchange; at ms / 55 + 1 it is 6 ticks.
constexpr std::uint32_t kTimeoutMs = 300;
constexpr std::uint8_t kReplyOfSize = 0x50; // stream 50 hi lo: a reply of that many bytes

// Gives the bytes 1, 4, 7, … (i * 3 + 1, mod 256), so a cut or shifted reply cannot match.
Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 3 + 1);
    return b;
}

class SapPtyTest : public SerialFixture {
protected:
    std::vector<Bytes> payloads;
    // The handler receives the prefix byte followed by the stream and records it. It answers the
    // identification request with a fixed name. A size request (0x50 at payload[1]) gets pattern()
    // of the big-endian size in payload[2..3]. Anything else gets the payload reversed.
    podsim::SapPty sim{[this](std::span<const std::uint8_t> payload) {
        payloads.emplace_back(payload.begin(), payload.end());
        if (payload.size() == 2 && payload[0] == 1 && payload[1] == 0x0B) {
            const std::string id = "Velkor SIM-1";
            return Bytes(id.begin(), id.end());
        }
        if (payload.size() == 4 && payload[1] == kReplyOfSize) return pattern(payload[2] << 8 | payload[3]);
        return Bytes(payload.rbegin(), payload.rend());
    }};

    void SetUp() override {
        SerialFixture::SetUp();
        std::string why;
        ASSERT_TRUE(sim.open(why)) << why;
        // Maps the port name to the pseudo-terminal so that sap_serial_open finds it through the
        // registry; this must come before the open.
        ASSERT_TRUE(platform::registry_write_string(platform::REG_SERIAL_PORTS,
                                                    "COM" + std::to_string(kSimCom), sim.slave_path()));
        // Ties the simulator's service step to the test clock's pump, so requests are answered as
        // the clock is driven.
        clock.pump = [this] { sim.service(); };
        ASSERT_EQ(sap_serial_open(kSimCom, 115200), 0);
    }

    Bytes ask_size(std::size_t n, bool& ok) {
        // A size request sent with prefix 2 is the command byte, then the size's high byte and low
        // byte; for example 300 gives 50 01 2C.
        const Bytes stream{kReplyOfSize, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
        Bytes reply;
        ok = sap_serial_exchange(stream, 2, reply, kTimeoutMs);
        return reply;
    }
};

} // namespace

TEST_F(SapPtyTest, RequestsReachTheHandlerWhole) {
    struct Case {
        std::uint8_t prefix;
        std::size_t length;
    };
    const Case cases[] = {{0x01, 1}, {0x02, 240}, {0x16, 241}, {0x1A, 4097 + 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        payloads.clear();
        Bytes stream = pattern(c.length);
        // 0x7F is not 0x50, so the handler echoes instead of sending a pattern; with a one-byte
        // stream the payload {1, 0x7F} is not the identification request either.
        stream[0] = 0x7F; // no command of the handler's own
        Bytes reply;
        ASSERT_TRUE(sap_serial_exchange(stream, c.prefix, reply, kTimeoutMs));
        Bytes payload{c.prefix};
        payload.insert(payload.end(), stream.begin(), stream.end());
        // Exactly one handler call shows that a long frame arrives reassembled, not in pieces.
        ASSERT_EQ(payloads.size(), 1u);
        EXPECT_EQ(payloads[0], payload);
        EXPECT_EQ(reply, Bytes(payload.rbegin(), payload.rend()));
    }
    Bytes reply;
    ASSERT_TRUE(sap_serial_exchange(Bytes{0x0B}, 1, reply, kTimeoutMs));
    EXPECT_EQ(std::string(reply.begin(), reply.end()), "Velkor SIM-1");
}

TEST_F(SapPtyTest, RepliesInBothLengthFormsWithTheirCheckByte) {
    struct Case {
        std::size_t size;
        Bytes head;
    };
    // A reply's head counts only the reply's own size: up to 255 fits in one byte, otherwise a
    // zero byte and two big-endian bytes follow, and a size of 0 also takes the long form.
    const Case cases[] = {
        {0, {0x00, 0x00, 0x00}},    {1, {0x01}}, {255, {0xFF}}, {256, {0x00, 0x01, 0x00}},
        {8192, {0x00, 0x20, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        bool ok = false;
        const Bytes reply = ask_size(c.size, ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(reply, pattern(c.size));
        // last_reply holds the raw bytes the simulator wrote, head and check byte included.
        const Bytes& wire = sim.last_reply;
        ASSERT_EQ(wire.size(), c.head.size() + c.size + 1);
        EXPECT_EQ(Bytes(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(c.head.size())), c.head);
        // The device's own CRC-8 agrees with the host's table.
        EXPECT_EQ(wire.back(), crc8(reply));
    }
}

TEST_F(SapPtyTest, FaultsCutReplyAndCorruptCheckByte) {
    struct Case {
        const char* name;
        podsim::SapPty::Faults faults;
        bool ok;
    };
    const Case cases[] = {
        {"reply cut in the middle", {true, false}, false},
        // The host reads no check value: the data stand, and the wrong byte is dropped before the next send.
        {"corrupted CRC-8", {false, true}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.faults = c.faults;
        bool ok = false;
        const std::uint64_t t0 = clock.time();
        // Each fault case asks for 40 bytes, which is a short-form reply.
        const Bytes reply = ask_size(40, ok);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(reply, c.ok ? pattern(40) : Bytes{});
        if (c.ok) {
            EXPECT_NE(sim.last_reply.back(), crc8(reply));
        } else {
            EXPECT_EQ(serial_status(), SERIAL_READ_TIMEOUT);
            // The wait lasted the whole time-out: the elapsed clock time, at 1000 units per
            // millisecond, is at least 6 ticks of 55 ms each.
            EXPECT_GE(clock.time() - t0, sap_serial_ticks(kTimeoutMs) * 55 * 1000ull);
        }
        // Clearing the faults and asking again shows that the channel recovers after either fault.
        sim.faults = {};
        EXPECT_EQ(ask_size(3, ok), pattern(3));
        EXPECT_TRUE(ok);
    }
}

TEST_F(SapPtyTest, MalformedRequestsGetNoAnswer) {
    // A valid identification frame with every bit of its check byte flipped.
    Bytes bad_crc = sap_serial_frame(Bytes{0x0B}, 1);
    bad_crc.back() ^= 0xFF;
    struct Case {
        const char* name;
        Bytes wire;
    };
    // The long-form case declares 5 for a two-byte body, a size the short form would carry.
    const Case cases[] = {
        {"wrong CRC-8", bad_crc},
        {"long form of a short stream", {0x00, 0x00, 0x05, 0x01, 0x0B, 0x24}},
        {"length too small", {0x01, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        payloads.clear();
        const std::size_t dropped = sim.requests_dropped;
        // The last reply's check byte is still waiting.
        serial_flush_input();
        for (std::uint8_t b : c.wire)
            ASSERT_TRUE(serial_put_char(b));
        std::uint8_t byte = 0;
        // No answer is expected; reading one byte with the full time-out shows that the device
        // sent nothing.
        serial_read_char_timeout(byte, sap_serial_ticks(kTimeoutMs));
        EXPECT_EQ(serial_status(), SERIAL_READ_TIMEOUT);
        EXPECT_TRUE(payloads.empty());
        // Each malformed frame raises the drop count by exactly one.
        EXPECT_EQ(sim.requests_dropped, dropped + 1);
        // The next request is understood.
        bool ok = false;
        EXPECT_EQ(ask_size(2, ok), pattern(2));
        EXPECT_TRUE(ok);
    }
}
