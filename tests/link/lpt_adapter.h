// The machine's parallel ports played by the simulator's register front end: every register access the
// link makes is recorded, so a test can tell which addresses were touched.
#pragma once
#include "platform/port_io.h"
#include "podsim/podsim.h"

#include <cstdint>
#include <string>
#include <vector>

namespace linktest {

struct SimPortIo : platform::PortIo {
    struct Access {
        int reg;
        std::uint8_t value;
        bool write;
    };
    // The kernel's parallel ports by number: a pod's port, or one with nothing on it.
    std::vector<std::uint32_t> ports;
    int claimed_port = -1;
    int claims = 0;
    std::vector<Access> accesses;

    std::uint32_t base_address(int n) override {
        return n >= 0 && n < static_cast<int>(ports.size()) ? ports[n] : 0;
    }
    bool claim(int n, std::string& why) override {
        if (base_address(n) == 0) {
            why = "no port";
            return false;
        }
        ++claims;
        claimed_port = n;
        return true;
    }
    void release() override { claimed_port = -1; }
    bool claimed() const override { return claimed_port >= 0; }
    std::uint8_t read(int reg) override {
        const std::uint8_t v = claimed() ? podsim::lpt_read(ports[claimed_port], reg) : 0xFF;
        accesses.push_back({reg, v, false});
        return v;
    }
    void write(int reg, std::uint8_t value) override {
        accesses.push_back({reg, value, true});
        if (claimed()) podsim::lpt_write(ports[claimed_port], reg, value);
    }
    // Control values written, in order.
    std::vector<int> control_writes() const {
        std::vector<int> v;
        for (const Access& a : accesses)
            if (a.write && a.reg == platform::LPT_CONTROL) v.push_back(a.value);
        return v;
    }
    std::size_t status_reads() const {
        std::size_t n = 0;
        for (const Access& a : accesses)
            n += !a.write && a.reg == platform::LPT_STATUS;
        return n;
    }
};

// A parallel-port pod at `base` (LPT1 at 0x378 by default).
inline podsim::PodConfig lpt_pod(std::uint32_t base = 0x378, std::uint8_t major = 4,
                                 std::uint8_t minor = 10) {
    podsim::PodConfig c;
    c.serial = "LPT";
    c.lpt_base = base;
    c.major = major;
    c.minor = minor;
    return c;
}

} // namespace linktest
