// A serial port on a pseudo-terminal: COM5 is mapped to the slave end in a fresh per-user store, and a
// virtual clock lets the device side (the master end) run whenever the channel gives time away, so no
// test sleeps and every exchange is decided in one thread.
#pragma once

#include "link/transports/serial_channel.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/serial_port.h"
#include "shell/status.h"
#include "tests/support/status_capture.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace serialtest {

using Bytes = std::vector<std::uint8_t>;

inline constexpr int kCom = 5;

// Virtual time; every wait also runs the device side once.
class PumpClock : public platform::FakeClock {
public:
    std::function<void()> pump;
    void delay_us(std::uint64_t us) override {
        FakeClock::delay_us(us);
        if (pump) pump();
    }
    void sleep_us(std::uint64_t us) override { delay_us(us); }
};

// The device end of the pseudo-terminal: what the host sent, and bytes queued to go back.
struct MasterEnd {
    int fd = -1;
    Bytes received;
    std::deque<std::uint8_t> to_send;
    // Once this many bytes have come in, `answer` goes back (once).
    std::size_t answer_after = SIZE_MAX;
    Bytes answer;

    void pump() {
        std::uint8_t buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            received.insert(received.end(), buf, buf + n);
        }
        if (received.size() >= answer_after) {
            answer_after = SIZE_MAX;
            send(answer);
        }
        while (!to_send.empty()) {
            std::uint8_t chunk[1024];
            std::size_t k = 0;
            for (; k < sizeof chunk && k < to_send.size(); ++k)
                chunk[k] = to_send[k];
            const ssize_t put = ::write(fd, chunk, k);
            if (put <= 0) break;
            to_send.erase(to_send.begin(), to_send.begin() + put);
        }
    }
    void send(const Bytes& b) { to_send.insert(to_send.end(), b.begin(), b.end()); }
};

// What a test changes in a real device: modem lines (a pseudo-terminal has none) and line errors.
struct DeviceTweaks {
    bool modem_lines = false; // the device has modem lines
    bool lines_stick = false; // ... but they never show a new state
    bool rts = false, dtr = false;
    bool refuse_rates = false; // only 9600 is taken
    // The line settings asked for, kept here only (a pseudo-terminal knows no parity).
    bool keep_line = false;
    std::vector<platform::SerialLineSettings> lines;
    std::uint16_t line_error = 0; // reported once, after this many bytes were read
    std::size_t error_after_reads = SIZE_MAX;
    std::size_t reads = 0;
    std::size_t writes = 0;       // write calls that handed over bytes
    std::size_t drain_checks = 0; // looks at the bytes not yet sent
};

class TweakedDevice : public platform::SerialDevice {
public:
    TweakedDevice(std::unique_ptr<platform::SerialDevice> inner, DeviceTweaks& t)
        : inner_(std::move(inner)), t_(t) {}
    bool set_line(const platform::SerialLineSettings& s) override {
        t_.lines.push_back(s);
        if (t_.keep_line) return true;
        return !(t_.refuse_rates && s.baud != 9600) && inner_->set_line(s);
    }
    bool set_modem_line(platform::ModemLine line, bool on) override {
        if (!t_.modem_lines) return false;
        if (!t_.lines_stick) (line == platform::ModemLine::rts ? t_.rts : t_.dtr) = on;
        return true;
    }
    bool modem_line(platform::ModemLine line, bool& on) override {
        if (!t_.modem_lines) return false;
        on = line == platform::ModemLine::rts ? t_.rts : t_.dtr;
        return true;
    }
    std::size_t bytes_waiting() override { return inner_->bytes_waiting(); }
    std::size_t bytes_unsent() override {
        ++t_.drain_checks;
        return inner_->bytes_unsent();
    }
    bool wait_readable(std::uint64_t d) override { return inner_->wait_readable(d); }
    bool wait_writable(std::uint64_t d) override { return inner_->wait_writable(d); }
    std::ptrdiff_t read(std::uint8_t* dest, std::size_t n) override {
        const std::ptrdiff_t got = inner_->read(dest, n);
        if (got > 0) t_.reads += static_cast<std::size_t>(got);
        return got;
    }
    std::ptrdiff_t write(const std::uint8_t* data, std::size_t n) override {
        const std::ptrdiff_t put = inner_->write(data, n);
        if (put > 0) ++t_.writes;
        return put;
    }
    void discard_input() override { inner_->discard_input(); }
    void discard_output() override { inner_->discard_output(); }
    std::uint16_t take_line_error() override {
        if (t_.reads < t_.error_after_reads) return inner_->take_line_error();
        t_.error_after_reads = SIZE_MAX;
        return t_.line_error;
    }

private:
    std::unique_ptr<platform::SerialDevice> inner_;
    DeviceTweaks& t_;
};

inline void install_tweaks(DeviceTweaks& t) {
    platform::set_serial_opener(
        [&t](const std::string& path, const platform::SerialLineSettings& settings,
             platform::SerialOpenError& error) -> std::unique_ptr<platform::SerialDevice> {
            t.lines.push_back(settings);
            platform::SerialLineSettings framing = settings;
            if (t.keep_line) framing = {settings.baud, 'N', 8, 1};
            auto device = platform::open_serial_device(path, framing, error);
            if (!device) return nullptr;
            return std::make_unique<TweakedDevice>(std::move(device), t);
        });
}

class SerialFixture : public ::testing::Test {
protected:
    std::string folder, old_config;
    bool had_config = false;
    platform::PseudoTerminal pty;
    PumpClock clock;
    platform::ScopedClock scoped{clock};
    MasterEnd device;
    testsupport::StatusCapture status;

    void SetUp() override {
        folder = testsupport::make_temp_folder("halbrook-serial");
        ASSERT_FALSE(folder.empty());
        if (const char* x = std::getenv("XDG_CONFIG_HOME")) {
            old_config = x;
            had_config = true;
        }
        ::setenv("XDG_CONFIG_HOME", (folder + "/cfg").c_str(), 1);
        shell::init_status();
        shell::add_status_sink(&status);
        targetlink::init_serial_channel();
        std::string why;
        ASSERT_TRUE(pty.open(why)) << why;
        device.fd = pty.master_fd();
        clock.pump = [this] { device.pump(); };
        ASSERT_TRUE(platform::registry_write_string(platform::REG_SERIAL_PORTS, "COM" + std::to_string(kCom),
                                                    pty.slave_path()));
    }
    void TearDown() override {
        targetlink::shutdown_serial_channel();
        platform::set_serial_opener(nullptr);
        shell::shutdown_status();
        if (had_config)
            ::setenv("XDG_CONFIG_HOME", old_config.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        std::system(("rm -rf '" + folder + "'").c_str());
    }
    void open_port(int baud = 115200) { ASSERT_EQ(targetlink::sap_serial_open(kCom, baud), 0); }
};

} // namespace serialtest
