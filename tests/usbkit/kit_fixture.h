// The link on the simulated pods with the USB kit channel bound to the simulator's kit.
#pragma once
#include "link/transports/usbkit.h"
#include "tests/link/link_fixture.h"

#include <algorithm>

namespace kittest {

class KitTest : public linktest::LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp(); // the kit channel starts with the link's modules
        ASSERT_TRUE(targetlink::wdusb_bind_functions(&podsim::kit_symbol, "in-process kit"));
    }
    void TearDown() override {
        // The channel's shut-down leaves the kit unregistered (the module run's own later one finds
        // nothing left to do).
        targetlink::shutdown_usbkit();
        EXPECT_FALSE(podsim::kit_registered());
        LinkTest::TearDown();
    }
    // A kit pod answering the identification with `ident`.
    int add_kit(const std::string& ident, std::uint16_t product = 0x10, std::uint8_t iface = 0,
                std::uint16_t release = 0x0100) {
        podsim::PodConfig c;
        c.kind = podsim::PodKind::Kit;
        c.serial = ident;
        c.base_hz = 120'000'000;
        c.kit.ident = ident;
        c.kit.product_id = product;
        c.kit.interface_number = iface;
        c.kit.release = release;
        return podsim::add_pod(c);
    }
    static bool traced(const std::string& line) {
        const auto& t = targetlink::recent_trace_lines();
        return std::find(t.begin(), t.end(), line) != t.end();
    }
    static std::size_t traced_count(const std::string& prefix) {
        const auto& t = targetlink::recent_trace_lines();
        return static_cast<std::size_t>(
            std::count_if(t.begin(), t.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    // Lists the devices and claims the one of that name.
    void claim(const std::string& name) {
        targetlink::wdusb_build_device_lists();
        ASSERT_TRUE(targetlink::wdusb_open_device(name));
    }
};

} // namespace kittest
