// The serial channel: the system's one COM port (platform/serial_port.h underneath), opened with the line
// settings the caller gives, single bytes written and read with time-outs, buffers emptied, RTS and DTR
// driven, and a status code of the last operation. Below it the frame layer of the stand-alone
// programmers' serial medium (short and long frames with the CRC-8, reply decoding).
//
// Every wait goes through the platform clock and gives the processor away in short slices; nothing
// waits for ever. One thread drives the channel at a time.
#pragma once
#include "platform/serial_port.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace targetlink {

// Status codes of the last operation.
inline constexpr std::uint32_t SERIAL_OK = 0;
inline constexpr std::uint32_t SERIAL_OPEN_FAILED = 100;
inline constexpr std::uint32_t SERIAL_READ_TIMEOUT = 1234;
// Line errors 1..4 (buffer overflow, overrun, parity, framing) are the status after a read.

inline constexpr std::uint32_t SERIAL_TICK_MS = 55;
inline constexpr int SERIAL_MAX_BAUD = 115200;

struct SerialChannelState {
    std::unique_ptr<platform::SerialDevice> device; // the open port, nullptr while closed
    bool port_open_flag = false;
    std::uint32_t status = SERIAL_OK;
    std::uint16_t character_pause = 1; // ms + 1 after each byte written
    std::uint16_t line_pause = 1;      // ms + 1 after a carriage return
    std::uint16_t tick_multiplier = 1; // read time-outs in ticks of 55 ms x this
    int com_number = 0;
    int baud = 0; // the real rate of the open port
    // The lines as last asked; applied when the port opens.
    bool rts = false, dtr = false;
    bool rts_set = false, dtr_set = false;
};

SerialChannelState& serial_state();

void init_serial_channel();     // closed, status 0, pauses and multiplier 1
void shutdown_serial_channel(); // closes the port

// The real rate for a wanted baud: at most 115200, divisor 115200 / baud rounded half to even; 0 for a
// baud below 1 (refused).
int serial_real_rate(int baud);

// One attempt to open COM<port> (path from the store, see serial_device_path). A failure of the device
// leaves the port closed and is thrown as SerialComError; a refused rate or a baud below 1 only leaves
// the status at 100.
void serial_open(std::uint16_t port, std::int32_t baud, char parity, std::uint16_t data_bits,
                 std::uint16_t stop_bits, std::uint16_t receive_size, std::uint16_t send_size,
                 bool raise_rts_dtr);
// Up to two attempts, each failure written to the status lines; no exception but CommandException
// leaves it.
void serial_try_open(std::uint16_t port, std::int32_t baud, char parity, std::uint16_t data_bits,
                     std::uint16_t stop_bits, std::uint16_t receive_size, std::uint16_t send_size,
                     bool raise_rts_dtr);
// serial_try_open with RTS and DTR left alone.
void serial_open_port(std::uint16_t port, std::int32_t baud, char parity, std::uint16_t data_bits,
                      std::uint16_t stop_bits, std::uint16_t receive_size, std::uint16_t send_size);
void serial_close();
bool serial_port_open();
std::uint32_t serial_status();
void serial_process();
// Waits the time through the platform clock, servicing the port; 0 returns at once.
void serial_delay_ms(std::uint32_t ms);
bool serial_char_ready();
bool serial_output_drained();
bool serial_output_empty();
// Records the line and, when the port is open, sets it and waits (bounded) until the device reports it;
// a device without modem lines (a pseudo-terminal) ends the wait at once.
void serial_set_rts(bool on);
void serial_set_dtr(bool on);
std::uint16_t serial_line_status();
void serial_flush_input();
void serial_flush_output();
void serial_wait_char(std::uint32_t ms);
// Writes the byte, then the character pause (and the line pause after 13). False when the byte could
// not be handed to the device within a second.
bool serial_put_char(std::uint8_t byte);
// Hands the bytes to the device in as few writes as it takes them (byte by byte through
// serial_put_char while a character or line pause is set). False when they could not all be handed
// over by the deadline (platform clock, microseconds).
bool serial_put_bytes(std::span<const std::uint8_t> bytes, std::uint64_t deadline_us);
// Reads one byte within ticks x 55 ms x the tick multiplier; status 0 (or a line error) with the byte,
// else 1234 and the byte untouched. Ticks are held in 32 bits (/DEBUGTIMEOUTS passes 65535).
void serial_read_char_timeout(std::uint8_t& byte, std::uint32_t ticks);

// The failure of an open, as the port component reports it.
struct SerialComError {
    enum Kind { open_failed, io_error, other } kind;
    std::string message;
};

// ---- The stand-alone programmers' serial medium ----

inline constexpr std::size_t SERIAL_REPLY_MAX = 8192;      // the reply buffer
inline constexpr std::size_t SERIAL_SHORT_FRAME_MAX = 240; // longest stream in a short frame
inline constexpr std::uint32_t SERIAL_OPEN_SETTLE_MS = 5500;

// CRC-8, polynomial 0x07, most significant bit first, start 0, no final inversion: runs the table over
// count bytes and leaves the new value in crc.
void crc8_update(const std::uint8_t* data, std::size_t count, std::uint8_t& crc);
std::uint8_t crc8(std::span<const std::uint8_t> data);

// The frame of a command: a stream of at most 240 bytes goes as [L = n + 2, prefix, stream, check]; a
// longer one as [00, L high, L low with L = n + 4, prefix, stream, check]. The check byte is the CRC-8
// of the prefix and the stream.
std::vector<std::uint8_t> sap_serial_frame(std::span<const std::uint8_t> stream, std::uint8_t prefix);

// The read time-out of a command time-out, in 55 ms ticks: ms / 55 + 1, in 32 bits.
std::uint32_t sap_serial_ticks(std::uint32_t timeout_ms);

// Opens COM<com_port> for the stand-alone programmers: closes the port first, RTS off, then 8N1 at the
// real rate of baud with 1024-byte buffers, then waits 5500 ms. Result 0 when the port is open, else 16
// ("Serial device is not present."; also for a baud below 1 and a path that is no character device).
int sap_serial_open(int com_port, int baud);
void sap_serial_close();

// One command over the open port. Drops stale input, empties the send buffer, sends the frame of prefix
// + stream in one write and waits once for it to drain, then reads the reply:
// a length byte, or 0 and a 16-bit length (high byte first), then that many bytes, each within the
// time-out (sap_serial_ticks(timeout_ms) ticks). No check value is read. False, with reply empty, on a
// closed port, a time-out, a line error, or a reply announcing more than 8192 bytes (which is read to
// its end and dropped). reply is cleared first.
bool sap_serial_exchange(std::span<const std::uint8_t> stream, std::uint8_t prefix,
                         std::vector<std::uint8_t>& reply, std::uint32_t timeout_ms);
// The same without reading a reply (the reset); false on a closed port or a send that does not drain
// within the time-out.
bool sap_serial_send(std::span<const std::uint8_t> stream, std::uint8_t prefix, std::uint32_t timeout_ms);
// The serial part of the reset: RTS and DTR on, 1 ms, both off, then the send buffer emptied (bounded).
void sap_serial_reset_pulse();

} // namespace targetlink
