// The update decision against a fake of the update procedures: which image is chosen, when an update
// runs, the retry question, the guards.
#include "firmware_fixture.h"

#include "firmware/image_files.h"
#include "link/pod.h"
#include "shell/trace.h"
#include "tests/support/script_blanks.h"

#include <functional>
#include <stdexcept>

namespace fwtest {
namespace {

using firmware::check_interface_firmware_update;
using firmware::chosen_image;

// ---- names and versions ----

TEST(ImageNames, WildcardMatchesWithoutRegardToCase) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"corvexens.???", "corvexens.310", true},
        {"corvexens.???", "CORVEXENS.310", true},
        {"CorvexEns.???", "corvexens.abc", true},
        // A run of "?" at the end or before the dot stands for up to that many characters.
        {"corvexens.???", "corvexens.31", true},
        {"corvexens.???", "corvexens.3", true},
        {"corvexens.???", "corvexens.", true},
        {"corvexens.???", "corvexens.3100", false},
        {"usbcxfsufbdmens.????", "usbcxfsufbdmens.520", true},
        {"usbcxfsufbdmens.????", "usbcxfsufbdmens.0520", true},
        {"usbcxfsufbdmens.????", "usbcxfsufbdmens.05200", false},
        {"kernel??.001", "kernel7.001", true},
        {"kernel??.001", "kernel.001", true},
        {"kernel??.001", "kernel123.001", false},
        // Anywhere else "?" is exactly one character.
        {"ab?d.x", "abcd.x", true},
        {"ab?d.x", "abd.x", false},
        {"ab?d.x", "abccd.x", false},
        {"a??b", "aXYb", true},
        {"a??b", "aXb", false},
        {"?.x", ".x", true},
        {"corvexens.???", "corvexens2.310", false},
        {"usb*ens.????", "usbcxfsufbdmens.0512", true},
        {"*", "anything", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(firmware::wildcard_match(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

TEST(ImageNames, VersionComesFromTheExtension) {
    struct Case {
        const char* name;
        int version; // -1: ignored
    } cases[] = {{"corvexens.310", 310}, {"corvexens. 302 ", 302},   {"corvexens.abc", -1},
                 {"corvexens.000", -1},  {"corvexens.65535", 65535}, {"corvexens.65536", -1},
                 {"corvexens.", -1},     {"corvexens", -1},          {"corvexens.3a0", -1}};
    for (const Case& c : cases) {
        const auto v = firmware::version_from_name(c.name);
        if (c.version < 0)
            EXPECT_FALSE(v.has_value()) << c.name;
        else
            EXPECT_EQ(v.value_or(0), c.version) << c.name;
    }
    // Blanks around the number are passed over, whichever blank it is: a file whose name ends in a no-break
    // space was passed over without a word, and the pod kept its old firmware.
    for (const testsupport::ScriptBlank& b : testsupport::script_blanks())
        EXPECT_EQ(firmware::version_from_name("corvexens." + b.bytes + "302" + b.bytes).value_or(0), 302)
            << b.name;
    EXPECT_EQ(firmware::version_text(310), "3.10");
    EXPECT_EQ(firmware::version_text(304), "3.04");
    EXPECT_EQ(firmware::version_text(9999), "99.99");
}

// Versions compare as numbers part by part: a text comparison would take "8.16" for newer than "10.0".
TEST(ImageNames, VersionTextsCompareNumericallyPartByPart) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {{"10.0", "8.16", 1}, {"8.16", "10.0", -1},   {"8.16", "8.16", 0},   {"8.17", "8.16", 1},
                 {"1.2", "1.10", -1}, {"1.16", "1.16.1", -1}, {" 7.52", "7.52 ", 0}, {"2.0b", "2.0a", 1}};
    for (const Case& c : cases) {
        const int r = firmware::compare_version_texts(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

// ---- the whole-firmware path ----

TEST_F(FirmwareFixture, NewestFileIsChosenAndShownAsVersionText) {
    file("corvexens.302");
    file("CorvexEns.310");
    procs_.update_results = {true};
    EXPECT_TRUE(check_interface_firmware_update(parallel_pod(305), "3.05"));
    ASSERT_EQ(procs_.count("update"), 1);
    EXPECT_EQ(procs_.chosen_at_update[0].file, folder_ + "/CorvexEns.310");
    EXPECT_EQ(procs_.chosen_at_update[0].version, 310);
    EXPECT_EQ(firmware::update_texts().update_text, "3.10");
    EXPECT_EQ(firmware::update_texts().current_text, "3.05");
    EXPECT_EQ(firmware::progress_window().update_picture, firmware::PICTURE_PARALLEL);
    // The file and version it flashes are named on the status lines.
    EXPECT_TRUE(status_.has("Firmware update from " + folder_ + "/CorvexEns.310, version 3.10."));
}

// Image files whose extension has fewer digits than the pattern's "?"s are found and compared as numbers.
TEST_F(FirmwareFixture, ShortExtensionsAreFound) {
    file("corvexens.31");
    file("corvexens.3100"); // too many digits: not an image of the pattern
    procs_.update_results = {true};
    EXPECT_TRUE(check_interface_firmware_update(parallel_pod(20), "0.20"));
    ASSERT_EQ(procs_.chosen_at_update.size(), 1u);
    EXPECT_EQ(procs_.chosen_at_update[0].file, folder_ + "/corvexens.31");
    EXPECT_EQ(procs_.chosen_at_update[0].version, 31);

    procs_.calls.clear();
    procs_.update_results = {true};
    file("usbcxfsufbdmens.520");
    EXPECT_TRUE(check_interface_firmware_update(usb_pod(1, 507, true), "5.07"));
    EXPECT_EQ(procs_.calls, (std::vector<std::string>{"region 4"}));
    EXPECT_EQ(procs_.chosen_at_update.back().file, folder_ + "/usbcxfsufbdmens.520");
}

TEST_F(FirmwareFixture, NothingHappensWithoutANewerFile) {
    struct Case {
        std::vector<const char*> files;
        std::uint16_t pod;
    } cases[] = {
        {{}, 305},
        {{"corvexens.abc"}, 0},                    // not a number
        {{"corvexens.000"}, 0},                    // version 0 is never chosen
        {{"corvexens.3100"}, 0},                   // four digits for three "?"
        {{"corvexens.31"}, 31},                    // a short extension is found, and is not newer
        {{"corvexens.305"}, 305},                  // not newer
        {{"corvexens.304", "corvexens.abc"}, 305}, // older
        {{"corvexen.310", "xcorvexens.310"}, 305}, // other names
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directory(folder_);
        ::chmod(folder_.c_str(), 0755);
        for (const char* f : c.files)
            file(f);
        EXPECT_FALSE(check_interface_firmware_update(parallel_pod(c.pod), "x"));
        EXPECT_EQ(procs_.count("update"), 0) << (c.files.empty() ? "" : c.files[0]);
        EXPECT_FALSE(firmware::progress_window().visible);
    }
}

TEST_F(FirmwareFixture, StandAloneProgrammerPrefersTheEn2FileOverAHigherOther) {
    file("vortanproens.120");
    file("vortanproen2.110");
    const firmware::PodFacts pod = stand_alone_pod(100);
    procs_.update_results = {true};
    EXPECT_TRUE(check_interface_firmware_update(pod, "1.00"));
    ASSERT_EQ(procs_.chosen_at_update.size(), 1u);
    const firmware::ChosenImage& c = procs_.chosen_at_update[0];
    EXPECT_EQ(c.file, folder_ + "/vortanproen2.110");
    EXPECT_EQ(c.version, 110);
    EXPECT_EQ(c.version_b, 120);
    EXPECT_EQ(c.file_b, folder_ + "/vortanproens.120");
    EXPECT_EQ(c.version_c, 110);
    EXPECT_EQ(c.kernel_stem, folder_ + "/prokernelen2");
    EXPECT_EQ(procs_.count("announce 0"), 0); // hardware kind 0: no bracket
}

TEST_F(FirmwareFixture, StandAloneProgrammerOfKindFourIsToldBeforeEachAttemptAndAfterTheLast) {
    file("vortanproens.120");
    const firmware::PodFacts pod = stand_alone_pod(0);
    procs_.hardware_kind = 4;
    procs_.update_results = {false, true};
    dialogs_.message_answers = {shell::mrYes};
    EXPECT_TRUE(check_interface_firmware_update(pod, "0.00"));
    EXPECT_EQ(procs_.calls,
              (std::vector<std::string>{"announce 4", "update", "announce 4", "update", "end update"}));
    EXPECT_EQ(firmware::progress_window().update_picture, firmware::PICTURE_STAND_ALONE);
}

TEST_F(FirmwareFixture, UsbPodWithoutRegionBootloaderIgnoresRegionFiles) {
    file("usbcxfsufbdmens.0900");
    file("usbcxfsufbootens.0900");
    const firmware::PodFacts pod = usb_pod(1, 510, false);
    EXPECT_FALSE(check_interface_firmware_update(pod, "5.10"));
    EXPECT_TRUE(procs_.calls.empty());

    file("USBCXFS20BDMENS.520");
    procs_.update_results = {true};
    EXPECT_TRUE(check_interface_firmware_update(pod, "5.10"));
    // The own USB pod's ROM version is read for the window.
    EXPECT_EQ(procs_.calls, (std::vector<std::string>{"rom 49240", "update"}));
    EXPECT_EQ(firmware::update_texts().rom_version_text, "5.3");
}

// ---- the region path ----

TEST_F(FirmwareFixture, UsbPodWithRegionBootloaderUpdatesTheRegionsThatAreOlder) {
    struct Case {
        std::uint16_t boot_version;
        bool in_bootloader;
        std::uint16_t app_version; // major * 100 + minor
        std::vector<std::string> calls;
    } cases[] = {
        {100, false, 500, {"region 1", "region 4"}},
        {200, false, 500, {"region 4"}},
        {200, false, 600, {}},
        {200, true, 600, {"region 4"}}, // the pod sits in its bootloader: region 4 whatever its version
        {150, true, 900, {"region 1", "region 4"}},
        // The application that would follow the bootloader is older than the one the pod runs: neither.
        {100, false, 700, {}},
    };
    file("usbcxfsufbootens.0200");
    file("usbcxfsufbdmens.0600");
    file("usbcxfsufbdmens.abcd");
    file("usbcxfxufbdmens.0900"); // another pod variant's file
    for (const Case& c : cases) {
        procs_.calls.clear();
        procs_.numeric_version = c.boot_version;
        procs_.a3 = c.in_bootloader;
        procs_.update_results = {true, true};
        const firmware::PodFacts pod = usb_pod(1, c.app_version, true);
        EXPECT_EQ(check_interface_firmware_update(pod, "x"), !c.calls.empty());
        EXPECT_EQ(procs_.calls, c.calls) << c.boot_version << " " << c.app_version;
    }
}

// The bootloader update and the application update that follows it are one update for a cancel: a
// cancel that comes once the bootloader's update is past its cancel point lets the application's run too,
// with no cancel point of its own. A cancel that stopped the bootloader's update at its cancel point
// stops the application's as well (the pod was not touched).
TEST_F(FirmwareFixture, TheApplicationAfterTheBootloaderIsPartOfTheSameUpdateForACancel) {
    file("usbcxfsufbootens.0200");
    file("usbcxfsufbdmens.0600");
    for (const bool before_erase : {false, true}) {
        SCOPED_TRACE(before_erase ? "cancel before the erase" : "cancel during the erase");
        procs_.calls.clear();
        procs_.numeric_version = 100;
        procs_.a3 = false;
        std::vector<bool> cancelled;
        procs_.on_update = [&] {
            if (before_erase) shell::program_state.abort_requested = true;
            cancelled.push_back(firmware::update_cancelled());
            if (cancelled.back()) return false;
            shell::program_state.abort_requested = true; // during the erase
            procs_.a3 = true;                            // the bootloader runs now
            return true;
        };
        check_interface_firmware_update(usb_pod(1, 507, true), "5.07");
        const std::vector<std::string> calls = before_erase
                                                   ? std::vector<std::string>{"region 1"}
                                                   : std::vector<std::string>{"region 1", "region 4"};
        const std::vector<bool> answers =
            before_erase ? std::vector<bool>{true} : std::vector<bool>{false, false};
        EXPECT_EQ(procs_.calls, calls);
        EXPECT_EQ(cancelled, answers);
        shell::program_state.abort_requested = false;
        procs_.on_update = nullptr;
    }
}

// The bootloader updater leaves the pod in its bootloader without an application until the application
// goes in after it: it starts only with an application image beside it that the application update
// takes. Otherwise a line says why and the bootloader is left as it is; a pod already in its bootloader
// still gets an application image that is there.
TEST_F(FirmwareFixture, ABootloaderUpdateStartsOnlyWithAnApplicationToFollowIt) {
    const std::string not_started =
        "Bootloader update from " + folder_ + "/usbcxfsufbootens.0200 not started: ";
    const std::string unusable =
        "Without an application the Velkor interface would be left in its bootloader, unable to program a "
        "target.";
    const std::string refusal = "Refused firmware image " + folder_ + "/usbcxfsufbdmens.0600: the reason.";
    struct Case {
        const char* name;
        bool application_image; // usbcxfsufbdmens.0600 beside the bootloader's image
        bool refused;           // ... which the application update would refuse
        bool in_bootloader;     // else the pod runs application 6.00
        std::vector<std::string> calls;
        std::string line; // "": no bootloader line
    } cases[] = {
        {"with its application", true, false, false, {"region 1", "region 4"}, ""},
        {"alone",
         false,
         false,
         false,
         {},
         "no application image (usbcxfsufbdmens.\?\?\?\?) is there to follow it."},
        {"alone, pod in its bootloader",
         false,
         false,
         true,
         {},
         "no application image (usbcxfsufbdmens.\?\?\?\?) is there to follow it."},
        {"application refused", true, true, false, {}, "its application image is refused."},
        {"application refused, pod in its bootloader",
         true,
         true,
         true,
         {"region 4"},
         "its application image is refused."},
        {"with its application, pod in its bootloader", true, false, true, {"region 1", "region 4"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        file("usbcxfsufbootens.0200");
        if (c.application_image) file("usbcxfsufbdmens.0600");
        status_.lines.clear();
        procs_.calls.clear();
        procs_.chosen_at_update.clear();
        procs_.refusals.clear();
        if (c.refused) procs_.refusals[4] = refusal;
        procs_.numeric_version = 100;
        procs_.a3 = c.in_bootloader;
        // The bootloader updater hands back to the bootloader, which then runs.
        procs_.on_update = [&] {
            if (procs_.calls.back() == "region 1") procs_.a3 = true;
            return true;
        };
        EXPECT_EQ(check_interface_firmware_update(usb_pod(1, 600, true), "6.00"), !c.calls.empty());
        EXPECT_EQ(procs_.calls, c.calls);
        if (!c.calls.empty() && c.calls[0] == "region 1") {
            EXPECT_EQ(procs_.chosen_at_update[0].file, folder_ + "/usbcxfsufbootens.0200");
            EXPECT_EQ(procs_.chosen_at_update[0].version, 200);
        }
        EXPECT_EQ(status_.has(not_started), !c.line.empty()) << ::testing::PrintToString(status_.lines);
        EXPECT_EQ(status_.has(unusable), !c.line.empty());
        if (!c.line.empty()) {
            EXPECT_TRUE(status_.has(not_started + c.line)) << ::testing::PrintToString(status_.lines);
        }
        EXPECT_EQ(status_.has(refusal), c.refused) << ::testing::PrintToString(status_.lines);
        firmware::shutdown_firmware_update();
        firmware::init_firmware_update();
        firmware::set_update_procedures(&procs_);
    }
}

TEST_F(FirmwareFixture, StandAloneRegionsGoInTheirOrderAgainstTheirOwnVersions) {
    file("VortanFXunivBootPens.0300");
    file("vortanfxunivappens.0300");
    file("VortanFXunivBootSens.0300");
    file("VortanLCunivBootPens.0900"); // the other hardware kind's file
    firmware::PodFacts pod = stand_alone_pod(0);
    pod.region_bootloader = true;
    procs_.hardware_kind = 13;
    procs_.region_versions = {{2, 200}, {5, 300}, {3, 100}};
    procs_.update_results = {true, false};
    // The last region update that ran gives the result; no retry question on this path.
    EXPECT_FALSE(check_interface_firmware_update(pod, "x"));
    EXPECT_EQ(procs_.calls, (std::vector<std::string>{"region 2", "region 3"}));
    EXPECT_TRUE(dialogs_.shown.empty());
    EXPECT_FALSE(firmware::updates_declined());
    EXPECT_EQ(procs_.chosen_at_update[1].file, folder_ + "/VortanFXunivBootSens.0300");
    EXPECT_EQ(firmware::region_pattern(pod, 6, 14), "VortanLCunivappens.????");
    EXPECT_EQ(firmware::region_pattern(pod, 1, 13), "");
    EXPECT_EQ(firmware::region_pattern(pod, 2, 12), "");
}

// ---- retry, guards ----

TEST_F(FirmwareFixture, RetryQuestionRepeatsTheLastStatusLineAndYesRunsAgain) {
    file("corvexens.310");
    int attempts = 0;
    procs_.on_update = [&] {
        firmware::show_update_status("Flash Erase Failed. Result = $0001");
        return ++attempts == 2;
    };
    dialogs_.message_answers = {shell::mrYes};
    EXPECT_TRUE(check_interface_firmware_update(parallel_pod(305), "3.05"));
    EXPECT_EQ(attempts, 2);
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].text, "Flash Erase Failed. Result = $0001 Firmware update failed. Retry?");
    EXPECT_EQ(dialogs_.shown[0].type, shell::mtWarning);
    EXPECT_EQ(dialogs_.shown[0].buttons, shell::mbYesNo);
    EXPECT_FALSE(firmware::updates_declined());
}

TEST_F(FirmwareFixture, DeclinedRetrySuppressesLaterChecks) {
    file("corvexens.310");
    dialogs_.message_answers = {shell::mrNo};
    EXPECT_FALSE(check_interface_firmware_update(parallel_pod(305), "3.05"));
    EXPECT_EQ(procs_.count("update"), 1);
    EXPECT_TRUE(firmware::updates_declined());
    // Later identifications, on either path, try nothing.
    EXPECT_FALSE(check_interface_firmware_update(parallel_pod(305), "3.05"));
    file("usbcxfsufbdmens.0900");
    procs_.a3 = true;
    EXPECT_FALSE(check_interface_firmware_update(usb_pod(1, 100, true), "x"));
    EXPECT_EQ(procs_.calls, std::vector<std::string>{"update"});
    EXPECT_EQ(dialogs_.shown.size(), 1u);
}

TEST_F(FirmwareFixture, NestedCallDuringAnUpdateReturnsAtOnceAndTheGuardClears) {
    file("corvexens.310");
    procs_.on_update = [&] {
        EXPECT_TRUE(firmware::update_in_progress());
        EXPECT_TRUE(targetlink::firmware_handoff().update_in_progress);
        EXPECT_FALSE(check_interface_firmware_update(parallel_pod(100), "1.00"));
        return true;
    };
    EXPECT_TRUE(check_interface_firmware_update(parallel_pod(305), "3.05"));
    EXPECT_EQ(procs_.count("update"), 1);
    EXPECT_FALSE(firmware::update_in_progress());
}

TEST_F(FirmwareFixture, TheEndOfTheProgramPassesThroughTheCatchAll) {
    file("corvexens.310");
    const std::function<void()> run_endings[] = {[] { throw shell::ExitingApplication(); },
                                                 [] { throw shell::HaltingScript(); }};
    for (const auto& end_the_run : run_endings) {
        procs_.calls.clear();
        procs_.on_update = [&] {
            end_the_run();
            return false;
        };
        EXPECT_THROW(check_interface_firmware_update(parallel_pod(305), "3.05"), shell::CommandException);
        EXPECT_FALSE(firmware::update_in_progress());
        EXPECT_FALSE(status_.has("Error."));
        // The update did not complete, and the status lines say so before the run ends.
        EXPECT_TRUE(status_.has("Firmware update failed."));
        EXPECT_TRUE(dialogs_.shown.empty());
        EXPECT_EQ(procs_.calls, std::vector<std::string>{"update"}); // no failure display, no restart
    }
}

// halbrook's progress window closes with the update: the failure and the user's No to the retry
// question stay on the status lines.
TEST_F(FirmwareFixture, AFailedUpdateAndTheDeclinedRetryAreOnTheStatusLines) {
    file("corvexens.310");
    procs_.on_update = [] {
        firmware::show_update_window();
        firmware::show_update_status("Flash Erase Failed.");
        firmware::show_update_failure();
        return false;
    };
    dialogs_.message_answers = {shell::mrNo};
    EXPECT_FALSE(check_interface_firmware_update(parallel_pod(305), "3.05"));
    const std::vector<std::string> tail(
        status_.lines.end() - std::min<std::ptrdiff_t>(3, status_.lines.size()), status_.lines.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"Firmware update failed.",
                                        "Flash Erase Failed. Firmware update failed. Retry?", "Answer: No"}));
    EXPECT_EQ(std::count(status_.lines.begin(), status_.lines.end(), "Firmware update failed."), 1);
}

TEST_F(FirmwareFixture, AnyOtherErrorIsShownAsErrorAndOffersTheRetry) {
    file("corvexens.310");
    procs_.on_update = [] {
        throw std::runtime_error("read failed");
        return false;
    };
    dialogs_.message_answers = {shell::mrNo};
    EXPECT_FALSE(check_interface_firmware_update(parallel_pod(305), "3.05"));
    EXPECT_EQ(firmware::progress_window().last_status_line, "Error.");
    EXPECT_EQ(firmware::progress_window().result_state, firmware::RESULT_FAILURE);
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].text, "Error. Firmware update failed. Retry?");
    EXPECT_FALSE(firmware::update_in_progress());
}

// ---- which files may be flashed ----

TEST_F(FirmwareFixture, ImageWritableByOthersIsSkippedWithAStatusLine) {
    file("corvexens.302");
    const std::string open_file = file("corvexens.310", 0666);
    const std::string group_file = file("corvexens.308", 0664);
    procs_.update_results = {true};
    EXPECT_TRUE(check_interface_firmware_update(parallel_pod(300), "3.00"));
    EXPECT_EQ(procs_.chosen_at_update.at(0).file, folder_ + "/corvexens.302");
    EXPECT_TRUE(status_.has("Skipped firmware image " + open_file + ": others may write it."));
    EXPECT_TRUE(status_.has("Skipped firmware image " + group_file + ": others may write it."));
}

TEST_F(FirmwareFixture, EveryRefusedFileIsNamedOncePerRun) {
    file("CORVEXENS.302");
    const std::string older = file("corvexens.299", 0666); // listed after the newer safe file
    procs_.update_results = {false, false};
    dialogs_.message_answers = {shell::mrNo, shell::mrNo};
    EXPECT_FALSE(check_interface_firmware_update(parallel_pod(300), "3.00"));
    EXPECT_EQ(procs_.chosen_at_update.at(0).file, folder_ + "/CORVEXENS.302");
    const std::string line = "Skipped firmware image " + older + ": others may write it.";
    EXPECT_EQ(std::count(status_.lines.begin(), status_.lines.end(), line), 1);
    firmware::shutdown_firmware_update();
    firmware::init_firmware_update(); // a new run
    firmware::set_update_procedures(&procs_);
    check_interface_firmware_update(parallel_pod(300), "3.00");
    EXPECT_EQ(std::count(status_.lines.begin(), status_.lines.end(), line), 2);
}

TEST_F(FirmwareFixture, LinkedImageInAFolderWritableByOthersIsSkipped) {
    const std::string open_folder = folder_ + "/open";
    std::filesystem::create_directory(open_folder);
    ::chmod(open_folder.c_str(), 0777);
    std::ofstream(open_folder + "/image") << "S9030000FC\n";
    ::chmod((open_folder + "/image").c_str(), 0644);
    const std::string link = folder_ + "/corvexens.310";
    std::filesystem::create_symlink(open_folder + "/image", link);
    EXPECT_FALSE(check_interface_firmware_update(parallel_pod(300), "3.00"));
    EXPECT_EQ(procs_.count("update"), 0);
    EXPECT_TRUE(status_.has("Skipped firmware image " + link + ": others may write its folder."));
}

TEST_F(FirmwareFixture, ImagesInAFolderWritableByOthersAreSkipped) {
    const std::string f = file("corvexens.310");
    ::chmod(folder_.c_str(), 0777);
    EXPECT_FALSE(check_interface_firmware_update(parallel_pod(300), "3.00"));
    EXPECT_EQ(procs_.count("update"), 0);
    EXPECT_TRUE(status_.has("Skipped firmware image " + f + ": others may write its folder."));
}

TEST_F(FirmwareFixture, ImageOfAnotherUserIsSkipped) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    const std::string f = file("corvexens.310");
    ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(check_interface_firmware_update(parallel_pod(300), "3.00"));
    EXPECT_TRUE(status_.has("Skipped firmware image " + f + ": owned by another user."));
}

std::vector<std::string> g_trace;
TEST_F(FirmwareFixture, TheFlashedFileGoesToTheTraceLog) {
    file("corvexens.310");
    g_trace.clear();
    shell::debugout_set_hook([](const char* line) { g_trace.emplace_back(line); });
    procs_.update_results = {true};
    check_interface_firmware_update(parallel_pod(300), "3.00");
    shell::debugout_set_hook(nullptr);
    const std::string expected = "Firmware update from " + folder_ + "/corvexens.310, version 3.10.";
    EXPECT_TRUE(std::any_of(g_trace.begin(), g_trace.end(),
                            [&](const std::string& l) { return l.find(expected) != std::string::npos; }));
}

TEST_F(FirmwareFixture, WithoutProceduresNothingIsTried) {
    file("corvexens.310");
    firmware::set_update_procedures(nullptr);
    EXPECT_FALSE(check_interface_firmware_update(parallel_pod(300), "3.00"));
    EXPECT_FALSE(firmware::update_in_progress());
}

// ---- chalbrook ----

class ChalbrookFirmware : public FirmwareFixture {
protected:
    void SetUp() override { start(shell::ProgramKind::chalbrook); }
};

TEST_F(ChalbrookFirmware, RunWithoutDisplayNeverWaitsOnTheRetryQuestion) {
    file("corvexens.310");
    firmware::StatusLineProgressView view;
    firmware::set_progress_view(&view);
    procs_.on_update = [] {
        firmware::show_update_window();
        for (int i = 0; i < 3; ++i)
            firmware::show_update_status("Updating Corvex Firmware ...");
        firmware::show_update_status(" ");
        firmware::show_update_status(" ");
        firmware::show_update_status("Flash Erase Failed.");
        firmware::show_update_failure();
        return false;
    };
    dialogs_.message_answers = {shell::mrYes}; // a box, were one shown, would say Yes
    EXPECT_FALSE(check_interface_firmware_update(parallel_pod(305), "3.05"));
    firmware::set_progress_view(nullptr);
    EXPECT_TRUE(dialogs_.shown.empty());
    EXPECT_EQ(procs_.count("update"), 1);
    EXPECT_TRUE(firmware::updates_declined());
    EXPECT_TRUE(status_.has("Flash Erase Failed. Firmware update failed. Retry?"));
    EXPECT_TRUE(status_.has("Answer: No"));
    // The window's texts as status lines.
    EXPECT_TRUE(status_.has("Updating firmware of Velkor Interface..."));
    EXPECT_TRUE(status_.has("Update Firmware: 3.10"));
    EXPECT_EQ(std::count(status_.lines.begin(), status_.lines.end(), "Firmware update failed."), 1);
    // A text repeated in a row is one line; blank spacer lines stay.
    EXPECT_EQ(std::count(status_.lines.begin(), status_.lines.end(), "Updating Corvex Firmware ..."), 1);
    EXPECT_EQ(std::count(status_.lines.begin(), status_.lines.end(), " "), 2);
}

// A pod that a failed update left unusable ends the chalbrook run with the code of a lost link to the
// pod, not later at the target's side; a pod that still works, and a failure in halbrook, go on.
TEST_F(ChalbrookFirmware, APodLeftUnusableByAFailedUpdateEndsTheRunWith45) {
    file("corvexens.310");
    // Each case begins as a run that has not been ended.
    const auto fresh = [] { shell::init_program_state(shell::ProgramKind::chalbrook); };
    struct Case {
        bool updated, usable, halts;
    } cases[] = {{false, false, true}, {false, true, false}, {true, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.updated) + std::to_string(c.usable));
        fresh();
        firmware::init_firmware_update();
        status_.lines.clear();
        procs_.update_results = {c.updated};
        procs_.usable = c.usable;
        if (c.halts) {
            EXPECT_THROW(check_interface_firmware_update(parallel_pod(305), "3.05"), shell::CommandException);
            EXPECT_EQ(shell::program_state.pending_exit_code, 45);
        } else {
            EXPECT_EQ(check_interface_firmware_update(parallel_pod(305), "3.05"), c.updated);
            EXPECT_EQ(shell::program_state.pending_exit_code, 0);
        }
        EXPECT_EQ(status_.has("The Velkor interface cannot be used after its failed firmware update."),
                  c.halts);
    }
    // Without an update nothing is judged.
    fresh();
    firmware::init_firmware_update();
    procs_.usable = false;
    EXPECT_FALSE(check_interface_firmware_update(parallel_pod(310), "3.10"));
    fresh();
}

TEST_F(FirmwareFixture, AFailureInHalbrookLeavesThePodToTheLinkChecks) {
    file("corvexens.310");
    procs_.usable = false;
    dialogs_.message_answers = {shell::mrNo};
    EXPECT_FALSE(check_interface_firmware_update(parallel_pod(305), "3.05"));
    EXPECT_FALSE(status_.has("The Velkor interface cannot be used after its failed firmware update."));
}

} // namespace
} // namespace fwtest
