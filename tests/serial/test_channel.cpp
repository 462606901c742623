// The COM port itself: COMn to a device path, what may be opened, the line settings on a real
// pseudo-terminal, the settle wait, modem lines that never wait for ever, and the 32-bit read time-out.
#include "serial_fixture.h"
#include "shell/program_state.h"

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <termios.h>

using namespace serialtest;
using namespace targetlink;

// A COMn with no entry in the store falls back to /dev/ttyS(n-1). The COM4 entry written here is
// expected to lose to that fallback, and numbers below 1 give an empty path.
TEST_F(SerialFixture, ComNumberMapsToTheStoreValueElseTtyS) {
    ASSERT_TRUE(platform::registry_write_string(platform::REG_SERIAL_PORTS, "COM4", ""));
    struct Case {
        int com;
        std::string path;
    };
    // COM5 (kCom) was pointed at the pseudo-terminal's slave path in SetUp, so only that case
    // reads a real store value.
    const Case cases[] = {
        {kCom, pty.slave_path()}, {1, "/dev/ttyS0"}, {3, "/dev/ttyS2"}, {4, "/dev/ttyS3"}, {0, ""}, {-2, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::serial_device_path(c.com), c.path) << c.com;
}

// A path that opens but is not a terminal character device must fail the same way as a missing
// one. The regular file's text is read back at the end to show the failed open left it untouched.
TEST_F(SerialFixture, OnlyATerminalCharacterDeviceOpens) {
    const std::string file = folder + "/notatty";
    std::ofstream(file) << "keep me";
    const std::string fifo = folder + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = folder + "/none";
    struct Case {
        const char* name;
        std::string path;
        std::string line;
    };
    // Regular file, fifo and directory all give the "not present" text. A missing path gives the
    // path with the system error text. /dev/null is a character device but not a terminal, and
    // gets a different message form.
    const Case cases[] = {
        {"regular file", file, "Failure to open COM7 (Serial device is not present.)."},
        {"fifo", fifo, "Failure to open COM7 (Serial device is not present.)."},
        {"directory", folder, "Failure to open COM7 (Serial device is not present.)."},
        {"missing", missing, "Failure to open COM7 (" + missing + ": No such file or directory)."},
        {"no terminal", "/dev/null", "Failure to open COM7.(InOutError)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        status.lines.clear();
        ASSERT_TRUE(platform::registry_write_string(platform::REG_SERIAL_PORTS, "COM7", c.path));
        const std::uint64_t t0 = clock.time();
        // 16 is the failure result of the command-level open, and the channel's own state shows no
        // open port and SERIAL_OPEN_FAILED.
        EXPECT_EQ(sap_serial_open(7, 115200), 16);
        EXPECT_FALSE(serial_port_open());
        EXPECT_EQ(serial_status(), SERIAL_OPEN_FAILED);
        // Two attempts, each reported and followed by 100 ms, then the settle wait.
        EXPECT_EQ(status.lines, (std::vector<std::string>{c.line, c.line}));
        // The lower bound adds up to 5740 ms, that is 5,740,000 µs of virtual time for the two
        // attempts and the settle wait.
        EXPECT_GE(clock.time() - t0, (20 + 100 + 20 + 100 + 5500) * 1000u);
    }
    std::ifstream in(file);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "keep me");
}

// A requested rate the line cannot take is raised to a standard one, as 50000 becomes 57600, and
// serial_state() reports the rate really set.
TEST_F(SerialFixture, OpensThePseudoTerminalRawAtTheRealRate) {
    struct Case {
        int baud;
        int real;
        speed_t speed;
    };
    const Case cases[] = {{115200, 115200, B115200}, {50000, 57600, B57600}, {9600, 9600, B9600}};
    // A second descriptor on the slave end lets tcgetattr see the settings the channel applied.
    // O_NOCTTY keeps the test process from taking the line as its controlling terminal.
    const int slave = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        const std::uint64_t t0 = clock.time();
        ASSERT_EQ(sap_serial_open(kCom, c.baud), 0);
        EXPECT_GE(clock.time() - t0, SERIAL_OPEN_SETTLE_MS * 1000u);
        EXPECT_TRUE(serial_port_open());
        EXPECT_EQ(serial_status(), SERIAL_OK);
        EXPECT_EQ(serial_state().baud, c.real);
        termios t{};
        ASSERT_EQ(tcgetattr(slave, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        // 8 data bits, no parity, one stop bit and no hardware flow control.
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8));
        // Raw mode: no line editing, echo or signal characters, so every byte passes through
        // unchanged.
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        sap_serial_close();
        EXPECT_FALSE(serial_port_open());
    }
    ::close(slave);
    // Successful opens and closes write no status line.
    EXPECT_TRUE(status.lines.empty());
}

// Letters are taken in either case, and an unknown letter ('x') falls back to no parity.
TEST_F(SerialFixture, ParityLettersAndFrameBits) {
    struct Case {
        char letter, parity;
        std::uint16_t data_bits, stop_bits;
    };
    const Case cases[] = {
        {'e', 'E', 7, 1}, {'E', 'E', 8, 2}, {'o', 'O', 8, 1}, {'m', 'M', 8, 1},
        {'S', 'S', 8, 1}, {'n', 'N', 8, 1}, {'x', 'N', 8, 1},
    };
    DeviceTweaks t;
    // keep_line records the settings but opens the pseudo-terminal as 8N1, since it cannot hold
    // mark or space parity.
    t.keep_line = true;
    install_tweaks(t);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letter);
        t.lines.clear();
        serial_try_open(kCom, 50000, c.letter, c.data_bits, c.stop_bits, 1024, 1024, false);
        ASSERT_TRUE(serial_port_open());
        // Opened at 9600, then set to the real rate, the framing the same both times.
        ASSERT_EQ(t.lines.size(), 2u);
        EXPECT_EQ(t.lines[0].baud, 9600);
        EXPECT_EQ(t.lines[1].baud, 57600);
        for (const auto& l : t.lines) {
            EXPECT_EQ(l.parity, c.parity);
            EXPECT_EQ(l.data_bits, c.data_bits);
            EXPECT_EQ(l.stop_bits, c.stop_bits);
        }
        serial_close();
    }
}

// Both the command-level open and serial_open refuse a rate of 0 or less without opening anything.
TEST_F(SerialFixture, BaudBelowOneIsRefused) {
    for (int baud : {0, -1}) {
        EXPECT_EQ(sap_serial_open(kCom, baud), 16) << baud;
        EXPECT_FALSE(serial_port_open());
    }
    serial_open(kCom, 0, 'n', 8, 1, 1024, 1024, false);
    EXPECT_EQ(serial_status(), SERIAL_OPEN_FAILED);
    EXPECT_FALSE(serial_port_open());
}

// The opener fails once with "busy", then opens for real. Only the failed attempt writes a status
// line, and the retry costs at least 140 ms.
TEST_F(SerialFixture, ASecondAttemptFollowsAFirstFailure) {
    int calls = 0;
    platform::set_serial_opener(
        [&calls](const std::string& path, const platform::SerialLineSettings& settings,
                 platform::SerialOpenError& error) -> std::unique_ptr<platform::SerialDevice> {
            if (++calls == 1) {
                error = {platform::SerialOpenError::open_failed, "busy"};
                return nullptr;
            }
            return platform::open_serial_device(path, settings, error);
        });
    const std::uint64_t t0 = clock.time();
    serial_open_port(kCom, 115200, 'n', 8, 1, 1024, 1024);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(serial_status(), SERIAL_OK);
    EXPECT_TRUE(serial_port_open());
    EXPECT_EQ(status.lines, std::vector<std::string>{"Failure to open COM5 (busy)."});
    EXPECT_GE(clock.time() - t0, (20 + 100 + 20) * 1000u);
}

// An exception from the opener other than a command exception is caught and reported as "COM
// Error" once for each of the two attempts. Port 12 has no store entry, but the opener throws
// before the path could matter.
TEST_F(SerialFixture, AnyOtherFailureOfTheOpenIsAComError) {
    platform::set_serial_opener([](const std::string&, const platform::SerialLineSettings&,
                                   platform::SerialOpenError&) -> std::unique_ptr<platform::SerialDevice> {
        throw std::runtime_error("no memory");
    });
    serial_open_port(12, 115200, 'n', 8, 1, 1024, 1024);
    EXPECT_EQ(serial_status(), SERIAL_OPEN_FAILED);
    EXPECT_FALSE(serial_port_open());
    EXPECT_EQ(status.lines, (std::vector<std::string>{"COM Error (no memory).", "COM Error (no memory)."}));
    // The command's own unwinding passes through.
    platform::set_serial_opener([](const std::string&, const platform::SerialLineSettings&,
                                   platform::SerialOpenError&) -> std::unique_ptr<platform::SerialDevice> {
        // A shell::CommandException is not caught by the open, so a halting script still unwinds
        // through it.
        throw shell::CommandException(shell::kHaltingScript);
    });
    EXPECT_THROW(serial_open_port(12, 115200, 'n', 8, 1, 1024, 1024), shell::CommandException);
}

// The opener accepts the 9600 open, but setting 19200 is refused, so the port is closed again.
// This counts as a failed open without a retry or a status line.
TEST_F(SerialFixture, ARefusedRateClosesThePort) {
    DeviceTweaks t;
    t.refuse_rates = true;
    install_tweaks(t);
    serial_try_open(kCom, 19200, 'n', 8, 1, 1024, 1024, false);
    EXPECT_EQ(serial_status(), SERIAL_OPEN_FAILED);
    EXPECT_FALSE(serial_port_open());
    // Not an open failure: one attempt, nothing written.
    EXPECT_TRUE(status.lines.empty());
    serial_try_open(kCom, 9600, 'n', 8, 1, 1024, 1024, false);
    EXPECT_EQ(serial_status(), SERIAL_OK);
    EXPECT_TRUE(serial_port_open());
}

// With these settings a plain byte costs 2 ms and a carriage return 6 ms, each allowed under 1 ms
// more.
TEST_F(SerialFixture, PausesAfterEachByteAndAfterACarriageReturn) {
    open_port();
    serial_state().character_pause = 3;
    serial_state().line_pause = 5;
    struct Case {
        std::uint8_t byte;
        std::uint64_t pause_us;
    };
    for (const Case& c : {Case{'A', 2000}, Case{13, 2000 + 4000}}) {
        const std::uint64_t t0 = clock.time();
        ASSERT_TRUE(serial_put_char(c.byte));
        EXPECT_GE(clock.time() - t0, c.pause_us) << int(c.byte);
        EXPECT_LT(clock.time() - t0, c.pause_us + 1000) << int(c.byte);
    }
    // The device side may not have been pumped after the last write, so it is pumped here before
    // its bytes are checked.
    device.pump();
    EXPECT_EQ(device.received, (Bytes{'A', 13}));
}

// A device without modem lines refuses the change at once. A device whose lines never move is
// waited on for at least 100 ms, and at most 100 ms plus two wait slices. In every case
// serial_state() records the requested RTS, whatever the device shows.
TEST_F(SerialFixture, ModemLineChangesAreBounded) {
    struct Case {
        const char* name;
        bool modem_lines, stick;
        std::uint64_t most_us; // the longest a change may take
        bool shows;            // the device ends with the line on
    };
    const Case cases[] = {
        {"pseudo-terminal", false, false, 1000, false},
        {"lines follow", true, false, 1000, true},
        {"lines stuck", true, true, 100'000 + 2 * platform::SERIAL_WAIT_SLICE_US, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceTweaks t;
        t.modem_lines = c.modem_lines;
        t.lines_stick = c.stick;
        // Each case installs an opener bound to its own DeviceTweaks, and the port is closed
        // before that object goes out of scope.
        install_tweaks(t);
        open_port();
        // The open asks for RTS off.
        EXPECT_FALSE(t.rts);
        const std::uint64_t t0 = clock.time();
        serial_set_rts(true);
        const std::uint64_t took = clock.time() - t0;
        EXPECT_LE(took, c.most_us);
        if (c.stick) {
            EXPECT_GE(took, 100'000u);
        }
        EXPECT_EQ(t.rts, c.shows);
        EXPECT_TRUE(serial_state().rts);
        sap_serial_close();
    }
}

TEST_F(SerialFixture, RaisedLinesComeUpWhenThePortOpens) {
    DeviceTweaks t;
    t.modem_lines = true;
    install_tweaks(t);
    // The last argument asks for RTS and DTR to be raised during the open.
    serial_try_open(kCom, 115200, 'n', 8, 1, 1024, 1024, true);
    ASSERT_TRUE(serial_port_open());
    EXPECT_TRUE(t.rts);
    EXPECT_TRUE(t.dtr);
}

TEST_F(SerialFixture, ReadTimeOutPassesSixteenBits) {
    open_port();
    // 5,000,000 ms (/DEBUGTIMEOUTS) is 90910 ticks: cut to 16 bits it would be 25374 ticks, 1395 s.
    const std::uint32_t ticks = sap_serial_ticks(5'000'000);
    clock.set_step(10'000'000);
    std::uint8_t byte = 0xA5;
    const std::uint64_t t0 = clock.time();
    serial_read_char_timeout(byte, ticks);
    const std::uint64_t waited = clock.time() - t0;
    EXPECT_EQ(serial_status(), SERIAL_READ_TIMEOUT);
    EXPECT_EQ(byte, 0xA5);
    // 90910 ticks × 55 ms is 5,000,050 ms, so the full 32-bit tick count was waited out. The upper
    // bound leaves 100 s of slack.
    EXPECT_GE(waited, 90910ull * 55 * 1000);
    EXPECT_LE(waited, 90910ull * 55 * 1000 + 100'000'000);
}

TEST_F(SerialFixture, ZeroWaitsAndClosedPortOperations) {
    const std::uint64_t t0 = clock.time();
    // A zero delay does not touch the clock at all.
    serial_delay_ms(0);
    EXPECT_EQ(clock.time(), t0);
    // Closed: nothing to flush, nothing to read, and a byte cannot go out.
    serial_flush_input();
    serial_flush_output();
    EXPECT_FALSE(serial_char_ready());
    EXPECT_FALSE(serial_put_char(0x55));
    std::uint8_t byte = 7;
    // The byte passed in is left as it was when nothing is read.
    serial_read_char_timeout(byte, 0);
    EXPECT_EQ(serial_status(), SERIAL_READ_TIMEOUT);
    EXPECT_EQ(byte, 7);
    // A read with 0 ticks waits about 1 ms.
    EXPECT_GE(clock.time() - t0, 1000u);
    EXPECT_LE(clock.time() - t0, 2000u);
}
