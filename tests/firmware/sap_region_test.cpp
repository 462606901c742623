// The region updates of stand-alone programmers with the region bootloader (hardware kinds 13 and 14)
// against the simulated programmer served over loopback UDP, reached the way the programs reach them:
// the first identification runs the decision, which runs the region updates over the device's command
// layer. Whole runs to the new versions, the choice of images by hardware kind, and each failure path
// with its text and the failure result.
#include "bootloader_fixture.h"
#include "firmware/bootloader_procedures.h"
#include "firmware/procedures.h"
#include "firmware/progress_window.h"
#include "firmware/region_update.h"
#include "firmware/update_decision.h"
#include "link/pod.h"
#include "link/pod_driver.h"
#include "link/ports.h"
#include "link/transports/sap.h"
#include "link/transports/udp.h"
#include "podsim/sap_device.h"
#include "tests/support/sap_server.h"
#include "tools/fwimage/fwimage.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

using namespace fwtest;

namespace {

constexpr const char* kDone = "All steps completed successfully.";
constexpr const char* kAddress = "127.0.0.9";
constexpr std::uint32_t kBlock = 1200; // the transfer block of the command layer's links
constexpr std::uint32_t kInternalStart = 0x88000, kEmmcStart = 0x8000000;

// One region as the decision and the programmer see it.
struct Region {
    int number;
    const char* fx_image; // image file of hardware kind 13 (the version in the extension)
    std::uint32_t start;  // its window
    std::uint8_t code;    // the region code its writes carry
    const char* name;
};
const Region kBootloaderPP{2, "VortanFXunivBootPens.0202", kInternalStart, 0, "BootloaderPP"};
const Region kEmmcBoot1{5, "VortanFXunivappens.0631", kEmmcStart, 1, "eMMCBoot1"};
const Region kBootstrap{3, "VortanFXunivBootSens.0302", kInternalStart, 5, "Bootstrap"};

std::uint16_t version_of(const std::string& file) {
    return static_cast<std::uint16_t>(std::stoi(file.substr(file.rfind('.') + 1)));
}

class SapRegionTest : public BootloaderTest {
protected:
    firmware::StatusLineProgressView view;
    testsupport::SapServer server;
    int device = -1;
    int pod = -1;

    void SetUp() override {
        BootloaderTest::SetUp();
        install();
    }
    void TearDown() override {
        remove_decision();
        targetlink::close_port_driver();
        server.stop();
        BootloaderTest::TearDown();
    }
    void install() { install_decision(view); }

    // A fresh simulator, link, decision and program folder, for the next case of a table.
    void restart() {
        targetlink::close_port_driver();
        server.stop();
        restart_link();
        ASSERT_TRUE(targetlink::osbdm_bind_functions(&podsim::osbdm_symbol));
        firmware::shutdown_firmware_update();
        install();
        status.lines.clear();
        dialogs.shown.clear();
        for (const auto& f : std::filesystem::directory_iterator(home))
            if (f.path().filename().string().rfind("Vortan", 0) == 0) std::filesystem::remove(f.path());
    }

    // A programmer of this hardware kind whose pod has the region bootloader, served over loopback UDP.
    void programmer(std::uint32_t kind, const podsim::StandAloneRegionPod& versions = {}) {
        podsim::SapDeviceConfig c;
        c.address = kAddress;
        c.kind = kind;
        device = podsim::sap_add_device(c);
        pod = podsim::sap_device_pod(device);
        podsim::make_stand_alone_region_pod(pod, versions);
        serve();
    }
    void serve() {
        // The programmer keeps the test's virtual time: its restart passes within the host's waits.
        ASSERT_TRUE(server.start());
        targetlink::udp_state().broadcast_port = server.port;
    }

    // Scans the network, opens the programmer and identifies it (the first identification).
    void identify() {
        targetlink::hub_state().port_table_valid = false;
        targetlink::refresh_port_table();
        const int port = ethernet_port();
        ASSERT_NE(port, 0);
        ASSERT_TRUE(targetlink::LOAD_PORT_DRIVER(static_cast<std::uint16_t>(port)));
        targetlink::detect_interface();
    }
    static int ethernet_port() {
        for (const targetlink::PodDriver* d : targetlink::pod_drivers()) {
            if (std::strcmp(d->name, "Ethernet programmer") != 0) continue;
            for (int p = d->first_port; p <= d->last_port; ++p) {
                std::uint32_t k = 0;
                if (targetlink::device_of_port(p, k) == d) return p;
            }
        }
        return 0;
    }

    std::string path(const std::string& name) const { return (home / name).string(); }

    // A region image: its header, code over several transfer blocks with one block of erased bytes
    // between them, and a record just below the window (which lies inside the USB pod's window).
    static std::vector<fwimage::Segment> image(std::uint32_t start, int region, std::uint16_t version) {
        std::vector<std::uint8_t> code = podsim::firmware_header(static_cast<std::uint8_t>(region), version);
        code.resize(1500);
        for (std::size_t i = 7; i < code.size(); ++i)
            code[i] = static_cast<std::uint8_t>(i * 29 + version);
        return {{start - 0x100, {0xDE, 0xAD}}, {start, code}, {start + 3 * kBlock, {1, 2, 3, 4, 5, 6, 7, 8}}};
    }
    void write_image(const std::string& name, const Region& r) {
        ASSERT_TRUE(fwimage::write_image(path(name), image(r.start, r.number, version_of(name)),
                                         fwimage::Encoding::scrambled_with_header));
    }

    // The parameters of the bootloader writes the pod received, region code first.
    std::vector<std::vector<std::uint8_t>> writes() const {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& w : sent(pod, {0x07, 0xAB}))
            out.push_back(parameters(w));
        return out;
    }
    std::size_t count(const std::string& line) const {
        return static_cast<std::size_t>(std::count(status.lines.begin(), status.lines.end(), line));
    }
    void expect_failure(const std::string& text) {
        EXPECT_TRUE(status.has(text)) << text;
        EXPECT_FALSE(status.has(kDone));
        EXPECT_TRUE(status.has("Firmware update failed."));
        EXPECT_EQ(firmware::progress_window().result_state, firmware::RESULT_FAILURE);
    }
};

std::uint32_t be32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
           b[at + 3];
}

TEST_F(SapRegionTest, EachRegionIsUpdatedToTheNewVersion) {
    struct Case {
        Region region;
        std::uint32_t restarts; // region 2 restarts before and after, the others after writing
    };
    const Case cases[] = {{kBootloaderPP, 2}, {kEmmcBoot1, 1}, {kBootstrap, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.region.name);
        restart();
        programmer(13);
        write_image(c.region.fx_image, c.region);
        const std::uint16_t version = version_of(c.region.fx_image);
        identify();

        EXPECT_EQ(podsim::region_version(pod, c.region.number), version);
        EXPECT_EQ(count(kDone), 1u);
        EXPECT_TRUE(status.has("Firmware update successful."));
        EXPECT_EQ(firmware::progress_window().result_state, firmware::RESULT_SUCCESS);
        EXPECT_EQ(podsim::boot_count(pod), c.restarts);
        EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
        // Connected again, the programmer reports the new version of the region over the link.
        EXPECT_NE(targetlink::bdm_state().HS_ERROR, 0);
        EXPECT_EQ(firmware::link_update_procedures().read_region_version(c.region.number), version);
        EXPECT_EQ(status.has("CRC after reading back from eMMC passed"), c.region.number == 5);

        // Blocks 0, 1 and 3 of the window with the region's code; nothing below the window; for the
        // internal regions the checksum block (CRC-32 and length, least significant byte first).
        const auto w = writes();
        const std::size_t blocks = c.region.number == 5 ? 3 : 4;
        ASSERT_EQ(w.size(), blocks);
        const std::uint32_t at[] = {c.region.start, c.region.start + kBlock, c.region.start + 3 * kBlock};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(w[i][0], c.region.code);
            EXPECT_EQ(be32_at(w[i], 1), kBlock);
            EXPECT_EQ(be32_at(w[i], 5), at[i]);
        }
        if (blocks == 4) {
            EXPECT_EQ(be32_at(w[3], 5), 0xF8000u);
            EXPECT_EQ(w[3][9 + 4] | (w[3][9 + 5] << 8), 3 * kBlock + 8); // up to the last record copied
        }
    }
}

// A programmer of hardware kind 13 or 14 as a scenario file of the podsim program makes it has the region
// bootloader, with the default versions: the region path runs on it to the end.
TEST_F(SapRegionTest, AProgrammerOfAScenarioFileTakesTheRegionPath) {
    struct Case {
        std::uint32_t kind;
        const char* image;
    } cases[] = {{13, "VortanFXunivBootPens.0202"}, {14, "VortanLCunivBootPens.0202"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        restart();
        std::string error;
        ASSERT_TRUE(podsim::sap_load_scenario_text(std::string("[programmer]\naddress = ") + kAddress +
                                                       "\nkind = " + std::to_string(c.kind) + "\n",
                                                   "", &error))
            << error;
        device = podsim::sap_device_count() - 1;
        pod = podsim::sap_device_pod(device);
        serve();
        ASSERT_TRUE(fwimage::write_image(path(c.image), image(kInternalStart, 2, 202),
                                         fwimage::Encoding::scrambled_with_header));
        identify();

        EXPECT_FALSE(status.has("Error during blank check."));
        EXPECT_EQ(count(kDone), 1u);
        EXPECT_EQ(podsim::region_version(pod, 2), 202);
        EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
    }
}

TEST_F(SapRegionTest, TheDecisionUpdatesRegionsTwoFiveAndThreeInThatOrder) {
    programmer(13, {.bootloader_pp_version = 201, .bootstrap_version = 301, .application_version = 630});
    for (const Region& r : {kBootloaderPP, kEmmcBoot1, kBootstrap})
        write_image(r.fx_image, r);
    // Not newer than what the programmer holds: never taken.
    ASSERT_TRUE(fwimage::write_image(path("VortanFXunivBootSens.0301"), image(kInternalStart, 3, 301),
                                     fwimage::Encoding::scrambled_with_header));
    identify();

    EXPECT_EQ(podsim::region_version(pod, 2), 202);
    EXPECT_EQ(podsim::region_version(pod, 5), 631);
    EXPECT_EQ(podsim::region_version(pod, 3), 302);
    EXPECT_EQ(count(kDone), 3u);
    std::vector<std::string> loaded;
    for (const std::string& l : status.lines)
        if (l.rfind("Loading srec from ", 0) == 0) loaded.push_back(l.substr(l.rfind('/') + 1));
    EXPECT_EQ(loaded,
              (std::vector<std::string>{kBootloaderPP.fx_image, kEmmcBoot1.fx_image, kBootstrap.fx_image}));
    EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
}

TEST_F(SapRegionTest, TheHardwareKindChoosesTheImagesOrTheWholeFirmwarePath) {
    struct Case {
        std::uint32_t kind;
        std::uint16_t region_2; // the version region 2 holds afterwards
        bool region_path;
    };
    // On the network the programmers are the hardware kinds 0, 13 and 14.
    const Case cases[] = {{13, 299, true}, {14, 205, true}, {0, 201, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        restart();
        programmer(c.kind, {.bootloader_pp_version = 201});
        ASSERT_TRUE(fwimage::write_image(path("VortanFXunivBootPens.0299"), image(kInternalStart, 2, 299),
                                         fwimage::Encoding::scrambled_with_header));
        ASSERT_TRUE(fwimage::write_image(path("VortanLCunivBootPens.0205"), image(kInternalStart, 2, 205),
                                         fwimage::Encoding::scrambled_with_header));
        identify();

        EXPECT_EQ(targetlink::firmware_handoff().region_bootloader, c.region_path);
        EXPECT_EQ(podsim::region_version(pod, 2), c.region_2);
        EXPECT_EQ(count(kDone), c.region_path ? 1u : 0u);
        // The whole-firmware path finds no image of its own and sends the pod no bootloader command.
        if (!c.region_path) {
            EXPECT_TRUE(sent(pod, {0x07, 0xA2}).empty());
            EXPECT_TRUE(sent(pod, {0x07, 0xAC}).empty());
        }
    }
}

TEST_F(SapRegionTest, FailuresEndWithTheirTextAndTheFailureResult) {
    struct Case {
        const char* name;
        Region region;
        podsim::BootFault fault;
        const char* text;
        bool comes_back; // the programmer answers afterwards (else the link is lost)
    };
    using K = podsim::BootFaultKind;
    const Case cases[] = {
        {"write refused",
         kBootloaderPP,
         {K::RefuseWrite, 1},
         "Programming BootloaderPP firmware : ERROR!!!",
         true},
        {"eMMC write refused",
         kEmmcBoot1,
         {K::RefuseWrite, 0},
         "Programming eMMCBoot1 firmware : ERROR!!!",
         true},
        {"eMMC check fails",
         kEmmcBoot1,
         {K::RegionCrcMismatch, 0},
         "CRC after reading back from eMMC failed",
         true},
        {"eMMC written wrong",
         kEmmcBoot1,
         {K::CorruptWrite, 1, 1},
         "CRC after reading back from eMMC failed",
         true},
        // The checksum block holds the host's CRC; the pod's own check at its start fails.
        {"bootloader written wrong",
         kBootloaderPP,
         {K::CorruptWrite, 1, 1},
         "Error: the pod did not start the new firmware.",
         true},
        {"bootstrap written wrong",
         kBootstrap,
         {K::CorruptWrite, 0, 1},
         "Error: the pod did not start the new firmware.",
         true},
        {"reboot never returns", kBootloaderPP, {K::RebootNeverReturns, 0}, "Error rebooting.", false},
        {"reboot after writing never returns",
         kEmmcBoot1,
         {K::RebootNeverReturns, 0},
         "Error rebooting.",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        programmer(13);
        write_image(c.region.fx_image, c.region);
        const std::uint16_t version = version_of(c.region.fx_image);
        podsim::add_boot_fault(pod, c.fault);
        // Asked to reconnect, the user powers the programmer again (it starts anew), the dialog scans
        // the network and the user retries; a user who has tried a few times gives up.
        recovery.calls = 0;
        recovery.answer = [this] {
            if (recovery.calls > 3) return targetlink::RECOVERY_CANCEL;
            podsim::replug(pod);
            targetlink::hub_state().port_table_valid = false;
            return targetlink::RECOVERY_RETRY;
        };
        identify();

        expect_failure(c.text);
        EXPECT_EQ(recovery.calls > 0, !c.comes_back);
        if (c.comes_back) {
            EXPECT_NE(podsim::region_version(pod, c.region.number), version);
        }

        // The programmer is usable: without the fault it takes the update now.
        podsim::clear_boot_faults(pod);
        firmware::chosen_image().version = version;
        firmware::chosen_image().file = path(c.region.fx_image);
        identify();
        EXPECT_TRUE(firmware::update_region(c.region.number));
        EXPECT_EQ(podsim::region_version(pod, c.region.number), version);
    }
}

// The programmer takes a region's version from the firmware header at the region's start: an image
// whose header is missing or names another version than its file name offers is refused before the
// region is touched (no erase, no write, no restart), and the region keeps its version. The next run
// finds the same and again leaves the programmer alone.
TEST_F(SapRegionTest, AnImageWhoseHeaderDoesNotNameItsVersionChangesNothingOnTheProgrammer) {
    struct Case {
        const char* name;
        Region region;
        const char* file;
        std::optional<std::uint16_t> header; // none: data of 0x5A where the header belongs
        std::string reason;
    };
    const Case cases[] = {
        {"application, header 6.20", kEmmcBoot1, "VortanFXunivappens.0640", 620,
         "it carries version 6.20 in its firmware header, not 6.40 as its file name offers"},
        {"application, no header", kEmmcBoot1, "VortanFXunivappens.0640", std::nullopt,
         "it carries no firmware header at $08000000, so the device would run no firmware"},
        {"BootloaderPP, header 2.01", kBootloaderPP, "VortanFXunivBootPens.0202", 201,
         "it carries version 2.01 in its firmware header, not 2.02 as its file name offers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        programmer(13, {.bootloader_pp_version = 201, .bootstrap_version = 301, .application_version = 630});
        auto segments = image(c.region.start, c.region.number, c.header.value_or(0));
        if (!c.header) std::fill_n(segments[1].bytes.begin(), 7, 0x5A);
        ASSERT_TRUE(fwimage::write_image(path(c.file), segments, fwimage::Encoding::scrambled_with_header));

        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            if (run == 2) begin_next_run(view);
            identify();
            expect_failure("Refused firmware image " + path(c.file) + ": " + c.reason + ".");
            EXPECT_TRUE(sent(pod, {0x07, 0xAC}).empty()); // nothing erased
            EXPECT_TRUE(writes().empty());                // nor written
            EXPECT_TRUE(sent(pod, {0x07, 0xA1}).empty()); // no restart
            EXPECT_EQ(podsim::boot_count(pod), 0u);
            EXPECT_EQ(podsim::region_version(pod, 2), 201);
            EXPECT_EQ(podsim::region_version(pod, 5), 630);
            EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
        }
    }
}

// Each region's image names its own region in its header, as the programmer acts on that byte: an image
// of BootloaderPP, eMMCBoot1 or Bootstrap whose header names any other region, or none, is refused before
// the region is touched, and the region keeps its version.
TEST_F(SapRegionTest, AnImageWhoseHeaderNamesAnotherRegionChangesNothingOnTheProgrammer) {
    for (const Region& r : {kBootloaderPP, kEmmcBoot1, kBootstrap}) {
        for (const int header : {0, 1, 2, 3, 4, 5, 6, 0xFF}) {
            if (header == r.number) continue;
            SCOPED_TRACE(std::string(r.name) + " with region " + std::to_string(header));
            restart();
            programmer(13,
                       {.bootloader_pp_version = 201, .bootstrap_version = 301, .application_version = 630});
            ASSERT_TRUE(fwimage::write_image(path(r.fx_image), image(r.start, header, version_of(r.fx_image)),
                                             fwimage::Encoding::scrambled_with_header));
            identify();
            expect_failure("Refused firmware image " + path(r.fx_image) + ": it carries region " +
                           std::to_string(header));
            EXPECT_TRUE(status.has(" in its firmware header, not region " + std::to_string(r.number) + " (" +
                                   r.name + ") where it is written."));
            EXPECT_TRUE(sent(pod, {0x07, 0xAC}).empty()); // nothing erased
            EXPECT_TRUE(writes().empty());                // nor written
            EXPECT_TRUE(sent(pod, {0x07, 0xA1}).empty()); // no restart
            EXPECT_EQ(podsim::region_version(pod, 2), 201);
            EXPECT_EQ(podsim::region_version(pod, 3), 301);
            EXPECT_EQ(podsim::region_version(pod, 5), 630);
        }
    }
}

// A cancel in chalbrook during the region updates (BootloaderPP, eMMCBoot1, Bootstrap in that order).
// Before BootloaderPP's first erase it stops there and the region keeps its version; once its erase has
// begun, BootloaderPP is finished first. No later region starts, and the run ends as cancelled after the
// region's result.
TEST_F(SapRegionTest, ACancelStopsTheRegionUpdatesBeforeTheirNextChange) {
    struct Case {
        std::string at;
        bool stops;
    } cases[] = {
        {"Loading srec from " + path(kBootloaderPP.fx_image), true},
        {"Erasing BootloaderPP region ... ", false},
    };
    ChalbrookRuns runs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        restart();
        runs.begin();
        programmer(13, {.bootloader_pp_version = 201, .bootstrap_version = 301, .application_version = 630});
        for (const Region& r : {kBootloaderPP, kEmmcBoot1, kBootstrap})
            write_image(r.fx_image, r);
        ChalbrookRuns::cancel_at(c.at, 2, view, [&] { identify(); });

        ChalbrookRuns::expect_cancelled_end(status, c.stops);
        EXPECT_EQ(status.has("Nothing was erased or written: the interface keeps its firmware 2.01."),
                  c.stops);
        EXPECT_EQ(podsim::region_version(pod, 2), c.stops ? 201 : 202);
        EXPECT_EQ(writes().empty(), c.stops);
        EXPECT_EQ(podsim::region_version(pod, 5), 630);
        EXPECT_EQ(podsim::region_version(pod, 3), 301);
        EXPECT_EQ(count("Loading srec from " + path(kEmmcBoot1.fx_image)), 0u);
        EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
    }
}

} // namespace
