// The command layer's USB medium: stand-alone programmers, trace pods and OpenSDA boards of the
// simulator's kit, listed in their class lists, claimed by index and driven with the layer's commands.
#include "tests/usbkit/kit_fixture.h"

#include "link/transports/channels.h"
#include "link/transports/sap.h"
#include "podsim/kit.h"
#include "podsim/sap_device.h"

#include <cstdlib>
#include <unistd.h>

using namespace targetlink;

namespace {

class SapUsbTest : public kittest::KitTest {
protected:
    void TearDown() override {
        sap_close();
        KitTest::TearDown();
    }
    // A device of the kit answering the command set; `ident` is its identification (maker,kind,serial).
    int add(const std::string& ident) {
        podsim::SapDeviceConfig c;
        c.usb = true;
        c.identification = ident;
        c.pod.kit.product_id = 0x20;
        return podsim::sap_add_device(c);
    }
    static std::vector<std::uint8_t> last_command(int device) {
        const auto& all = podsim::sap_commands(device);
        return all.empty() ? std::vector<std::uint8_t>{} : all.back();
    }
};

TEST_F(SapUsbTest, ClassCountsAndOpenByIndex) {
    const int second = add("Velkor,0,VT0002");
    const int first = add("Velkor,14,VT0001");
    const int trace = add("Velkor,2,SP0001");
    const int opensda = add("Velkor,3,SD0001");
    add_kit("Velkor,USB-CX-12,KT0001"); // a BDM pod: in none of the layer's classes
    wdusb_build_device_lists();
    EXPECT_EQ(sap_usb_device_count(0), 2u);
    EXPECT_EQ(sap_usb_device_count(1), 1u);
    EXPECT_EQ(sap_usb_device_count(2), 1u);
    EXPECT_EQ(sap_layer()->usb_device_name(0, 2), "VT0002");
    EXPECT_EQ(sap_layer()->usb_device_description(1, 1), "Velkor,2,SP0001");

    struct Case {
        int index, device_class, device;
        std::string ident;
    };
    const Case cases[] = {
        {1, 0, first, "Velkor,14,VT0001"}, {2, 0, second, "Velkor,0,VT0002"},
        {0, 0, first, "Velkor,14,VT0001"}, {20, 0, first, "Velkor,14,VT0001"},
        {1, 1, trace, "Velkor,2,SP0001"},  {1, 2, opensda, "Velkor,3,SD0001"},
        {2, 7, second, "Velkor,0,VT0002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + "/" + std::to_string(c.device_class));
        ASSERT_EQ(sap_open_usb(c.index, c.device_class), SAP_OK);
        EXPECT_EQ(sap_state().link_kind, SAP_USB);
        EXPECT_TRUE(sap_state().open);
        EXPECT_EQ(sap_identify_device(), SAP_OK);
        std::string text;
        EXPECT_EQ(sap_read_identification(text, 255), SAP_OK);
        EXPECT_EQ(text, c.ident);
        EXPECT_EQ(last_command(c.device), (std::vector<std::uint8_t>{0x01, 0x0B}));
    }

    // No such entry, and a listed device that has gone: not open, 17.
    EXPECT_EQ(sap_open_usb(3, 0), SAP_NO_USB);
    EXPECT_EQ(sap_open_usb(2, 1), SAP_NO_USB);
    podsim::unplug(podsim::sap_device_pod(opensda));
    EXPECT_EQ(sap_open_usb(1, 2), SAP_NO_USB);
    EXPECT_FALSE(sap_state().open);
    EXPECT_EQ(sap_state().link_kind, SAP_NONE);
}

TEST_F(SapUsbTest, ExchangesAndClose) {
    const int d = add("Velkor,0,VT0001");
    wdusb_build_device_lists();
    ASSERT_EQ(sap_open_usb(1, 0), SAP_OK);
    std::string text;
    EXPECT_EQ(sap_command_29_read_text(text, 10), SAP_OK);
    EXPECT_EQ(text, "6.30");
    // Firmware data in three pieces, and the device's CRC of it.
    std::vector<std::uint8_t> data(500);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 3 + 1);
    ASSERT_TRUE(sap_program_block(0x8000, 500, data.data()));
    for (std::uint32_t i : {0u, 227u, 228u, 499u})
        EXPECT_EQ(podsim::sap_firmware_byte(d, 0x8000 + i), data[i]);
    EXPECT_NE(sap_read_crc(0x8000, 500), 0u);
    EXPECT_EQ(last_command(d), (std::vector<std::uint8_t>{0x02, 0x28, 0, 0, 0x80, 0, 0, 0, 0x01, 0xF4}));

    // A read that fails fails the exchange with an empty reply.
    podsim::kit_inject(podsim::KitCall::TransferIn, PODSIM_KIT_TIMEOUT);
    EXPECT_FALSE(sap_exchange({0x1D}, 1));
    EXPECT_EQ(sap_state().reply_length, 0u);
    EXPECT_TRUE(sap_exchange({0x1D}, 1));
    EXPECT_EQ(sap_reply_text(), "6.30");

    // Close releases the device; nothing more reaches it.
    sap_close();
    EXPECT_EQ(sap_state().link_kind, SAP_NONE);
    EXPECT_FALSE(sap_state().open);
    EXPECT_FALSE(wdusb_device_open());
    EXPECT_FALSE(podsim::kit_registered());
    const auto sent = podsim::sap_commands(d).size();
    EXPECT_FALSE(sap_exchange({0x0B}, 1));
    EXPECT_EQ(podsim::sap_commands(d).size(), sent);
}

TEST_F(SapUsbTest, ResetReopensTheDeviceByName) {
    const int d = add("Velkor,0,VT0001");
    wdusb_build_device_lists();
    ASSERT_EQ(sap_open_usb(1, 0), SAP_OK);
    EXPECT_EQ(sap_reset_device(100), SAP_OK);
    const auto& sent = podsim::sap_commands(d);
    EXPECT_NE(std::find(sent.begin(), sent.end(), std::vector<std::uint8_t>{0x02, 0x03}), sent.end());
    EXPECT_TRUE(wdusb_device_open());
    EXPECT_EQ(sap_identify_device(), SAP_OK);
    // A device that does not come back.
    podsim::unplug(podsim::sap_device_pod(d));
    EXPECT_EQ(sap_reset_device(100), SAP_NOT_OPENED);
}

// A device of the kit that loses its power in the middle of an update, or never comes back from its
// restart: the next command finds it gone and fails, and the kit reports it detached. The device goes
// inside the kit's own transfer; each case runs in a child process under an alarm, so that a simulator
// that waited on itself there fails the test instead of hanging it.
TEST_F(SapUsbTest, ADeviceLostInsideATransferIsGone) {
    using K = podsim::SapUpdateFaultKind;
    for (const K kind : {K::PowerLost, K::ResetNeverReturns}) {
        SCOPED_TRACE(static_cast<int>(kind));
        podsim::SapDeviceConfig c;
        c.usb = true;
        c.identification = "Velkor,0,VT0001";
        c.pod.kit.product_id = 0x20;
        c.update_faults.push_back({kind, 0, 1});
        const int d = podsim::sap_add_device(c);
        const auto run = [&] {
            ::alarm(20);
            wdusb_build_device_lists();
            bool ok = sap_open_usb(1, 0) == SAP_OK;
            const std::uint8_t data[4] = {1, 2, 3, 4};
            if (kind == K::PowerLost)
                ok = ok && sap_program_block(0x8000, 4, data); // written and acknowledged
            else
                sap_reset_device(100); // acknowledged, then the device is gone
            std::string text;
            ok = ok && sap_command_29_read_text(text, 10) == SAP_NO_COMMUNICATION;
            ok = ok && !podsim::plugged(podsim::sap_device_pod(d));
            std::_Exit(ok ? 0 : 1);
        };
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
        // Out of the kit's lists for the next case.
        podsim::unplug(podsim::sap_device_pod(d));
        podsim::sap_clear_devices();
    }
}

} // namespace
