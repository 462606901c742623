// Serial ports over termios: what the serial-port component of the Windows design gave. A port is any
// character device that is a terminal (a UART, a USB-serial adapter, a pseudo-terminal), opened raw with
// the line settings asked for. COMn maps to a device path from the per-user store, value "COM<n>" under
// REG_SERIAL_PORTS, with /dev/ttyS<n-1> as the default.
//
// Nothing here waits for ever: every wait has a deadline on the platform clock and gives the processor
// away in short slices (poll() then the clock's sleep), so a test's FakeClock runs it without sleeping.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

inline constexpr const char* REG_SERIAL_PORTS = "Software\\Velkor Labs\\Serial Ports";

// Line-error codes, as the channel reports them (a break is 9 and counts as no error there).
inline constexpr std::uint16_t SERIAL_LINE_OK = 0;
inline constexpr std::uint16_t SERIAL_BUFFER_OVERFLOW = 1;
inline constexpr std::uint16_t SERIAL_OVERRUN = 2;
inline constexpr std::uint16_t SERIAL_PARITY_ERROR = 3;
inline constexpr std::uint16_t SERIAL_FRAMING_ERROR = 4;
inline constexpr std::uint16_t SERIAL_BREAK = 9;

// The slice a wait gives away between two looks at the device.
inline constexpr std::uint64_t SERIAL_WAIT_SLICE_US = 200;

struct SerialLineSettings {
    int baud = 9600;   // any rate the device takes (non-standard ones through BOTHER)
    char parity = 'N'; // N, E, O, M, S (upper case)
    int data_bits = 8; // 5..8
    int stop_bits = 1; // 1 or 2
};

enum class ModemLine { rts, dtr };

// One open serial device. Reads and writes never block; the waits take a deadline in microseconds of
// the platform clock.
class SerialDevice {
public:
    virtual ~SerialDevice() = default;
    // False when the device refuses the settings (the rate, for example).
    virtual bool set_line(const SerialLineSettings& settings) = 0;
    // False when the device has no modem lines (a pseudo-terminal has none).
    virtual bool set_modem_line(ModemLine line, bool on) = 0;
    virtual bool modem_line(ModemLine line, bool& on) = 0;
    virtual std::size_t bytes_waiting() = 0;
    virtual std::size_t bytes_unsent() = 0;
    // True as soon as a byte can be read; false once the deadline has passed.
    virtual bool wait_readable(std::uint64_t deadline_us) = 0;
    // True as soon as a byte can be written; false once the deadline has passed.
    virtual bool wait_writable(std::uint64_t deadline_us) = 0;
    // What can be read or written now, at most n bytes: 0 when nothing can be now, -1 when the device
    // failed (unplugged, hung up: a hung-up line reports itself ready for ever).
    virtual std::ptrdiff_t read(std::uint8_t* dest, std::size_t n) = 0;
    virtual std::ptrdiff_t write(const std::uint8_t* data, std::size_t n) = 0;
    virtual void discard_input() = 0;
    virtual void discard_output() = 0;
    // The line error seen since the last call (the most serious one), SERIAL_LINE_OK when none.
    virtual std::uint16_t take_line_error() = 0;
};

// Why an open failed: the path is no character device or is missing, the open itself failed, or the
// device is no terminal (its settings cannot be read or written).
struct SerialOpenError {
    enum Kind { none, not_present, open_failed, io_error } kind = none;
    std::string message;
};

// The device path of COMn: the store's value, else /dev/ttyS<n-1>; empty for n below 1.
std::string serial_device_path(int com_number);

// Opens a character device raw with the settings; nullptr and the reason otherwise. Anything but a
// character device is not opened at all.
std::unique_ptr<SerialDevice> open_serial_device(const std::string& path, const SerialLineSettings& settings,
                                                 SerialOpenError& error);

// The seam below the serial channel: tests install an opener that wraps the device (to add line errors,
// for example). nullptr puts open_serial_device back.
using SerialOpener = std::function<std::unique_ptr<SerialDevice>(
    const std::string& path, const SerialLineSettings& settings, SerialOpenError& error)>;
void set_serial_opener(SerialOpener opener);
std::unique_ptr<SerialDevice> open_serial(const std::string& path, const SerialLineSettings& settings,
                                          SerialOpenError& error);

// A pseudo-terminal pair in raw mode: the master end for the program playing the device, the slave's
// path for the side that opens it as a port. The slave stays open here too, so that the master never
// reads a hang-up between two opens of the port.
class PseudoTerminal {
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    bool open(std::string& why);
    // The device goes away: the slave's users see the line hang up and its path disappears; the
    // number stays taken until the next open() or the end of this object.
    void close();
    int master_fd() const { return master_; }
    const std::string& slave_path() const { return slave_path_; }

private:
    void release();
    int master_ = -1;
    int slave_ = -1;
    std::string slave_path_;
};

} // namespace platform
