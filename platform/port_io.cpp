/*
 * Gives register access to the machine's parallel ports through the kernel's ppdev interface.
 * PpdevPortIo makes every system call through a PpdevCalls object, so the real calls
 * (SystemPpdevCalls) and a test's fake of the kernel can be swapped. A port must be claimed before
 * its registers answer. The claimed descriptor is the backend's one changing state, and release, a
 * new claim or the destructor gives it back. port_io returns whatever set_port_io last installed,
 * else one backend over the real calls, made on first use.
 */
#include "platform/port_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {
namespace {

class SystemPpdevCalls : public PpdevCalls {
public:
    // O_CLOEXEC is added to each open, so a port or proc descriptor is not inherited by programs
    // this process starts.
    int open(const char* path, int flags) override { return ::open(path, flags | O_CLOEXEC); }
    int close(int fd) override { return ::close(fd); }
    long read(int fd, void* buffer, unsigned long size) override { return ::read(fd, buffer, size); }
    int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
};

// Not owned: set_port_io stores the caller's object as it is, so that object must outlive its use
// through port_io.
PortIo* g_installed = nullptr;

std::string device_path(int n) {
    return "/dev/parport" + std::to_string(n);
}

} // namespace

PpdevCalls& system_ppdev_calls() {
    static SystemPpdevCalls calls;
    return calls;
}

std::uint32_t PpdevPortIo::base_address(int n) {
    if (n < 0 || n >= LPT_MAX_PORTS) return 0;
    const std::string path = "/proc/sys/dev/parport/parport" + std::to_string(n) + "/base-addr";
    const int fd = calls_.open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    char text[64] = {};
    const long got = calls_.read(fd, text, sizeof text - 1);
    calls_.close(fd);
    if (got <= 0) return 0;
    // "888\t1912": the base, then the extended registers' base; decimal.
    std::uint32_t v = 0;
    int digits = 0;
    // Only the leading decimal digits count, at most six, so the tab ends the first field.
    // "1234567" stops at 123456, which is above 0xFFFF, so the result is 0.
    for (long i = 0; i < got && text[i] >= '0' && text[i] <= '9' && digits < 6; ++i, ++digits)
        v = v * 10 + static_cast<std::uint32_t>(text[i] - '0');
    return digits > 0 && v <= 0xFFFF ? v : 0;
}

bool PpdevPortIo::claim(int n, std::string& why) {
    // A port already held is let go first, so a second claim never leaves the earlier descriptor
    // open.
    release();
    const std::string path = device_path(n);
    const int fd = calls_.open(path.c_str(), O_RDWR);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT || e == ENODEV || e == ENXIO)
            why = path + " does not exist: load the ppdev module (modprobe ppdev).";
        else if (e == EACCES || e == EPERM)
            why = path + " cannot be opened: add your user to the lp group and log in again.";
        else
            why = path + " cannot be opened: " + std::strerror(e) + ".";
        return false;
    }
    if (calls_.ioctl(fd, PPCLAIM, nullptr) != 0) {
        why = path + " is in use by another program.";
        // Closing here keeps fd_ at -1, so claimed() stays false after a refused claim.
        calls_.close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void PpdevPortIo::release() {
    if (fd_ < 0) return;
    calls_.ioctl(fd_, PPRELEASE, nullptr);
    calls_.close(fd_);
    fd_ = -1;
}

std::uint8_t PpdevPortIo::read(int reg) {
    if (fd_ < 0) return 0xFF;
    // The kernel hands the PC registers over as they read: no bit is inverted on the way.
    unsigned char v = 0xFF;
    const unsigned long request = reg == LPT_DATA ? PPRDATA : reg == LPT_STATUS ? PPRSTATUS : PPRCONTROL;
    // A register number outside 0..2 gives 0xFF before any ioctl is made, and so does a failed
    // ioctl.
    if (reg < LPT_DATA || reg > LPT_CONTROL || calls_.ioctl(fd_, request, &v) != 0) return 0xFF;
    return v;
}

void PpdevPortIo::write(int reg, std::uint8_t value) {
    // The status register has no write request here, so writes to it, and to any other number, are
    // dropped.
    if (fd_ < 0 || (reg != LPT_DATA && reg != LPT_CONTROL)) return;
    unsigned char v = value;
    calls_.ioctl(fd_, reg == LPT_DATA ? PPWDATA : PPWCONTROL, &v);
}

PortIo& port_io() {
    if (g_installed) return *g_installed;
    static PpdevPortIo system(system_ppdev_calls());
    return system;
}

void set_port_io(PortIo* io) {
    g_installed = io;
}

} // namespace platform
