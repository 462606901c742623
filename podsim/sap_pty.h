// A stand-alone programmer on a pseudo-terminal: the device side of the serial medium, for the podsim
// program and for tests. The host opens the slave's path as a COM port.
//
// Wire, as the device sees it (written from the frame description, not from the host's code):
//   request  short: L = n + 2, prefix, n stream bytes, CRC-8          (n <= 240)
//            long:  00, L high, L low with L = n + 4, prefix, stream, CRC-8
//   reply    short: N (1..255), N data bytes, CRC-8 of the data
//            long:  00, N high, N low, N data bytes, CRC-8 of the data  (N = 0 or N > 255)
// The CRC-8 has polynomial 0x07, MSB first, start 0, no final inversion; a request's covers the prefix
// and the stream. A request with a wrong CRC-8 or an impossible length is dropped without an answer.
#pragma once
#include "platform/serial_port.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace podsim {

class SapPty {
public:
    // Gets the prefix byte and the command stream of one request; returns the reply's data bytes (at
    // most 65535). The faults are read after it returns, so a handler may set them for its own reply.
    // A device that goes away is close(): the host's port sees the line hang up.
    using Handler = std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t>)>;

    struct Faults {
        bool cut_reply = false;   // the reply stops after its length and half of its data
        bool corrupt_crc = false; // the reply's check byte is wrong
    };

    explicit SapPty(Handler handler) : handler_(std::move(handler)) {}

    bool open(std::string& why);
    void close();
    const std::string& slave_path() const { return pty_.slave_path(); }

    // Takes what the host has sent, answers every complete request and passes on reply bytes still
    // queued. Never blocks.
    void service();
    // Waits at most timeout_ms for the host (a real wait: for a program's main loop), then service().
    void serve(int timeout_ms);

    Faults faults;
    // Asked after each request is handled: a device that is no longer there (it went away while it
    // handled the request) sends no reply, and its line hangs up. Unset: always there.
    std::function<bool()> present;
    std::size_t requests_answered = 0;
    std::size_t requests_dropped = 0;
    // The last reply as it went on the wire (length form, data, check byte).
    std::vector<std::uint8_t> last_reply;

private:
    void decode();
    void answer(std::span<const std::uint8_t> payload);
    void flush_out();

    Handler handler_;
    platform::PseudoTerminal pty_;
    std::vector<std::uint8_t> in_;
    std::deque<std::uint8_t> out_;
};

// The device's CRC-8 (bit by bit, its own).
std::uint8_t sap_pty_crc8(std::span<const std::uint8_t> data);

} // namespace podsim
