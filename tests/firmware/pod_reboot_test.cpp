// Restarting a pod from the updater on the simulated pods: the reboot that waits for the USB kit to
// attach the pod again (and asks the user to re-plug it when it does not come back), the reboot that
// reopens the port on other channels, and the old USB pods' restart into their original firmware
// through a routine in pod RAM.
#include "bootloader_fixture.h"
#include "link/link_hooks.h"
#include "tests/support/kit_link.h"

#include <memory>
#include <optional>

using namespace fwtest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Virtual time in which the bus goes on while the host only waits: every wait lets the simulated kit
// attach the pods that are due.
struct BusClock : platform::FakeClock {
    using FakeClock::FakeClock;
    void sleep_us(std::uint64_t us) override {
        FakeClock::sleep_us(us);
        podsim::kit_poll();
    }
};

constexpr const char* kReplugText = "Please unplug the USB cable from the Corvex hardware, wait 3 seconds, "
                                    "then reconnect the USB cable. Click "
                                    "Ok. ";

class PodRebootTest : public BootloaderTest {
protected:
    std::unique_ptr<BusClock> bus;
    std::optional<testsupport::KitBound> kit;

    void SetUp() override {
        BootloaderTest::SetUp();
        bus = std::make_unique<BusClock>(clock.time() + 1, 1);
        scoped.reset(); // the old scope puts the system clock back as it ends: end it first
        scoped = std::make_unique<platform::ScopedClock>(*bus);
        kit.emplace();
        ASSERT_TRUE(kit->bound);
    }
    void TearDown() override {
        kit.reset();
        BootloaderTest::TearDown();
    }

    // A pod through the kit (port 21) or the FTDI library (port 21 as well when it is the only pod).
    int open_pod(podsim::PodConfig c, bool through_kit) {
        kit.reset(); // a fresh simulator has a fresh kit: register with it anew
        kit.emplace();
        if (through_kit) {
            const podsim::PodConfig k = testsupport::kit_pod("Velkor,USB-CX-12,KT0001");
            c.kind = k.kind;
            c.serial = k.serial;
            c.base_hz = k.base_hz;
            c.kit = k.kit;
        }
        return add_pod(c);
    }
    void connect_pod() {
        open_port(21);
        targetlink::detect_interface();
        targetlink::clear_trace_lines();
    }

    static bool enumerated() {
        for (const std::string& l : targetlink::recent_trace_lines())
            if (l.rfind("TOTAL USB Devices Enumerated", 0) == 0) return true;
        return false;
    }
    static bool transfer_failure_traced() {
        for (const std::string& l : targetlink::recent_trace_lines())
            if (l.find("WDU_Transfer() failed") != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> boxes() const {
        std::vector<std::string> out;
        for (const auto& s : dialogs.shown)
            if (s.kind == "message") out.push_back(s.text);
        return out;
    }
};

TEST_F(PodRebootTest, KitPodIsWaitedForAndTheUserAskedToReplugIt) {
    struct Case {
        const char* name;
        bool through_kit;
        bool returns;       // the pod comes back from its restart by itself
        bool replug_at_box; // the user re-plugs it when asked
        bool result;
        bool asked;    // the re-plug box was shown
        bool reopened; // the port was closed and opened again
    };
    const Case cases[] = {
        {"kit pod comes back", true, true, false, true, false, false},
        {"kit pod comes back once re-plugged", true, false, true, true, true, false},
        {"kit pod never comes back", true, false, false, false, true, true},
        {"FTDI pod comes back", false, true, false, true, false, true},
        {"FTDI pod never comes back", false, false, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart_link();
        dialogs.shown.clear();
        podsim::PodConfig cfg;
        cfg.bootloader_mode = true;
        const int p = open_pod(cfg, c.through_kit);
        podsim::make_region_pod(p, {.bootloader_version = 102, .application_version = 0});
        connect_pod();
        if (!c.returns) podsim::add_boot_fault(p, {podsim::BootFaultKind::RebootNeverReturns, 0});
        dialogs.on_message = [&](const std::string&) {
            if (c.replug_at_box) podsim::replug(p);
        };

        const std::uint64_t before = bus->time();
        EXPECT_EQ(firmware::pod_reboot(15000), c.result);
        const std::uint64_t took = bus->time() - before;
        dialogs.on_message = nullptr;

        EXPECT_EQ(boxes(), c.asked ? std::vector<std::string>{kReplugText} : std::vector<std::string>{});
        if (c.asked) {
            EXPECT_EQ(dialogs.shown[0].type, shell::mtError);
            EXPECT_EQ(dialogs.shown[0].buttons, shell::mbOK);
            // The box comes once a wait has run out; a pod that stays away runs out the second too.
            EXPECT_GE(took, (c.result ? 1u : 2u) * 121 * 100'000u);
        }
        EXPECT_EQ(enumerated(), c.reopened);
        if (c.reopened) {
            EXPECT_GE(took, 15'000'000u);
        } else if (!c.asked) {
            EXPECT_LT(took, 15'000'000u); // no fixed delay when the kit tells
        }
        EXPECT_EQ(firmware::link_failed(), !c.result);
        if (c.result) {
            EXPECT_GE(took, 1'000'000u);
            EXPECT_EQ(targetlink::read_numeric_firmware_version(1), 102u); // the link answers again
        }
    }
}

// An old USB pod: ROM 5.xx, its RAM, and which firmware runs.
class OldPodTest : public PodRebootTest {
protected:
    int old_pod(std::uint8_t rom_minor, bool through_kit = true) {
        podsim::PodConfig cfg;
        cfg.major = 5;
        cfg.minor = rom_minor;
        const int p = open_pod(cfg, through_kit);
        podsim::make_two_firmware_pod(p);
        connect_pod();
        EXPECT_FALSE(podsim::original_firmware_running(p));
        podsim::clear_records(p);
        return p;
    }
};

TEST_F(OldPodTest, RestartsIntoItsOriginalFirmwareThroughARoutineInRam) {
    const int p = old_pod(20);
    const std::uint64_t before = bus->time();
    firmware::boot_pod_original_firmware();
    EXPECT_GE(bus->time() - before, 16 * 500'000u);

    EXPECT_TRUE(podsim::original_firmware_running(p));
    EXPECT_EQ(podsim::boot_count(p), 1u);
    EXPECT_TRUE(podsim::violations(p).empty()) << podsim::violations(p).front();
    EXPECT_EQ(sent(p, {0x07, 0x0A}), (std::vector<Bytes>{{0x07, 0x0A, 0, 0, 0x02, 0x0F, 0xBF, 0xFE, 0, 0}}));
    const std::uint16_t code[14] = {0x180B, 0x4003, 0x0018, 0x0B20, 0x0301, 0xCD00, 0x6604,
                                    0x35FD, 0x0436, 0xFA18, 0x0301, 0x0000, 0x3C20, 0xFE00};
    std::vector<Bytes> writes;
    for (int i = 0; i < 14; ++i)
        writes.push_back(
            {0x02, 0x1B, std::uint8_t(0x30 + 2 * i), std::uint8_t(code[i] >> 8), std::uint8_t(code[i])});
    EXPECT_EQ(sent(p, {0x02, 0x1B}), writes);
    EXPECT_EQ(sent(p, {0x03}), (std::vector<Bytes>{{0x03, 0x1B, 0x30}}));
    EXPECT_TRUE(sent(p, {0x07, 0x0F}).empty());
    // The call's reply that never came wrote no trace; the kit's time-out is the one it was.
    EXPECT_FALSE(transfer_failure_traced());
    EXPECT_TRUE(targetlink::wdusb_error_reporting());
    EXPECT_EQ(targetlink::wdusb_write_timeout(), 5000u);
    EXPECT_TRUE(boxes().empty()); // Linux is none of the versions that watch the LED
    // The link was brought up again: the original firmware answers.
    EXPECT_FALSE(firmware::link_failed());
    EXPECT_EQ(firmware::read_pod_firmware_version(), 520);
}

TEST_F(OldPodTest, OtherPodsGetThePlainSwitch) {
    struct Case {
        const char* name;
        std::uint8_t minor;
        bool through_kit;
        Bytes marker; // the word at 0x1CB2, when set
    };
    const Case cases[] = {
        {"ROM 5.33", 33, true, {}},
        {"ROM 5.20 on the FTDI pod", 20, false, {}},
        {"ROM 5.30 with 0 in the marker's low byte", 30, true, {0x12, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart_link();
        const int p = old_pod(c.minor, c.through_kit);
        if (!c.marker.empty()) podsim::write_pod_memory(p, 0x1CB2, c.marker);
        EXPECT_FALSE(firmware::boot_old_pod_to_bootloader());
        firmware::boot_pod_original_firmware();
        EXPECT_EQ(sent(p, {0x07, 0x0F}), (std::vector<Bytes>{{0x07, 0x0F}}));
        EXPECT_TRUE(sent(p, {0x03}).empty());
        EXPECT_TRUE(sent(p, {0x02}).empty());
        EXPECT_TRUE(podsim::original_firmware_running(p));
        EXPECT_TRUE(podsim::violations(p).empty()) << podsim::violations(p).front();
    }
    // ROM 5.30 with anything else there restarts through the routine.
    restart_link();
    const int p = old_pod(30);
    podsim::write_pod_memory(p, 0x1CB2, {0x00, 0x01});
    EXPECT_TRUE(firmware::boot_old_pod_to_bootloader());
    EXPECT_EQ(sent(p, {0x03}).size(), 1u);
    EXPECT_TRUE(podsim::original_firmware_running(p));
}

TEST_F(OldPodTest, ANewerPodIgnoresTheRamCall) {
    const int p = old_pod(33);
    firmware::write_pod_word(0x1B30, 0x180B);
    targetlink::bdm_put_byte(0x03);
    targetlink::bdm_put_byte(0x1B);
    targetlink::bdm_send_and_execute(0x30);
    EXPECT_FALSE(firmware::link_failed());
    EXPECT_FALSE(podsim::original_firmware_running(p));
    EXPECT_TRUE(podsim::plugged(p));
}

} // namespace
