// The life of every pod driver of the table against its simulator front end: enumerate, open, BDM
// byte/word/block round trips, close, reopen, a lost device. A new transport adds its front end here.
#include "link_fixture.h"
#include "lpt_adapter.h"
#include "link/channel.h"
#include "link/pod_driver.h"
#include "link/transports/osbdm.h"
#include "link/transports/sap.h"
#include "link/transports/udp.h"
#include "platform/registry.h"
#include "platform/serial_port.h"
#include "tests/support/sap_server.h"
#include "tests/support/kit_link.h"

#include <algorithm>
#include <iterator>
#include <cstring>

using namespace linktest;

namespace {

// How a driver's simulated devices come into being.
struct FrontEnd {
    const char* driver;
    // Adds simulated device n (from 1) and answers its simulator index.
    int (*add_device)(int n);
    // What the driver calls device 1 (field 1) and device 2 (field 2), when it lists devices.
    const char* name_1;
    const char* description_2;
    // The name the settings store for device 1.
    const char* settings_name;
    // Binds the driver's channel to the simulator for the test's life, where the fixture does not.
    bool kit = false;
};

// The machine's parallel ports, played by the simulator's register front end.
SimPortIo& sim_ports() {
    static SimPortIo io;
    return io;
}

int add_ftdi_pod(int n) {
    podsim::PodConfig c;
    c.serial = "VK300000" + std::to_string(n);
    c.description = "Velkor USB BDM " + std::to_string(n);
    return podsim::add_pod(c);
}

int add_kit_pod(int n) {
    return podsim::add_pod(
        testsupport::kit_pod("Velkor,USB-CX-12 BDM " + std::to_string(n) + ",VK300000" + std::to_string(n)));
}

// Parallel-port pods on the kernel's first two ports.
int add_lpt_pod(int n) {
    const std::uint32_t base = n == 1 ? 0x378 : 0x278;
    sim_ports().ports.push_back(base);
    return podsim::add_pod(lpt_pod(base));
}

// The machine's PCI BDM cards, played by the simulator's card front end.
SimCardAccess& sim_cards() {
    static SimCardAccess cards;
    return cards;
}

// Parallel pods on PCI cards 1 and 2.
int add_pci_pod(int n) {
    return podsim::add_pod(pci_pod(n));
}

// OSBDM boards through the simulator's OSBDM library functions.
int add_osbdm_board(int) {
    if (!targetlink::osbdm_state().linked) targetlink::osbdm_bind_functions(&podsim::osbdm_symbol);
    podsim::PodConfig c;
    c.kind = podsim::PodKind::Osbdm;
    return podsim::add_pod(c);
}

// Stand-alone programmers and trace pods on ethernet: the podsim program's UDP front end, served from a
// thread on loopback addresses; the discovery numbers them.
testsupport::SapServer& sap_server() {
    static testsupport::SapServer s;
    return s;
}
template <std::uint32_t Kind> int add_ethernet_device(int n) {
    podsim::SapDeviceConfig c;
    c.address = "127.0.0." + std::to_string(40 + n);
    c.kind = Kind;
    const int d = podsim::sap_add_device(c);
    sap_server().stop();
    if (!sap_server().start()) return -1;
    targetlink::udp_state().broadcast_port = sap_server().port;
    return podsim::sap_device_pod(d);
}

// Stand-alone programmers, trace pods and OpenSDA boards on USB: devices of the simulator's kit that
// answer the command set; Kind is word 2 of their identification.
template <int Kind> int add_usb_sap_device(int n) {
    podsim::SapDeviceConfig c;
    c.usb = true;
    c.identification = "Velkor," + std::to_string(Kind) + ",SN000" + std::to_string(n);
    return podsim::sap_device_pod(podsim::sap_add_device(c));
}

// Stand-alone programmers on COM ports: pseudo-terminals served in the waits of the test, each COMn mapped to
// one through the store.
testsupport::SapPtyServer& pty_server() {
    static testsupport::SapPtyServer s;
    return s;
}
int add_serial_programmer(int n) {
    podsim::SapDeviceConfig c;
    c.address = "127.0.0." + std::to_string(40 + n);
    const int d = podsim::sap_add_device(c);
    if (!pty_server().start()) return -1;
    for (std::size_t k = 0; k < pty_server().paths.size(); ++k)
        platform::registry_write_string(platform::REG_SERIAL_PORTS, "COM" + std::to_string(k + 1),
                                        pty_server().paths[k]);
    return podsim::sap_device_pod(d);
}

const FrontEnd kFrontEnds[] = {
    {"FTDI", &add_ftdi_pod, "VK3000001", "Velkor USB BDM 2", "VK3000001"},
    {"USB kit", &add_kit_pod, "VK3000001", "USB-CX-12 BDM 2", "VK3000001", true},
    {"LPT", &add_lpt_pod, nullptr, nullptr, "1"},
    {"PCI", &add_pci_pod, nullptr, nullptr, "PCI1"},
    {"OSBDM", &add_osbdm_board, "Embedded S12 OSBDM/OSJTAG Device", "Embedded S12 OSBDM/OSJTAG Device",
     "Embedded S12 OSBDM/OSJTAG Device"},
    {"COM", &add_serial_programmer, nullptr, nullptr, "COM1"},
    {"Ethernet programmer", &add_ethernet_device<0>, nullptr, nullptr, "127.0.0.41"},
    {"Ethernet trace pod", &add_ethernet_device<2>, nullptr, nullptr, "127.0.0.41"},
    {"USB programmer", &add_usb_sap_device<0>, nullptr, nullptr, "SN0001", true},
    {"USB trace pod", &add_usb_sap_device<2>, nullptr, nullptr, "SN0001", true},
    {"OpenSDA", &add_usb_sap_device<3>, nullptr, nullptr, "SN0001", true},
};

std::string front_end_name(const ::testing::TestParamInfo<FrontEnd>& info) {
    std::string s = info.param.driver;
    s.erase(std::remove_if(s.begin(), s.end(),
                           [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }),
            s.end());
    return s;
}

class DriverConformance : public LinkTest, public ::testing::WithParamInterface<FrontEnd> {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        sim_ports() = SimPortIo{};
        platform::set_port_io(&sim_ports());
        sim_cards() = SimCardAccess{};
        targetlink::set_card_access(&sim_cards());
    }
    void TearDown() override {
        targetlink::close_port_driver();
        sap_server().stop();
        pty_server().stop();
        platform::set_port_io(nullptr);
        targetlink::set_card_access(nullptr);
        LinkTest::TearDown();
    }
    const targetlink::PodDriver* driver() const {
        for (const targetlink::PodDriver* d : targetlink::pod_drivers())
            if (std::strcmp(d->name, GetParam().driver) == 0) return d;
        return nullptr;
    }
    // The port of the driver's device k after a scan.
    int port_of(int k) const {
        for (int p = driver()->first_port; p <= driver()->last_port; ++p) {
            std::uint32_t inner = 0;
            if (targetlink::device_of_port(p, inner) == driver() && inner == static_cast<std::uint32_t>(k))
                return p;
        }
        return 0;
    }
};

TEST_P(DriverConformance, EnumerateOpenRoundTripCloseReopenAndLoss) {
    const targetlink::PodDriver* d = driver();
    ASSERT_NE(d, nullptr);
    std::unique_ptr<testsupport::KitBound> kit;
    if (GetParam().kit) kit = std::make_unique<testsupport::KitBound>();
    const int sim1 = GetParam().add_device(1);
    GetParam().add_device(2);

    // Enumerate: both devices, numbered inside the driver's range, with their texts. A family the
    // port table numbers itself (a slot per port, every COM port) has no list of its own.
    if (d->enumerate && GetParam().name_1) {
        EXPECT_EQ(d->enumerate(), 2u);
        EXPECT_EQ(d->device_text(1, 1), GetParam().name_1);
        EXPECT_EQ(d->device_text(2, 2), GetParam().description_2);
    }
    targetlink::hub_state().port_table_valid = false;
    targetlink::refresh_port_table();
    const int port = port_of(1);
    ASSERT_GE(port, d->first_port);
    ASSERT_LE(port_of(2), d->last_port);
    EXPECT_EQ(targetlink::port_settings_name(static_cast<std::uint16_t>(port)), GetParam().settings_name);

    // Open: the link's selectors follow the entry.
    ASSERT_TRUE(targetlink::LOAD_PORT_DRIVER(static_cast<std::uint16_t>(port)));
    EXPECT_EQ(targetlink::open_driver(), d);
    EXPECT_EQ(targetlink::hub_state().interface_type, d->interface_type);
    EXPECT_EQ(targetlink::pod_clock_base(), d->clock_base);
    ASSERT_TRUE(targetlink::connect_target());

    // BDM round trips: byte, word at an odd address, a block longer than one chunk.
    targetlink::bdm_write_byte(0x1001, 0x5A);
    EXPECT_EQ(targetlink::bdm_read_byte(0x1001), 0x5A);
    targetlink::bdm_write_word(0x1003, 0xBEEF);
    EXPECT_EQ(targetlink::bdm_read_word(0x1003), 0xBEEF);
    std::vector<std::uint8_t> block(3000);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(i * 7 + 1);
    targetlink::bdm_write_block(0x2000, static_cast<std::uint32_t>(block.size()), block.data());
    EXPECT_EQ(podsim::read_cpu_block(sim1, 0x2000, block.size()), block);
    std::vector<std::uint8_t> back(block.size());
    targetlink::bdm_read_block(0x2000, static_cast<std::uint32_t>(back.size()), back.data());
    EXPECT_EQ(back, block);
    EXPECT_NE(targetlink::bdm_state().HS_ERROR, 0);

    // Close: no driver is open and a command goes nowhere.
    targetlink::close_port_driver();
    EXPECT_EQ(targetlink::open_driver(), nullptr);
    podsim::clear_records(sim1);
    targetlink::bdm_send_and_execute(targetlink::BDM_GO);
    EXPECT_EQ(targetlink::bdm_state().HS_ERROR, 0);
    EXPECT_TRUE(podsim::commands(sim1).empty());

    // Reopen: the same device, and what was written is still there.
    ASSERT_TRUE(targetlink::LOAD_PORT_DRIVER(static_cast<std::uint16_t>(port)));
    EXPECT_EQ(targetlink::open_driver(), d);
    ASSERT_TRUE(targetlink::connect_target());
    EXPECT_EQ(targetlink::bdm_read_byte(0x1001), 0x5A);

    // A lost device: the exchange fails and the driver reports the error; nothing waits for ever.
    podsim::unplug(sim1);
    targetlink::bdm_state().HS_ERROR = 0xFFFF;
    targetlink::bdm_put_byte(targetlink::BDM_READ_BD_BYTE);
    targetlink::bdm_put_byte(0xFF);
    targetlink::bdm_send_and_execute(0x01);
    EXPECT_EQ(targetlink::bdm_state().HS_ERROR, 0);
    ASSERT_NE(targetlink::open_channel(), nullptr);
    EXPECT_NE(targetlink::open_channel()->link_error(), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryDriver, DriverConformance, ::testing::ValuesIn(kFrontEnds), front_end_name);

// The programmers on pseudo-terminals answer within the waits the host gives away: an exchange costs a
// few wait slices of virtual time, whether or not a thread on the real clock would have been scheduled.
TEST_F(LinkTest, SerialProgrammerAnswersWithinTheFirstWaitSlices) {
    ASSERT_GE(add_serial_programmer(1), 0);
    ASSERT_EQ(targetlink::sap_open_serial(1, 115200), targetlink::SAP_OK);
    for (int i = 0; i < 20; ++i) {
        const std::uint64_t t0 = clock.time();
        std::string id;
        ASSERT_EQ(targetlink::sap_read_identification(id, 64), targetlink::SAP_OK) << i;
        EXPECT_FALSE(id.empty());
        EXPECT_LT(clock.time() - t0, 5'000u) << i;
    }
    targetlink::sap_close();
    pty_server().stop();
}

// Every port number of a family belongs to exactly one range, and the table is in port order.
TEST(PodDriverTable, RangesAreInPortOrderAndDoNotOverlapOtherFamilies) {
    const auto drivers = targetlink::pod_drivers();
    ASSERT_FALSE(drivers.empty());
    EXPECT_STREQ(drivers[0]->name, "LPT");
    for (std::size_t i = 1; i < drivers.size(); ++i) {
        const auto* a = drivers[i - 1];
        const auto* b = drivers[i];
        const bool shared = a->first_port == b->first_port && a->last_port == b->last_port;
        EXPECT_TRUE(shared || a->last_port < b->first_port) << a->name << " / " << b->name;
    }
    for (int p : {10, 20, 40, 60, 100, 120, 160, 180, 190})
        EXPECT_EQ(targetlink::driver_for_port(p), nullptr) << p;
}

// A driver whose transport is built runs the conformance test: it has a front end above.
TEST(PodDriverTable, EveryBuiltTransportHasASimulatorFrontEnd) {
    for (const targetlink::PodDriver* d : targetlink::pod_drivers()) {
        if (d->placeholder) continue;
        const bool tested = std::any_of(std::begin(kFrontEnds), std::end(kFrontEnds), [&](const FrontEnd& f) {
            return std::strcmp(f.driver, d->name) == 0;
        });
        EXPECT_TRUE(tested) << d->name << " has no simulator front end in the conformance test";
    }
}

// Every row gives what the link calls without asking: the pod traits with their procedures and
// delays, and the port table's texts.
TEST(PodDriverTable, EveryRowGivesItsTraitsAndPortTexts) {
    for (const targetlink::PodDriver* d : targetlink::pod_drivers()) {
        SCOPED_TRACE(d->name);
        ASSERT_NE(d->traits, nullptr);
        EXPECT_NE(d->unopened, nullptr);
        EXPECT_NE(d->traits->identify, nullptr);
        EXPECT_NE(d->traits->name, nullptr);
        EXPECT_NE(d->traits->firmware.firmware_pattern, nullptr);
        EXPECT_FALSE(d->traits->firmware.firmware_patterns.empty());
        EXPECT_NE(d->traits->firmware.updater, targetlink::FirmwareUpdater::none);
        EXPECT_NE(d->traits->power_up_delay, nullptr);
        EXPECT_NE(d->traits->power_down_delay, nullptr);
        EXPECT_GE(d->traits->reset_status_prefix_length, 1);
        EXPECT_LE(d->traits->reset_status_prefix_length, 2);
        EXPECT_NE(d->port_names, nullptr);
        EXPECT_NE(d->port_description, nullptr);
        EXPECT_NE(d->port_address_text, nullptr);
    }
}

} // namespace
