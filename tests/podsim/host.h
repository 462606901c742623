// A minimal host for the simulator tests: frames pod commands through the in-process D2XX entry points,
// written from the wire format independently of the simulator's own code.
#pragma once
#include "platform/clock.h"
#include "podsim/d2xx.h"
#include "podsim/podsim.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace podsim_test {

using Bytes = std::vector<std::uint8_t>;

// Each entry point is looked up by name in the simulator's in-process symbol table when the struct
// is built, and is then called through the same function-pointer types a D2XX driver exports.
struct D2xx {
    FT_OpenEx_fn open_ex = reinterpret_cast<FT_OpenEx_fn>(podsim::d2xx_symbol("FT_OpenEx"));
    FT_Close_fn close = reinterpret_cast<FT_Close_fn>(podsim::d2xx_symbol("FT_Close"));
    FT_Write_fn write = reinterpret_cast<FT_Write_fn>(podsim::d2xx_symbol("FT_Write"));
    FT_Read_fn read = reinterpret_cast<FT_Read_fn>(podsim::d2xx_symbol("FT_Read"));
    FT_GetQueueStatus_fn queue =
        reinterpret_cast<FT_GetQueueStatus_fn>(podsim::d2xx_symbol("FT_GetQueueStatus"));
    FT_ListDevices_fn list = reinterpret_cast<FT_ListDevices_fn>(podsim::d2xx_symbol("FT_ListDevices"));
    FT_Purge_fn purge = reinterpret_cast<FT_Purge_fn>(podsim::d2xx_symbol("FT_Purge"));
};

inline std::string hex_of(const Bytes& b) {
    return podsim::hex(b);
}

inline Bytes frame(const Bytes& payload) {
    // The frame is two fixed lead bytes, the payload length as a big-endian 16-bit count, then the
    // payload. For example, a 3-byte payload goes out as AA 55 00 03 followed by those three
    // bytes.
    Bytes f{0xAA, 0x55, std::uint8_t(payload.size() >> 8), std::uint8_t(payload.size())};
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// One simulated pod with its target reset into background mode and the link at a working speed.
class SimFixture : public ::testing::Test {
protected:
    platform::FakeClock clock{1'000'000, 1};
    // Members are built in declaration order, so `clock` exists before `scoped` takes it, and
    // `scoped` is destroyed first.
    platform::ScopedClock scoped{clock};
    D2xx d;
    FT_HANDLE h = nullptr;
    int pod = 0;

    // Each test begins with a default-configured pod that is already opened and connected.
    void SetUp() override { start(podsim::PodConfig{}); }
    void TearDown() override {
        if (h) d.close(h);
        // Shutting the simulator down here lets the next test's init start with no pods left over.
        podsim::shutdown();
    }

    // The previous handle is closed first, so a test can call start again with its own
    // configuration. An ASSERT failure returns only from start, which leaves h null.
    void start(const podsim::PodConfig& cfg, bool connect = true) {
        if (h) d.close(h);
        h = nullptr;
        podsim::init();
        pod = podsim::add_pod(cfg);
        ASSERT_EQ(d.open_ex(const_cast<char*>(cfg.serial.c_str()), FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
        if (connect) {
            // 8 MHz bus, 100 MHz pod: divisor 12 lies inside the window.
            cmd({0x07, 0x00, 0x00, 12, 0x00, 0x1E, 0x0C, 0x00, 12});
            cmd({0x00});
        }
    }

    // Sends one command and returns everything the pod answered (acknowledge included).
    Bytes cmd(const Bytes& payload) {
        Bytes f = frame(payload);
        std::uint32_t n = 0;
        EXPECT_EQ(d.write(h, f.data(), std::uint32_t(f.size()), &n), FT_OK);
        // Reads what is queued right after the write, with no wait, so only answers already queued
        // when FT_Write returns are seen.
        return drain();
    }
    Bytes drain() {
        std::uint32_t avail = 0;
        d.queue(h, &avail);
        // When the queue is empty, read is skipped and an empty vector comes back. Otherwise the
        // result is cut to the count actually read.
        Bytes r(avail);
        std::uint32_t got = 0;
        if (avail) d.read(h, r.data(), avail, &got);
        r.resize(got);
        return r;
    }
    std::uint16_t word(const Bytes& payload) {
        Bytes r = cmd(payload);
        // A word answer is exactly three bytes: 0xEE, then the value high byte first, so EE 12 34
        // gives 0x1234. A short answer yields 0xDEAD after the failure is reported.
        EXPECT_EQ(r.size(), 3u) << podsim::hex(payload);
        if (r.size() < 3) return 0xDEAD;
        EXPECT_EQ(r[0], 0xEE);
        return std::uint16_t((r[1] << 8) | r[2]);
    }
    std::uint8_t status() { return std::uint8_t(word({0xE4, 0xFF, 0x01})); }
    void write_word(std::uint16_t a, std::uint16_t v) {
        // The address and the value are each sent high byte first.
        cmd({0xC8, std::uint8_t(a >> 8), std::uint8_t(a), std::uint8_t(v >> 8), std::uint8_t(v)});
    }
    std::uint16_t read_word(std::uint16_t a) { return word({0xE8, std::uint8_t(a >> 8), std::uint8_t(a)}); }
    void write_block(std::uint16_t a, const Bytes& data) {
        // The address goes out as a-2, so 0x1000 is sent as 0F FE. read_block uses the same
        // offset.
        Bytes c{0x07, 0x04, std::uint8_t((a - 2) >> 8), std::uint8_t(a - 2)};
        c.insert(c.end(), data.begin(), data.end());
        cmd(c);
    }
    Bytes read_block(std::uint16_t a, std::uint16_t n) {
        Bytes r = cmd({0x07, 0x05, std::uint8_t((a - 2) >> 8), std::uint8_t(a - 2), std::uint8_t(n >> 8),
                       std::uint8_t(n)});
        EXPECT_FALSE(r.empty());
        // The first answer byte is dropped, and the bytes after it are returned as the block's
        // data.
        if (!r.empty()) r.erase(r.begin());
        return r;
    }
    // The caller picks the write opcode. The tests pass 0x43 with an entry address before go().
    void set_reg(std::uint8_t write_op, std::uint16_t v) {
        cmd({write_op, std::uint8_t(v >> 8), std::uint8_t(v)});
    }
    void go() { cmd({0x08}); }
    void background() { cmd({0x90}); }
};

} // namespace podsim_test
