/*
 * Opens terminal devices as raw serial ports and wraps each descriptor in TermiosDevice, whose
 * methods map the SerialDevice calls onto termios, modem-control and queue ioctls.
 * open_serial_device checks that the path is a character device, opens it non-blocking, applies
 * the line settings through apply_settings and drops stale input. open_serial takes the same route
 * unless an opener has been installed through set_serial_opener. Waits poll once, then sleep in
 * short slices on the platform clock until a deadline. PseudoTerminal supplies a raw master/slave
 * pair for a program that plays the device side.
 */
#include "platform/serial_port.h"
#include "platform/clock.h"
#include "platform/registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace platform {
namespace {

// The kernel's termios2 (x86 and most others), for rates that have no B constant.
struct Termios2 {
    // The field order and sizes must match the kernel's struct exactly, since the ioctls below
    // copy it byte for byte.
    tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed, c_ospeed;
};
// The request numbers encode the size of Termios2, built the way the kernel builds TCGETS2 and
// TCSETS2.
constexpr unsigned long kTcGets2 = _IOR('T', 0x2A, Termios2);
constexpr unsigned long kTcSets2 = _IOW('T', 0x2B, Termios2);
// Put into c_cflag in place of the CBAUD code, this tells the kernel to take c_ispeed and c_ospeed
// as the rate in bits per second.
constexpr tcflag_t kBother = 0010000;

struct StandardRate {
    int baud;
    speed_t code;
};
// A rate listed here is set through the ordinary cfset*speed calls and needs no termios2 step.
constexpr StandardRate kStandardRates[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// Reads errno when called, so it has to come straight after the failing system call, before
// anything else can change errno.
std::string errno_text(const std::string& path) {
    return path + ": " + std::strerror(errno);
}

// Starts from the current termios and makes it raw. An unknown data_bits value becomes 8 bits, a
// parity letter other than E, O, M or S means none, and any stop_bits value but 2 means one. A
// rate below 1 is refused before the device is touched.
bool apply_settings(int fd, const SerialLineSettings& s) {
    if (s.baud < 1) return false;
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    // cfmakeraw turns off echo, canonical input and output processing. CLOCAL then ignores the
    // carrier line, and CREAD enables the receiver.
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // Every size, parity, stop and hardware flow bit is cleared first, so only the bits chosen
    // below remain, whatever the device had before.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    switch (s.data_bits) {
    case 5:
        t.c_cflag |= CS5;
        break;
    case 6:
        t.c_cflag |= CS6;
        break;
    case 7:
        t.c_cflag |= CS7;
        break;
    default:
        t.c_cflag |= CS8;
        break;
    }
    switch (s.parity) {
    case 'E':
        t.c_cflag |= PARENB;
        break;
    case 'O':
        t.c_cflag |= PARENB | PARODD;
        break;
    case 'M':
        // Mark and space parity use CMSPAR: with PARODD the parity bit is always 1, without it
        // always 0.
        t.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case 'S':
        t.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    if (s.stop_bits == 2) t.c_cflag |= CSTOPB;
    // Software flow control is off, so XON and XOFF bytes in binary data pass through as data.
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With VMIN and VTIME at 0 a read returns at once with whatever is queued, possibly nothing.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    const auto standard = std::find_if(std::begin(kStandardRates), std::end(kStandardRates),
                                       [&](const StandardRate& r) { return r.baud == s.baud; });
    // A non-standard rate is first set as B38400 so that tcsetattr can apply the rest of the
    // settings; the termios2 step below then replaces it. For 250000 baud there is no table entry,
    // so B38400 is applied first, then BOTHER with 250000 in both speed fields.
    const speed_t code = standard != std::end(kStandardRates) ? standard->code : B38400;
    if (cfsetispeed(&t, code) != 0 || cfsetospeed(&t, code) != 0) return false;
    if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
    if (standard != std::end(kStandardRates)) return true;
    Termios2 t2{};
    if (ioctl(fd, kTcGets2, &t2) != 0) return false;
    // CBAUD is cleared before BOTHER is set, so no old rate code is left beside it. A device that
    // rejects the rate makes this ioctl, and so set_line, fail.
    t2.c_cflag &= ~static_cast<tcflag_t>(CBAUD);
    t2.c_cflag |= kBother;
    t2.c_ispeed = t2.c_ospeed = static_cast<speed_t>(s.baud);
    return ioctl(fd, kTcSets2, &t2) == 0;
}

// Looks with a zero-timeout poll, then sleeps at most SERIAL_WAIT_SLICE_US before looking again,
// and each sleep ends at the deadline: with 500 us left it sleeps 200, 200 and 100. A deadline
// already past, 0 for example, gives exactly one look. Only the events asked for make it return
// true.
bool wait_for(int fd, short events, std::uint64_t deadline_us) {
    for (;;) {
        pollfd p{fd, events, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & events)) return true;
        const std::uint64_t now = now_us();
        if (now >= deadline_us) return false;
        sleep_us(std::min<std::uint64_t>(SERIAL_WAIT_SLICE_US, deadline_us - now));
    }
}

class TermiosDevice : public SerialDevice {
public:
    // The error counters are read once here, so take_line_error reports only errors after the
    // open. On a device without counters, seen_ stays zeroed.
    explicit TermiosDevice(int fd) : fd_(fd) { read_counters(seen_); }
    ~TermiosDevice() override { ::close(fd_); }
    TermiosDevice(const TermiosDevice&) = delete;
    TermiosDevice& operator=(const TermiosDevice&) = delete;

    bool set_line(const SerialLineSettings& settings) override { return apply_settings(fd_, settings); }
    bool set_modem_line(ModemLine line, bool on) override {
        // Any line other than rts selects DTR. TIOCMBIS sets and TIOCMBIC clears only the given
        // bits and leaves the other modem lines as they are.
        int bits = line == ModemLine::rts ? TIOCM_RTS : TIOCM_DTR;
        return ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
    }
    bool modem_line(ModemLine line, bool& on) override {
        int bits = 0;
        if (ioctl(fd_, TIOCMGET, &bits) != 0) return false;
        on = (bits & (line == ModemLine::rts ? TIOCM_RTS : TIOCM_DTR)) != 0;
        return true;
    }
    std::size_t bytes_waiting() override {
        // poll() first: it lets the kernel hand over bytes still on their way (a pseudo-terminal passes
        // them on later), which FIONREAD alone would not count yet.
        if (!wait_for(fd_, POLLIN, 0)) return 0;
        int n = 0;
        // When poll reports input but FIONREAD fails or counts 0, 1 is returned so that a caller
        // still goes on to read and learns the real amount there.
        return ioctl(fd_, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 1;
    }
    std::size_t bytes_unsent() override {
        int n = 0;
        // A failing TIOCOUTQ counts as nothing unsent.
        return ioctl(fd_, TIOCOUTQ, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    bool wait_readable(std::uint64_t deadline_us) override { return wait_for(fd_, POLLIN, deadline_us); }
    bool wait_writable(std::uint64_t deadline_us) override { return wait_for(fd_, POLLOUT, deadline_us); }
    // Both go through result(), so a call that would block or was interrupted reports 0 bytes
    // instead of a failure.
    std::ptrdiff_t read(std::uint8_t* dest, std::size_t n) override { return result(::read(fd_, dest, n)); }
    std::ptrdiff_t write(const std::uint8_t* data, std::size_t n) override {
        return result(::write(fd_, data, n));
    }
    void discard_input() override { tcflush(fd_, TCIFLUSH); }
    void discard_output() override { tcflush(fd_, TCOFLUSH); }
    // Compares each kernel counter with the snapshot from the last call and returns one code,
    // checked from buffer overflow down to break. All counters are then taken as seen, so a lesser
    // error in the same interval is never reported. For example, an overrun and a parity error
    // since the last call give SERIAL_OVERRUN, and the next call gives SERIAL_LINE_OK. When the
    // counters cannot be read, the snapshot is kept.
    std::uint16_t take_line_error() override {
        serial_icounter_struct now{};
        if (!read_counters(now)) return SERIAL_LINE_OK;
        std::uint16_t code = SERIAL_LINE_OK;
        if (now.buf_overrun != seen_.buf_overrun)
            code = SERIAL_BUFFER_OVERFLOW;
        else if (now.overrun != seen_.overrun)
            code = SERIAL_OVERRUN;
        else if (now.parity != seen_.parity)
            code = SERIAL_PARITY_ERROR;
        else if (now.frame != seen_.frame)
            code = SERIAL_FRAMING_ERROR;
        else if (now.brk != seen_.brk)
            code = SERIAL_BREAK;
        seen_ = now;
        return code;
    }

private:
    // EAGAIN, EWOULDBLOCK and EINTR mean nothing could move now and become 0; every other error
    // becomes -1.
    static std::ptrdiff_t result(ssize_t n) {
        if (n >= 0) return n;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    }
    // A device without error counters (a pseudo-terminal) reports no line errors.
    bool read_counters(serial_icounter_struct& c) { return ioctl(fd_, TIOCGICOUNT, &c) == 0; }

    // Opened non-blocking by open_serial_device; closed by the destructor, and copying is deleted
    // so that it is closed only once.
    int fd_;
    // The counter values at the last take_line_error call, or at construction.
    serial_icounter_struct seen_{};
};

// A function-local static, so the slot exists on first use whatever order globals are set up in.
// An empty function means that no opener is installed.
SerialOpener& opener_slot() {
    static SerialOpener opener;
    return opener;
}

} // namespace

// A non-empty stored value for COM<n> wins. Otherwise n maps to ttyS<n-1>, so COM1 is /dev/ttyS0
// and COM3 is /dev/ttyS2, and a stored empty string falls back to this default too.
std::string serial_device_path(int com_number) {
    if (com_number < 1) return {};
    std::string path;
    if (registry_read_string(REG_SERIAL_PORTS, "COM" + std::to_string(com_number), path) && !path.empty())
        return path;
    return "/dev/ttyS" + std::to_string(com_number - 1);
}

std::unique_ptr<SerialDevice> open_serial_device(const std::string& path, const SerialLineSettings& settings,
                                                 SerialOpenError& error) {
    // Cleared first, so a successful open leaves kind none and an empty message.
    error = {};
    struct stat st {};
    // A missing path reports the errno from stat. An empty path has no errno to report and gets a
    // fixed message.
    if (path.empty() || stat(path.c_str(), &st) != 0) {
        error = {SerialOpenError::not_present,
                 path.empty() ? "Serial device is not present." : errno_text(path)};
        return nullptr;
    }
    // Only a character device is opened: a regular file or a FIFO named by mistake is left alone.
    if (!S_ISCHR(st.st_mode)) {
        error = {SerialOpenError::not_present, "Serial device is not present."};
        return nullptr;
    }
    // O_NONBLOCK keeps the open from waiting on the line and makes later reads and writes
    // non-blocking. O_NOCTTY keeps the port from becoming this process's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = {SerialOpenError::open_failed, errno_text(path)};
        return nullptr;
    }
    // The path may have changed between the look and the open.
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        ::close(fd);
        error = {SerialOpenError::not_present, "Serial device is not present."};
        return nullptr;
    }
    // From here on the device owns the descriptor, so the early return below closes it through the
    // destructor.
    auto device = std::make_unique<TermiosDevice>(fd);
    if (!device->set_line(settings)) {
        error = {SerialOpenError::io_error, errno_text(path)};
        return nullptr;
    }
    // Bytes received before the settings took effect are dropped, so the first read sees only data
    // that arrived under the new settings.
    device->discard_input();
    return device;
}

void set_serial_opener(SerialOpener opener) {
    opener_slot() = std::move(opener);
}

std::unique_ptr<SerialDevice> open_serial(const std::string& path, const SerialLineSettings& settings,
                                          SerialOpenError& error) {
    // An installed opener replaces the real open completely.
    if (opener_slot()) return opener_slot()(path, settings, error);
    return open_serial_device(path, settings, error);
}

PseudoTerminal::~PseudoTerminal() {
    release();
}

// Closes the master through close(), then the slave that close() leaves open. It runs before a new
// pair is made and at destruction.
void PseudoTerminal::release() {
    close();
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
}

bool PseudoTerminal::open(std::string& why) {
    // Any earlier pair is released first, which frees its slave number.
    release();
    // grantpt and unlockpt must succeed before the slave can be opened. ptsname_r writes the
    // slave's path into the local buffer.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
        why = std::string("pseudo-terminal: ") + std::strerror(errno);
        close();
        return false;
    }
    slave_path_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    if (slave_ < 0 || tcgetattr(slave_, &t) != 0) {
        why = errno_text(slave_path_);
        close();
        return false;
    }
    // Raw from the start: nothing the device side writes is echoed or translated before the port opens.
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    // The master is made non-blocking too, so reads and writes on the device side never stall.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    return true;
}

void PseudoTerminal::close() {
    // The slave end stays open (hung up) until the next open or the end of this object: its number is
    // then not given to another pseudo-terminal, so a program that opens the old path again finds
    // nothing instead of somebody else's line.
    if (master_ >= 0) ::close(master_);
    master_ = -1;
    slave_path_.clear();
}

} // namespace platform
