// The update procedures against the simulated pods, reached the way the programs reach them: the
// pod's first identification runs the decision, which runs the procedures over the link. Region
// updates of the USB pod with its bootloader (whole runs, each failure path, the image walk) and the
// OSBDM/OSJTAG board update through the board library's bootloader calls.
#include "bootloader_fixture.h"
#include "engine/algfile.h"
#include "engine/engine_state.h"
#include "firmware/bootloader_procedures.h"
#include "firmware/procedures.h"
#include "firmware/progress_window.h"
#include "firmware/region_update.h"
#include "firmware/update_decision.h"
#include "shell/status_window_model.h"
#include "tools/fwimage/fwimage.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

using namespace fwtest;

namespace {

constexpr const char* kDone = "All steps completed successfully.";

class UpdateTest : public DecisionTest {
protected:
    // A fresh simulator, link and decision, for the next case of a table.
    void restart() {
        restart_link();
        ASSERT_TRUE(targetlink::osbdm_bind_functions(&podsim::osbdm_symbol));
        firmware::shutdown_firmware_update();
        install_decision(view);
        status.lines.clear();
        dialogs.shown.clear();
    }

    std::string path(const std::string& name) const { return (home / name).string(); }

    void write_image(const std::string& name, const std::vector<fwimage::Segment>& segments,
                     fwimage::Encoding encoding = fwimage::Encoding::scrambled_with_header) {
        ASSERT_TRUE(fwimage::write_image(path(name), segments, encoding));
    }

    // An application image for the region pod: its header, code over several transfer blocks with one
    // block of erased bytes between them, a record below the region window and one above it.
    std::vector<fwimage::Segment> application(std::uint8_t region, std::uint16_t version) {
        std::vector<std::uint8_t> code = podsim::firmware_header(region, version);
        code.resize(1500);
        for (std::size_t i = 7; i < code.size(); ++i)
            code[i] = static_cast<std::uint8_t>(i * 13 + version);
        return {
            {0x50000, {0xDE, 0xAD}}, {0x60000, code}, {0x60000 + 3 * 1008, {1, 2, 3, 4}}, {0xF8000, {9, 9}}};
    }

    // The region pod on port 21, seen as the USB pod of the first variant, and its first identification.
    int region_pod(const podsim::RegionPod& versions) {
        podsim::PodConfig c;
        c.bootloader_mode = true;
        const int p = podsim::add_pod(c);
        podsim::make_region_pod(p, versions);
        return p;
    }
    void identify() {
        open_port();
        targetlink::hub_state().pod_variant = 1;
        targetlink::detect_interface();
    }

    std::size_t writes(int pod) { return sent(pod, {0x07, 0xAB}).size(); }
};

TEST_F(UpdateTest, ApplicationRegionUpdateBringsThePodToTheNewVersion) {
    const int p = region_pod({.bootloader_version = 102, .application_version = 507});
    write_image("usbcxfsufbdmens.0512", application(4, 512));
    identify();

    EXPECT_EQ(podsim::region_version(p, 4), 512);
    EXPECT_FALSE(podsim::running_bootloader(p));
    EXPECT_EQ(podsim::boot_count(p), 2u);
    EXPECT_TRUE(status.has(kDone));
    EXPECT_TRUE(status.has("Firmware update successful."));
    EXPECT_EQ(firmware::progress_window().result_state, firmware::RESULT_SUCCESS);
    // Reconnected: the link identified the pod again and reads its new version.
    EXPECT_NE(targetlink::bdm_state().HS_ERROR, 0);
    EXPECT_EQ(targetlink::bdm_state().pod_firmware_major, 5);
    EXPECT_EQ(targetlink::bdm_state().pod_firmware_minor, 12);
    EXPECT_TRUE(podsim::violations(p).empty()) << podsim::violations(p).front();

    // The records inside the window landed at their addresses as they were stored; the ones outside
    // it did not; the erased block between them was not sent (blocks 0, 1 and 3 of 1008 bytes).
    const auto image = application(4, 512);
    EXPECT_EQ(podsim::pod_flash(p, 0x60000, 1500), image[1].bytes);
    EXPECT_EQ(podsim::pod_flash(p, 0x60000 + 3 * 1008, 4), image[2].bytes);
    EXPECT_EQ(writes(p), 3u + 1u); // three blocks and the checksum block
    const std::vector<std::uint8_t> crc = podsim::pod_flash(p, 0xF8000, 8);
    EXPECT_EQ(crc[4] | (crc[5] << 8), 3 * 1008 + 4); // image length up to the last record copied
}

TEST_F(UpdateTest, ImageRecordsAreNotMovedByTheAlgorithmsAddressRows) {
    // A loaded algorithm's MOVE_ADDRESSES= row covering the image does not apply to pod firmware.
    engine::algfile.move_addresses.add({0x60000, 0x6FFFF, 0x70000});
    const int p = region_pod({.bootloader_version = 102, .application_version = 507});
    write_image("usbcxfsufbdmens.0512", application(4, 512));
    identify();
    EXPECT_EQ(podsim::region_version(p, 4), 512);
    EXPECT_EQ(podsim::pod_flash(p, 0x70000, 4), (std::vector<std::uint8_t>(4, 0xFF)));
}

TEST_F(UpdateTest, BootloaderRegionThenApplication) {
    const int p = region_pod({.bootloader_version = 102, .application_version = 507});
    write_image("usbcxfsufbootens.0110", application(1, 110));
    write_image("usbcxfsufbdmens.0507", application(4, 507));
    identify();
    // The bootloader updater took over the bootloader and handed back to it; the pod then ran its
    // bootloader, so the application went in again whatever its version.
    EXPECT_EQ(podsim::region_version(p, 1), 110);
    EXPECT_EQ(podsim::region_version(p, 4), 507);
    EXPECT_FALSE(podsim::running_bootloader(p));
    EXPECT_EQ(std::count(status.lines.begin(), status.lines.end(), kDone), 2);
}

struct FailureCase {
    const char* name;
    std::function<void(int pod)> inject;
    const char* text;
    bool pod_answers; // the pod is there afterwards, in its bootloader
};

TEST_F(UpdateTest, FailuresEndWithTheirTextAndThePodInItsBootloader) {
    const std::vector<FailureCase> cases = {
        {"write refused",
         [](int p) {
             podsim::add_boot_fault(p, {podsim::BootFaultKind::RefuseWrite, 1});
         },
         "Programming Application firmware : ERROR!!!", true},
        {"checksum wrong at the start",
         [](int p) {
             podsim::add_boot_fault(p, {podsim::BootFaultKind::CorruptWrite, 0});
         },
         "Error: the pod did not start the new firmware.", true},
        {"reboot never returns",
         [](int p) {
             podsim::add_boot_fault(p, {podsim::BootFaultKind::RebootNeverReturns, 0});
         },
         "Error rebooting.", false},
        {"power lost while writing",
         [](int p) {
             podsim::add_fault(p, {podsim::FaultKind::Unplug, {0x07, 0xAB}, 1, 1, 0});
         },
         "Programming Application firmware : ERROR!!!", false},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        const int p = region_pod({.bootloader_version = 102, .application_version = 507});
        write_image("usbcxfsufbdmens.0512", application(4, 512));
        c.inject(p);
        identify();

        EXPECT_TRUE(status.has(c.text));
        EXPECT_FALSE(status.has(kDone));
        EXPECT_TRUE(status.has("Firmware update failed."));
        EXPECT_EQ(firmware::progress_window().result_state, firmware::RESULT_FAILURE);
        EXPECT_NE(podsim::region_version(p, 4), 512);
        EXPECT_EQ(podsim::plugged(p), c.pod_answers);
        if (!c.pod_answers) podsim::replug(p); // power comes back: the pod starts again
        // The pod is usable: it runs its bootloader, answers, and takes the update now.
        EXPECT_TRUE(podsim::running_bootloader(p));
        firmware::chosen_image().version = 512;
        firmware::chosen_image().file = path("usbcxfsufbdmens.0512");
        podsim::clear_faults(p);
        podsim::clear_boot_faults(p);
        open_port();
        targetlink::reinitialize_link();
        EXPECT_TRUE(targetlink::pod_command_a3_is_set());
        EXPECT_TRUE(firmware::update_region(4));
        EXPECT_EQ(podsim::region_version(p, 4), 512);
    }
}

TEST_F(UpdateTest, WithoutTheHeaderTheImageIsNotTaken) {
    const int p = region_pod({.bootloader_version = 102, .application_version = 507});
    write_image("usbcxfsufbdmens.0512", application(4, 512), fwimage::Encoding::scrambled);
    identify();
    EXPECT_TRUE(status.has("Refused firmware image " + path("usbcxfsufbdmens.0512") +
                           ": it does not begin with the image header."));
    EXPECT_FALSE(status.has(kDone));
    EXPECT_EQ(podsim::region_version(p, 4), 507);
    EXPECT_TRUE(sent(p, {0x07, 0xAC}).empty()); // nothing erased
}

// A damaged image, or one without data for the region, is refused before the first erase: the pod
// keeps its application and runs it.
TEST_F(UpdateTest, DamagedImagesChangeNothingOnThePod) {
    struct Case {
        std::string name;
        std::string bytes;
        const char* reason;
    };
    const auto image = application(4, 512);
    std::vector<Case> cases;
    for (const fwimage::Damage d : fwimage::every_damage())
        cases.push_back({fwimage::damage_name(d),
                         fwimage::damaged(image, fwimage::Encoding::scrambled_with_header, d), nullptr});
    // Its data only in other regions' windows, and a record that runs past the application region.
    cases.push_back({"no data for the region",
                     fwimage::encode({{0x50000, {1, 2, 3}}}, fwimage::Encoding::scrambled_with_header),
                     "it holds no data for $00060000-$000F7FFF"});
    cases.push_back({"over the region's end",
                     fwimage::encode({image[1], {0xF7FF0, std::vector<std::uint8_t>(32, 7)}},
                                     fwimage::Encoding::scrambled_with_header),
                     "the record of line 49 at $000F7FF0 lies outside $00060000-$000F7FFF"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        const int p = region_pod({.bootloader_version = 102, .application_version = 507});
        std::ofstream(path("usbcxfsufbdmens.0512"), std::ios::binary) << c.bytes;
        identify();
        const std::string refused = "Refused firmware image " + path("usbcxfsufbdmens.0512") + ": ";
        EXPECT_EQ(firmware::progress_window().last_status_line.rfind(refused, 0), 0u)
            << firmware::progress_window().last_status_line;
        if (c.reason) {
            EXPECT_TRUE(status.has(refused + c.reason + "."));
        }
        EXPECT_TRUE(status.has("Firmware update failed."));
        EXPECT_FALSE(status.has(kDone));
        EXPECT_TRUE(sent(p, {0x07, 0xAC}).empty()); // nothing erased
        EXPECT_TRUE(sent(p, {0x07, 0xAB}).empty()); // nothing written
        EXPECT_TRUE(sent(p, {0x07, 0xA1}).empty()); // no restart
        EXPECT_EQ(podsim::region_version(p, 4), 507);
        EXPECT_FALSE(podsim::running_bootloader(p));
    }
}

// The pod acts on the region its image's header names: a bootloader updater's image written into the
// application area would replace its bootloader and leave it without an application, an application's
// image written through the bootloader updater would run as an older application. Each is refused before
// the first erase, on every run: the pod keeps its flash and versions and runs its application.
TEST_F(UpdateTest, AnImageWhoseHeaderNamesAnotherRegionIsRefusedOnEveryRun) {
    struct Case {
        const char* name;
        const char* file;
        std::uint8_t header_region;
        std::uint16_t version;
        const char* reason;
    } cases[] = {
        {"bootloader updater's header in an application image", "usbcxfsufbdmens.0512", 1, 512,
         "it carries region 1 (Bootloader) in its firmware header, not region 4 (Application) where it is "
         "written"},
        {"application's header in a bootloader image", "usbcxfsufbootens.0110", 4, 110,
         "it carries region 4 (Application) in its firmware header, not region 1 (Bootloader) where it is "
         "written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        const int p = region_pod({.bootloader_version = 102, .application_version = 507});
        const std::vector<std::uint8_t> flash = podsim::pod_flash(p, 0, podsim::kPodFlashSize);
        write_image(c.file, application(c.header_region, c.version));
        // The bootloader's update waits for an application image to follow it.
        write_image("usbcxfsufbdmens.0507", application(4, 507));
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            if (run == 2) begin_next_run(view);
            identify();
            EXPECT_TRUE(status.has("Refused firmware image " + path(c.file) + ": " + c.reason + "."))
                << ::testing::PrintToString(status.lines);
            EXPECT_TRUE(status.has("Firmware update failed."));
            EXPECT_FALSE(status.has(kDone));
            EXPECT_TRUE(sent(p, {0x07, 0xAC}).empty()); // nothing erased
            EXPECT_TRUE(sent(p, {0x07, 0xAB}).empty()); // nothing written
            EXPECT_TRUE(sent(p, {0x07, 0xA1}).empty()); // no restart
            EXPECT_EQ(podsim::pod_flash(p, 0, podsim::kPodFlashSize), flash);
            EXPECT_EQ(podsim::region_version(p, 1), 102);
            EXPECT_EQ(podsim::region_version(p, 4), 507);
            EXPECT_FALSE(podsim::running_bootloader(p));
        }
        std::filesystem::remove(path(c.file));
    }
}

// ---- OSBDM/OSJTAG boards ----

class OsbdmUpdateTest : public UpdateTest {
protected:
    int board() {
        podsim::PodConfig c;
        c.kind = podsim::PodKind::Osbdm;
        c.osbdm.software_version = 4;
        c.osbdm.build_version = 10;
        return podsim::add_pod(c);
    }
    // The user answers each box by re-plugging the board as it asks.
    void user_replugs(int p) {
        dialogs.on_message = [p](const std::string& text) {
            if (text.find("insert a jumper") != std::string::npos) podsim::set_osbdm_jumper(p, true);
            if (text.find("remove the jumper") != std::string::npos) podsim::set_osbdm_jumper(p, false);
        };
    }
    // The board's firmware; its header names no region, as the board has none.
    std::vector<fwimage::Segment> firmware(std::uint16_t version, std::uint8_t region = 0) {
        std::vector<std::uint8_t> code = podsim::firmware_header(region, version);
        code.resize(600, 0x5A);
        return {{0x10B0, code}, {0x8000, {1, 2, 3}}};
    }
};

TEST_F(OsbdmUpdateTest, BoardUpdateThroughItsBootloader) {
    const int p = board();
    write_image("osbdmens_s12.411", firmware(411), fwimage::Encoding::scrambled);
    user_replugs(p);
    identify();

    EXPECT_TRUE(status.has(kDone));
    EXPECT_TRUE(status.has("Flash Erase Success."));
    EXPECT_TRUE(status.has("Erasing Address $0000FA00"));
    EXPECT_EQ(podsim::pod_memory(p, 0x10B0, 600), firmware(411)[0].bytes);
    EXPECT_EQ(podsim::pod_memory(p, 0x8000, 3), firmware(411)[1].bytes);
    ASSERT_EQ(dialogs.shown.size(), 2u);
    // Back in debug mode with the new firmware, and connected again.
    EXPECT_NE(targetlink::bdm_state().HS_ERROR, 0);
    EXPECT_EQ(targetlink::bdm_state().pod_firmware_major, 4);
    EXPECT_EQ(targetlink::bdm_state().pod_firmware_minor, 11);
}

TEST_F(OsbdmUpdateTest, BoardFailures) {
    struct Case {
        const char* name;
        std::vector<fwimage::Segment> image;
        fwimage::Encoding encoding;
        std::string status_call; // an injected failure of this library call
        const char* text;
    };
    const std::vector<Case> cases = {
        // A plain S-record file is read again as an object file when its scrambled reading holds nothing.
        {"data only below the window",
         {{0x1000, {1, 2, 3}}},
         fwimage::Encoding::plain,
         "",
         "ERROR - No data to program!"},
        {"erase fails", firmware(411), fwimage::Encoding::scrambled, "osbdm_bootloader_erase_flash_block",
         "Flash Erase Failed."},
        {"program fails", firmware(411), fwimage::Encoding::scrambled, "osbdm_bootloader_program_flash_block",
         "Updating OSBDM/OSJTAG firmware : ERROR!!!"},
        {"verify fails", firmware(411), fwimage::Encoding::scrambled, "osbdm_bootloader_verify_flash_block",
         "Verifying OSBDM/OSJTAG firmware : ERROR!!!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        const int p = board();
        if (!c.status_call.empty()) podsim::add_osbdm_status(p, {c.status_call, 1, 0, 1});
        write_image("osbdmens_s12.411", c.image, c.encoding);
        user_replugs(p);
        dialogs.message_answers = {shell::mrOk, shell::mrNo}; // the jumper is in; no retry
        identify();
        EXPECT_TRUE(status.has(c.text));
        EXPECT_FALSE(status.has(kDone));
        EXPECT_EQ(firmware::progress_window().result_state, firmware::RESULT_FAILURE);
    }
}

// The board runs its new firmware only once it is back in debug mode and reports the version it was given:
// one that stays in its bootloader (the user never takes the jumper out, or cancels the box that asks
// for it) or starts another version fails the update, never "successful"; a board still in its
// bootloader is left with its link lost, as it can carry no session.
TEST_F(OsbdmUpdateTest, ABoardThatDoesNotRunItsNewFirmwareFailsTheUpdate) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> answers; // the boxes after the jumper is in, then the retry question
        bool jumper_out;                   // the user takes the jumper out when asked
        bool old_header;                   // the board then starts its old firmware (4.10)
        const char* line;
        bool link_up;
    };
    std::vector<std::int32_t> never(firmware::kReplugQuestions + 1, shell::mrOk);
    never.push_back(shell::mrNo);
    const Case cases[] = {
        {"jumper never taken out", never, false, false,
         "Error: the board did not come back from its bootloader, so it does not run the new firmware.",
         false},
        {"box cancelled",
         {shell::mrOk, shell::mrCancel, shell::mrNo},
         false,
         false,
         "Error: the board did not come back from its bootloader, so it does not run the new firmware.",
         false},
        {"old firmware starts",
         {shell::mrOk, shell::mrOk, shell::mrNo},
         true,
         true,
         "Error: the board did not start the new firmware.",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        const int p = board();
        write_image("osbdmens_s12.411", firmware(411), fwimage::Encoding::scrambled);
        dialogs.on_message = [p, &c](const std::string& text) {
            if (text.find("insert a jumper") != std::string::npos) podsim::set_osbdm_jumper(p, true);
            if (text.find("remove the jumper") == std::string::npos || !c.jumper_out) return;
            // Its firmware falls back to the version it had: its header no longer names 4.11.
            if (c.old_header) podsim::write_pod_memory(p, 0x10B0 + 5, {0x01, 0x9A});
            podsim::set_osbdm_jumper(p, false);
        };
        dialogs.message_answers.assign(c.answers.begin(), c.answers.end());
        identify();
        // Its header's version, most significant byte first: 4.10 or 4.11.
        EXPECT_EQ(podsim::pod_memory(p, 0x10B0 + 5, 2),
                  (std::vector<std::uint8_t>{0x01, c.old_header ? std::uint8_t(0x9A) : std::uint8_t(0x9B)}));
        EXPECT_TRUE(status.has(c.line)) << ::testing::PrintToString(status.lines);
        EXPECT_FALSE(status.has(kDone));
        EXPECT_FALSE(status.has("Firmware update successful."));
        EXPECT_TRUE(status.has("Firmware update failed."));
        EXPECT_EQ(firmware::progress_window().result_state, firmware::RESULT_FAILURE);
        EXPECT_NE(dialogs.shown.back().text.find("Firmware update failed. Retry?"), std::string::npos);
        EXPECT_EQ(targetlink::bdm_state().HS_ERROR != 0, c.link_up);
        if (c.link_up) {
            EXPECT_EQ(targetlink::bdm_state().pod_firmware_major, 4);
            EXPECT_EQ(targetlink::bdm_state().pod_firmware_minor, 10);
        }
    }
}

// A damaged image is refused before the user is asked to put the board into its bootloader: no box,
// no bootloader call, the board keeps its firmware and stays open in debug mode.
TEST_F(OsbdmUpdateTest, DamagedImagesAreRefusedBeforeTheBoardIsTouched) {
    for (const auto encoding : {fwimage::Encoding::scrambled, fwimage::Encoding::plain}) {
        for (const fwimage::Damage d : fwimage::every_damage()) {
            SCOPED_TRACE(std::string(fwimage::damage_name(d)) +
                         (encoding == fwimage::Encoding::plain ? " plain" : ""));
            restart();
            const int p = board();
            ASSERT_TRUE(fwimage::write_damaged_image(path("osbdmens_s12.411"), firmware(411), encoding, d));
            dialogs.message_answers = {shell::mrNo}; // the retry question
            identify();
            ASSERT_EQ(dialogs.shown.size(), 1u);
            EXPECT_NE(dialogs.shown[0].text.find("Firmware update failed. Retry?"), std::string::npos);
            EXPECT_EQ(firmware::progress_window().last_status_line.rfind(
                          "Refused firmware image " + path("osbdmens_s12.411") + ": ", 0),
                      0u)
                << firmware::progress_window().last_status_line;
            EXPECT_TRUE(status.has("Firmware update failed."));
            for (const std::string& call : podsim::osbdm_calls(p))
                EXPECT_EQ(call.find("osbdm_bootloader"), std::string::npos) << call;
            EXPECT_EQ(podsim::pod_memory(p, 0x10B0, 4), (std::vector<std::uint8_t>(4, 0xFF)));
            EXPECT_NE(targetlink::bdm_state().HS_ERROR, 0);
        }
    }
}

// The board takes its version from the firmware header at the start of its flash window: an image whose
// header is missing or names another version than its file name offers is refused before the user is
// asked to put the board into its bootloader, and the board keeps its firmware. The next run finds the
// same and again leaves the board alone.
TEST_F(OsbdmUpdateTest, AnImageWhoseHeaderDoesNotNameItsVersionChangesNothingOnTheBoard) {
    struct Case {
        const char* name;
        std::optional<std::uint16_t> header; // none: data of 0x5A where the header belongs
        const char* reason;
    } cases[] = {
        {"header 4.05", 405,
         "it carries version 4.05 in its firmware header, not 4.11 as its file name offers"},
        {"no header", std::nullopt,
         "it carries no firmware header at $000010B0, so the device would run no firmware"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        const int p = board();
        auto image = firmware(c.header.value_or(0));
        if (!c.header) std::fill_n(image[0].bytes.begin(), 7, 0x5A);
        write_image("osbdmens_s12.411", image, fwimage::Encoding::scrambled);
        user_replugs(p);
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            if (run == 2) begin_next_run(view);
            dialogs.message_answers = {shell::mrNo}; // the retry question
            identify();
            ASSERT_EQ(dialogs.shown.size(), 1u);
            EXPECT_NE(dialogs.shown[0].text.find("Firmware update failed. Retry?"), std::string::npos);
            EXPECT_TRUE(
                status.has("Refused firmware image " + path("osbdmens_s12.411") + ": " + c.reason + "."))
                << ::testing::PrintToString(status.lines);
            for (const std::string& call : podsim::osbdm_calls(p))
                EXPECT_EQ(call.find("osbdm_bootloader"), std::string::npos) << call;
            EXPECT_EQ(podsim::pod_memory(p, 0x10B0, 4), (std::vector<std::uint8_t>(4, 0xFF)));
            EXPECT_NE(targetlink::bdm_state().HS_ERROR, 0);
            EXPECT_EQ(targetlink::bdm_state().pod_firmware_major, 4);
            EXPECT_EQ(targetlink::bdm_state().pod_firmware_minor, 10);
        }
    }
}

// The board has no regions: an image whose header names one is refused before the user is asked to put
// the board into its bootloader, and the board keeps its firmware.
TEST_F(OsbdmUpdateTest, AnImageWhoseHeaderNamesARegionChangesNothingOnTheBoard) {
    for (const int region : {1, 2, 3, 4, 5, 6, 0xFF}) {
        SCOPED_TRACE(region);
        restart();
        const int p = board();
        write_image("osbdmens_s12.411", firmware(411, static_cast<std::uint8_t>(region)),
                    fwimage::Encoding::scrambled);
        user_replugs(p);
        dialogs.message_answers = {shell::mrNo}; // the retry question
        identify();
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_NE(dialogs.shown[0].text.find("Firmware update failed. Retry?"), std::string::npos);
        EXPECT_TRUE(status.has("Refused firmware image " + path("osbdmens_s12.411") + ": it carries region " +
                               std::to_string(region)))
            << ::testing::PrintToString(status.lines);
        EXPECT_TRUE(status.has(" in its firmware header, not region 0 (none) where it is written."));
        EXPECT_FALSE(status.has(kDone));
        for (const std::string& call : podsim::osbdm_calls(p))
            EXPECT_EQ(call.find("osbdm_bootloader"), std::string::npos) << call;
        EXPECT_EQ(podsim::pod_memory(p, 0x10B0, 4), (std::vector<std::uint8_t>(4, 0xFF)));
        EXPECT_EQ(targetlink::bdm_state().pod_firmware_major, 4);
        EXPECT_EQ(targetlink::bdm_state().pod_firmware_minor, 10);
    }
}

// A cancel that comes while the user puts the board into its bootloader stops the update before the
// erase: nothing is erased or written, and the board keeps its firmware.
TEST_F(OsbdmUpdateTest, ACancelWhileTheJumperIsPutInStopsBeforeTheErase) {
    const int p = board();
    write_image("osbdmens_s12.411", firmware(411), fwimage::Encoding::scrambled);
    dialogs.on_message = [p](const std::string& text) {
        if (text.find("insert a jumper") == std::string::npos) return;
        podsim::set_osbdm_jumper(p, true);
        shell::request_command_abort(); // ESC as the board is re-plugged
    };
    identify();
    EXPECT_TRUE(status.has("Firmware update canceled.")) << ::testing::PrintToString(status.lines);
    EXPECT_FALSE(status.has(kDone));
    EXPECT_FALSE(status.has("Flash Erase Success."));
    for (const std::string& call : podsim::osbdm_calls(p)) {
        EXPECT_EQ(call.find("osbdm_bootloader_erase"), std::string::npos) << call;
        EXPECT_EQ(call.find("osbdm_bootloader_program"), std::string::npos) << call;
    }
    EXPECT_EQ(podsim::pod_memory(p, 0x10B0, 4), (std::vector<std::uint8_t>(4, 0xFF)));
}

TEST_F(OsbdmUpdateTest, AWaitForTheJumperThatNeverComesEnds) {
    const int p = board();
    write_image("osbdmens_s12.411", firmware(411), fwimage::Encoding::scrambled);
    // Every box answered OK, the board never re-plugged; the retry question after it answered No.
    dialogs.message_answers.assign(firmware::kReplugQuestions, shell::mrOk);
    dialogs.message_answers.push_back(shell::mrNo);
    identify();
    EXPECT_EQ(dialogs.shown.size(), static_cast<std::size_t>(firmware::kReplugQuestions) + 1);
    EXPECT_TRUE(status.has("Error. Check Port, Power, and Connections."));
    EXPECT_FALSE(status.has(kDone));
    EXPECT_EQ(podsim::pod_memory(p, 0x10B0, 4), (std::vector<std::uint8_t>(4, 0xFF)));
}

} // namespace
