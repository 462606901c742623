// chalbrook meets a pod with older firmware than the image in its folder and the update fails: an
// OSBDM/OSJTAG board that nobody re-plugs into its bootloader, and a USB kit pod that is lost on the
// way. Each run writes every question and answer, says that the update failed, never reports success,
// and ends with the code of a lost link to the pod (45), after the line that names the port and what was
// lost, not later with one that blames the target.
#include <gtest/gtest.h>

#include "e2e_helpers.h"
#include "podsim/bootloader.h"
#include "tools/fwimage/fwimage.h"

#include <algorithm>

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
