// The ppdev backend against a fake of the kernel's calls: base addresses from /proc, claim and release,
// register reads and writes as the raw values the kernel hands over, and the ports that cannot be had.
#include "platform/port_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <map>
#include <string>
#include <vector>

namespace {

// Stands in for the kernel calls PpdevPortIo makes. Opens, closes, claims, releases and register
// writes are appended to `calls` in order; register reads are not, so a test can check the
// sequence of side effects alone.
struct FakeKernel : platform::PpdevCalls {
    std::map<std::string, std::string> files; // /proc texts
    // A device path opens only when mapped to 0; any other value is the errno its open fails with.
    std::map<std::string, int> device_errno;  // /dev/parportN: 0 opens, else the errno of open
    bool claim_fails = false;
    std::uint8_t data = 0, status = 0, control = 0;
    // Maps each descriptor handed out to its path; an empty map after a test means every open was
    // matched by a close.
    std::map<int, std::string> open_fds;
    std::vector<std::string> calls;
    int next_fd = 10;

    int open(const char* path, int) override {
        const std::string p = path;
        calls.push_back("open " + p);
        // A /proc text in `files` always opens; an unknown path fails with ENOENT.
        if (files.count(p) || (device_errno.count(p) && device_errno[p] == 0)) {
            open_fds[next_fd] = p;
            return next_fd++;
        }
        errno = device_errno.count(p) ? device_errno[p] : ENOENT;
        return -1;
    }
    int close(int fd) override {
        calls.push_back("close " + open_fds[fd]);
        open_fds.erase(fd);
        return 0;
    }
    long read(int fd, void* buffer, unsigned long size) override {
        // Each call copies from the start of the text, at most `size` bytes, without keeping an
        // offset.
        const std::string& text = files[open_fds[fd]];
        const unsigned long n = std::min<unsigned long>(size, text.size());
        std::memcpy(buffer, text.data(), n);
        return static_cast<long>(n);
    }
    int ioctl(int fd, unsigned long request, void* arg) override {
        // A register call on a descriptor not open (never opened, or already closed) fails with
        // EBADF.
        if (!open_fds.count(fd)) {
            errno = EBADF;
            return -1;
        }
        // Every register request passes one byte through `arg`, read or written.
        auto* v = static_cast<unsigned char*>(arg);
        switch (request) {
        case PPCLAIM:
            calls.push_back("PPCLAIM");
            if (claim_fails) {
                errno = EBUSY;
                return -1;
            }
            return 0;
        case PPRELEASE:
            calls.push_back("PPRELEASE");
            return 0;
        case PPRDATA:
            *v = data;
            return 0;
        case PPWDATA:
            data = *v;
            calls.push_back("PPWDATA " + std::to_string(*v));
            return 0;
        case PPRSTATUS:
            *v = status;
            return 0;
        case PPRCONTROL:
            *v = control;
            return 0;
        case PPWCONTROL:
            control = *v;
            calls.push_back("PPWCONTROL " + std::to_string(*v));
            return 0;
        default:
            errno = EINVAL;
            return -1;
        }
    }
};

TEST(PpdevPortIo, BaseAddressesComeFromProc) {
    FakeKernel k;
    // The first number on the line is the base: 888 is 0x378 and 632 is 0x278; the second field
    // (1912) plays no part in the result.
    k.files["/proc/sys/dev/parport/parport0/base-addr"] = "888\t1912\n";
    k.files["/proc/sys/dev/parport/parport1/base-addr"] = "632\n";
    k.files["/proc/sys/dev/parport/parport2/base-addr"] = "garbage\n";
    platform::PpdevPortIo io(k);
    EXPECT_EQ(io.base_address(0), 0x378u);
    EXPECT_EQ(io.base_address(1), 0x278u);
    // A text that does not start with a number gives 0, as does a port with no file or an index
    // such as -1 or 16.
    EXPECT_EQ(io.base_address(2), 0u);
    EXPECT_EQ(io.base_address(3), 0u); // no such port
    EXPECT_EQ(io.base_address(-1), 0u);
    EXPECT_EQ(io.base_address(16), 0u);
    EXPECT_TRUE(k.open_fds.empty()); // every file closed again
}

TEST(PpdevPortIo, ClaimedPortPassesRawRegisterValues) {
    FakeKernel k;
    k.device_errno["/dev/parport0"] = 0;
    platform::PpdevPortIo io(k);
    // Nothing claimed: no register is reached.
    EXPECT_EQ(io.read(platform::LPT_STATUS), 0xFF);
    io.write(platform::LPT_CONTROL, 7);
    EXPECT_TRUE(k.calls.empty());

    std::string why;
    ASSERT_TRUE(io.claim(0, why));
    EXPECT_TRUE(io.claimed());
    // The device is opened first and PPCLAIM is issued on that descriptor.
    EXPECT_EQ(k.calls, (std::vector<std::string>{"open /dev/parport0", "PPCLAIM"}));
    k.status = 0x5F; // bit 7 as the register reads it: handed on unchanged
    EXPECT_EQ(io.read(platform::LPT_STATUS), 0x5F);
    io.write(platform::LPT_DATA, 0xAA);
    io.write(platform::LPT_CONTROL, 6);
    EXPECT_EQ(k.data, 0xAA);
    EXPECT_EQ(k.control, 6);
    EXPECT_EQ(io.read(platform::LPT_DATA), 0xAA);
    EXPECT_EQ(io.read(platform::LPT_CONTROL), 6);
    io.write(platform::LPT_STATUS, 1); // the status register is read-only
    io.release();
    EXPECT_FALSE(io.claimed());
    EXPECT_EQ(k.calls.back(), "close /dev/parport0");
    // Release sends PPRELEASE while the descriptor is still open, then closes it.
    EXPECT_EQ(k.calls[k.calls.size() - 2], "PPRELEASE");
    EXPECT_TRUE(k.open_fds.empty());
}

TEST(PpdevPortIo, PortsThatCannotBeHadSayWhy) {
    struct Case {
        int err;
        bool claim_fails;
        const char* text;
    };
    // An errno of 0 lets the open succeed, so only the PPCLAIM failure (EBUSY) is left to report.
    const Case cases[] = {
        {ENOENT, false, "/dev/parport0 does not exist: load the ppdev module (modprobe ppdev)."},
        {EACCES, false, "/dev/parport0 cannot be opened: add your user to the lp group and log in again."},
        {0, true, "/dev/parport0 is in use by another program."},
    };
    for (const Case& c : cases) {
        FakeKernel k;
        k.device_errno["/dev/parport0"] = c.err;
        k.claim_fails = c.claim_fails;
        platform::PpdevPortIo io(k);
        std::string why;
        EXPECT_FALSE(io.claim(0, why));
        EXPECT_EQ(why, c.text);
        EXPECT_FALSE(io.claimed());
        // A claim that fails after the open has still closed the device, and the port stays
        // unclaimed, so reads keep giving 0xFF.
        EXPECT_TRUE(k.open_fds.empty());
        EXPECT_EQ(io.read(platform::LPT_STATUS), 0xFF);
    }
}

} // namespace
