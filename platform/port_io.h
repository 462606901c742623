// The PC parallel-port registers on Linux: the machine's parallel ports as the kernel lists them, and the
// data, status and control registers of one claimed port through ppdev. There is no raw port I/O: a
// register is only ever reached through the port the kernel gave us, and nothing here installs a kernel
// service or changes system settings.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Register numbers, as offsets from the port's base address.
inline constexpr int LPT_DATA = 0;
inline constexpr int LPT_STATUS = 1;
inline constexpr int LPT_CONTROL = 2;
// The kernel numbers at most this many parallel ports.
inline constexpr int LPT_MAX_PORTS = 16;

// Register access to the machine's parallel ports. Values are the raw PC register values (status bit 7
// reads the BUSY line inverted, as the port's register does).
class PortIo {
public:
    virtual ~PortIo() = default;
    // I/O base address of the kernel's parallel port n (parportN, from 0); 0 when there is none.
    virtual std::uint32_t base_address(int n) = 0;
    // Claims parallel port n for this process. False with a text a person can act on.
    virtual bool claim(int n, std::string& why) = 0;
    virtual void release() = 0;
    virtual bool claimed() const = 0;
    // Registers of the claimed port; reads give 0xFF and writes do nothing while none is claimed.
    virtual std::uint8_t read(int reg) = 0;
    virtual void write(int reg, std::uint8_t value) = 0;
};

// The system calls below the ppdev backend; tests replace them with a fake of the kernel.
class PpdevCalls {
public:
    virtual ~PpdevCalls() = default;
    // As open(2), close(2), read(2), ioctl(2): -1 with errno set on failure.
    virtual int open(const char* path, int flags) = 0;
    virtual int close(int fd) = 0;
    virtual long read(int fd, void* buffer, unsigned long size) = 0;
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
};
PpdevCalls& system_ppdev_calls();

// PortIo over /dev/parportN (PPCLAIM / PPRELEASE, PPRDATA / PPWDATA, PPRSTATUS, PPRCONTROL /
// PPWCONTROL), base addresses from /proc/sys/dev/parport/parportN/base-addr.
class PpdevPortIo : public PortIo {
public:
    explicit PpdevPortIo(PpdevCalls& calls) : calls_(calls) {}
    ~PpdevPortIo() override { release(); }
    std::uint32_t base_address(int n) override;
    bool claim(int n, std::string& why) override;
    void release() override;
    bool claimed() const override { return fd_ >= 0; }
    std::uint8_t read(int reg) override;
    void write(int reg, std::uint8_t value) override;

private:
    PpdevCalls& calls_;
    int fd_ = -1;
};

// The port access the link uses: the ppdev backend over the system calls unless one is installed.
PortIo& port_io();
void set_port_io(PortIo* io); // null: back to the system's

} // namespace platform
