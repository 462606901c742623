// chalbrook through the fake USB kit library: a whole programming script on a kit pod and on a
// stand-alone programmer attached by USB.
#include <gtest/gtest.h>

#include "e2e_helpers.h"

namespace {

TEST(ChalbrookKit, ScriptProgramsAndVerifiesThroughTheUsbKit) {
    e2e::ProgramFolder dir;
    dir.copy_from_bin("libvkusbmgr2.so");
    dir.copy_from_bin("libvkusbv1.so"); // lists no pod: the scenario's pod is the kit's
    dir.copy_from_bin("DEMO_MB.12P");
    dir.copy_from_bin("demo.s19");
    dir.write("scenario.ini", "[pod]\nkind = kit\nkit_ident = Velkor,USB-CX-12,KT0042\nbase_hz = 120000000\n"
                              "flash_file = " +
                                  (dir.path / "flash.bin").string() +
                                  "\nrecord_file = " + (dir.path / "record.txt").string() + "\n");
    dir.write("s.cfg", "CM DEMO_MB.12P\nSS demo.s19\nEM\nPM\nVM\n");
    const auto r = dir.run({"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"},
                           "HALBROOK_PODSIM=" + e2e::quote((dir.path / "scenario.ini").string()), 120);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(r.has_line("All programming steps completed.")) << r.output;
    EXPECT_TRUE(r.has_text("Module has been erased.")) << r.output;
    EXPECT_TRUE(r.has_text("Verified.")) << r.output;
    EXPECT_EQ(
        e2e::run_tool(dir.path, "srec_cmp demo.s19 flash.bin -binary -offset 0xC0000 -crop -within demo.s19"),
        0);
    // The pod saw kit frames only, and nothing it would not accept.
    const std::string record = dir.read("record.txt");
    EXPECT_NE(record.find("violations 0"), std::string::npos) << record;
}

// The kit's device answers the stand-alone programmers' command set: the command layer claims it by
// its class list entry and the whole script runs over kit packets.
TEST(ChalbrookKit, ScriptProgramsAndVerifiesThroughAUsbProgrammer) {
    e2e::ProgramFolder dir;
    dir.copy_from_bin("libvkusbmgr2.so");
    dir.copy_from_bin("libvkusbv1.so");
    dir.copy_from_bin("DEMO_MB.12P");
    dir.copy_from_bin("demo.s19");
    const std::string pods = dir.write("pods.ini", "# no pods: the programmer below is the kit's device\n");
    const std::string programmers =
        dir.write("programmers.ini", "[programmer]\nusb = yes\nidentification = Velkor,0,SN0042\n"
                                     "flash_file = " +
                                         (dir.path / "flash.bin").string() + "\n");
    dir.write("s.cfg", "CM DEMO_MB.12P\nSS demo.s19\nEM\nBM\nPM\nVM\nUR FC000 FFFFF readback.s19\n");
    const auto r = dir.run({"s.cfg", "PORT=USB1", "INTERFACE=VORTAN", "HIDEAPP"},
                           "HALBROOK_PODSIM=" + e2e::quote(pods) +
                               " HALBROOK_PODSIM_USB_PROGRAMMERS=" + e2e::quote(programmers),
                           120);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(r.has_line("VORTAN detected - Flash Version 6.30")) << r.output;
    EXPECT_TRUE(r.has_text("Verified.")) << r.output;
    EXPECT_TRUE(r.has_line("All programming steps completed.")) << r.output;
    EXPECT_EQ(e2e::run_tool(dir.path, "srec_cmp demo.s19 readback.s19 -crop -within demo.s19"), 0);
    EXPECT_EQ(
        e2e::run_tool(dir.path, "srec_cmp demo.s19 flash.bin -binary -offset 0xC0000 -crop -within demo.s19"),
        0);
}

} // namespace
