// The machine's parallel ports played by the simulator's register front end: every register access the
// link makes is recorded, so a test can tell which addresses were touched.
#pragma once
#include "link/transports/parport.h"
#include "platform/port_io.h"
#include "podsim/podsim.h"

#include <cstdint>
#include <functional>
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
    int claims = 0, releases = 0;
    std::vector<Access> accesses;
    std::function<void()> on_status_read; // called at every status read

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
    void release() override {
        if (claimed_port >= 0) ++releases;
        claimed_port = -1;
    }
    bool claimed() const override { return claimed_port >= 0; }
    std::uint8_t read(int reg) override {
        if (reg == platform::LPT_STATUS && on_status_read) on_status_read();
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

// The PCI BDM cards of the machine played by the simulator's card front end: card k's resources are
// made up here, and the register accesses reach the card they select. What the link handed over and
// wrote is recorded.
struct SimCardAccess : targetlink::CardAccess {
    static constexpr std::uint32_t kWindow = 0xFEB00000;
    int selected = 0;
    std::vector<std::vector<std::uint32_t>> selects;
    std::vector<std::uint32_t> region3_writes, region4_writes;

    static std::uint32_t resource(int k, int i) {
        return kWindow + static_cast<std::uint32_t>(k) * 0x1000 + i * 0x10;
    }
    bool find(int k, std::uint32_t resources[4]) override {
        for (int card : podsim::pci_cards())
            if (card == k) {
                for (int i = 0; i < 4; ++i)
                    resources[i] = resource(k, i);
                return true;
            }
        return false;
    }
    void select(const std::uint32_t resources[4]) override {
        selects.emplace_back(resources, resources + 4);
        selected = 0;
        for (int card : podsim::pci_cards())
            if (resources[0] == resource(card, 0)) selected = card;
    }
    void write_region3(std::uint32_t value) override { region3_writes.push_back(value); }
    void write_region4(std::uint32_t value) override {
        region4_writes.push_back(value);
        podsim::pci_card_write(selected, value);
    }
    std::uint32_t read_region4() override { return podsim::pci_card_read(selected); }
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

// A parallel pod on PCI BDM card `card`.
inline podsim::PodConfig pci_pod(int card) {
    podsim::PodConfig c = lpt_pod(0);
    c.serial = "PCI";
    c.pci_card = static_cast<std::uint8_t>(card);
    return c;
}

} // namespace linktest
