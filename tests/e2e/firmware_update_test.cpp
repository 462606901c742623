// chalbrook meets an OSBDM/OSJTAG board with older firmware than the image in its folder: the update asks
// for the board to be re-plugged into its bootloader, which nobody does in a run without a display; the
// run writes every question and answer, gives up after a bounded number of them and never reports
// success.
#include <gtest/gtest.h>

#include "e2e_helpers.h"

namespace {

TEST(ChalbrookFirmware, BoardUpdateWithoutADisplayEndsWithoutWaiting) {
    e2e::ProgramFolder dir;
    dir.copy_from_bin("libzuzuvovu1.so");
    dir.write("scenario.ini", "[pod]\nkind = osbdm\nosbdm_version = 10 04 0A 04 01 00 00 00\n");
    // A plain S-record image: the board update reads it as an object file after its scrambled reading.
    dir.write("osbdmens_s12.411", "S1131200000102030405060708090A0B0C0D0E0F62\r\nS9030000FC\r\n");
    dir.write("s.cfg", "\n");
    const auto r = dir.run({"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"},
                           "HALBROOK_PODSIM=" + e2e::quote((dir.path / "scenario.ini").string()), 60, false);
    ASSERT_NE(r.exit_code, 137) << r.output; // not killed: the run ended by itself
    EXPECT_TRUE(r.has_text("Old OSJTAG/OSBDM firmware has been detected.")) << r.output;
    EXPECT_TRUE(r.has_line("Error. Check Port, Power, and Connections.")) << r.output;
    EXPECT_TRUE(r.has_line("Firmware update failed.")) << r.output;
    EXPECT_TRUE(r.has_text("Firmware update failed. Retry?")) << r.output;
    EXPECT_TRUE(r.has_line("Answer: No")) << r.output;
    EXPECT_FALSE(r.has_text("All steps completed successfully.")) << r.output;
}

} // namespace
