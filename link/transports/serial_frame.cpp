// The stand-alone programmers' serial medium: frames, the CRC-8 and reply decoding over the serial
// channel.
#include "link/transports/serial_channel.h"

#include "link/bdm.h"
#include "link/link_loss.h"

#include "platform/clock.h"
#include "platform/serial_port.h"

#include <algorithm>
#include <array>

namespace targetlink {
namespace {

// Builds the CRC-8 lookup table at compile time. Each entry is its index run through eight left
// shifts, XOR-ing in 0x07 after any shift that pushed out a set top bit. For example, index 1
// reaches 0x80 after seven shifts, and the eighth gives (0x100 ^ 0x07) cut to 8 bits, so table[1]
// is 0x07.
constexpr std::array<std::uint8_t, 256> make_crc8_table() {
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        std::uint8_t c = static_cast<std::uint8_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            c = static_cast<std::uint8_t>((c & 0x80) ? (c << 1) ^ 0x07 : c << 1);
        table[static_cast<std::size_t>(i)] = c;
    }
    return table;
}
constexpr std::array<std::uint8_t, 256> kCrc8Table = make_crc8_table();

constexpr std::uint64_t kPendingOutputWaitUs = 1'000'000;

// Polls until the device reports its output drained or the deadline passes. A false result only
// means the deadline came first.
bool wait_drained(std::uint64_t deadline_us) {
    while (!serial_output_drained()) {
        const std::uint64_t now = platform::now_us();
        if (now >= deadline_us) return false;
        // Each pause is capped at the platform slice and at the time left, so the loop never
        // sleeps past the deadline.
        bdm_reply_wait_pause(std::min<std::uint64_t>(platform::SERIAL_WAIT_SLICE_US, deadline_us - now));
    }
    return true;
}

// Drops what a device sent after its last reply, then sends the frame: one write, one wait for it to
// drain (a wait per byte made a 1 KiB block take seconds).
bool send_command(std::span<const std::uint8_t> stream, std::uint8_t prefix, std::uint32_t timeout_ms) {
    // A closed port fails before any buffer is touched; both callers record this as device_gone.
    if (!serial_port_open()) return false;
    if (serial_char_ready()) serial_flush_input();
    // Empties the send buffer so that no leftover bytes go out ahead of the new frame.
    serial_flush_output();
    const std::vector<std::uint8_t> frame = sap_serial_frame(stream, prefix);
    // The write and the drain share one deadline, for example timeout 1000 ms → now + 1,000,000
    // µs. The && means the drain is only awaited once every byte was handed over.
    const std::uint64_t deadline = platform::now_us() + static_cast<std::uint64_t>(timeout_ms) * 1000;
    return serial_put_bytes(frame, deadline) && wait_drained(deadline);
}

// Any status but 0 counts as failure: the time-out 1234 and also a line error 1..4, even though a
// byte came with it.
bool read_reply_byte(std::uint8_t& byte, std::uint32_t ticks) {
    serial_read_char_timeout(byte, ticks);
    return serial_status() == SERIAL_OK;
}

} // namespace

// Indexing by crc XOR byte works because the table holds the CRC of each single byte from start 0.
// With no final inversion, a running crc can be carried across several calls.
void crc8_update(const std::uint8_t* data, std::size_t count, std::uint8_t& crc) {
    for (std::size_t i = 0; i < count; ++i)
        crc = kCrc8Table[static_cast<std::uint8_t>(crc ^ data[i])];
}

std::uint8_t crc8(std::span<const std::uint8_t> data) {
    std::uint8_t crc = 0;
    crc8_update(data.data(), data.size(), crc);
    return crc;
}

std::vector<std::uint8_t> sap_serial_frame(std::span<const std::uint8_t> stream, std::uint8_t prefix) {
    std::vector<std::uint8_t> frame;
    frame.reserve(stream.size() + 5);
    // At 240 bytes the frame is short, with L = 242 in one byte. At 241 bytes it is long: 00 00
    // F5, since L = 245. Frame sizes are n + 3 and n + 5, which is why n + 5 is reserved.
    if (stream.size() <= SERIAL_SHORT_FRAME_MAX) {
        frame.push_back(static_cast<std::uint8_t>(stream.size() + 2));
    } else {
        const std::size_t length = stream.size() + 4;
        frame.push_back(0);
        frame.push_back(static_cast<std::uint8_t>(length >> 8));
        frame.push_back(static_cast<std::uint8_t>(length));
    }
    // The CRC skips the length bytes. It starts at index 1 in a short frame and at index 3 in a
    // long one.
    const std::size_t checked_from = frame.size();
    frame.push_back(prefix);
    frame.insert(frame.end(), stream.begin(), stream.end());
    frame.push_back(crc8(std::span(frame).subspan(checked_from)));
    return frame;
}

// Rounds up so the wait is never shorter than asked. For example, 1000 ms → 18 + 1 = 19 ticks,
// about 1045 ms, and 0 ms → 1 tick.
std::uint32_t sap_serial_ticks(std::uint32_t timeout_ms) {
    return timeout_ms / SERIAL_TICK_MS + 1;
}

// Bad arguments return 16 before anything is opened, but only after the port is closed, so a
// failed call always leaves the port closed. RTS is recorded as off first so it applies when the
// port opens. The 5500 ms settle runs whether or not the open succeeded.
int sap_serial_open(int com_port, int baud) {
    constexpr int kNotPresent = 16;
    serial_close();
    // The upper bound keeps the uint16_t cast below exact.
    if (baud < 1 || com_port < 1 || com_port > 0xFFFF) return kNotPresent;
    serial_set_rts(false);
    serial_open_port(static_cast<std::uint16_t>(com_port), baud, 'n', 8, 1, 1024, 1024);
    serial_delay_ms(SERIAL_OPEN_SETTLE_MS);
    return serial_port_open() ? 0 : kNotPresent;
}

void sap_serial_close() {
    serial_close();
}

bool sap_serial_exchange(std::span<const std::uint8_t> stream, std::uint8_t prefix,
                         std::vector<std::uint8_t>& reply, std::uint32_t timeout_ms) {
    // Clearing first means every false return leaves reply empty.
    reply.clear();
    if (!send_command(stream, prefix, timeout_ms)) {
        note_link_loss(LinkLoss::device_gone);
        return false;
    }
    const std::uint32_t ticks = sap_serial_ticks(timeout_ms);
    std::uint8_t byte = 0;
    // A missing first byte is reported as no_answer, to tell it apart from a reply that stops part
    // way (reply_cut).
    if (!read_reply_byte(byte, ticks)) {
        note_link_loss(LinkLoss::no_answer);
        return false;
    }
    std::uint32_t length = byte;
    // A zero length byte escapes to a 16-bit length. For example, 00 01 2C announces 300 bytes. 00
    // 00 00 gives length 0 and returns true with an empty reply.
    if (length == 0) {
        std::uint8_t high = 0, low = 0;
        if (!read_reply_byte(high, ticks) || !read_reply_byte(low, ticks)) {
            note_link_loss(LinkLoss::reply_cut);
            return false;
        }
        length = static_cast<std::uint32_t>(high) << 8 | low;
    }
    // A reply longer than the buffer is still read to its end, so that its bytes do not stand for the
    // next reply, and then dropped.
    const bool fits = length <= SERIAL_REPLY_MAX;
    // An oversized reply, for example 9000 bytes, is read in full and ends false with reply empty,
    // without any link loss being recorded.
    if (fits) reply.reserve(length);
    for (std::uint32_t i = 0; i < length; ++i) {
        if (!read_reply_byte(byte, ticks)) {
            note_link_loss(LinkLoss::reply_cut);
            reply.clear();
            // After a cut reply both buffers are emptied, so stray bytes do not open the next
            // exchange.
            serial_flush_input();
            serial_flush_output();
            return false;
        }
        if (fits) reply.push_back(byte);
    }
    return fits;
}

bool sap_serial_send(std::span<const std::uint8_t> stream, std::uint8_t prefix, std::uint32_t timeout_ms) {
    if (send_command(stream, prefix, timeout_ms)) return true;
    note_link_loss(LinkLoss::device_gone);
    return false;
}

// serial_set_rts and serial_set_dtr each wait until the device reports the line, so the pulse
// lasts at least the 1 ms delay. The drain result is ignored; it is bounded to one second.
void sap_serial_reset_pulse() {
    serial_set_rts(true);
    serial_set_dtr(true);
    serial_delay_ms(1);
    serial_set_rts(false);
    serial_set_dtr(false);
    wait_drained(platform::now_us() + kPendingOutputWaitUs);
}

} // namespace targetlink
