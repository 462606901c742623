// The command layer against simulated stand-alone programmers served over loopback UDP: discovery,
// opening, the readers, firmware commands, faults of the wire and the take-over of a locked device.
#include "tests/link/link_fixture.h"

#include "link/transports/channels.h"
#include "link/transports/sap.h"
#include "link/transports/udp.h"
#include "tests/support/sap_server.h"

using namespace targetlink;

namespace {

class SapTest : public linktest::LinkTest {
protected:
    testsupport::SapServer server;

    int add(const std::string& address, podsim::SapDeviceConfig c = {}) {
        c.address = address;
        return podsim::sap_add_device(c);
    }
    void serve() {
        ASSERT_TRUE(server.start());
        udp_state().broadcast_port = server.port;
    }
    void TearDown() override {
        sap_close();
        server.stop();
        LinkTest::TearDown();
    }
    std::size_t runs(int device, std::uint8_t command) {
        std::size_t n = 0;
        for (const auto& p : podsim::sap_commands(device))
            n += p.size() >= 2 && p[1] == command;
        return n;
    }
};

TEST_F(SapTest, DiscoveryListsTheDevicesSortedByAddressText) {
    podsim::SapDeviceConfig trace;
    trace.kind = 2;
    trace.name = "Spirlet";
    add("127.0.0.3");
    add("127.0.0.25", trace);
    add("127.0.0.12");
    serve();
    SapLayer* layer = sap_layer();
    ASSERT_NE(layer, nullptr);
    layer->start_discovery();
    const auto answers = layer->discovery_answers();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].ip, "127.0.0.12");
    EXPECT_EQ(answers[1].ip, "127.0.0.25");
    EXPECT_EQ(answers[2].ip, "127.0.0.3");
    EXPECT_EQ(answers[1].product_code, 2u);
    EXPECT_EQ(answers[1].description, "Spirlet");
    EXPECT_EQ(answers[0].revision, "Rev. C");
    // The trace pod's record carries its own uptimes and MAC; the programmers' are asked of the open
    // link, which is none during a refresh.
    EXPECT_EQ(udp_state().devices[1].first_time, "01d02h");
    EXPECT_EQ(udp_state().devices[0].user_text, "none");
    // And the port table numbers them: programmers from port 61, trace pods from 121.
    hub_state().port_table_valid = false;
    refresh_port_table();
    EXPECT_EQ(port_settings_name(61), "127.0.0.12");
    EXPECT_EQ(port_settings_name(62), "127.0.0.3");
    EXPECT_EQ(port_settings_name(121), "127.0.0.25");
}

TEST_F(SapTest, OpenResultsAndTheReaders) {
    podsim::SapDeviceConfig other;
    other.identification = "Someone else";
    add("127.0.0.4");
    add("127.0.0.5", other);
    serve();
    EXPECT_EQ(sap_open_ethernet(" ", server.port), SAP_IP_NOT_FOUND);
    EXPECT_EQ(sap_open_ethernet("127.0.0.5", server.port), SAP_IP_NOT_FOUND);
    EXPECT_EQ(sap_state().link_kind, SAP_NONE);
    EXPECT_EQ(sap_open_usb(0, 0), SAP_NO_USB);
    EXPECT_EQ(sap_result_text(SAP_NO_USB), "USB device is not present.");
    ASSERT_EQ(sap_open_ethernet("127.0.0.4", server.port), SAP_OK);
    EXPECT_EQ(sap_state().link_kind, SAP_ETHERNET);
    std::string text;
    EXPECT_EQ(sap_command_29_read_text(text, 3), SAP_OK);
    EXPECT_EQ(text, "6.3");
    sap_read_mac_text(text);
    EXPECT_EQ(text, "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(sap_read_uptime_16(text, 10), SAP_OK);
    EXPECT_EQ(text, "01d02h");
    EXPECT_EQ(sap_read_uptime_17(text, 10), SAP_OK);
    EXPECT_EQ(text, "01w04d");
    sap_read_user_text(text, 60);
    EXPECT_EQ(text, "bench");
    sap_command_47_read_text(text);
    EXPECT_EQ(text, "PRIMARY");
    UdpDeviceRecord r;
    sap_read_version_info(r);
    EXPECT_EQ(r.kind, 0u);
    EXPECT_EQ(r.name, "Vortan Pro");
    EXPECT_EQ(r.mac_text, "00:1A:2B:3C:4D:5E"); // completed through the open link
}

TEST_F(SapTest, FirmwareCommandsOnTheWire) {
    podsim::SapDeviceConfig slow;
    slow.block_erase_ms = 400;
    slow.image_length = 0x1234;
    slow.image_crc = 0xCAFEF00D;
    const int d = add("127.0.0.6", slow);
    serve();
    ASSERT_EQ(sap_open_ethernet("127.0.0.6", server.port), SAP_OK);
    // A block of 500 bytes goes in pieces of 228, 228 and 44.
    std::vector<std::uint8_t> data(500);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 5 + 3);
    const auto before = podsim::sap_commands(d).size();
    ASSERT_TRUE(sap_program_block(0x10000, 500, data.data()));
    const auto& sent = podsim::sap_commands(d);
    ASSERT_EQ(sent.size() - before, 3u);
    const std::uint32_t addresses[] = {0x10000, 0x10000 + 228, 0x10000 + 456};
    const std::uint32_t lengths[] = {228, 228, 44};
    for (int i = 0; i < 3; ++i) {
        const auto& p = sent[before + static_cast<std::size_t>(i)];
        EXPECT_EQ(p[0], 2);
        EXPECT_EQ(p[1], 7);
        EXPECT_EQ((std::uint32_t{p[2]} << 24) | (p[3] << 16) | (p[4] << 8) | p[5], addresses[i]);
        EXPECT_EQ((p[6] << 8) | p[7], static_cast<int>(lengths[i]));
    }
    for (std::size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(podsim::sap_firmware_byte(d, 0x10000 + static_cast<std::uint32_t>(i)), data[i]);
    // Erasing: the region is unlocked first; one block takes longer than a short command time-out.
    EXPECT_FALSE(sap_command_5_with_index(16));
    EXPECT_TRUE(sap_erase_block(3));
    sap_set_timeout(100);
    EXPECT_TRUE(sap_command_5_with_index(16));
    EXPECT_EQ(sap_get_timeout(), 100);
    sap_set_timeout(SAP_DEFAULT_TIMEOUT_MS);
    std::uint32_t first = 0, second = 0;
    sap_command_41_read_two_longs(first, second);
    EXPECT_EQ(second, 0x1234u);
    EXPECT_EQ(first, 0xCAFEF00Du);
    // Command 60 with its kind and 01; command 61 as the single byte 3D.
    sap_command_60_announce_update(13);
    sap_command_61_end_update();
    EXPECT_EQ(sent[sent.size() - 2], (std::vector<std::uint8_t>{1, 0x3C, 13, 1}));
    EXPECT_EQ(sent.back(), (std::vector<std::uint8_t>{1, 0x3D}));
}

TEST_F(SapTest, ADroppedAcknowledgeIsSentAgainAndRunsOnce) {
    podsim::SapDeviceConfig c;
    c.faults.push_back({podsim::SapFaultKind::DropAck, 0x0B, 1, 1, 0});
    c.faults.push_back({podsim::SapFaultKind::SecondSender, 0x1D, 0, 1, 20});
    c.faults.push_back({podsim::SapFaultKind::WrongBlock, 0x1F, 0, 1, 0});
    const int d = add("127.0.0.7", c);
    serve();
    ASSERT_EQ(sap_open_ethernet("127.0.0.7", server.port), SAP_OK);
    std::string text;
    EXPECT_EQ(sap_read_identification(text, 255), SAP_OK);
    EXPECT_EQ(text, "Velkor Vortan Pro");
    EXPECT_EQ(runs(d, 0x0B), 2u); // the open's and this one, each run once
    EXPECT_EQ(sap_command_29_read_text(text, 255), SAP_OK);
    EXPECT_EQ(text, "6.30");
    EXPECT_EQ(sap_command_31_read_text(text, 255), SAP_OK);
    EXPECT_EQ(text, "1.02");
    EXPECT_EQ(runs(d, 0x1F), 1u);
}

TEST_F(SapTest, AFailedExchangeNeverYieldsTheEarlierReply) {
    podsim::SapDeviceConfig c;
    c.faults.push_back({podsim::SapFaultKind::ShortDatagram, 0x0A, 1, 1, 0});
    c.faults.push_back({podsim::SapFaultKind::ShortDatagram, 0x10, 0, 1, 0});
    add("127.0.0.8", c);
    serve();
    ASSERT_EQ(sap_open_ethernet("127.0.0.8", server.port), SAP_OK);
    std::string mac;
    sap_read_mac_text(mac);
    EXPECT_EQ(mac, "00:1A:2B:3C:4D:5E");
    sap_read_mac_text(mac);
    EXPECT_EQ(mac, "");
    EXPECT_EQ(sap_state().reply_length, 0u);
    std::string up;
    EXPECT_EQ(sap_read_uptime_16(up, 10), SAP_NO_COMMUNICATION);
    EXPECT_EQ(up, "--h--m");
}

// A pod command whose reply stops in the middle has no acknowledge at its end: the BDM layer fails the
// link instead of reading the half reply as data.
TEST_F(SapTest, AReplyCutInTheMiddleFailsThePodCommand) {
    const int d = add("127.0.0.13");
    serve();
    hub_state().port_table_valid = false;
    refresh_port_table();
    ASSERT_TRUE(LOAD_PORT_DRIVER(61));
    ASSERT_TRUE(connect_target());
    bdm_write_word(0x1000, 0x1234);
    podsim::sap_device(d).faults.push_back({podsim::SapFaultKind::CutReply, BDM_READ_WORD, 0, 1, 0});
    bdm_put_byte(BDM_READ_WORD);
    bdm_put_byte(0x10);
    bdm_send_and_execute(0x00);
    EXPECT_EQ(bdm_state().HS_ERROR, 0);
    bdm_state().HS_ERROR = 0xFFFF;
    EXPECT_EQ(bdm_read_word(0x1000), 0x1234);
}

TEST_F(SapTest, ALockedDeviceIsTakenOverWithAStatusLine) {
    podsim::SapDeviceConfig c;
    c.locked = true;
    add("127.0.0.9", c);
    add("127.0.0.11", c);
    serve();
    // chalbrook takes over without asking; the line comes first.
    shell::program_state.program_kind = shell::ProgramKind::chalbrook;
    EXPECT_EQ(sap_open_ethernet("127.0.0.9", server.port), SAP_OK);
    shell::program_state.program_kind = shell::ProgramKind::halbrook;
    EXPECT_TRUE(status.has("Taking control of the device at 127.0.0.9 from another user."));
    // halbrook asks: No leaves the device to its user, Yes takes it over with the same line.
    shell::ScriptedDialogs dialogs;
    shell::set_dialog_impl(&dialogs);
    dialogs.message_answers = {shell::mrNo, shell::mrYes};
    EXPECT_EQ(sap_open_ethernet("127.0.0.11", server.port), SAP_IP_NOT_FOUND);
    EXPECT_FALSE(status.has("127.0.0.11 from another user."));
    EXPECT_EQ(sap_open_ethernet("127.0.0.11", server.port), SAP_OK);
    EXPECT_TRUE(status.has("Taking control of the device at 127.0.0.11 from another user."));
    shell::set_dialog_impl(nullptr);
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].text, "This device is currently in use by another user, do you wish to obtain "
                                     "control of the unit and continue?");
}

TEST_F(SapTest, TheBdmLayerTunnelsPodCommands) {
    const int d = add("127.0.0.10");
    serve();
    hub_state().port_table_valid = false;
    refresh_port_table();
    ASSERT_TRUE(LOAD_PORT_DRIVER(61));
    sap_set_timeout(77);
    ASSERT_TRUE(connect_target());
    EXPECT_EQ(sap_get_timeout(), SAP_DEFAULT_TIMEOUT_MS); // set by the link's start-up
    bdm_write_word(0x1000, 0xBEEF);
    EXPECT_EQ(bdm_read_word(0x1000), 0xBEEF);
    // Pod commands go with the prefix 0x16 and the acknowledge ends the reply; 07 A3 goes with 0x1A.
    EXPECT_FALSE(pod_command_a3_is_set());
    std::vector<std::uint8_t> prefixes;
    for (const auto& p : podsim::sap_commands(d))
        if (p[0] != 1 && p[0] != 2 && std::find(prefixes.begin(), prefixes.end(), p[0]) == prefixes.end())
            prefixes.push_back(p[0]);
    EXPECT_EQ(prefixes, (std::vector<std::uint8_t>{0x16, 0x1A}));
    EXPECT_NE(bdm_state().HS_ERROR, 0);
    EXPECT_TRUE(podsim::violations(podsim::sap_device_pod(d)).empty());
}

} // namespace
