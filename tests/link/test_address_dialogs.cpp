// The port address dialogs: parallel-port slots stored in the registry store and shown again at the
// next showing, and the IP list with its checks and the network card.
#include "link/address_dialogs.h"

#include "link_fixture.h"
#include "lpt_adapter.h"
#include "tests/support/udp_bound.h"

namespace {

using namespace targetlink;

class AddressDialogsTest : public linktest::LinkTest {
protected:
    shell::ScriptedDialogs dialogs;
    void SetUp() override {
        LinkTest::SetUp();
        shell::set_dialog_impl(&dialogs);
        init_address_dialogs();
    }
    void TearDown() override {
        shell::set_dialog_impl(nullptr);
        LinkTest::TearDown();
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& d : dialogs.shown)
            if (d.kind == "message") out.push_back(d.text);
        return out;
    }
};

TEST_F(AddressDialogsTest, ParallelSlotsStoredAndShownAtTheNextShowing) {
    lpt_form_show();
    LptAddressDialog& d = lpt_address_dialog();
    EXPECT_EQ(d.slot[2].label, "LPT2 not listed in BIOS.");
    EXPECT_FALSE(d.slot[2].use_hex);
    EXPECT_FALSE(d.slot[2].field_enabled);
    EXPECT_EQ(d.slot[2].address, "0000");

    write_user_lpt_address(3, 0x3BC);
    lpt_use_hex_click(2, true);
    EXPECT_TRUE(d.slot[2].field_enabled);
    d.slot[2].address = "0278";
    d.slot[3].use_hex = true;
    d.slot[3].address = "XYZ"; // no number: the slot keeps its stored value
    lpt_ok();
    EXPECT_EQ(read_user_lpt_address(2), 0x278u);
    EXPECT_EQ(read_user_lpt_address(3), 0x3BCu);
    EXPECT_EQ(read_user_lpt_address(1), 0u);
    EXPECT_TRUE(shell::program_state.application_terminate_requested) << "OK ends the program";
    EXPECT_TRUE(status.has(kNewAddressesNotice));
    // The status window goes with the program: the notice is shown in a box before the end.
    EXPECT_EQ(messages(), std::vector<std::string>{kNewAddressesNotice});

    // The next start.
    shell::program_state.application_terminate_requested = false;
    shell::program_state.program_terminating = false;
    init_address_dialogs();
    lpt_form_show();
    EXPECT_EQ(d.slot[2].label, "LPT2 not listed in BIOS. Currently specified at 0278.");
    EXPECT_TRUE(d.slot[2].use_hex);
    EXPECT_TRUE(d.slot[2].radios_enabled);
    EXPECT_EQ(d.slot[2].address, "0278");

    // Disabled stores 0.
    lpt_use_hex_click(2, false);
    lpt_ok();
    EXPECT_EQ(read_user_lpt_address(2), 0u);
}

// A slot the BIOS reports is shown with its address and locked; OK writes that address for it. A slot
// given by the user beside it stays open to change.
TEST_F(AddressDialogsTest, SlotReportedByTheBiosIsLocked) {
    // The ports the BIOS reports (LPT1 at 0x378 only); nothing is sent through them here.
    linktest::SimPortIo bios;
    bios.ports = {0x378};
    platform::set_port_io(&bios);
    write_user_lpt_address(2, 0x278);
    lpt_form_show();
    const LptAddressDialog& d = lpt_address_dialog();
    struct Expected {
        int slot;
        const char* label;
        const char* address;
        bool use_hex, radios, field;
    };
    const Expected expected[] = {
        {1, "LPT1 Detected via BIOS at Hex Address 0378.", "0378", true, false, false},
        {2, "LPT2 not listed in BIOS. Currently specified at 0278.", "0278", true, true, true},
        {3, "LPT3 not listed in BIOS.", "0000", false, true, false},
    };
    for (const auto& e : expected) {
        const LptSlotFields& f = d.slot[e.slot];
        EXPECT_EQ(f.label, e.label) << e.slot;
        EXPECT_EQ(f.address, e.address) << e.slot;
        EXPECT_EQ(f.use_hex, e.use_hex) << e.slot;
        EXPECT_EQ(f.radios_enabled, e.radios) << e.slot;
        EXPECT_EQ(f.field_enabled, e.field) << e.slot;
    }
    lpt_ok();
    platform::set_port_io(nullptr);
    EXPECT_EQ(read_user_lpt_address(1), 0x378u);
    EXPECT_EQ(read_user_lpt_address(2), 0x278u);
    EXPECT_EQ(read_user_lpt_address(3), 0u);
}

TEST_F(AddressDialogsTest, IpChecks) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"192.168.1.10", true}, {"192..168.1.10", true}, {".10.0.0.1.", true}, {"192.168.1.300", false},
        {"192.168.1", false},   {"1.2.3.4.5", false},    {"1.2.x.4", false},   {"", false},
        {" 10.0.0.1 ", true}};
    for (const auto& c : cases)
        EXPECT_EQ(is_ip_address(c.text), c.ok) << c.text;
}

TEST_F(AddressDialogsTest, IpListAddRemoveAndNetworkCard) {
    ip_form_show();
    IpAddressDialog& d = ip_address_dialog();
    EXPECT_TRUE(d.ip_list.empty());
    d.ip_field = "192.168.1.300";
    ip_add_click();
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], "Invalid IP Address 192.168.1.300");
    EXPECT_EQ(count_user_ips(), 0);
    for (const char* ip : {"10.0.0.5", " 10.0.0.5", "10.0.0.6"}) {
        d.ip_field = ip;
        ip_add_click();
    }
    EXPECT_EQ(d.ip_list, (std::vector<std::string>{"10.0.0.5", "10.0.0.6"})) << "stored once";
    d.selected = 0;
    ip_remove_click();
    EXPECT_EQ(d.ip_list, (std::vector<std::string>{"10.0.0.6"}));
    ip_remove_click();
    EXPECT_TRUE(d.ip_list.empty());
    EXPECT_EQ(count_user_ips(), 0);

    // The network card: bound at once; an empty field binds to any address; a bad one is refused and
    // changes nothing.
    d.netcard_field = "127.0.0.1";
    ip_set_network_card_click();
    EXPECT_EQ(testsupport::udp_bound_address(), "127.0.0.1");
    d.netcard_field = "";
    ip_set_network_card_click();
    EXPECT_EQ(testsupport::udp_bound_address(), "0.0.0.0");
    d.netcard_field = "127.0.0";
    ip_set_network_card_click();
    EXPECT_EQ(testsupport::udp_bound_address(), "0.0.0.0");
    EXPECT_EQ(read_network_card_ip(), "");
    EXPECT_EQ(messages().back(), "Invalid IP Address 127.0.0");
}

} // namespace
