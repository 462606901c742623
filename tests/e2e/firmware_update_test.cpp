// chalbrook meets a pod with older firmware than the image in its folder and the update fails: an
// OSBDM/OSJTAG board that nobody re-plugs into its bootloader, and a USB kit pod that is lost on the
// way. Each run writes every question and answer, says that the update failed, never reports success,
// and ends with the code of a lost link to the pod (45), after the line that names the port and what was
// lost, not later with one that blames the target.
#include <gtest/gtest.h>

#include "e2e_helpers.h"
#include "podsim/bootloader.h"
#include "tests/support/region_pod.h"
#include "tools/fwimage/fwimage.h"

#include <algorithm>
#include <csignal>

namespace {

TEST(ChalbrookFirmware, BoardUpdateWithoutADisplayEndsWithoutWaiting) {
    e2e::ProgramFolder dir;
    dir.copy_from_bin("libzuzuvovu1.so");
    dir.copy_from_bin("DEMO_MB.12P");
    dir.write("scenario.ini", "[pod]\nkind = osbdm\nosbdm_version = 10 04 0A 04 01 00 00 00\n");
    // A plain S-record image (the board update reads it as it stands after its scrambled reading), with
    // the firmware header that names its version.
    std::vector<std::uint8_t> board = podsim::firmware_header(0, 411);
    board.resize(0x200, 0x5A);
    ASSERT_TRUE(fwimage::write_image((dir.path / "osbdmens_s12.411").string(), {{0x10B0, board}},
                                     fwimage::Encoding::plain));
    dir.write("s.cfg", "CM DEMO_MB.12P\n");
    const auto r = dir.run({"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"},
                           "HALBROOK_PODSIM=" + e2e::quote((dir.path / "scenario.ini").string()), 60, false);
    ASSERT_NE(r.exit_code, 137) << r.output; // not killed: the run ended by itself
    EXPECT_TRUE(r.has_text("Old OSJTAG/OSBDM firmware has been detected.")) << r.output;
    EXPECT_TRUE(r.has_line("Error. Check Port, Power, and Connections.")) << r.output;
    EXPECT_TRUE(r.has_line("Firmware update failed.")) << r.output;
    EXPECT_TRUE(r.has_text("Firmware update failed. Retry?")) << r.output;
    EXPECT_TRUE(r.has_line("Answer: No")) << r.output;
    EXPECT_FALSE(r.has_text("All steps completed successfully.")) << r.output;
    // The board was left closed: the run ends pointing at it, before the script blames the target.
    EXPECT_TRUE(r.has_line("The Velkor interface cannot be used after its failed firmware update."))
        << r.output;
    EXPECT_FALSE(r.has_text("Cannot enter background mode")) << r.output;
    EXPECT_EQ(r.exit_code, 45) << r.output;
    // The lost link names its port first.
    const auto lost = r.output.find("Link lost on USB1 ");
    EXPECT_NE(lost, std::string::npos) << r.output;
    EXPECT_LT(lost, r.output.find("ERROR 45 during script!")) << r.output;
}

TEST(ChalbrookFirmware, AKitPodLostDuringItsUpdateSaysTheUpdateFailed) {
    e2e::ProgramFolder dir;
    dir.copy_from_bin("libvkusbmgr2.so");
    dir.copy_from_bin("DEMO_MB.12P");
    // A kit pod without an original firmware to restart into: it does not answer the switch.
    dir.write("scenario.ini", "[pod]\nkind = kit\n");
    // Its version characters at 0x58 name the version the file name offers.
    std::vector<std::uint8_t> code(0x200, 0x5A);
    const std::string version = "5.08";
    std::copy(version.begin(), version.end(), code.begin() + 0x58);
    ASSERT_TRUE(fwimage::write_image((dir.path / "usb20bdmens.508").string(), {{0xF8000, code}},
                                     fwimage::Encoding::scrambled));
    dir.write("s.cfg", "CM DEMO_MB.12P\n");
    const auto r = dir.run({"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX", "HIDEAPP"},
                           "HALBROOK_PODSIM=" + e2e::quote((dir.path / "scenario.ini").string()), 60);
    EXPECT_TRUE(
        r.has_line("Firmware update from " + (dir.path / "usb20bdmens.508").string() + ", version 5.08."))
        << r.output;
    EXPECT_TRUE(r.has_line("Booting Corvex to original firmware (please wait) ... ")) << r.output;
    EXPECT_TRUE(r.has_line("Firmware update failed.")) << r.output;
    EXPECT_FALSE(r.has_text("Firmware update successful.")) << r.output;
    EXPECT_EQ(r.exit_code, 45) << r.output;
    // The lost link names its port first.
    const auto lost = r.output.find("Link lost on USB1 ");
    EXPECT_NE(lost, std::string::npos) << r.output;
    EXPECT_LT(lost, r.output.find("ERROR 45 during script!")) << r.output;
}

} // namespace

namespace {

// A USB region pod of the first variant on the kit: its bootloader below 0x60000 and its application
// above it. Its record file lists every command it got and the state the run left it in.
struct RegionPodFolder : e2e::ProgramFolder {
    RegionPodFolder(int bootloader, int application, const std::string& faults = "") {
        copy_from_bin("libvkusbmgr2.so");
        copy_from_bin("DEMO_MB.12P");
        write("scenario.ini",
              testsupport::region_pod_scenario(bootloader, application,
                                               "record_file = record.txt\nrecord_commands = yes\n" + faults));
        write("s.cfg", "CM DEMO_MB.12P\n");
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
    void image(const std::string& name, std::uint8_t header_region, std::uint16_t version) const {
        ASSERT_TRUE(testsupport::write_region_image(file(name), header_region, version));
    }
    e2e::RunResult run() const {
        return ProgramFolder::run({"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX", "HIDEAPP"},
                                  "HALBROOK_PODSIM=" + e2e::quote(file("scenario.ini")), 120);
    }
    // The pod's state at the end of the run, as its record file gives it.
    std::string pod_state() const {
        const std::string record = read("record.txt");
        const auto at = record.find("region bootloader ");
        return at == std::string::npos ? "no record: " + record
                                       : record.substr(at, record.find('\n', at) - at);
    }
    // The pod got no erase, no write and no restart.
    void expect_untouched() const {
        const std::string record = read("record.txt");
        EXPECT_NE(record.find("violations 0\n"), std::string::npos) << record;
        for (const char* command : {"command 07 AC", "command 07 AB", "command 07 A1"})
            EXPECT_EQ(record.find(command), std::string::npos) << command;
    }
};

std::string region_text(int region) {
    const char* names[] = {"",          "Bootloader", "BootloaderPP", "Bootstrap", "Application",
                           "eMMCBoot1", "Application"};
    const std::string number = "region " + std::to_string(region);
    if (region == 0) return number + " (none)";
    return region >= 1 && region <= 6 ? number + " (" + names[region] + ")" : number;
}

// An image is taken only by the region its firmware header names: a pod with bootloader 1.02 and
// application 5.07 is offered a bootloader-updater image and an application image whose headers name
// each other region in turn. Each is refused before the first erase, the pod keeps both versions and runs
// its application, and the script runs on it. (Images whose headers name their own region go in: the
// next test.)
TEST(ChalbrookRegionPod, AnImageWhoseHeaderNamesAnotherRegionChangesNothingOnThePod) {
    struct Kind {
        const char* name;
        const char* file;
        int region; // written to
        std::uint16_t version;
        const char* version_text;
    } kinds[] = {
        {"bootloader-updater image", "usbcxfsufbootens.0110", 1, 110, "1.10"},
        {"application image", "usbcxfsufbdmens.0512", 4, 512, "5.12"},
    };
    for (const Kind& k : kinds) {
        for (const std::uint8_t header : {0, 1, 2, 3, 4, 5, 6, 0xFF}) {
            if (header == k.region) continue;
            SCOPED_TRACE(std::string(k.name) + ", header region " + std::to_string(header));
            RegionPodFolder dir(102, 507);
            dir.image(k.file, header, k.version);
            // The bootloader updater leaves the pod in its bootloader: its application comes after it.
            if (k.region == 1) dir.image("usbcxfsufbdmens.0507", 4, 507);
            const auto r = dir.run();
            EXPECT_EQ(r.exit_code, 0) << r.output;
            EXPECT_TRUE(
                r.has_line("Firmware update from " + dir.file(k.file) + ", version " + k.version_text + "."))
                << r.output;
            EXPECT_TRUE(r.has_line("Refused firmware image " + dir.file(k.file) + ": it carries " +
                                   region_text(header) + " in its firmware header, not " +
                                   region_text(k.region) + " where it is written."))
                << r.output;
            EXPECT_TRUE(r.has_line("Firmware update failed.")) << r.output;
            EXPECT_FALSE(r.has_line("Firmware update successful.")) << r.output;
            EXPECT_TRUE(r.has_line("All programming steps completed.")) << r.output;
            EXPECT_EQ(dir.pod_state(), "region bootloader 102 application 507 running application");
            dir.expect_untouched();
        }
    }
}

// A bootloader update leaves the pod in its bootloader, without an application, until an application
// image follows it: without one that the update would take, or with one older than the application the
// pod runs, it is not started, a line says why, and the pod is left as it was. A pod already in its
// bootloader without an application gets its application whenever the image is there, after its
// bootloader when that image is newer.
TEST(ChalbrookRegionPod, ABootloaderUpdateStartsOnlyWithAnApplicationToFollowIt) {
    struct Image {
        const char* file;
        std::uint8_t header_region;
        std::uint16_t version;
    };
    const std::string kUnusable = "Without an application the Velkor interface would be left in its "
                                  "bootloader, unable to program a target.";
    const Image bootloader{"usbcxfsufbootens.0110", 1, 110};
    const Image application{"usbcxfsufbdmens.0512", 4, 512};
    // An application image whose header names the bootloader region: the application update refuses it.
    const Image misplaced{"usbcxfsufbdmens.0507", 1, 507};
    const Image older{"usbcxfsufbdmens.0500", 4, 500};
    struct Case {
        const char* name;
        int application_installed; // 0: the pod sits in its bootloader without one
        std::vector<Image> images;
        std::vector<std::string> lines; // file names in them follow a "@"
        int updates;                    // "Firmware update successful." lines
        const char* state;
    } cases[] = {
        {"bootloader image alone",
         507,
         {bootloader},
         {"Bootloader update from @usbcxfsufbootens.0110 not started: no application image "
          "(usbcxfsufbdmens.\?\?\?\?) is there to follow it.",
          kUnusable},
         0,
         "region bootloader 102 application 507 running application"},
        {"bootloader image with a refused application image",
         507,
         {bootloader, misplaced},
         {"Refused firmware image @usbcxfsufbdmens.0507: it carries region 1 (Bootloader) in its firmware "
          "header, not region 4 (Application) where it is written.",
          "Bootloader update from @usbcxfsufbootens.0110 not started: its application image is refused.",
          kUnusable},
         0,
         "region bootloader 102 application 507 running application"},
        // The application image that would follow is older than the application the pod runs: the pod is
        // not taken back to it.
        {"bootloader image with an older application image",
         507,
         {bootloader, older},
         {"Bootloader update from @usbcxfsufbootens.0110 not started: the application image "
          "@usbcxfsufbdmens.0500 that would follow it, version 5.00, is older than the application 5.07 the "
          "interface runs."},
         0,
         "region bootloader 102 application 507 running application"},
        {"bootloader and application images, pod without application",
         0,
         {bootloader, application},
         {},
         2,
         "region bootloader 110 application 512 running application"},
        // A pod found in its bootloader has no application to keep: it takes the image beside it.
        {"bootloader and an older application image, pod without application",
         0,
         {bootloader, older},
         {},
         2,
         "region bootloader 110 application 500 running application"},
        {"application image alone, pod without application",
         0,
         {application},
         {},
         1,
         "region bootloader 102 application 512 running application"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegionPodFolder dir(102, c.application_installed);
        for (const Image& i : c.images)
            dir.image(i.file, i.header_region, i.version);
        const auto r = dir.run();
        EXPECT_EQ(r.exit_code, 0) << r.output;
        for (std::string line : c.lines) {
            for (auto at = line.find('@'); at != std::string::npos; at = line.find('@'))
                line.replace(at, 1, dir.path.string() + "/");
            EXPECT_TRUE(r.has_line(line)) << line << "\n" << r.output;
        }
        const auto successes = std::count(r.lines.begin(), r.lines.end(), "Firmware update successful.");
        EXPECT_EQ(successes, c.updates) << r.output;
        EXPECT_EQ(dir.pod_state(), c.state);
        if (c.updates == 0) {
            EXPECT_FALSE(r.has_text("Firmware update from")) << r.output;
            EXPECT_FALSE(r.has_line("Firmware update failed.")) << r.output;
            dir.expect_untouched();
        }
    }
}

// A pod in its bootloader has no application and cannot program a target: when the check leaves it so,
// the run ends with the code of a lost pod after a line that says so, instead of running its script on
// the target (and ending 0). A pod in its bootloader with an application image beside it gets it (the
// test above).
const std::string kNoApplication =
    "The Velkor interface has no application: it cannot program a target until its firmware is updated.";

void expect_left_without_application(const RegionPodFolder& dir, const e2e::RunResult& r, const char* state) {
    EXPECT_TRUE(r.has_line(kNoApplication)) << r.output;
    EXPECT_FALSE(r.has_text("CMD>")) << r.output;
    EXPECT_FALSE(r.has_line("All programming steps completed.")) << r.output;
    EXPECT_TRUE(r.has_line("ERROR 45 during script!")) << r.output;
    EXPECT_EQ(r.exit_code, 45) << r.output;
    EXPECT_EQ(dir.pod_state(), state);
}

// The bootloader update went in and left the pod in its bootloader; the application update after it
// failed in its erase or in its writes, with the pod still there.
TEST(ChalbrookRegionPod, AFailedApplicationUpdateAfterTheBootloaderEnds45) {
    struct Case {
        const char* name;
        const char* fault;
        const char* line;
    } cases[] = {
        // After the bootloader update's 153 erases: the application region's first sector.
        {"erase", "[fault]\nkind = wrong_ack\nmatch = 07 AC\nskip = 154\ncount = 1\n",
         "Error during blank check."},
        // After the bootloader update's 3 blocks and its checksum block.
        {"write", "[fault]\nkind = wrong_ack\nmatch = 07 AB\nskip = 4\ncount = 1\n",
         "Programming Application firmware : ERROR!!!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegionPodFolder dir(102, 507, c.fault);
        dir.image("usbcxfsufbootens.0110", 1, 110);
        dir.image("usbcxfsufbdmens.0512", 4, 512);
        const auto r = dir.run();
        EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), "Firmware update successful."), 1) << r.output;
        EXPECT_TRUE(r.has_line(c.line)) << r.output;
        EXPECT_TRUE(r.has_line("Firmware update failed.")) << r.output;
        EXPECT_TRUE(r.has_line("The Velkor interface cannot be used after its failed firmware update."))
            << r.output;
        expect_left_without_application(dir, r, "region bootloader 110 application 0 running bootloader");
    }
}

// The pod is in its bootloader at the start and no application image that it would take lies beside the
// program: nothing is written to it.
TEST(ChalbrookRegionPod, APodInItsBootloaderWithoutAnApplicationImageEnds45) {
    struct Case {
        const char* name;
        const char* file; // "": no image
        std::uint8_t header_region;
        const char* line; // "": none more; a file name in it follows a "@"
    } cases[] = {
        {"no image", "", 0, ""},
        {"a bootloader image alone", "usbcxfsufbootens.0110", 1,
         "Bootloader update from @usbcxfsufbootens.0110 not started: no application image "
         "(usbcxfsufbdmens.\?\?\?\?) is there to follow it."},
        {"an application image whose header names the bootloader region", "usbcxfsufbdmens.0512", 1,
         "Refused firmware image @usbcxfsufbdmens.0512: it carries region 1 (Bootloader) in its firmware "
         "header, not region 4 (Application) where it is written."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegionPodFolder dir(102, 0);
        if (*c.file) dir.image(c.file, c.header_region, 512);
        const auto r = dir.run();
        std::string line = c.line;
        if (const auto at = line.find('@'); at != std::string::npos)
            line.replace(at, 1, dir.path.string() + "/");
        if (!line.empty()) {
            EXPECT_TRUE(r.has_line(line)) << line << "\n" << r.output;
        }
        EXPECT_FALSE(r.has_line("Firmware update successful.")) << r.output;
        expect_left_without_application(dir, r, "region bootloader 102 application 0 running bootloader");
        dir.expect_untouched();
    }
}

// The region's erase goes only to a pod that confirmed its checksum erase and then runs its bootloader:
// a checksum erase whose reply is wrong or missing (or whose write sequence was never confirmed open),
// or a restart the pod never got, stops the update with a line that says why, before the first erase of
// the region. The pod keeps both versions and its application, and the script runs on it.
TEST(ChalbrookRegionPod, TheRegionEraseGoesOnlyToAPodInItsBootloader) {
    const std::string checksum =
        "Error erasing the application checksum: the pod did not confirm it. Nothing else was erased.";
    const std::string restart = "Error: the pod did not restart into its bootloader. Nothing was erased.";
    struct Case {
        const char* fault;
        const std::string& line;
    } cases[] = {
        {"kind = wrong_ack\nmatch = 07 AC\n", checksum},
        {"kind = no_ack\nmatch = 07 AC\n", checksum},
        {"kind = wrong_ack\nmatch = 07 AD\n", checksum},
        {"kind = no_ack\nmatch = 07 A1\n", restart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        RegionPodFolder dir(102, 507, std::string("[fault]\n") + c.fault + "count = 1\n");
        dir.image("usbcxfsufbootens.0110", 1, 110);
        dir.image("usbcxfsufbdmens.0507", 4, 507);
        const auto r = dir.run();
        EXPECT_TRUE(r.has_line(c.line)) << r.output;
        EXPECT_TRUE(r.has_line("Firmware update failed.")) << r.output;
        EXPECT_FALSE(r.has_line("Firmware update successful.")) << r.output;
        EXPECT_FALSE(r.has_text("Erasing Bootloader region")) << r.output;
        EXPECT_FALSE(r.has_line("Error during blank check.")) << r.output;
        const std::string record = dir.read("record.txt");
        std::size_t erases = 0;
        for (auto at = record.find("command 07 AC"); at != std::string::npos;
             at = record.find("command 07 AC", at + 1))
            ++erases;
        EXPECT_LE(erases, 1u) << record;
        EXPECT_EQ(record.find("command 07 AB"), std::string::npos) << record;
        EXPECT_EQ(dir.pod_state(), "region bootloader 102 application 507 running application");
        EXPECT_TRUE(r.has_line("All programming steps completed.")) << r.output;
        EXPECT_EQ(r.exit_code, 0) << r.output;
    }
}

// A signal once the bootloader update has begun its erase: the bootloader update and the application
// update that must follow it are one update. Both run to their end, and then the run ends with 1, the
// pod whole with its new bootloader and application.
TEST(ChalbrookRegionPod, ACancelDuringTheBootloaderUpdateWaitsForTheApplicationAfterIt) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        RegionPodFolder dir(102, 507);
        dir.image("usbcxfsufbootens.0110", 1, 110);
        dir.image("usbcxfsufbdmens.0512", 4, 512);
        e2e::Child child =
            e2e::start_chalbrook(dir, {"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX", "HIDEAPP"});
        ASSERT_GT(child.pid, 0);
        const std::string erase = "Erasing Bootloader region ... \n";
        if (!e2e::read_until(child, erase)) {
            ADD_FAILURE() << "the update never reached its erase:\n" << child.output;
            e2e::finish(child);
            continue;
        }
        kill(child.pid, sig);
        EXPECT_EQ(e2e::finish(child), 1) << child.output;
        const std::string& out = child.output;
        EXPECT_NE(out.find("\nCancel noted: the update runs to its end first", out.find(erase)),
                  std::string::npos)
            << out;
        const std::string application =
            "Firmware update from " + dir.file("usbcxfsufbdmens.0512") + ", version 5.12.\n";
        const auto second = out.find(application);
        EXPECT_NE(second, std::string::npos) << out;
        const auto done = out.rfind("Firmware update successful.\n");
        EXPECT_TRUE(second != std::string::npos && done != std::string::npos && done > second) << out;
        EXPECT_NE(out.find("Canceled by user.\n", done), std::string::npos) << out;
        EXPECT_EQ(out.find("no application"), std::string::npos) << out;
        EXPECT_EQ(out.find("CMD>"), std::string::npos) << out;
        EXPECT_EQ(dir.pod_state(), "region bootloader 110 application 512 running application");
    }
}

} // namespace
