// One command over the serial medium against a device played on the pseudo-terminal's master end: the
// frame that goes out, reply decoding in the short and long length forms, time-outs in the middle,
// line errors, a reply longer than the buffer, and stale input before a send.
#include "serial_fixture.h"

#include <memory>
#include <unistd.h>
#include <vector>

using namespace serialtest;
using namespace targetlink;

namespace {

const Bytes kIdentify{0x0B};
const Bytes kIdentifyFrame{0x03, 0x01, 0x0B, 0x24};
constexpr std::uint32_t kTimeoutMs = 200;
constexpr std::uint64_t kByteTimeoutUs = (kTimeoutMs / 55 + 1) * 55 * 1000ull;

Bytes long_reply(std::size_t n) {
    Bytes b{0x00, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    for (std::size_t i = 0; i < n; ++i)
        b.push_back(static_cast<std::uint8_t>(i * 7));
    return b;
}

Bytes tail(const Bytes& b, std::size_t from) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.end());
}

} // namespace

TEST_F(SerialFixture, DecodesReplies) {
    const Bytes velkor{0x05, 'V', 'e', 'l', 'k', 'o', 0x77}; // 0x77: a check byte the host does not read
    struct Case {
        const char* name;
        Bytes answer;
        bool ok;
        Bytes reply;
        int time_outs; // read time-outs the exchange waits out
    };
    const Case cases[] = {
        {"short form", velkor, true, Bytes(velkor.begin() + 1, velkor.end() - 1), 0},
        {"long form", long_reply(300), true, tail(long_reply(300), 3), 0},
        {"long form of zero", {0x00, 0x00, 0x00}, true, {}, 0},
        {"the whole buffer", long_reply(8192), true, tail(long_reply(8192), 3), 0},
        {"longer than the buffer", long_reply(8193), false, {}, 0},
        {"the longest announce", long_reply(65535), false, {}, 0},
        {"no answer", {}, false, {}, 1},
        {"cut in the 16-bit length", {0x00, 0x01}, false, {}, 1},
        {"cut in the middle", {0x0A, 1, 2, 3, 4}, false, {}, 1},
    };
    open_port();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device.received.clear();
        device.answer = c.answer;
        device.answer_after = kIdentifyFrame.size();
        Bytes reply{0xEE};
        const std::uint64_t t0 = clock.time();
        EXPECT_EQ(sap_serial_exchange(kIdentify, 1, reply, kTimeoutMs), c.ok);
        const std::uint64_t took = clock.time() - t0;
        EXPECT_EQ(reply, c.reply);
        EXPECT_EQ(device.received, kIdentifyFrame);
        EXPECT_GE(took, c.time_outs * kByteTimeoutUs);
        EXPECT_LT(took, (c.time_outs + 1) * kByteTimeoutUs);
        EXPECT_EQ(serial_status(), c.time_outs ? SERIAL_READ_TIMEOUT : SERIAL_OK);
        // A reply that does not fit is still read to its end.
        if (!c.ok && !c.time_outs) {
            EXPECT_TRUE(device.to_send.empty());
        }
        // What is left of a reply (its check byte) does not reach the next one.
        device.pump();
    }
}

TEST_F(SerialFixture, StaleInputIsDroppedBeforeASend) {
    open_port();
    device.send({0x02, 'N', 'O', 0x00});
    device.pump();
    ASSERT_TRUE(serial_char_ready());
    device.answer = {0x02, 'O', 'K'};
    device.answer_after = kIdentifyFrame.size();
    Bytes reply;
    ASSERT_TRUE(sap_serial_exchange(kIdentify, 1, reply, kTimeoutMs));
    EXPECT_EQ(reply, (Bytes{'O', 'K'}));
}

TEST_F(SerialFixture, LineErrorFailsTheExchange) {
    struct Case {
        std::uint16_t error;
        std::size_t after_reads;
        bool ok;
    };
    const Case cases[] = {
        {platform::SERIAL_BUFFER_OVERFLOW, 1, false}, // on the length byte
        {platform::SERIAL_OVERRUN, 3, false},
        {platform::SERIAL_PARITY_ERROR, 2, false},
        {platform::SERIAL_FRAMING_ERROR, 6, false}, // on the last byte
        {platform::SERIAL_BREAK, 3, true},          // a break counts as no error
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        DeviceTweaks t;
        install_tweaks(t);
        open_port();
        t.line_error = c.error;
        t.reads = 0;
        t.error_after_reads = c.after_reads;
        device.answer = {0x05, 'V', 'e', 'l', 'k', 'o'};
        device.answer_after = device.received.size() + kIdentifyFrame.size();
        Bytes reply;
        const std::uint64_t t0 = clock.time();
        EXPECT_EQ(sap_serial_exchange(kIdentify, 1, reply, kTimeoutMs), c.ok);
        // Failed by the error, not by waiting out a time-out.
        EXPECT_LT(clock.time() - t0, kByteTimeoutUs);
        EXPECT_EQ(reply.empty(), !c.ok);
        sap_serial_close();
    }
}

TEST_F(SerialFixture, SendOnlyAndClosedPort) {
    Bytes reply{1};
    EXPECT_FALSE(sap_serial_exchange(kIdentify, 1, reply, kTimeoutMs));
    EXPECT_TRUE(reply.empty());
    EXPECT_FALSE(sap_serial_send(kIdentify, 1, kTimeoutMs));
    open_port();
    const Bytes reset{0x03};
    EXPECT_TRUE(sap_serial_send(reset, 2, kTimeoutMs));
    device.pump();
    EXPECT_EQ(device.received, targetlink::sap_serial_frame(reset, 2));
    sap_serial_reset_pulse();
    EXPECT_FALSE(serial_state().rts);
    EXPECT_FALSE(serial_state().dtr);
}

TEST_F(SerialFixture, LongFrameGoesOutWhole) {
    open_port();
    const Bytes block(4097 + 7, 0x5A);
    device.answer = {0x01, 0x01};
    const Bytes frame = sap_serial_frame(block, 2);
    device.answer_after = frame.size();
    Bytes reply;
    ASSERT_TRUE(sap_serial_exchange(block, 2, reply, kTimeoutMs));
    EXPECT_EQ(device.received, frame);
    EXPECT_EQ(reply, Bytes{0x01});
}

// A frame goes out in one write and is waited for once: a 1 KiB block took a drain wait and a pause per
// byte, seconds over a pseudo-terminal. The short answer is back within a few waits of the clock.
TEST_F(SerialFixture, AFrameGoesOutInOneWriteAndOneDrain) {
    DeviceTweaks t;
    install_tweaks(t);
    open_port();
    const Bytes block(1024, 0xA7);
    const Bytes frame = sap_serial_frame(block, 0x16);
    device.answer = {0x01, 0xEE};
    device.answer_after = frame.size();
    t.writes = t.drain_checks = 0;
    const std::uint64_t t0 = clock.time();
    Bytes reply;
    ASSERT_TRUE(sap_serial_exchange(block, 0x16, reply, kTimeoutMs));
    EXPECT_EQ(device.received, frame);
    EXPECT_EQ(reply, Bytes{0xEE});
    EXPECT_EQ(t.writes, 1u);
    EXPECT_LE(t.drain_checks, 2u);
    EXPECT_LT(clock.time() - t0, 10 * platform::SERIAL_WAIT_SLICE_US);
}

TEST_F(SerialFixture, ADeviceThatGoesAwayFailsAtOnce) {
    open_port();
    // The far end closes: the line hangs up and reports itself ready for ever.
    pty.close();
    device.fd = -1;
    const std::uint64_t t0 = clock.time();
    serial_flush_input();
    Bytes reply{1};
    EXPECT_FALSE(sap_serial_exchange(kIdentify, 1, reply, kTimeoutMs));
    EXPECT_TRUE(reply.empty());
    std::uint8_t byte = 9;
    serial_read_char_timeout(byte, sap_serial_ticks(kTimeoutMs));
    EXPECT_EQ(serial_status(), SERIAL_READ_TIMEOUT);
    EXPECT_EQ(byte, 9);
    EXPECT_LT(clock.time() - t0, kByteTimeoutUs);
}

// A device that went away keeps its line's number while its pseudo-terminal object lives: a program
// that opens the old path again finds nothing, never another device's new line.
TEST(PseudoTerminal, AClosedLineKeepsItsNumberUntilItsObjectEnds) {
    platform::PseudoTerminal gone;
    std::string why;
    ASSERT_TRUE(gone.open(why)) << why;
    const std::string old_path = gone.slave_path();
    gone.close();
    EXPECT_NE(::access(old_path.c_str(), F_OK), 0);
    std::vector<std::unique_ptr<platform::PseudoTerminal>> later;
    for (int i = 0; i < 20; ++i) {
        later.push_back(std::make_unique<platform::PseudoTerminal>());
        ASSERT_TRUE(later.back()->open(why)) << why;
        EXPECT_NE(later.back()->slave_path(), old_path);
    }
}
