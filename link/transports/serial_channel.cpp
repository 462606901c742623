#include "link/transports/serial_channel.h"

#include "link/bdm.h"
#include "platform/clock.h"
#include "platform/serial_port.h"
#include "shell/program_state.h"
#include "shell/status.h"

#include <algorithm>
#include <cctype>

namespace targetlink {
namespace {

SerialChannelState g_serial;

// How long a modem line may take to show its new state, and a byte to be taken by the device.
constexpr std::uint64_t kModemLineWaitUs = 100'000;
constexpr std::uint64_t kPutCharWaitUs = 1'000'000;
// A device that keeps sending while we flush is not read for ever.
constexpr int kFlushChunks = 64;

// A stop is looked for between the slices of every wait on the device (the hook paces its looks).
void sleep_until(std::uint64_t deadline_us) {
    for (std::uint64_t now = platform::now_us(); now < deadline_us; now = platform::now_us())
        bdm_reply_wait_pause(std::min<std::uint64_t>(platform::SERIAL_WAIT_SLICE_US, deadline_us - now));
}

void set_modem_line(platform::ModemLine line, bool on) {
    auto* device = g_serial.device.get();
    if (!device || !device->set_modem_line(line, on)) return;
    const std::uint64_t deadline = platform::now_us() + kModemLineWaitUs;
    for (;;) {
        bool now_on = false;
        if (!device->modem_line(line, now_on) || now_on == on) return;
        if (platform::now_us() >= deadline) return;
        platform::sleep_us(platform::SERIAL_WAIT_SLICE_US);
    }
}

// Waits up to us for a byte (0 counts as 1 ms), in pieces of at most kReadPieceUs.
constexpr std::uint64_t kReadPieceUs = 100'000;
void wait_char_us(std::uint64_t us) {
    if (us == 0) us = 1000;
    const std::uint64_t deadline = platform::now_us() + us + 1;
    if (!g_serial.device) {
        sleep_until(deadline);
        return;
    }
    for (std::uint64_t now = platform::now_us(); now < deadline; now = platform::now_us()) {
        if (g_serial.device->wait_readable(std::min(deadline, now + kReadPieceUs))) return;
        bdm_reply_wait_poll();
    }
}

void drop_port() {
    g_serial.port_open_flag = false;
    g_serial.device.reset();
}

} // namespace

SerialChannelState& serial_state() {
    return g_serial;
}

void init_serial_channel() {
    g_serial = SerialChannelState{};
}

void shutdown_serial_channel() {
    serial_close();
    drop_port();
}

int serial_real_rate(int baud) {
    if (baud < 1) return 0;
    const int wanted = std::min(baud, SERIAL_MAX_BAUD);
    int divisor = SERIAL_MAX_BAUD / wanted;
    const int rest = SERIAL_MAX_BAUD % wanted;
    if (2 * rest > wanted || (2 * rest == wanted && divisor % 2 == 1)) ++divisor;
    return SERIAL_MAX_BAUD / divisor;
}

void serial_open(std::uint16_t port, std::int32_t baud, char parity, std::uint16_t data_bits,
                 std::uint16_t stop_bits, std::uint16_t /*receive_size*/, std::uint16_t /*send_size*/,
                 bool raise_rts_dtr) {
    // The kernel keeps the receive and send buffers; their sizes are its own.
    serial_delay_ms(20);
    if (g_serial.device) drop_port();
    g_serial.com_number = port;
    platform::SerialLineSettings settings;
    settings.baud = 9600;
    const char p = static_cast<char>(std::toupper(static_cast<unsigned char>(parity)));
    settings.parity = (p == 'E' || p == 'O' || p == 'M' || p == 'S') ? p : 'N';
    settings.data_bits = data_bits;
    settings.stop_bits = stop_bits;
    if (raise_rts_dtr) {
        serial_set_rts(true);
        serial_set_dtr(true);
    }
    const int rate = serial_real_rate(baud);
    if (rate == 0) {
        g_serial.status = SERIAL_OPEN_FAILED;
        return;
    }
    platform::SerialOpenError error;
    auto device = platform::open_serial(platform::serial_device_path(port), settings, error);
    if (!device)
        throw SerialComError{error.kind == platform::SerialOpenError::io_error ? SerialComError::io_error
                                                                               : SerialComError::open_failed,
                             error.message};
    g_serial.device = std::move(device);
    g_serial.port_open_flag = true;
    if (g_serial.rts_set) g_serial.device->set_modem_line(platform::ModemLine::rts, g_serial.rts);
    if (g_serial.dtr_set) g_serial.device->set_modem_line(platform::ModemLine::dtr, g_serial.dtr);
    settings.baud = rate;
    if (g_serial.device->set_line(settings))
        g_serial.baud = rate;
    else
        drop_port();
    g_serial.status = g_serial.device ? SERIAL_OK : SERIAL_OPEN_FAILED;
}

namespace {

// One status line for a failed attempt (cut to 255 characters); the port is left closed.
void report_open_failure(std::uint16_t port, SerialComError::Kind kind, const std::string& message) {
    const std::string com = "COM" + std::to_string(port);
    std::string line;
    switch (kind) {
    case SerialComError::open_failed:
        line = "Failure to open " + com + " (" + message + ").";
        break;
    case SerialComError::io_error:
        line = "Failure to open " + com + ".(InOutError)";
        break;
    case SerialComError::other:
        line = "COM Error (" + message + ").";
        break;
    }
    shell::writeln_status(line.substr(0, 255));
    drop_port();
    g_serial.status = SERIAL_OPEN_FAILED;
    serial_delay_ms(100);
}

} // namespace

void serial_try_open(std::uint16_t port, std::int32_t baud, char parity, std::uint16_t data_bits,
                     std::uint16_t stop_bits, std::uint16_t receive_size, std::uint16_t send_size,
                     bool raise_rts_dtr) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            serial_open(port, baud, parity, data_bits, stop_bits, receive_size, send_size, raise_rts_dtr);
            return;
        } catch (const SerialComError& e) {
            report_open_failure(port, e.kind, e.message);
        } catch (const shell::CommandException&) {
            throw; // the running command unwinds
        } catch (const std::exception& e) {
            report_open_failure(port, SerialComError::other, e.what());
        }
    }
}

void serial_open_port(std::uint16_t port, std::int32_t baud, char parity, std::uint16_t data_bits,
                      std::uint16_t stop_bits, std::uint16_t receive_size, std::uint16_t send_size) {
    serial_try_open(port, baud, parity, data_bits, stop_bits, receive_size, send_size, false);
}

void serial_close() {
    if (g_serial.device && g_serial.port_open_flag) drop_port();
}

// Open while the device is: the program's end does not close it. The way out still talks to the
// programmer (the supply switched off), and a step that holds the run's end (PS's write, EM's erase and
// restore) runs to its end over it; a wait on it meanwhile ends at the stop as any wait below the engine
// does.
bool serial_port_open() {
    return g_serial.device != nullptr;
}

std::uint32_t serial_status() {
    return g_serial.status;
}

void serial_process() {
    // The kernel moves the bytes between the line and its buffers; there is nothing to service here.
}

void serial_delay_ms(std::uint32_t ms) {
    if (ms == 0) return;
    sleep_until(platform::now_us() + static_cast<std::uint64_t>(ms) * 1000 + 1);
    serial_process();
}

bool serial_char_ready() {
    return g_serial.device && g_serial.device->bytes_waiting() > 0;
}

bool serial_output_drained() {
    return !g_serial.device || g_serial.device->bytes_unsent() == 0;
}

bool serial_output_empty() {
    return serial_output_drained();
}

void serial_set_rts(bool on) {
    g_serial.rts = on;
    g_serial.rts_set = true;
    set_modem_line(platform::ModemLine::rts, on);
}

void serial_set_dtr(bool on) {
    g_serial.dtr = on;
    g_serial.dtr_set = true;
    set_modem_line(platform::ModemLine::dtr, on);
}

std::uint16_t serial_line_status() {
    std::uint16_t code = g_serial.device ? g_serial.device->take_line_error() : platform::SERIAL_LINE_OK;
    if (code == platform::SERIAL_BREAK) code = platform::SERIAL_LINE_OK;
    g_serial.status = code;
    return code;
}

void serial_flush_input() {
    if (!g_serial.device) return;
    std::uint8_t chunk[4096];
    for (int i = 0; i < kFlushChunks && serial_char_ready(); ++i) {
        if (g_serial.device->read(chunk, sizeof chunk) <= 0) break;
        serial_line_status();
    }
    g_serial.device->discard_input();
}

void serial_flush_output() {
    if (g_serial.device) g_serial.device->discard_output();
}

void serial_wait_char(std::uint32_t ms) {
    wait_char_us(static_cast<std::uint64_t>(ms) * 1000);
}

namespace {

// Hands the bytes to the device in as few writes as it takes them.
bool write_all(std::span<const std::uint8_t> bytes, std::uint64_t deadline_us) {
    auto* device = g_serial.device.get();
    if (!device) return false;
    for (std::size_t done = 0; done < bytes.size();) {
        const std::ptrdiff_t put = device->write(bytes.data() + done, bytes.size() - done);
        if (put < 0) return false;
        done += static_cast<std::size_t>(put);
        if (done < bytes.size() && (platform::now_us() >= deadline_us || !device->wait_writable(deadline_us)))
            return false;
    }
    return true;
}

} // namespace

bool serial_put_char(std::uint8_t byte) {
    if (!write_all({&byte, 1}, platform::now_us() + kPutCharWaitUs)) return false;
    if (g_serial.character_pause > 1) serial_delay_ms(g_serial.character_pause - 1u);
    if (byte == 13 && g_serial.line_pause > 1) serial_delay_ms(g_serial.line_pause - 1u);
    return true;
}

bool serial_put_bytes(std::span<const std::uint8_t> bytes, std::uint64_t deadline_us) {
    // The pauses belong after each byte: with one set, the bytes go one by one.
    if (g_serial.character_pause > 1 || g_serial.line_pause > 1) {
        for (std::uint8_t b : bytes)
            if (!serial_put_char(b)) return false;
        return true;
    }
    return write_all(bytes, deadline_us);
}

void serial_read_char_timeout(std::uint8_t& byte, std::uint32_t ticks) {
    serial_line_status();
    // Ticks x 55 ms x multiplier passes 32 bits with /DEBUGTIMEOUTS: reckoned in 64.
    wait_char_us(static_cast<std::uint64_t>(ticks) * SERIAL_TICK_MS * g_serial.tick_multiplier * 1000);
    if (!serial_char_ready()) {
        g_serial.status = SERIAL_READ_TIMEOUT;
        return;
    }
    g_serial.status = SERIAL_OK;
    std::uint8_t got = 0;
    if (g_serial.device->read(&got, 1) != 1) {
        g_serial.status = SERIAL_READ_TIMEOUT;
        return;
    }
    byte = got;
    serial_line_status();
}

} // namespace targetlink
